#pragma once

// The window program's start-up and end, and its command link to the
// parent (a client of the cirraipc messaging package): the command line
// ("-ppid <parent pid>" is required), SIGTERM, the watch on the parent,
// App Nap and thread priority, the commands from the parent and the
// reports to it.
//
// Main thread, except the SIGTERM relay and the status reports, which the
// session makes on the SDK's threads and hands to the main queue.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CRAppNapActivity.h"
#include "Logic/CRValueReading.h"
#include "CRPacedCall.h"
#include "cirraipc.h"

namespace orbion_platform {
class TerminationWatch;
}
namespace cirra4orbion {
class SigtermRelay;
}

class AppDelegate : public orbion_platform::cirraipc::ClientDelegate {
 public:
  // Command numbers of the link.
  enum Command : uint32_t {
    kHello = 1,
    kStartGame = 2,
    kStartRefused = 4,
    kGameStatus = 5,
    kExit = 6,
    kScheduleGame = 7,
    kShowAlert = 10,
    kPlay = 11,
    kChannelData = 12,
  };

  // `arguments`: the process's arguments, the program path first.
  explicit AppDelegate(std::vector<std::string> arguments);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  std::map<std::string, std::string> argsToDictionary() const;
  // Another application has ended.
  void appTerminated(pid_t pid, const std::string& bundleIdentifier);
  void sendDataToServer(const crgame::Value& payload, uint32_t cmd, const std::optional<std::string>& serverId);
  void startGame(const std::optional<crgame::Value>& payload, const std::string& serverId);

  void didConnectToServer(const std::string& serverId) override;
  void didDisconnectFromServer(const std::string& serverId, const std::string& error) override;
  void didReceiveData(const std::optional<crgame::Value>& payload, uint32_t cmd, const std::string& serverId) override;
  // The link's message whole: its length grows the budget of the dear
  // commands, and a start that waits for its turn keeps the message's
  // hold, so the link counts its payload until it has run.
  void didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage message, const std::string& serverId) override;
  // The commands carried out (the others need no hop to the main thread),
  // and every one while the console shows the trace of each.
  bool takesCommand(uint32_t cmd) const override;

  // Pairs of the arguments after the program path: key (as written) and
  // value; a final unpaired argument is dropped, a repeated key keeps its
  // last value.
  static std::map<std::string, std::string> ArgsToDictionary(const std::vector<std::string>& arguments);
  // The parent's pid of the "-ppid" text: its leading integer, 0 when it has
  // none or it does not fit.
  static int32_t ParentPid(const std::string& text);
  // Whether an ended application is the parent: its pid and one of the two
  // parent bundle identifiers.
  static bool IsParentTermination(pid_t pid, const std::string& bundleIdentifier, int32_t ppid);

  static constexpr const char* kPluginBundleId = "com.brinmoor.cirra.mac.orbion.Cirra4Orbion";
  static constexpr const char* kClientBundleId = "com.brinmoor.orbion.mac.Orbion";

  // The budgets of the three dear commands, one for each (a start, a
  // schedule and a play each start work far dearer than their message: the
  // SDK's start and its statuses, a game played in the window): a few at
  // once, then one a second and one for every MiB the link received, so a
  // person's pace and an ordinary game never wait. A schedule and a play
  // wait behind a start that came before them and waits.
  static std::map<int, CRPacedCall::Kind> DearCommandKinds();
  // The dear command a message asks for, charged to its kind's budget and
  // carried out in its turn: a start whose payload decoded, a play that
  // says so, any schedule (it reads no payload). None for every other
  // message: a start or a play whose payload does not decode is refused
  // with the link's line, charged to nothing.
  static std::optional<int> DearCommandOf(uint32_t cmd, const std::optional<crgame::Value>& payload);

 private:
  void watchParent(int32_t ppid);
  void reportStatus(int32_t status, const crgame::Dictionary& context, const std::string& serverId);

  std::vector<std::string> process_arguments_;
  std::unique_ptr<orbion_platform::cirraipc::Client> _clientStub;
  std::optional<std::string> _serverIdString;
  std::map<std::string, std::string> _argumentDict;
  CRAppNapActivity _napActivity;
  bool _appTerminate = false;
  std::unique_ptr<cirra4orbion::SigtermRelay> sigterm_;
  std::unique_ptr<orbion_platform::TerminationWatch> watch_;
  // The pacing of the three commands (its timer is made with the delegate,
  // after the application).
  CRPacedCall paced_{DearCommandKinds()};
};
