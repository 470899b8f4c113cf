#pragma once

// The plug-in program's start-up and end: SIGTERM handling, the command
// line ("-ppid <client pid>" is required), the flow manager, and the watch
// on the client application. Main thread, except the SIGTERM relay.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orbion_platform {
class TerminationWatch;
}

namespace cirra4orbion {
class SigtermRelay;
}

class AppDelegate {
 public:
  // `arguments`: the process's arguments, the program path first.
  explicit AppDelegate(std::vector<std::string> arguments);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  std::map<std::string, std::string> argsToDictionary() const;
  // Another application has ended.
  void appTerminated(const std::string& bundle_identifier);

  // Pairs of the arguments after the program path: key (as written) and
  // value; a final unpaired argument is ignored, a repeated key keeps its
  // last value.
  static std::map<std::string, std::string> ArgsToDictionary(const std::vector<std::string>& arguments);

  static constexpr const char* kClientBundleId = "com.brinmoor.orbion.mac.Orbion";

 private:
  void watchClient();

  std::vector<std::string> process_arguments_;
  std::map<std::string, std::string> _arguments;
  std::unique_ptr<cirra4orbion::SigtermRelay> sigterm_;
  std::unique_ptr<orbion_platform::TerminationWatch> watch_;
};
