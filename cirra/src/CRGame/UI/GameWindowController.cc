/*
 * Runs the game window from loading to close: it builds the window, starts play in the SDK with
 * itself as receiver, and answers both the window's events and the game's statuses. A status
 * enters through onGameStatus, is routed to one handler, and from there either goes on to the
 * session's CRGameManager or changes a view. Statuses may come on a thread other than the main
 * one, so handlers take what they need from the context and post the view work with RunOnMain,
 * holding only a weak pointer that is locked again there. mutex_ guards the listener, the game's
 * info and the stored cursor images. The listener and the info have to be set before the window is
 * loaded, since the title, the overlay and the cache read them then.
 */
#include "UI/GameWindowController.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QScreen>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <limits>

#include "CRAlertDialog.h"
#include "CRConfiguration.h"
#include "CRDeviceInfo.h"
#include "CRErrorCodeUtils.h"
#include "CRGameInfoCache.h"
#include "CRLog.h"
#include "CRMainBundle.h"
#include "CRUrlOpener.h"
#include "CirraSdkManager.h"
#include "Logic/CRGameManager.h"
#include "Logic/GameStatusRules.h"
#include "MainQueue.h"
#include "UI/GameCursorView.h"
#include "UI/GameGuideViewController.h"
#include "UI/GameRootView.h"
#include "UI/GameStartTime.h"
#include "UI/GameSystemSettings.h"
#include "UI/GameTipsWindowController.h"
#include "UI/GameVideoSink.h"
#include "UI/GameVideoView.h"
#include "UI/GameWidgetView.h"
#include "UI/GameWindowFrame.h"
#include "user_defaults.h"

using crgame::Dictionary;
using crgame::Entry;
using crgame::IntegerValue;
using crgame::StatusHandler;
using crgame::StringValue;
using crgame::Value;
using orbion_platform::plist::DescribeForLog;

namespace {

std::string Describe(const Dictionary& context) { return DescribeForLog(Value(context)); }

// The program's own user defaults (its bundle id's suite), where the
// window's frame is kept; nullptr outside a bundle.
orbion_platform::UserDefaults* GameProgramUserDefaults() {
  // Opened once, on first use, and kept for the life of the program. A nullptr result is kept too,
  // so a failed opening is not tried again.
  static const std::unique_ptr<orbion_platform::UserDefaults> defaults = [] {
    const std::string suite = CRMainBundle::InfoValue("CFBundleIdentifier");
    return orbion_platform::UserDefaults::IsValidSuiteName(suite) ? orbion_platform::UserDefaults::Open(suite)
                                                                 : nullptr;
  }();
  return defaults.get();
}

// A cursor status's number, at single precision as the game sends it; not
// a number when it is missing or no number.
double CursorCoordinate(const Value* value) {
  // Going through float rounds the value: 0.1 comes out as 0.10000000149011612, and the integer
  // 16777217 as 16777216. Not a number keeps a missing coordinate apart from a real 0.
  if (value != nullptr) {
    if (const double* real = value->AsReal()) return static_cast<float>(*real);
    if (const int64_t* integer = value->AsInteger()) return static_cast<float>(*integer);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

crgame::WindowRect WindowRectOf(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// A window's frame saved while it is moved or resized: once it rests.
constexpr int kFrameSaveDelayMs = 300;

}  // namespace

GameWindowController::GameWindowController() = default;

GameWindowController::~GameWindowController() {
  // The window closes with its controller: nobody is left to watch.
  if (auto manager = listener()) manager->stopIdleWatch();
  if (!window_) return;
  // The thread test comes first because a QTimer may be used only on its own thread. A running
  // timer means a frame change not yet saved, and its timeout would find the controller gone, so
  // the save is made now.
  if (QThread::currentThread() == window_->thread() && frameSaveTimer_ != nullptr && frameSaveTimer_->isActive()) {
    saveWindowFrame();
  }
  // The SDK may let go of its listener on its own thread: the window then
  // goes on the main thread.
  if (QThread::currentThread() == window_->thread()) {
    delete window_.data();
  } else {
    window_->deleteLater();
  }
}

void GameWindowController::setGameLaunchStatusListener(std::weak_ptr<CRGameManager> listener) {
  std::lock_guard lock(mutex_);
  _gameLaunchStatusListener = std::move(listener);
}

std::shared_ptr<CRGameManager> GameWindowController::listener() const {
  std::lock_guard lock(mutex_);
  // The caller gets an owning pointer, so the manager stays alive while it is used after the lock
  // is released. It is null when no listener was set or the manager is gone, and callers have to
  // test it.
  return _gameLaunchStatusListener.lock();
}

void GameWindowController::setGameInfo(const Dictionary& gameInfo) {
  std::lock_guard lock(mutex_);
  _gameInfo = gameInfo;
}

Dictionary GameWindowController::gameInfo() const {
  // Handing out a copy lets callers read it without the lock while setGameInfo replaces the
  // original. Pointers that Entry returns point into that copy, so it has to outlive them.
  std::lock_guard lock(mutex_);
  return _gameInfo;
}

void GameWindowController::ensureWindowLoaded() {
  // A second call changes nothing; playAgain is the way to start another game in a window that
  // exists.
  if (window_) return;
  resetPlayState();
  _outputDebugInfo = true;
  auto* window = new GameWindow(std::weak_ptr<GameWindowDelegate>(weak_from_this()));
  window_ = window;
  // The timer is a child of the window and is deleted with it. It has to exist before the window
  // can be shown, as windowFrameDidChange starts it without a test.
  frameSaveTimer_ = new QTimer(window);
  frameSaveTimer_->setSingleShot(true);
  frameSaveTimer_->setInterval(kFrameSaveDelayMs);
  // The window as context ends the connection when it is deleted; the weak pointer covers a
  // controller that goes first.
  QObject::connect(frameSaveTimer_, &QTimer::timeout, window, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->saveWindowFrame();
  });
  placeWindow();
  widgetView()->setSettingDelegate(std::weak_ptr<GameWidgetSettingDelegate>(weak_from_this()));
  widgetView()->initInputWidget(weak_from_this());
  hookUpOverlayNotices();
  // Play starts only after the overlay has its delegates, the countdown and the game's id, because
  // statuses can arrive as soon as the SDK knows this controller.
  std::shared_ptr<CirraSDKInterface> sdk = playInSdk();
  updateGameInfoCache();
  watchApplicationMouseMoves();
  // The handler is stored in the video view, so it holds the SDK weakly: a view must not keep the
  // SDK alive. With no SDK the handler does nothing.
  std::weak_ptr<CirraSDKInterface> weakSdk = sdk;
  videoView()->setFrameChangeHandler([weakSdk](int width, int height) {
    if (auto current = weakSdk.lock()) current->updateRenderTargetSize(width, height);
  });
  // Put back when the program ends (GameSystemSettings).
  if (CRConfiguration::sharedInstance().disableMouseAcceleration()) {
    GameSystemSettings::sharedInstance().disableMouseAcceleration();
  }
}

void GameWindowController::playAgain() {
  // With a window present, its place, its views' delegates and the frame handler are kept, and
  // only what belongs to a single game is set up again.
  if (!window_) return ensureWindowLoaded();
  // What belonged to the game played before goes as with its window: the
  // idle watch (the first frame starts it again) and the reconnect view.
  if (auto session = listener()) session->stopIdleWatch();
  // A flag left over from the last game would make showWindow skip the choice between full screen
  // and window mode, and make onGameRuntimeError show its dialog for what is really a failed
  // start.
  if (_isReconnection) {
    if (GameWidgetView* widget = widgetView()) widget->showReconnecView(false);
    _isReconnection = false;
  }
  resetPlayState();
  applyTitle();
  hookUpOverlayNotices();
  playInSdk();
  updateGameInfoCache();
}

// Cursor images are looked up by an index that means something only within one game. Without the
// clearing, an index sent by the next game could bring up a picture of the previous one.
void GameWindowController::resetPlayState() {
  _firstVideoFrameProceeded = false;
  _gameCursorVisible = true;
  std::lock_guard lock(mutex_);
  _cursorImageDataMap.clear();
}

std::shared_ptr<CirraSDKInterface> GameWindowController::playInSdk() {
  std::shared_ptr<CirraSDKInterface> sdk = CirraSdkManager::sharedInstance().sdkInstance();
  if (sdk) {
    // The resolution, frame rate and adaptive choice are handed over before playGame, so they are
    // in place when play begins. shared_from_this throws unless a shared_ptr owns this controller.
    applyVideoSettings(*sdk);
    sdk->playGame(&GameVideoSink::sharedInstance(), shared_from_this());
  }
  return sdk;
}

// The window is named after the game it plays.
void GameWindowController::applyTitle() {
  // A game called Foo gives "Foo-CIRRA"; without a name in the info the title is just "-CIRRA".
  window_->setWindowTitle(QString::fromStdString(StringValue(Entry(gameInfo(), "name")).value_or("") + "-CIRRA"));
}

void GameWindowController::placeWindow() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  orbion_platform::UserDefaults* defaults = GameProgramUserDefaults();
  const std::optional<std::string> saved =
      defaults != nullptr ? defaults->StringForKey(crgame::SavedFrameKey(kFrameAutosaveName)) : std::nullopt;
  const std::optional<crgame::WindowRect> savedRect = saved ? crgame::ParseSavedFrame(*saved) : std::nullopt;
  if (savedRect) {
    // setGeometry places the content without the window manager's frame, and saveWindowFrame reads
    // the same rectangle with geometry(). Mixing in pos() or frameGeometry() on one side would
    // shift the window by its title bar at each start.
    window_->setGeometry(savedRect->x, savedRect->y, savedRect->width, savedRect->height);
  } else {
    if (saved) CR_LOG_ERRO("saved window frame unusable: %s", saved->c_str());
    // The platform's title bar lies outside the content here: the content
    // gets the whole video size.
    const auto size = crgame::FirstWindowSize(available.width(), available.height(),
                                              CRDeviceInfo::currentDeviceInfo().supportFrameArray());
    // When no size can be worked out, 1280 by 720 is used and the position is left to the window
    // system.
    window_->resize(size ? (*size)[0] : 1280, size ? (*size)[1] : 720);
    if (size) {
      // Centres the content in the free area of the screen: 1280 by 720 in an area of 1920 by 1040
      // that starts at (0, 40) goes to x = 0 + 640 / 2 = 320 and y = 40 + 320 / 2 = 200.
      window_->move(available.x() + (available.width() - (*size)[0]) / 2,
                    available.y() + (available.height() - (*size)[1]) / 2);
    }
  }
  applyTitle();
}

void GameWindowController::applyVideoSettings(CirraSDKInterface& sdk) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  const bool adaptive = configuration.autoGameAdaptive();
  sdk.setEnableGameAdaptive(adaptive);
  // In adaptive mode the configured resolution and frame rate are not sent at all. Otherwise a
  // size counts only when both sides are above zero, and a frame rate of zero or less is left out.
  if (adaptive) return;
  const auto [width, height] = configuration.frameSize();
  if (width > 0 && height > 0) sdk.setConfigResolution(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (configuration.fps() > 0) sdk.setConfigFps(static_cast<int32_t>(configuration.fps()));
}

void GameWindowController::showWindow() {
  if (!window_) return;
  // Full screen is asked for before the window maps: asked for just after,
  // it races the window manager's answer to the map, and the window leaves
  // full screen and enters it again (the resolution and hot keys with it).
  if (!_isReconnection && !window_->isVisible() && CRConfiguration::sharedInstance().isFullScreen()) {
    showAsFullScreenMode();
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (!_isReconnection) {
    // Covers a window that was visible already, which the earlier test passes over. For a hidden
    // one that goes full screen this is the second call to showAsFullScreenMode, so that method
    // has to bear being repeated. During a reconnection the window's mode is left alone.
    if (CRConfiguration::sharedInstance().isFullScreen()) {
      showAsFullScreenMode();
    } else {
      showAsWindowMode();
    }
  }
  // The window becomes key a little later (the window manager's answer):
  // the capture then follows from windowDidBecomeKey.
  if (pointerInsideContent() && window_->isActiveWindow()) {
    _cursorInTrackingArea = true;
    setActivateMouseWindow(true);
  } else {
    setActivateMouseWindow(false);
  }
  startGuideAndTips();
}

// This and the three getters below return nullptr while there is no window. Posted tasks can run
// after the window is gone, so they test the view as well as the controller.
GameRootView* GameWindowController::rootView() const { return window_ ? window_->rootView() : nullptr; }

GameCursorView* GameWindowController::cursorView() const {
  return window_ ? window_->rootView()->cursorView() : nullptr;
}

GameWidgetView* GameWindowController::widgetView() const {
  return window_ ? window_->rootView()->widgetView() : nullptr;
}

GameVideoView* GameWindowController::videoView() const {
  return window_ ? window_->rootView()->videoView() : nullptr;
}

// The answer is false every time: a close request only opens the exit question, and it is a
// confirmed answer there that ends the game, through the manager's quitGame.
bool GameWindowController::windowShouldClose() {
  onQuitGameShortcutKey();
  return false;
}

void GameWindowController::windowWillClose() {
  // The video view's size is what the controller observes.
  if (GameVideoView* video = videoView()) video->setFrameChangeHandler(nullptr);
  if (auto session = listener()) session->stopIdleWatch();
  if (GameCursorView* cursor = cursorView()) cursor->switchToSystemCursor();
  if (auto instance = CirraSdkManager::sharedInstance().sdkInstance()) instance->stopGame();
}

void GameWindowController::updateGameInfoCache() {
  CRGameInfoCache& cache = CRGameInfoCache::sharedInstance();
  cache.putValue(Value(crgame::GameStartTimeText(QDateTime::currentDateTime())), "last_game_start_time");
  // The copy is kept in a local because gameId points into it; calling Entry on the temporary
  // would leave the pointer dangling after that statement.
  const Dictionary info = gameInfo();
  const Value* gameId = Entry(info, "game_id");
  cache.putValue(gameId != nullptr ? std::optional<Value>(*gameId) : std::nullopt, "last_game_id");
}

void GameWindowController::onQuitGameShortcutKey() {
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  const QString message = QCoreApplication::translate("GameWindowController", "Are you sure to exit the game?");
  CRAlertDialog::showModalAlertWithCancelButtonForWindow(window(), message, QString(),
                                                         [weak](int64_t response) {
                                                           auto self = weak.lock();
                                                           // Only response 1 quits; any other leaves the game
                                                           // running. The controller may go while the dialog is
                                                           // open, so it is locked again here and not captured
                                                           // as an owner.
                                                           if (response != 1 || !self) return;
                                                           if (auto session = self->listener()) session->quitGame();
                                                         });
}

void GameWindowController::windowFrameDidChange() {
  // A full-screen frame is not saved, so the stored one stays that of window mode. The placing
  // done while loading is skipped too, because the window is not visible yet.
  if (!window_ || !window_->isVisible() || (window_->windowState() & Qt::WindowFullScreen)) return;
  // Starting a running timer sets it back to its full 300 ms: changes at 0, 100 and 200 ms lead to
  // a single save at 500 ms.
  frameSaveTimer_->start();
}

void GameWindowController::saveWindowFrame() {
  orbion_platform::UserDefaults* defaults = GameProgramUserDefaults();
  if (!window_ || defaults == nullptr) return;
  // The frame is stored together with the free area of the screen the window is on now, which need
  // not be the primary one that placeWindow uses for a first size.
  QScreen* screen = window_->screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  const std::string frame = crgame::DescribeSavedFrame(WindowRectOf(window_->geometry()), WindowRectOf(available));
  std::string error;
  if (!defaults->SetObject(crgame::SavedFrameKey(kFrameAutosaveName), Value(frame), &error)) {
    CR_LOG_ERRO("window frame not saved: %s", error.c_str());
  }
}

std::optional<Dictionary> GameWindowController::cursorImageData(const Value& index) const {
  // The entry is returned as a copy, so the caller can go on using it after the lock is released,
  // even if a new image replaces the stored one meanwhile.
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : _cursorImageDataMap) {
    if (key == index) return entry;
  }
  return std::nullopt;
}

// Runs on the thread the status came on, unlike the view updates, so the manager's onGameStatus
// has to expect calls from there. Without a manager the status is dropped.
void GameWindowController::passOn(int32_t status, const Dictionary& context) {
  if (auto session = listener()) session->onGameStatus(status, context);
}

void GameWindowController::onGameStatus(int32_t status, const Dictionary& context) {
  if (crgame::IsStatusTraced(status)) {
    CR_LOG_CONSOLE(CRLog::kDebg, "game status: %d: %s", status, Describe(context).c_str());
  }
  // There is no default case, so a compiler that checks enum switches can point out a new handler
  // that has no branch here.
  switch (crgame::RouteOfStatus(status).handler) {
    case StatusHandler::kWaitingForFirstVideoFrame: return onWaitingForFirstVideoFrame(context);
    case StatusHandler::kFirstVideoFrame: return onFirstVideoFrame(context);
    case StatusHandler::kGameStartFailed: return onGameStartFailed(context);
    case StatusHandler::kGameRuntimeError: return onGameRuntimeError(context);
    case StatusHandler::kGameQuit: return onGameQuit(context);
    case StatusHandler::kGameReconnecting: return onGameReconnecting(context);
    case StatusHandler::kGameReconnected: return onGameReconnected(context);
    case StatusHandler::kUpdateCursorVisibility: return onUpdateCursorVisibility(context);
    case StatusHandler::kUpdateCursorImageData: return onUpdateCursorImageData(context);
    case StatusHandler::kUpdateCursorImageIndex: return onUpdateCursorImageIndex(context);
    case StatusHandler::kGameRequestWebsite: return onGameRequestWebsite(context);
    case StatusHandler::kGameKickedByOtherDevice: return onGameKickedByOtherDevice(context);
    case StatusHandler::kChildProtectTimingInstruction: return onChildProtectTimingInstruction(context);
    case StatusHandler::kGameDebugInfo: return onGameDebugInfo(context);
    case StatusHandler::kChannelMsg:
      // The channel message reaches the parent as a status report.
      return passOn(215, context);
    case StatusHandler::kUpdateCursorPosition: return onUpdateCursorPosition(context);
    case StatusHandler::kGameStatistic: return onGameStatistic(context);
    case StatusHandler::kGameImeStatesChanged: return onGameImeStatesChanged(context);
    case StatusHandler::kGameImePositionChanged: return onGameImePositionChanged(context);
    case StatusHandler::kGameStatusMaintain: return onGameStatusMaintain(context);
    case StatusHandler::kDropped:
      return;
    case StatusHandler::kUnknown:
      CR_LOG_CONSOLE(CRLog::kDebg, "unknown game status: %d, with context %s", status, Describe(context).c_str());
      return;
  }
}

void GameWindowController::onWaitingForFirstVideoFrame(const Dictionary& context) {
  CR_LOG_INFO("waiting for first video frame: %s", Describe(context).c_str());
  // A new wait makes the next error count as a failed start again, until another first frame
  // comes.
  _firstVideoFrameProceeded = false;
  passOn(31, context);
}

void GameWindowController::onFirstVideoFrame(const Dictionary& context) {
  CR_LOG_INFO("first video frame is coming in: %s", Describe(context).c_str());
  passOn(32, context);
  // From now on a runtime error gets the dialog of onGameRuntimeError and is no longer passed on
  // as a failed start.
  _firstVideoFrameProceeded = true;
  deselectInputMethod();
}

void GameWindowController::onGameStartFailed(const Dictionary& context) {
  CR_LOG_ERRO("failed to start the game: %s", Describe(context).c_str());
  passOn(34, context);
}

void GameWindowController::onGameRuntimeError(const Dictionary& context) {
  CR_LOG_ERRO("game runtime error: %s", Describe(context).c_str());
  // An error before any picture is reported with 34, the same number as in onGameStartFailed, and
  // shows no dialog here. During a reconnection the error goes to the dialog even if no frame has
  // been seen.
  if (!_isReconnection && !_firstVideoFrameProceeded) {
    passOn(34, context);
    return;
  }
  const int64_t code = IntegerValue(Entry(context, "errorCode"));
  const int64_t subCode = IntegerValue(Entry(context, "subCode"));
  const int64_t module = IntegerValue(Entry(context, "errorModule"));
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, code, subCode, module] {
    if (auto self = weak.lock()) {
      // No new countdown begins under the dialog; one already running, and
      // the screen-lock watch, go on.
      if (auto session = self->listener()) session->stopUserInputIdleDetection();
      if (GameCursorView* view = self->cursorView()) view->switchToSystemCursor();
    }
    // The window is fetched through a function, at the time it is needed, and comes back as
    // nullptr once the controller is gone. The answer's value is ignored: whichever it is, the
    // session quits.
    CRErrorCodeUtils::processErrorCode(
        code, subCode, module,
        [weak]() -> QWidget* {
          auto self = weak.lock();
          return self ? self->window() : nullptr;
        },
        [weak](int64_t) {
          auto self = weak.lock();
          if (auto session = self ? self->listener() : nullptr) session->quitGame();
        });
  });
}

void GameWindowController::onGameQuit(const Dictionary& context) {
  CR_LOG_INFO("game quit: %s", Describe(context).c_str());
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    // The locked pointers keep the controller and the manager alive until quitGame returns, even
    // if quitting releases their other owners.
    auto self = weak.lock();
    if (auto session = self ? self->listener() : nullptr) session->quitGame();
  });
}

void GameWindowController::onGameReconnecting(const Dictionary&) {
  // Set at once and not in the posted task, so that an error status right behind this one is
  // already treated as part of a reconnection.
  _isReconnection = true;
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (GameWidgetView* widget = self ? self->widgetView() : nullptr) widget->showReconnecView(true);
  });
}

void GameWindowController::onGameReconnected(const Dictionary&) {
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (GameWidgetView* widget = self->widgetView()) widget->showReconnecView(false);
    self->_isReconnection = false;
  });
}

void GameWindowController::onUpdateCursorPosition(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "onUpdateCursorPosition: %s", Describe(context).c_str());
  // Both values are read before the task is posted, so the task does not need the context. A
  // missing coordinate travels on as not a number, which moveGameCursorToPoint has to expect.
  const double x = CursorCoordinate(Entry(context, "x"));
  const double y = CursorCoordinate(Entry(context, "y"));
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, x, y] {
    auto self = weak.lock();
    // Positions that come while the mouse is free are dropped.
    if (!self || !self->_activateMouseWindow) return;
    if (GameCursorView* view = self->cursorView()) view->moveGameCursorToPoint(x, y);
  });
}

void GameWindowController::onGameStatistic(const Dictionary& context) {
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  // The context is captured by value: the reference belongs to the caller and may be gone when the
  // main thread gets to the task.
  cirra4orbion::RunOnMain([weak, context] {
    auto self = weak.lock();
    if (GameWidgetView* widget = self ? self->widgetView() : nullptr) widget->updateStatistic(context);
  });
}

void GameWindowController::onUpdateCursorVisibility(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "onUpdateCursorVisibility: %s", Describe(context).c_str());
  const bool visible = crgame::BoolValue(Entry(context, "visible"));
  // Remembered even while the mouse is free; only the update of the views below depends on the
  // capture, which is tested on the main thread when the task runs.
  _gameCursorVisible = visible;
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, visible] {
    auto self = weak.lock();
    if (!self || !self->_activateMouseWindow) return;
    if (GameCursorView* view = self->cursorView()) view->updateGameCursorVisibility(visible);
    if (GameWidgetView* widget = self->widgetView()) widget->updateGameCursorVisibility(visible);
  });
}

void GameWindowController::onUpdateCursorImageData(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "update cursor image data %s", Describe(context).c_str());
  auto checked = crgame::CheckCursorImageData(context);
  if (const std::string* error = std::get_if<std::string>(&checked)) {
    CR_LOG_ERRO("%s", error->c_str());
    return;
  }
  auto& entry = std::get<crgame::CursorImageEntry>(checked);
  // Dereferencing without a test relies on the check above having refused a context without an
  // index.
  const Value index = *Entry(context, "index");
  Dictionary stored{{"hx", entry.hx}, {"hy", entry.hy}, {"data", Value(entry.data)}};
  {
    std::lock_guard lock(mutex_);
    bool replaced = false;
    // An index sent again overwrites its picture, so each index is stored once: images for 1, 2
    // and 1 leave two entries, the first with the newer data.
    for (auto& [key, value] : _cursorImageDataMap) {
      if (key == index) {
        value = stored;
        replaced = true;
      }
    }
    if (!replaced) _cursorImageDataMap.emplace_back(index, stored);
  }
  // A new image is also shown right away, with no index status needed. The call stands outside the
  // locked block, so decoding does not hold up other users of mutex_.
  updateCursorImage(entry.data, entry.hx, entry.hy);
}

void GameWindowController::onUpdateCursorImageIndex(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "update cursor image index %s", Describe(context).c_str());
  const Value* index = Entry(context, "index");
  if (index == nullptr) {
    CR_LOG_ERRO("invalid cursor index data, missing {index}");
    return;
  }
  const std::optional<Dictionary> entry = cursorImageData(*index);
  if (!entry) {
    CR_LOG_ERRO("no cursor image data found at index %s", DescribeForLog(*index).c_str());
    return;
  }
  // The two dereferences of the hot spot and the one of the data entry below rely on this check.
  if (auto error = crgame::CheckCursorImageEntry(*entry)) {
    CR_LOG_ERRO("%s", error->c_str());
    return;
  }
  const Value::Data* data = Entry(*entry, "data")->AsData();
  // A data entry of another type becomes an empty buffer. The image reader finds no size in it, so
  // updateCursorImage refuses it and logs -1x-1.
  updateCursorImage(data != nullptr ? *data : Value::Data{}, *Entry(*entry, "hx"), *Entry(*entry, "hy"));
}

bool GameWindowController::updateCursorImage(const Value::Data& data, const Value& x, const Value& y) {
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size is asked for before the pixels are decoded, so an oversized picture is refused
  // without memory being spent on it. A picture whose size cannot be told beforehand is refused as
  // well.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > crgame::kMaxCursorImageSide || size.height() > crgame::kMaxCursorImageSide) {
    CR_LOG_ERRO("cursor image refused: %dx%d", size.width(), size.height());
    return false;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    CR_LOG_ERRO("cursor image unreadable: %s", reader.errorString().toStdString().c_str());
    return false;
  }
  // The cursor itself is made and applied on the main thread only.
  const double hotSpotX = CursorCoordinate(&x);
  const double hotSpotY = CursorCoordinate(&y);
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  // Unlike positions and visibility, the image is applied while the mouse is free too. The true
  // returned below means that the picture was decoded and posted, not that it is on screen
  // already.
  cirra4orbion::RunOnMain([weak, image = std::move(image), hotSpotX, hotSpotY] {
    auto self = weak.lock();
    if (GameCursorView* view = self ? self->cursorView() : nullptr) {
      view->updateGameCursorImage(image, hotSpotX, hotSpotY);
    }
  });
  return true;
}

void GameWindowController::onGameRequestWebsite(const Dictionary& context) {
  // Only a request with code 0 goes on; a missing or empty address ends it quietly further down.
  if (IntegerValue(Entry(context, "code")) != 0) return;
  const Value* request = Entry(context, "url_request");
  const Dictionary* requestDict = request != nullptr ? request->AsDictionary() : nullptr;
  const std::optional<std::string> url = requestDict != nullptr ? StringValue(Entry(*requestDict, "url")) : std::nullopt;
  if (!url || url->empty()) return;
  openWebPage(crgame::PercentEncodeWebAddress(*url));
}

void GameWindowController::openWebPage(const std::string& address) {
  // The opener opens web pages only (http and https), and says so of any
  // other address.
  cirra4orbion::RunOnMain([address] {
    // The address is expected to be percent-encoded already. Strict parsing fails on a stray
    // percent sign, as in a path ending in "100%"; the tolerant second try then reads it as %25.
    QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid()) url = QUrl(QString::fromStdString(address), QUrl::TolerantMode);
    CRUrlOpener::open(url);
  });
}

void GameWindowController::onGameKickedByOtherDevice(const Dictionary& context) {
  CR_LOG_ERRO("game kicked by other login device error: %s", Describe(context).c_str());
  passOn(209, context);
}

void GameWindowController::onChildProtectTimingInstruction(const Dictionary& context) {
  auto session = listener();
  const std::optional<crgame::PlayTimeInstruction> instruction =
      crgame::PlayTimeRule(context, session ? session->userId() : std::nullopt,
                           session ? session->token() : std::nullopt, gameInfo());
  if (!instruction) return;
  // Carrying out the instruction is reported before anything is shown, and for every type, so the
  // report does not wait for the player to answer a dialog.
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) {
    sdk->reportExecute(instruction->userId, instruction->gameId, instruction->token, instruction->ruleName,
                       instruction->traceId);
  }
  // Type 3 opens a page, if there is one, and shows no dialog. Type 2 shows the message and quits
  // after any answer; the other types only show the message.
  if (instruction->type == 3) {
    if (instruction->url) openWebPage(*instruction->url);
    return;
  }
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  const bool quitAfter = instruction->type == 2;
  const QString message = QString::fromStdString(instruction->message.value_or(""));
  cirra4orbion::RunOnMain([weak, quitAfter, message] {
    auto self = weak.lock();
    if (!self) return;
    CRAlertDialog::showModalAlertForWindow(self->window(), message, QString(), [weak, quitAfter](int64_t) {
      auto controller = weak.lock();
      if (!quitAfter || !controller) return;
      if (auto session = controller->listener()) session->quitGame();
    });
  });
}

void GameWindowController::onGameDebugInfo(const Dictionary& context) {
  // Reading and clearing in one atomic step lets a single status through after ensureWindowLoaded
  // sets the flag, even if two arrive at the same time on different threads.
  if (!_outputDebugInfo.exchange(false)) return;
  CR_LOG_INFO("Game debug info:%s", Describe(context).c_str());
  for (const auto& [contextKey, cacheKey] : crgame::DebugInfoCacheKeys()) {
    const Value* value = Entry(context, contextKey);
    // A key missing from the context is passed to the cache as an empty optional and not skipped,
    // so putValue is called for every pair in the table.
    CRGameInfoCache::sharedInstance().putValue(value != nullptr ? std::optional<Value>(*value) : std::nullopt,
                                               cacheKey);
  }
}

// Called for the first game and again by playAgain, since the overlay stays while the game may
// change. It has to come before playInSdk, so that a maintenance status finds the id already set.
void GameWindowController::hookUpOverlayNotices() {
  GameWidgetView* widget = widgetView();
  if (widget == nullptr) return;
  // The idle watch counts down on the overlay; the maintenance banner
  // belongs to the game being played.
  if (auto session = listener()) session->setIdleCountdownView(widget);
  const Dictionary info = gameInfo();
  if (const Value* gameId = Entry(info, "game_id")) widget->setGameId(IntegerValue(gameId));
}

void GameWindowController::onGameStatusMaintain(const Dictionary& context) {
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  // Posted with its own copy of the context, as in onGameStatistic; the status is dropped if the
  // controller or its window is gone by then.
  cirra4orbion::RunOnMain([weak, context] {
    auto self = weak.lock();
    if (GameWidgetView* widget = self ? self->widgetView() : nullptr) widget->onGameStatusMaintain(context);
  });
}
