/*
 * Formats each call's arguments into one debug log line and keeps no state, so the calls may come
 * in any order.
 */
#include "KravikStandinFacade.h"

#include "CRLog.h"

namespace cirra4orbion {

void StartCrashReporter(const CrashReporterSetup& setup) {
  CR_LOG_DEBG("crash reporter facade: start %s %s, block monitor %d, debug %d", setup.appId.c_str(),
              setup.version.c_str(), setup.blockMonitorEnable ? 1 : 0, setup.debugMode ? 1 : 0);
}

void SetCrashReporterUserIdentifier(const std::optional<std::string>& userId) {
  CR_LOG_DEBG("crash reporter facade: user identifier %s", userId ? userId->c_str() : "(none)");
}

void SetCrashReporterUserValue(const std::optional<std::string>& value, const std::string& key) {
  // A present but empty value prints as nothing, which keeps it distinct from an absent one.
  CR_LOG_DEBG("crash reporter facade: user value %s for %s", value ? value->c_str() : "(none)", key.c_str());
}

}  // namespace cirra4orbion
