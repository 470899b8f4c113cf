#include "Logic/AppDelegate.h"

#include <unistd.h>

#include <QWidget>

#include <cerrno>
#include <cstring>
#include <limits>

#include "CRAlertDialog.h"
#include "CRConfiguration.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "Logic/CRGameManager.h"
#include "Logic/MainThreadPriority.h"
#include "Logs/CRPerformaceMonitor.h"
#include "MainQueue.h"
#include "ProgramArguments.h"
#include "SigtermRelay.h"
#include "UI/CRGameApplication.h"
#include "UI/GameSystemSettings.h"
#include "running_applications.h"
#include "termination_watch.h"

using crgame::Dictionary;
using crgame::Entry;
using crgame::Value;

namespace {

// The program's delegate while it exists (main thread only): reports
// queued to the main thread may run after it went.
AppDelegate* g_current = nullptr;

uint64_t CRLogLevelOf(const char* level) {
  const std::string name(level != nullptr ? level : "");
  if (name == "ERRO") return CRLog::kErro;
  if (name == "WARN") return CRLog::kWarn;
  return CRLog::kInfo;
}

}  // namespace

AppDelegate::AppDelegate(std::vector<std::string> arguments) : process_arguments_(std::move(arguments)) {
  g_current = this;
}

AppDelegate::~AppDelegate() {
  // The watch's thread and the link's thread end first, so nothing is
  // queued for this object after it went.
  watch_.reset();
  _clientStub.reset();
  g_current = nullptr;
}

std::map<std::string, std::string> AppDelegate::ArgsToDictionary(const std::vector<std::string>& arguments) {
  return cirra4orbion::ArgumentPairs(arguments);
}

std::map<std::string, std::string> AppDelegate::argsToDictionary() const { return ArgsToDictionary(process_arguments_); }

int32_t AppDelegate::ParentPid(const std::string& text) {
  const Value value(text);
  const int64_t pid = crgame::IntegerValue(&value);
  if (pid < std::numeric_limits<int32_t>::min() || pid > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(pid);
}

bool AppDelegate::IsParentTermination(pid_t pid, const std::string& bundleIdentifier, int32_t ppid) {
  return pid == ppid && (bundleIdentifier == kPluginBundleId || bundleIdentifier == kClientBundleId);
}

void AppDelegate::applicationDidFinishLaunching() {
  // The program ends at once on SIGTERM; the desktop settings the game
  // changed are put back first.
  sigterm_ = std::make_unique<cirra4orbion::SigtermRelay>([](int signo, pid_t sender) {
    GameSystemSettings::sharedInstance().restoreAll();
    cirra4orbion::LogSigtermAndExit(signo, sender);
  });
  if (!sigterm_->Install()) CR_LOG_ERRO("[App]sigaction: %s", std::strerror(errno));
  _argumentDict = argsToDictionary();
  auto ppid_text = _argumentDict.find("-ppid");
  if (ppid_text == _argumentDict.end()) {
    CRGameApplication::terminate();
    return;
  }
  // Text that is not a number gives the parent id 0. The link is not then
  // looked for under "cirraipc0": no process with id 0 is anybody's parent
  // or offers that service, and no parent's end would ever come to end the
  // wait. The parent watch ends the program at once instead.
  const int32_t ppid = ParentPid(ppid_text->second);
  CRGameManager::sharedInstance()->setPpid(ppid);
  watchParent(ppid);
  if (_appTerminate) return;
  _napActivity.begin();
  crgame::RaiseCurrentThreadPriority();
  _clientStub = std::make_unique<orbion_platform::cirraipc::Client>(
      CRUtils::generateIPCNameWithPid(ppid),
      [](std::function<void()> call) { cirra4orbion::RunOnMain(std::move(call)); });
  _clientStub->setDelegate(this);
  _clientStub->setLogSink([](const char* level, const std::string& line) {
    CR_LOG_AT(CRLogLevelOf(level), "%s", line.c_str());
  });
  std::string error;
  if (!_clientStub->start(&error)) {
    // Nothing could ever reach this program: it ends rather than wait.
    CR_LOG_ERRO("[App]command link refused: %s", error.c_str());
    CRGameApplication::terminate();
  }
}

void AppDelegate::watchParent(int32_t ppid) {
  watch_ = std::make_unique<orbion_platform::TerminationWatch>();
  const std::string bundle = ppid > 0 ? orbion_platform::BundleIdentifierOfProcess(ppid) : std::string();
  const bool watching = ppid > 0 && watch_->WatchProcess(ppid, [ppid, bundle](pid_t) {
    cirra4orbion::RunOnMain([ppid, bundle] {
      if (g_current != nullptr) g_current->appTerminated(ppid, bundle);
    });
  });
  if (watching) return;
  // No parent to watch: one already gone, or none at all (an id of 0 or
  // below, from a "-ppid" that is no positive number). Neither ever offers
  // the link, and no end of it would come to end the program, which would
  // wait without a window until killed: it ends now instead.
  CR_LOG_INFO("[AppDelegate]appTerminated");
  CRGameApplication::terminate();
}

void AppDelegate::appTerminated(pid_t pid, const std::string& bundleIdentifier) {
  if (!IsParentTermination(pid, bundleIdentifier, CRGameManager::sharedInstance()->ppid())) return;
  CR_LOG_INFO("[AppDelegate]appTerminated");
  CRGameApplication::terminate();
}

void AppDelegate::applicationDidBecomeActive() {
  QWidget* window = CRGameManager::sharedInstance()->gameWindow();
  if (window == nullptr) return;
  window->raise();
  window->activateWindow();
}

void AppDelegate::applicationWillTerminate() {
  CR_LOG_INFO("[AppDelegate]applicationWillTerminate");
  _napActivity.end();
  const int64_t reason = CRGameManager::sharedInstance()->exitReason();
  sendDataToServer(Value(Dictionary{{"pid", Value(static_cast<int64_t>(getpid()))}, {"reason", Value(reason)}}),
                   kExit, _serverIdString);
  if (_clientStub) _clientStub->stop();
  _appTerminate = true;
  CRPerformaceMonitor::sharedInstance().stopLog();
  CRGameManager::sharedInstance()->uninitialize();
}

void AppDelegate::sendDataToServer(const Value& payload, uint32_t cmd, const std::optional<std::string>& serverId) {
  if (_appTerminate) {
    CR_LOG_ERRO("CRGame is terminate cmd %u", cmd);
    return;
  }
  if (!serverId) {
    CR_LOG_ERRO("aServerIdString is null");
    return;
  }
  try {
    if (!_clientStub) throw orbion_platform::cirraipc::SendError("no link");
    _clientStub->sendData(payload, cmd, *serverId);
  } catch (const std::exception& e) {
    // A parent that stops reading its replies fails each send.
    CR_LOG_LIMITED(CRLog::kErro, "send data to server error : %s", e.what());
  }
}

void AppDelegate::didConnectToServer(const std::string& serverId) {
  CR_LOG_INFO("didConnectToServer");
  sendDataToServer(Value(Dictionary{{"pid", Value(static_cast<int64_t>(getpid()))}}), kHello, serverId);
}

void AppDelegate::didDisconnectFromServer(const std::string&, const std::string&) {
  CR_LOG_INFO("didDisConnectFromServer");
  cirra4orbion::RunOnMain([] { CRGameApplication::terminate(); });
}

std::map<int, CRPacedCall::Kind> AppDelegate::DearCommandKinds() {
  // A person repeats a command at most about once a second, and a session
  // asks for each once or a few times; a parent faster than that is paced
  // to it. A start costs about 2 ms of processor time and 0.3 KiB of log
  // with its statuses, a play in the standing window about as much.
  CRPacedCall::Terms terms;
  terms.burst = 5;
  terms.per_second = 1;
  terms.per_byte = 1.0 / (1u << 20);
  return {{kStartGame, {"start", terms, {}}},
          {kScheduleGame, {"schedule", terms, {kStartGame}}},
          {kPlay, {"play", terms, {kStartGame}}}};
}

std::optional<int> AppDelegate::DearCommandOf(uint32_t cmd, const std::optional<Value>& payload) {
  const Dictionary* dict = payload ? payload->AsDictionary() : nullptr;
  switch (cmd) {
    case kStartGame:
      if (payload) return kStartGame;
      return std::nullopt;
    case kScheduleGame:
      return kScheduleGame;
    case kPlay:
      if (dict != nullptr && crgame::BoolValue(Entry(*dict, "play"))) return kPlay;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool AppDelegate::takesCommand(uint32_t cmd) const {
  switch (cmd) {
    case kStartGame:
    case kScheduleGame:
    case kShowAlert:
    case kPlay:
    case kChannelData:
      return true;
    default:
      return CRLog::sharedInstance().takesConsole(CRLog::kDebg);
  }
}

void AppDelegate::didReceiveData(const std::optional<Value>& payload, uint32_t cmd, const std::string& serverId) {
  didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage{cmd, payload, 0, nullptr}, serverId);
}

void AppDelegate::didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage message, const std::string& serverId) {
  const std::optional<Value>& payload = message.payload;
  const uint32_t cmd = message.cmd;
  CR_LOG_CONSOLE(CRLog::kDebg, "receive data : %s %ld", crgame::DescribeOrNull(payload ? &*payload : nullptr).c_str(),
                 static_cast<long>(cmd));
  paced_.received(message.body_bytes);
  const Dictionary* dict = payload ? payload->AsDictionary() : nullptr;
  auto entry = [dict](const char* key) { return dict != nullptr ? Entry(*dict, key) : nullptr; };
  auto manager = CRGameManager::sharedInstance();
  // The budget a start, a schedule or a play is charged to; none for one
  // that is refused.
  const std::optional<int> dear = DearCommandOf(cmd, payload);
  switch (cmd) {
    case kStartGame: {
      // A start whose payload does not decode is refused with the link's
      // line: neither carried out nor charged to the starts that do.
      if (!dear) break;
      // One past its budget waits for its turn (whether it can be carried
      // out is told then: its reading of the sign-in is dear too). It keeps
      // the payload as it came, with its hold: the link counts it meanwhile.
      auto kept = std::make_shared<const orbion_platform::cirraipc::ReceivedMessage>(std::move(message));
      paced_.run(*dear, [this, kept, serverId] { startGame(kept->payload, serverId); });
      break;
    }
    case kScheduleGame:
      paced_.run(*dear, [manager] { manager->scheduleGame(); });
      break;
    case kShowAlert: {
      const QString title = QString::fromStdString(crgame::StringValue(entry("title")).value_or(""));
      const QString message = QString::fromStdString(crgame::StringValue(entry("message")).value_or(""));
      QWidget* window = manager->gameWindow();
      if (window != nullptr) {
        window->raise();
        window->activateWindow();
      }
      // The parent's texts, cut to what an alert shows of a peer's.
      CRAlertDialog::showPeerAlertForWindow(window, message, title, nullptr);
      break;
    }
    case kPlay:
      // Only a play that says so is charged (one whose payload does not
      // decode has the link's line).
      if (dear) paced_.run(*dear, [manager] { manager->playGame(); });
      break;
    case kChannelData: {
      const Value* info = entry("msg_info");
      manager->dispatchGsMsg2StreamHost(info != nullptr ? std::optional<Value>(*info) : std::nullopt);
      break;
    }
    default:
      break;
  }
}

void AppDelegate::startGame(const std::optional<Value>& payload, const std::string& serverId) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  const std::optional<std::string> userId = configuration.userId();
  const std::optional<std::string> openId = configuration.openId();
  const std::optional<std::string> token = configuration.cirraToken();
  const Dictionary* dict = payload ? payload->AsDictionary() : nullptr;
  const Value* gameInfoValue = dict != nullptr ? Entry(*dict, "game_info") : nullptr;
  const Dictionary* gameInfo = gameInfoValue != nullptr ? gameInfoValue->AsDictionary() : nullptr;
  const Value* gameId = gameInfo != nullptr ? Entry(*gameInfo, "game_id") : nullptr;
  if (!userId || !openId || gameId == nullptr) {
    // A parent may send refused starts one after another.
    CR_LOG_LIMITED(CRLog::kErro, "start game error : %s %s %s", crgame::DescribeOrNull(userId).c_str(),
                   crgame::DescribeOrNull(openId).c_str(), crgame::DescribeOrNull(gameInfoValue).c_str());
    sendDataToServer(Value(true), kStartRefused, serverId);
    return;
  }
  auto manager = CRGameManager::sharedInstance();
  // The session keeps of the game information what it reads.
  Dictionary kept;
  for (const char* key : {"game_id", "game_cmd", "name"}) {
    if (const Value* value = Entry(*gameInfo, key)) kept.emplace(key, *value);
  }
  manager->setCurrentGameInfo(kept);
  manager->setUserId(userId);
  manager->setOpenId(openId);
  manager->setToken(token);
  manager->initialize();
  // The SDK reports on its own thread; the report goes out on the main
  // thread, in order, before anything the status makes the session queue.
  manager->asyncStartGameFlow([serverId](int32_t status, const Dictionary& context) {
    cirra4orbion::RunOnMain([status, context, serverId] {
      if (g_current != nullptr) g_current->reportStatus(status, context, serverId);
    });
  });
  CRPerformaceMonitor& monitor = CRPerformaceMonitor::sharedInstance();
  monitor.setGameId(crgame::StringValue(gameId));
  monitor.setUserId(userId);
  monitor.startLog();
}

void AppDelegate::reportStatus(int32_t status, const Dictionary& context, const std::string& serverId) {
  sendDataToServer(Value(Dictionary{{"status_id", Value(static_cast<int64_t>(status))}, {"context", Value(context)}}),
                   kGameStatus, serverId);
  _serverIdString = serverId;
}
