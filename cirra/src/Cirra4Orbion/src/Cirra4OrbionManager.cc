#include "Cirra4OrbionManager.h"

#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>

#include "CRConfiguration.h"
#include "CRCorePlatform.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "CirraSdkManager.h"
#include "MainQueue.h"
#include "PumpTimer.h"
#include "SdkInitErrorDialog.h"
#include "GsEventRecords.h"
#include "SecretForLog.h"
#include "kravik/kravik.h"
#include "kravik/krv_qt_reporter.h"
#include "StreamcoreManager.h"

namespace {

using orbion_platform::plist::DescribeForLog;
using orbion_platform::plist::Value;

constexpr char kKravikAppId[] = "a09f52b781";
constexpr char kUnloggedUser[] = "CIRRA-4-ORBION-unlogged-user";
constexpr std::chrono::milliseconds kPumpPeriod{50};
// Launch requests carried out: the first two at once (a launch and a
// retry), then one in each 10 s (a client sends one; one every 0.25 s
// signed in again each time, 200 KiB of log in 30 s).
CRPacedCall::Kind LaunchKind() {
  CRPacedCall::Terms terms;
  terms.burst = 2;
  terms.per_second = 0.1;
  // The client's bytes reach the streaming library, not this program.
  terms.per_byte = 0;
  return {"launch", terms, {}};
}

using cirra4orbion::RunOnMain;
using cirra4orbion::RunOnMainAhead;

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// A byte buffer as logs show it: its length and its first bytes in hex.
std::string DescribeBytes(std::string_view bytes) {
  constexpr size_t kShown = 32;
  std::string text = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x" +
                     Hex(reinterpret_cast<const unsigned char*>(bytes.data()), std::min(bytes.size(), kShown));
  return text + (bytes.size() > kShown ? " ... }" : "}");
}

// The "data" entry as a log line shows it: text as it is, cut at the
// length of a value's description (with what was left out counted, as the
// descriptions are); bytes by their length and first bytes; "(null)".
std::string DataForLog(const Value::Dictionary& context) {
  auto it = context.find("data");
  if (it == context.end()) return "(null)";
  if (const Value::Data* data = it->second.AsData()) {
    return DescribeBytes(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
  const std::string* text = it->second.AsString();
  if (text == nullptr) return DescribeForLog(it->second);
  constexpr size_t kShown = orbion_platform::plist::kLogDescriptionBytes;
  if (text->size() <= kShown) return *text;
  size_t cut = kShown;
  // Not inside a character.
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  return text->substr(0, cut) + " ... [left out: 0 values, " + std::to_string(text->size() - cut) +
         " bytes of text and data]";
}

// The bytes of a text or data entry, where they are (none: empty).
std::string_view BytesEntry(const Value::Dictionary& context, const std::string& key) {
  auto it = context.find(key);
  if (it == context.end()) return {};
  if (const std::string* text = it->second.AsString()) return *text;
  if (const Value::Data* data = it->second.AsData()) {
    return std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
  }
  return {};
}

}  // namespace

std::shared_ptr<Cirra4OrbionManager> Cirra4OrbionManager::sharedInstance() {
  static std::shared_ptr<Cirra4OrbionManager>* instance = [] {
    auto* made = new std::shared_ptr<Cirra4OrbionManager>(new Cirra4OrbionManager);
    auto& center = CREventCenter::sharedInstance();
    center.addEventListener(*made, &Cirra4OrbionManager::onChannelMessage, CIRRA_EVENT_CHANNEL_MSG);
    center.addEventListener(*made, &Cirra4OrbionManager::onFirstFrameComming, CIRRA_EVENT_FIRST_FRAME_COMMING);
    center.addEventListener(*made, &Cirra4OrbionManager::onGameFinished, CIRRA_EVENT_GAME_FINISHED);
    return made;
  }();
  return *instance;
}

Cirra4OrbionManager::~Cirra4OrbionManager() {
  CR_LOG_INFO("manager dealloc");
  CREventCenter::sharedInstance().removeListener(this);
}

bool Cirra4OrbionManager::initialize() {
  CR_LOG_INFO("manager initialize, thread is main thread: %d",
              QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 0);
  setupCrashReporter();
  if (!StreamcoreManager::sharedInstance().initializeSdk()) return false;
  CirraSdkManager::sharedInstance().initializeSDK(shared_from_this());
  StreamcoreManager::sharedInstance().addDelegate(shared_from_this());
  launches_ = std::make_unique<CRPacedCall>(LaunchKind());
  // Once a quit is asked for, no more: what a pump would take from the
  // library after the end it asked for would reach no plug-in (the
  // library counts what it still holds as it closes).
  _timer = std::make_unique<cirra4orbion::PumpTimer>("com.long", kPumpPeriod, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->quit_asked_) StreamcoreManager::sharedInstance().fireSdkEvents();
  });
  return true;
}

void Cirra4OrbionManager::uninitialize() {
  // Two ends may meet (the client's end and the socket's): the loop stops
  // after the first, but blocks already queued with it still run.
  if (uninitialized_) return;
  uninitialized_ = true;
  CR_LOG_INFO("uninitialize");
  if (_corePlatform) _corePlatform->stop();
  CR_LOG_INFO("uninitialize, platform stoped...");
  if (_timer) {
    _timer->cancel();
    CR_LOG_INFO("uninitialize, timer cancled...");
  }
  StreamcoreManager::sharedInstance().finalizeSdk();
  CR_LOG_INFO("uninitialize, streamcore finalized...");
  CirraSdkManager::sharedInstance().uninitializeSDK();
  CR_LOG_INFO("uninitialize, cirrasdk finalized...");
}

void Cirra4OrbionManager::setupCrashReporter() {
  const std::string version = CRUtils::appFullVersion();
  CR_LOG_INFO("init crash reporter: kravik appid:%s, version:%s", kKravikAppId, version.c_str());
  kravik::KRVQtReporterStart start;
  start.appId = kKravikAppId;
  start.version = version;
  start.config.delegate = this;
  start.config.blockMonitorEnable = true;
  start.config.debugMode = false;
  kravik::KRVQtStartReporter(start);
}

void Cirra4OrbionManager::onInitSuccess() {
  CR_LOG_INFO("cirra sdk init success");
  auto self = shared_from_this();
  RunOnMain([self] {
    // A quit queued before this block has run: no plug-ins after it.
    if (self->quitting_ || self->uninitialized_) return;
    self->_corePlatform = std::make_unique<CRCorePlatform>();
    self->_corePlatform->start();
    self->plugins_running_ = true;
    // A sign-in that finished first left its announcement here: the
    // plug-ins would not have heard it.
    if (self->pending_announcement_) {
      CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, *self->pending_announcement_);
      self->pending_announcement_.reset();
    }
  });
}

void Cirra4OrbionManager::onInitError(int32_t module, int32_t errorCode, int32_t subCode) {
  CR_LOG_INFO("cirra sdk init error");
  auto self = shared_from_this();
  RunOnMain([self, module, errorCode, subCode] {
    cirra4orbion::ShowSdkInitError(errorCode, subCode, module, [self] { self->quitGame(); });
  });
}

void Cirra4OrbionManager::onRecvLaunchStreamHostEvent(bool success, uint64_t gameId, const std::string& gameName,
                                                      const std::string& launchParam, const std::string& openId,
                                                      const std::string& cloudGameId) {
  if (!launches_) {
    launchRequested(success, gameId, gameName, launchParam, openId, cloudGameId);
    return;
  }
  auto self = shared_from_this();
  launches_->run([self, success, gameId, gameName, launchParam, openId, cloudGameId] {
    // Not once the program is quitting.
    if (self->quitting_ || self->uninitialized_) return;
    self->launchRequested(success, gameId, gameName, launchParam, openId, cloudGameId);
  });
}

void Cirra4OrbionManager::launchRequested(bool success, uint64_t gameId, const std::string& gameName,
                                          const std::string& launchParam, const std::string& openId,
                                          const std::string& cloudGameId) {
  CR_LOG_INFO("onRecvLaunchStreamHostEvent, cmd: %s", launchParam.c_str());
  if (!success || !StreamcoreManager::sharedInstance().queryJwtTicket()) {
    quitGame();
    return;
  }
  kravik::Kravik::setUserIdentifier(openId.empty() ? std::nullopt : std::optional<std::string>(kUnloggedUser));
  std::lock_guard lock(mutex_);
  _launch_cmd = launchParam;
  _vireo_game_id = std::to_string(gameId);
  if (!gameName.empty()) {
    _vireo_game_name = gameName;
  } else {
    _cirra_game_id = cloudGameId;
  }
}

void Cirra4OrbionManager::onRecvJwtRetEvent(bool success, const std::string& ticket, uint32_t, uint32_t) {
  std::string vireo_game_id;
  {
    std::lock_guard lock(mutex_);
    vireo_game_id = _vireo_game_id;
  }
  auto sdk = CirraSdkManager::sharedInstance().sdkInstance();
  if (!success || ticket.empty() || vireo_game_id.empty() || !sdk) {
    quitGame();
    return;
  }
  sdk->loginAuthByJWT(ticket, vireo_game_id, shared_from_this());
}

void Cirra4OrbionManager::onAuthSuccess(const std::string& openId, const std::string& userId,
                                        const std::string& session, const std::string& token, int32_t) {
  CR_LOG_INFO("onAuthSuccess, userID:%s", userId.c_str());
  CR_LOG_INFO("onAuthSuccess, openID:%s", openId.c_str());
  // The session and the token open the user's account: never in a log.
  CR_LOG_INFO("onAuthSuccess, session:%s", cirra4orbion::SecretForLog(session).c_str());
  CR_LOG_INFO("onAuthSuccess, token:%s", cirra4orbion::SecretForLog(token).c_str());
  CRConfiguration::sharedInstance().setCirraToken(token);
  std::string cirra_game_id, vireo_game_id;
  {
    std::lock_guard lock(mutex_);
    _user_id = userId;
    _open_id = openId;
    cirra_game_id = _cirra_game_id;
    vireo_game_id = _vireo_game_id;
  }
  if (!cirra_game_id.empty()) {
    CR_LOG_INFO("onAuthSuccess");
    storeIds();
    if (!launchGame()) quitGame();
    return;
  }
  auto sdk = CirraSdkManager::sharedInstance().sdkInstance();
  if (!sdk) {
    quitGame();
    return;
  }
  sdk->reqeustExchangeGameId(ExchangeGameId(vireo_game_id), token, shared_from_this());
}

void Cirra4OrbionManager::onAuthError(int32_t, int32_t, int32_t) {
  CR_LOG_INFO("onAuthError");
  quitGame();
}

void Cirra4OrbionManager::onExchangeSuccess(int32_t gameId, const std::string&, int32_t) {
  const std::string id = std::to_string(gameId);
  {
    std::lock_guard lock(mutex_);
    _cirra_game_id = id;
  }
  CR_LOG_INFO("onExchangeSuccess, cirra_game_id: %s", id.c_str());
  storeIds();
  if (!launchGame()) quitGame();
}

void Cirra4OrbionManager::onError(int32_t module, int32_t errorCode, int32_t subCode) {
  CR_LOG_INFO("onExchangeError, module: %d, errorCode: %d, subCode: %d", module, errorCode, subCode);
  quitGame();
}

void Cirra4OrbionManager::storeIds() {
  std::string user_id, open_id;
  {
    std::lock_guard lock(mutex_);
    user_id = _user_id;
    open_id = _open_id;
  }
  CRConfiguration::sharedInstance().setUserId(user_id);
  CRConfiguration::sharedInstance().setOpenId(open_id);
}

bool Cirra4OrbionManager::launchGame() {
  CR_LOG_INFO("launchGame");
  Value::Dictionary context;
  {
    std::lock_guard lock(mutex_);
    if (_launch_cmd.empty() || _cirra_game_id.empty()) {
      CR_LOG_ERRO("launchGame return false");
      return false;
    }
    context = {{"game_id", Value(_cirra_game_id)}, {"game_cmd", Value(_launch_cmd)}};
    if (_vireo_game_name) context.emplace("name", Value(*_vireo_game_name));
  }
  announceWhenPluginsRun(std::move(context));
  return true;
}

void Cirra4OrbionManager::announceWhenPluginsRun(Value::Dictionary context) {
  auto self = shared_from_this();
  RunOnMain([self, context = std::move(context)] {
    if (self->plugins_running_) {
      CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_LAUNCHING_GAME, nullptr, context);
    } else {
      self->pending_announcement_ = context;
    }
  });
}

void Cirra4OrbionManager::onChannelMessage(const CREvent& event) {
  static const Value::Dictionary kNone;
  const Value::Dictionary& context = event.context ? *event.context : kNone;
  // One message after another comes from the game: these lines are held
  // to a few, and long data (up to 1 MiB, any bytes) is shown in part.
  CR_LOG_LIMITED(CRLog::kInfo, "onChannelMessage, userInfo: %s", DescribeForLog(context).c_str());
  auto size_entry = context.find("size");
  CR_LOG_LIMITED(CRLog::kInfo, "onChannelMessage, size: %s",
                 size_entry == context.end() ? "(null)" : DescribeForLog(size_entry->second).c_str());
  CR_LOG_LIMITED(CRLog::kInfo, "onChannelMessage, msg: %s", DataForLog(context).c_str());
  std::optional<int32_t> size = ChannelMessageSize(context);
  if (!size) {
    CR_LOG_LIMITED(CRLog::kErro, "onChannelMessage, no usable size, dropped");
    return;
  }
  const std::string_view data = BytesEntry(context, "data");
  // A size past the data is dropped here, as it comes: the streaming
  // library would read past the message.
  const cirra4orbion::ChannelSize fits = cirra4orbion::CheckChannelSize(*size, data.size());
  if (fits == cirra4orbion::ChannelSize::kOutOfRange || (fits == cirra4orbion::ChannelSize::kEmpty && *size != 0)) {
    CR_LOG_LIMITED(CRLog::kErro, "onChannelMessage, size %d out of range (%zu bytes), dropped", *size, data.size());
    return;
  }
  // Here, on the main thread, from the event's own data: a block queued
  // for later would hold a copy of it (16 MiB for a 16 MiB message).
  StreamcoreManager::sharedInstance().dispatchStreamHostEvent2Sdk(data, *size);
}

void Cirra4OrbionManager::onRecvCmd2StreamHostEvent(const char* data, int32_t size) {
  // The byte buffer is the one the plug-ins get: made once.
  Value::Data buffer(data, data + size);
  // One for each message the client sends: held to a few.
  CR_LOG_LIMITED(CRLog::kInfo, "onRecvCmd2StreamHostEvent, data: %s",
                 DescribeBytes(std::string_view(data, static_cast<size_t>(size))).c_str());
  CR_LOG_LIMITED(CRLog::kInfo, "onRecvCmd2StreamHostEvent, hash value: %ld",
                 static_cast<long>(std::hash<std::string_view>{}(std::string_view(data, static_cast<size_t>(size)))));
  dispatchGsMsg2StreamHost(std::move(buffer), size);
}

void Cirra4OrbionManager::dispatchGsMsg2StreamHost(Value::Data data, int32_t size) {
  // Built in place: a list of pairs would be copied, the bytes with them.
  const auto make_info = [&data, size] {
    Value::Dictionary info;
    info.emplace("data", Value(std::move(data)));
    info.emplace("size", Value(size));
    return info;
  };
  CREventCenter& center = CREventCenter::sharedInstance();
  // Only a plug-in that plays takes these: until one does, a client's
  // notices are said (held to a few lines) and go no further.
  std::optional<Value::Dictionary> info;
  if (center.hasListeners(CIRRA_EVENT_MSG_2_STREAMHOST)) info = make_info();
  CR_LOG_LIMITED(CRLog::kInfo, "dispatchGsMsg2StreamHost, info: %s",
                 (info ? DescribeForLog(*info) : DescribeForLog(make_info())).c_str());
  if (info) center.postEvent(CREvent{CIRRA_EVENT_MSG_2_STREAMHOST, nullptr, std::move(*info)});
}

void Cirra4OrbionManager::onFirstFrameComming(const CREvent&) {
  CR_LOG_INFO("onFirstFrameComming");
  RunOnMain([] { StreamcoreManager::sharedInstance().notifyStreamingState(0); });
}

void Cirra4OrbionManager::onStreamHostInited() {
  CR_LOG_INFO("onStreamHostInited");
  auto self = shared_from_this();
  // A launch: ahead of any channel data waiting.
  RunOnMainAhead([self] {
    if (self->quitting_ || self->uninitialized_) return;
    if (!StreamcoreManager::sharedInstance().launchGame()) {
      CR_LOG_ERRO("onStreamHostInited, call launchGame failed");
      self->quitGame();
    }
  });
}

void Cirra4OrbionManager::onGameFinished(const CREvent&) {
  CR_LOG_INFO("onGameFinished");
  quitGame();
}

void Cirra4OrbionManager::onRecvExitReq() {
  CR_LOG_INFO("onRecvExitReq");
  quitGame();
}

void Cirra4OrbionManager::onRecvGameLaunchRetEvent(bool success, uint64_t) {
  CR_LOG_INFO("onRecvGameLaunchRetEvent, result: %d", success ? 1 : 0);
  if (!success) quitGame();
}

void Cirra4OrbionManager::onRecvGameStopRetEvent(bool success, uint64_t) {
  CR_LOG_INFO("onRecvGameStopRetEvent, result: %d", success ? 1 : 0);
}

void Cirra4OrbionManager::onSystemStateChanged(int32_t state) {
  CR_LOG_INFO("onSystemStateChanged, state: %d", state);
  if (state != 1) quitGame();
}

void Cirra4OrbionManager::quitGame() {
  CR_LOG_INFO("going to exit on manager");
  quit_asked_ = true;
  auto self = shared_from_this();
  // In order: what came before the end (the channel messages a pump
  // relayed ahead of the client's stop) still reaches the plug-ins. The
  // library hands a pump a bounded part of a flood and a control event
  // ahead of the rest, so the end waits for that part at most.
  RunOnMain([self] {
    // A second request queued before the first ran: the first ends it all.
    if (self->quitting_ || self->uninitialized_) return;
    self->quitting_ = true;
    StreamcoreManager::sharedInstance().notifyStreamingState(1);
    self->uninitialize();
    // The loop returns and the program ends with status 0 after its threads
    // have been stopped above (a running thread destroyed at exit aborts).
    QCoreApplication::exit(0);
  });
}

int64_t Cirra4OrbionManager::ExchangeGameId(const std::string& vireo_game_id) {
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(vireo_game_id.c_str(), &end, 10);
  if (end == vireo_game_id.c_str() || vireo_game_id.find('-') != std::string::npos) return 0;
  if (errno == ERANGE || value > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(value);
}

std::optional<int32_t> Cirra4OrbionManager::ChannelMessageSize(const Value::Dictionary& context) {
  auto it = context.find("size");
  if (it == context.end()) return std::nullopt;
  int64_t value = 0;
  if (const int64_t* number = it->second.AsInteger()) {
    value = *number;
  } else if (const std::string* text = it->second.AsString()) {
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    value = parsed;
  } else {
    return std::nullopt;
  }
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}
