#pragma once

// The crash reporter as the plug-in program starts it, until the reporter's
// public interface is part of the program: records what the program asks
// for (in the program's log, at DEBG), and does nothing else.

#include <optional>
#include <string>

namespace cirra4orbion {

struct CrashReporterSetup {
  std::string appId;
  std::string version;
  bool blockMonitorEnable = true;
  bool debugMode = false;
};

// startWithAppId:config: and updateAppVersion: of the reporter.
void StartCrashReporter(const CrashReporterSetup& setup);
// setUserIdentifier: of the reporter (absent clears it).
void SetCrashReporterUserIdentifier(const std::optional<std::string>& userId);
// setUserValue:forKey: of the reporter (absent removes the value).
void SetCrashReporterUserValue(const std::optional<std::string>& value, const std::string& key);

}  // namespace cirra4orbion
