/*
 * Drives a game session by SDK callbacks: a start passes this object as the listener, and the
 * statuses come back to onGameStatus. That method may use up the one retry, else it calls the
 * stored block and then takes the speed-test or the game branch, where 32 shows the window and 33
 * or 34 quits. Work queued for the main thread holds a weak pointer and does nothing once the
 * manager is gone. The session strings, game info, speed-test result and block are copied or moved
 * out under mutex_, and the SDK is called with the lock released. Where sdkInstance gives no
 * object, the call is skipped without a report.
 */
#include "Logic/CRGameManager.h"

#include <QApplication>
#include <QThread>

#include <iostream>

#include "CRErrorCodeUtils.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "CRZoneCache.h"
#include "CirraSdkManager.h"
#include "Logic/Idle/GameIdleController.h"
#include "MainQueue.h"
#include "UI/CRGameApplication.h"
#include "UI/GameSystemSettings.h"
#include "UI/GameWindowController.h"
#include "kravik/kravik.h"
#include "kravik/krv_qt_reporter.h"

using crgame::Dictionary;
using crgame::Entry;
using crgame::IntegerValue;
using crgame::StringValue;
using crgame::Value;
using orbion_platform::plist::DescribeForLog;

namespace {

std::string Text(const std::optional<std::string>& text) { return crgame::DescribeOrNull(text); }

}  // namespace

// The manager has to be owned by a shared_ptr, because shared_from_this throws std::bad_weak_ptr
// otherwise and weak_from_this gives a pointer that never locks. The static keeps one reference
// until the process ends.
std::shared_ptr<CRGameManager> CRGameManager::sharedInstance() {
  static std::shared_ptr<CRGameManager> manager = std::make_shared<CRGameManager>();
  return manager;
}

CRGameManager::CRGameManager() = default;
CRGameManager::~CRGameManager() = default;

bool CRGameManager::initialize() {
  if (initialized_) return true;
  initialized_ = true;
  setupCrashReporter();
  CRUtils::saveGlobalHotKey();
  // The user and open ids are read here once, so set them before the first initialize. Later
  // values reach the SDK only with a start.
  CirraSdkManager::sharedInstance().initializeSDK(shared_from_this(), userId(), openId(), true);
  return true;
}

void CRGameManager::setupCrashReporter() {
  const std::string version = CRUtils::appFullVersion();
  CR_LOG_CONSOLE(CRLog::kDebg, "init crash reporter: kravik appid:%s, version:%s", kCrashReporterAppId,
                 version.c_str());
  kravik::KRVQtReporterStart start;
  start.appId = kCrashReporterAppId;
  start.version = version;
  start.config.delegate = this;
  start.config.blockMonitorEnable = true;
  start.config.debugMode = false;
  kravik::KRVQtStartReporter(start);
  const std::optional<std::string> user = userId();
  // A missing and an empty user id both give kUnloggedUser. The identifier is taken at set-up;
  // setUserId only stores its value and does not renew it.
  kravik::Kravik::setUserIdentifier(user && !user->empty() ? *user : std::string(kUnloggedUser));
}

// The block and the fresh retry must be in place before the start is made, since a status may
// arrive on an SDK thread while this method still runs. An earlier block is replaced.
void CRGameManager::asyncStartGameFlow(GameBlock block) {
  {
    std::lock_guard lock(mutex_);
    _gameBlock = std::move(block);
  }
  _scheduleAgain = false;
  CirraSdkManager::sharedInstance().setUserId(userId());
  startGameWithToken();
}

// One lock covers the whole copy, so the game id and the game command come from the same game info
// even if another thread sets a new one. Without game info the id stays 0 and the command is
// absent.
CRGameManager::StartArguments CRGameManager::startArguments() const {
  std::lock_guard lock(mutex_);
  StartArguments arguments;
  arguments.userId = _userId;
  if (_currentGameInfo) {
    arguments.gameId = IntegerValue(Entry(*_currentGameInfo, "game_id"));
    arguments.gameCmd = StringValue(Entry(*_currentGameInfo, "game_cmd"));
  }
  return arguments;
}

void CRGameManager::startGameWithToken() {
  const StartArguments arguments = startArguments();
  CR_LOG_INFO("start game arguments : %s %lld %s", Text(arguments.userId).c_str(),
              static_cast<long long>(arguments.gameId), Text(arguments.gameCmd).c_str());
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) {
    // openId and token lock mutex_ themselves, and it is not recursive, so this call must stay
    // outside any lock on it.
    sdk->startGameWithToken(arguments.userId, arguments.gameId, openId(), "", token(), 0, "", arguments.gameCmd, "",
                            shared_from_this());
  }
}

// Unlike startGameWithToken, this start passes neither open id nor token. It reads the arguments
// anew, so a game info set since the refusal is the one used.
void CRGameManager::startGame() {
  std::cerr << "CRGame, startGame" << std::endl;
  const StartArguments arguments = startArguments();
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) {
    sdk->startGame(arguments.userId, arguments.gameId, arguments.gameCmd, "", shared_from_this());
  }
}

// The listener is the same as for a start, but the retry is not renewed here: only
// asyncStartGameFlow does that.
void CRGameManager::scheduleGame() {
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->scheduleGame(shared_from_this());
}

void CRGameManager::playGame() { createGameWindow(); }

void CRGameManager::createGameWindow() {
  std::weak_ptr<CRGameManager> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (!self) return;
    // A play while the game's window stands plays in that window: one made
    // for each play cost about 27 ms of processor time and 2.5 KiB of log.
    if (self->_gameWindowController && self->_gameWindowController->window() != nullptr) {
      // The new game info has to be in the controller before playAgain. With none stored, an empty
      // dictionary replaces the previous game's.
      self->_gameWindowController->setGameInfo(self->currentGameInfo().value_or(Dictionary{}));
      self->_gameWindowController->playAgain();
      return;
    }
    auto controller = std::make_shared<GameWindowController>();
    controller->setGameLaunchStatusListener(weak);
    controller->setGameInfo(self->currentGameInfo().value_or(Dictionary{}));
    // Stored before the window loads, so gameWindow and gameWindowController already find this
    // controller if they are called during the load.
    self->_gameWindowController = controller;
    controller->ensureWindowLoaded();
  });
}

void CRGameManager::showGameWindow() {
  std::weak_ptr<CRGameManager> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->_gameWindowController) self->_gameWindowController->showWindow();
    // On this channel the speed-test result is neither handed over nor cleared.
    if (CRUtils::getPayChannel() == "brinmoor") return;
    std::optional<Value::Array> result;
    {
      std::lock_guard lock(self->mutex_);
      result = std::move(self->_speedTestResult);
      // Moving from an optional leaves it engaged with a moved-from array. The reset empties it,
      // so a repeated status 32 passes no result instead of a hollow one.
      self->_speedTestResult.reset();
    }
    CRZoneCache::sharedInstance().speedTestEnd(result);
  });
}

void CRGameManager::quitGame() {
  CR_LOG_INFO("quitGame");
  cirra4orbion::RunOnMain([] { CRGameApplication::terminate(); });
}

// Runs directly, without a hop, so call it on the main thread. The idle controller was built on
// the game window and goes before it, and stopGame needs the SDK object, so it precedes
// uninitializeSDK. initialized_ stays true: a later initialize does nothing.
void CRGameManager::uninitialize() {
  GameSystemSettings::sharedInstance().restoreAll();
  _idleController.reset();
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->stopGame();
  CirraSdkManager::sharedInstance().uninitializeSDK();
  _gameWindowController.reset();
}

void CRGameManager::activateMainApplication() {
  // A Linux desktop offers a program no way to bring another program's
  // windows forward; the parent comes forward when the user picks it.
}

void CRGameManager::dispatchGsMsg2StreamHost(const std::optional<Value>& msgInfo) {
  const Dictionary* info = msgInfo ? msgInfo->AsDictionary() : nullptr;
  const Value* dataValue = info != nullptr ? Entry(*info, "data") : nullptr;
  const Value::Data* data = dataValue != nullptr ? dataValue->AsData() : nullptr;
  const int64_t size = info != nullptr ? IntegerValue(Entry(*info, "size")) : 0;
  // The data goes to the log by its length: channel messages may be large.
  CR_LOG_LIMITED(CRLog::kInfo, "dispatchGsMsg2StreamHost, {data: <%zu bytes>, size: %lld}",
                 data != nullptr ? data->size() : 0, static_cast<long long>(size));
  // The size comes from the peer: never more than the bytes that came.
  const size_t available = data != nullptr ? data->size() : 0;
  // With 10 bytes of data, sizes 0 to 10 pass, while 11 and -1 are refused. A smaller size sends
  // only the front part. A message without a dictionary counts as size 0 of 0 bytes, passes, and
  // sends a null pointer with length 0.
  if (size < 0 || static_cast<uint64_t>(size) > available) {
    CR_LOG_LIMITED(CRLog::kErro, "dispatchGsMsg2StreamHost, size %lld does not fit %zu bytes of data",
                   static_cast<long long>(size), available);
    return;
  }
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) {
    sdk->sendChannelData(12, data != nullptr ? data->data() : nullptr, static_cast<int32_t>(size));
  }
}

void CRGameManager::onInitSuccess() { CR_LOG_INFO("Cirra SDK initialized successfully"); }

void CRGameManager::onInitError(int32_t module, int32_t errorCode, int32_t subCode) {
  CR_LOG_ERRO("Failed to initialize the Cirra SDK, error: %d-%d", errorCode, subCode);
  std::weak_ptr<CRGameManager> weak = weak_from_this();
  // The application's main window: the game window once it exists, else
  // the window the user is at (none: the alert floats).
  CRErrorCodeUtils::processErrorCode(
      errorCode, subCode, module,
      [weak]() -> QWidget* {
        // Looked up when the function is called, not when the error arrives, as the game window
        // may come or go in between.
        auto self = weak.lock();
        QWidget* game = self ? self->gameWindow() : nullptr;
        return game != nullptr ? game : QApplication::activeWindow();
      },
      [](int64_t) { CRGameApplication::terminate(); });
}

void CRGameManager::onGameStatus(int32_t status, const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "game status: %d: %s", status, DescribeForLog(Value(context)).c_str());
  if (IntegerValue(Entry(context, "code")) == 0) {
    kravik::Kravik::setUserValue(StringValue(Entry(context, "instanceId")), std::string("instanceId"));
  }
  // The exchange stands last so that only a refusal that qualifies uses up the retry. The first
  // status 4 with subCode 5, say, finds false, sets true and starts again; the block never hears
  // of it. A second one finds true and is reported. SubCode 22001 is reported at once and leaves
  // the retry unused.
  if (status == 4 && IntegerValue(Entry(context, "subCode")) != 22001 && !_scheduleAgain.exchange(true)) {
    CRZoneCache::sharedInstance().clearZoneId();
    std::weak_ptr<CRGameManager> weak = weak_from_this();
    cirra4orbion::RunOnMain([weak] {
      if (auto self = weak.lock()) self->startGame();
    });
    return;
  }
  GameBlock block;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the block runs unlocked: it may call this manager's getters and setters,
    // which would deadlock on a held mutex_.
    block = _gameBlock;
  }
  if (block) block(status, context);
  switch (status) {
    // 14 is not among these, so it goes to onGameStatusChanged and is logged there as unknown.
    case 11: case 12: case 13: case 15: case 16: case 17:
      onSpeedTestStatusChanged(status, context);
      break;
    default:
      onGameStatusChanged(status, context);
  }
}

// Status 17 keeps its result for showGameWindow to hand over; one without an array clears an older
// result. Status 13 starts the bandwidth test, with this object listening again. The others need
// nothing more here, as the block has already had them.
void CRGameManager::onSpeedTestStatusChanged(int32_t status, const Dictionary& context) {
  if (status == 17) {
    const Value* result = Entry(context, "result");
    std::lock_guard lock(mutex_);
    if (result != nullptr && result->AsArray() != nullptr) {
      _speedTestResult = *result->AsArray();
    } else {
      _speedTestResult.reset();
    }
  } else if (status == 13) {
    if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->doBandwidthTest(shared_from_this());
  }
}

void CRGameManager::onGameStatusChanged(int32_t status, const Dictionary& context) {
  CR_LOG_INFO("onGameStatusChanged, %d", status);
  switch (status) {
    case 21:
    case 31:
      break;
    case 32:
      // Neither call makes a window. Unless playGame has made one by then, there is nothing to
      // show and the idle watch does not start.
      showGameWindow();
      startIdleWatch();
      break;
    case 33:
    case 34: {
      std::weak_ptr<CRGameManager> weak = weak_from_this();
      // The stored block has already been called with this status, so the report is made before
      // the quit is queued.
      cirra4orbion::RunOnMain([weak] {
        if (auto self = weak.lock()) self->quitGame();
      });
      break;
    }
    default:
      CR_LOG_ERRO("unknown game status: %d, with context %s", status,
                  DescribeForLog(Value(context)).c_str());
  }
}

// The getters return copies, since a reference would be read after the lock is gone. Two calls in
// a row may see different states; startArguments shows how to read fields together.
std::optional<Dictionary> CRGameManager::currentGameInfo() const {
  std::lock_guard lock(mutex_);
  return _currentGameInfo;
}
void CRGameManager::setCurrentGameInfo(const std::optional<Dictionary>& info) {
  std::lock_guard lock(mutex_);
  _currentGameInfo = info;
}
std::optional<std::string> CRGameManager::userId() const {
  std::lock_guard lock(mutex_);
  return _userId;
}
void CRGameManager::setUserId(const std::optional<std::string>& userId) {
  std::lock_guard lock(mutex_);
  _userId = userId;
}
std::optional<std::string> CRGameManager::openId() const {
  std::lock_guard lock(mutex_);
  return _openId;
}
void CRGameManager::setOpenId(const std::optional<std::string>& openId) {
  std::lock_guard lock(mutex_);
  _openId = openId;
}
std::optional<std::string> CRGameManager::token() const {
  std::lock_guard lock(mutex_);
  return _token;
}
void CRGameManager::setToken(const std::optional<std::string>& token) {
  std::lock_guard lock(mutex_);
  _token = token;
}

QWidget* CRGameManager::gameWindow() const {
  return _gameWindowController ? _gameWindowController->window() : nullptr;
}

void CRGameManager::startIdleWatch() {
  // The statuses come on the SDK's threads; timers and bus watches live on
  // the main thread.
  std::weak_ptr<CRGameManager> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (!self || self->gameWindow() == nullptr) return;
    if (!self->_idleController) {
      self->_idleController =
          std::make_unique<GameIdleController>(GameIdleController::ProgramEnvironment(self->gameWindow()));
      // The view may have been set before any controller existed, so a new controller gets the
      // stored one here.
      self->_idleController->setCountdownView(self->_idleCountdownView);
    }
    self->_idleController->startUserInputIdleDetection();
    self->_idleController->controlScreenLockMonitor(true);
  });
}

void CRGameManager::stopIdleWatch() {
  // Timers, countdown, toast, the wait for the user and the bus watches
  // all go with the controller: at once on the main thread (a closing
  // window has them off before it stops the game), else queued there.
  QCoreApplication* app = QCoreApplication::instance();
  // In the queued case the controller still stands when this method returns, so only a caller on
  // the main thread may count on its being gone.
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    _idleController.reset();
    return;
  }
  std::weak_ptr<CRGameManager> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    if (auto self = weak.lock()) self->_idleController.reset();
  });
}

void CRGameManager::stopUserInputIdleDetection() {
  if (_idleController) _idleController->stopUserInputIdleDetection();
}

void CRGameManager::setIdleCountdownView(IInputIdleCountdownView* view) {
  _idleCountdownView = view;
  if (_idleController) _idleController->setCountdownView(view);
}
