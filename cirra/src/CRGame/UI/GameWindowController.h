#pragma once

// The game window's controller: it loads the window (hidden until the
// session shows it), registers with the SDK as the running game's status
// listener, and routes each game status to its handler, passing some on to
// the session (which reports them to the parent).
//
// The window (GameWindow) shows the game's video in its video view; its
// frame is kept in the program's own user defaults between sessions. Over
// the video lie the cursor view (the game's cursor, and the pointer layer)
// and the overlay (statistics, setting menu, input widget, idle, reconnect
// and maintenance notices), which is offered every mouse event first.
// Handlers skip their calls when a view is gone.
//
// Threads: the SDK calls onGameStatus on its own thread; everything that
// touches windows, dialogs and the desktop goes through the main queue. The
// flags and the cursor image map are safe to share between threads.

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "CRInputWidget.h"
#include "CirraSDKInterface.h"
#include "Logic/CRValueReading.h"
#include "UI/GameInputRules.h"
#include "UI/GameWidgetSettingDelegate.h"
#include "UI/GameWindow.h"

class CRConfiguration;
class CRGameManager;
class GameCursorView;
class GameGuideViewController;
class GameRootView;
class GameTipsWindowController;
class GameVideoView;
class GameWidgetView;
class QTimer;

class GameWindowController : public CGGameStatusResultListener,
                             public GameWindowDelegate,
                             public GameWidgetSettingDelegate,
                             public CRInputWidgetIMEDelegate,
                             public std::enable_shared_from_this<GameWindowController> {
 public:
  GameWindowController();
  // The window goes with its controller, on the main thread.
  ~GameWindowController() override;

  void setGameLaunchStatusListener(std::weak_ptr<CRGameManager> listener);
  void setGameInfo(const crgame::Dictionary& gameInfo);
  crgame::Dictionary gameInfo() const;

  // Makes the window (hidden) and plays the game with this object as its
  // status listener. Main thread.
  void ensureWindowLoaded();
  // Plays the game anew in the window that stands (made as above when
  // there is none): the state of a play as when the window loads (but the
  // debug information, logged and cached once for each window), the game
  // information (gameInfo, set before) in the title, the banner and the
  // cache, and the SDK's play with this object as listener. Main thread.
  void playAgain();
  void showWindow();
  QWidget* window() const { return window_; }
  GameRootView* rootView() const;
  GameVideoView* videoView() const;
  GameCursorView* cursorView() const;
  GameWidgetView* widgetView() const;

  // The name the window's frame is saved under.
  static constexpr const char* kFrameAutosaveName = "GameWindow";

  // The window's delegate (main thread).
  void keyDown(QKeyEvent* event) override;
  void keyUp(QKeyEvent* event) override;
  // Asks the user to confirm the quit and answers false: the window never
  // closes by itself.
  bool windowShouldClose() override;
  void windowFrameDidChange() override;
  // The quit confirmation: quits the game when the user confirms.
  void onQuitGameShortcutKey();

  // Input (main thread): what reaches the game, and when the mouse is
  // captured by it.
  void mouseDown(QMouseEvent* event) override;
  void mouseUp(QMouseEvent* event) override;
  void mouseMoved(QMouseEvent* event) override;
  // A move of the pointer over another window of the program (the tips
  // sheet, a dialog): `global` on the screen, the game window's view
  // takes it at the nearest point inside it.
  void mouseMovedInApplication(const QPoint& global, Qt::MouseButtons buttons);
  void scrollWheel(QWheelEvent* event) override;
  void mouseEntered() override;
  void mouseExited() override;
  // Becoming key also counts as the player's input (the idle watch starts
  // its count again).
  void windowDidBecomeKey() override;
  void windowDidResignKey() override;
  bool activateMouseWindow() const { return _activateMouseWindow; }
  void setActivateMouseWindow(bool activate);
  bool cursorInTrackingArea() const { return _cursorInTrackingArea; }
  // A left click's button-up: true while captured; otherwise it captures the
  // mouse when it lies inside the margins, and answers false.
  bool acceptSystemMouseEvent(const QPointF& position);
  // Captured: a pointer that left the root view (`position` in its
  // coordinates) is put back at the nearest pixel inside it.
  void restrictCursorRegion(const QPoint& position);
  // A modifier key went down or up (`keyCode` the platform's).
  void flagsChanged(uint16_t keyCode, uint64_t flags);
  // The shortcuts; true when the key was one.
  bool performKeyEquivalent(uint16_t keyCode, uint64_t flags);
  void resetFlagsKeyUp();
  void switchTab();
  void onFullscreenShortcutKey();

  // Full screen and back (main thread). The window's state changes when the
  // window manager has done it; windowDidChangeFullScreen follows.
  bool isCurrentFullScreenMode() const;
  bool fullScreenMode() const { return _fullScreenMode; }
  void showAsWindowMode();
  void showAsFullScreenMode();
  void toggleFullScreen();
  void switchToBestResolution();
  void restoreOrignalResolution();
  void windowWillEnterFullScreen();
  void windowDidEnterFullScreen();
  void windowWillExitFullScreen();
  void windowDidExitFullScreen();
  void windowDidChangeFullScreen(bool fullScreen) override;
  void windowDidChangeOcclusionState() override;
  // In this order: no more observing (the video view's size), the idle and
  // screen-lock watches off, the system's cursor, the game stopped.
  void windowWillClose() override;

  // The application's presentation options while the game window is key:
  // 4106 in full screen (no Dock, no menu bar, no cursor location
  // assistance), 4096 in a window (no cursor location assistance), 0 while
  // another window is key (GameWindowPresentation.cc).
  static constexpr uint64_t kFullScreenPresentationOptions = 4106;
  static constexpr uint64_t kWindowPresentationOptions = 4096;
  uint64_t fullScreenPresentationOptions() const { return kFullScreenPresentationOptions; }
  uint64_t windowPresentationOptions() const { return kWindowPresentationOptions; }
  void setPresentationOptions(uint64_t options);
  uint64_t presentationOptions() const { return presentationOptions_; }

  // The overlay's setting menu (GameWindowSettingMenu.cc, main thread).
  void quitGameByWidget() override;
  void changeSettingModel(CRConfiguration& configuration) override;
  void changeWindowModel(bool fullScreen) override;
  void unLockSystemMouse() override;

  // The one-time guide at the overlay's setting button, then the one-time
  // tips sheet (GameWindowGuide.cc, main thread). Each runs `completion`
  // when it ends, or at once when it is not due; the mouse stays free
  // while either is up.
  void showGameGuide(std::function<void()> completion);
  void showGameTips(std::function<void()> completion);
  bool showTips() const { return _showTips; }
  GameGuideViewController* guideController() const { return _guideController.get(); }
  GameTipsWindowController* tipsController() const { return _tipsController.get(); }

  // "last_game_start_time" (now, "YYY-MM-dd-HH-mm-ss" with the week-based
  // year) and "last_game_id" in the game-information cache, which the
  // feedback page sends along.
  void updateGameInfoCache();

  bool isReconnection() const { return _isReconnection; }
  bool gameCursorVisible() const { return _gameCursorVisible; }
  bool firstVideoFrameProceeded() const { return _firstVideoFrameProceeded; }
  // The stored cursor image under an index ({"hx", "hy", "data"}).
  std::optional<crgame::Dictionary> cursorImageData(const crgame::Value& index) const;

  // The router.
  void onGameStatus(int32_t status, const crgame::Dictionary& context) override;

  void onWaitingForFirstVideoFrame(const crgame::Dictionary& context);
  void onFirstVideoFrame(const crgame::Dictionary& context);
  void onGameStartFailed(const crgame::Dictionary& context);
  void onGameRuntimeError(const crgame::Dictionary& context);
  void onGameQuit(const crgame::Dictionary& context);
  void onGameReconnecting(const crgame::Dictionary& context);
  void onGameReconnected(const crgame::Dictionary& context);
  void onUpdateCursorVisibility(const crgame::Dictionary& context);
  void onUpdateCursorImageData(const crgame::Dictionary& context);
  void onUpdateCursorImageIndex(const crgame::Dictionary& context);
  void onGameRequestWebsite(const crgame::Dictionary& context);
  void onGameKickedByOtherDevice(const crgame::Dictionary& context);
  void onChildProtectTimingInstruction(const crgame::Dictionary& context);
  void onGameDebugInfo(const crgame::Dictionary& context);
  void onUpdateCursorPosition(const crgame::Dictionary& context);
  void onGameStatistic(const crgame::Dictionary& context);
  void onGameImeStatesChanged(const crgame::Dictionary& context);
  void onGameImePositionChanged(const crgame::Dictionary& context);
  // Text the overlay's input widget committed: sent to the game as text.
  void commitImeText(const QString& text) override;
  // An ASCII-capable keyboard layout becomes the input source (main queue).
  void deselectInputMethod();
  // Maintenance plans, for the overlay's banner (main queue).
  void onGameStatusMaintain(const crgame::Dictionary& context);
  // Makes the cursor image (any format Qt reads, within the bounds of a
  // cursor) and hands it to the cursor view on the main queue; false when
  // the bytes are no such image.
  bool updateCursorImage(const crgame::Value::Data& data, const crgame::Value& x, const crgame::Value& y);

 private:
  void passOn(int32_t status, const crgame::Dictionary& context);
  std::shared_ptr<CRGameManager> listener() const;
  // Opens a web page with the desktop's opener (main queue); other schemes
  // are refused.
  void openWebPage(const std::string& address);
  // The first size or the saved frame, then the title (main thread).
  void placeWindow();
  void applyTitle();
  void saveWindowFrame();
  void applyVideoSettings(CirraSDKInterface& sdk);
  // The flags and cursor images of one play, as when the window loads.
  void resetPlayState();
  // The video settings and the SDK's play with this object as listener;
  // the SDK (none before it is made).
  std::shared_ptr<CirraSDKInterface> playInSdk();
  // The overlay as the idle watch's countdown view and the banner of the
  // game's maintenance notices (main thread).
  void hookUpOverlayNotices();
  // A pointer move at `position` (root view) and `global` (screen).
  void pointerMoved(const QPointF& position, const QPoint& global, Qt::MouseButtons buttons);
  // Moves over the program's other windows reach mouseMovedInApplication
  // for as long as the window lives.
  void watchApplicationMouseMoves();
  // A key event of the window, as the platform's key code and flags.
  void handleKey(QKeyEvent* event, bool press);
  void sendKey(uint32_t keyCode, int32_t location, bool press, uint64_t flags);
  void processMagicKey(uint64_t flags);
  // A left-button event offered to the overlay first; true when it took it.
  enum class OverlayMouse { kDown, kUp, kMoved, kDragged };
  bool offerToOverlay(OverlayMouse kind, const QPointF& position);
  void updateWidgetCursorVisibility(bool visible);
  void disableResizeable(bool resizable);
  // The pointer lies over the window's content.
  bool pointerInsideContent() const;
  // The player's movement for a pointer motion the window saw (global);
  // nothing for the pointer layer's own warps.
  std::optional<QPoint> playerMotion(const QPoint& global);
  // Captured: the pointer that left the view comes back inside (to where
  // it is held, while it is).
  void keepPointerInsideView();
  // The pointer came into the window: its motions count from there.
  void pointerEntered();
  // A move of the player's to the game: `position` in the root view.
  void sendPlayerMove(const QPointF& position, const QPoint& delta);
  std::shared_ptr<CirraSDKInterface> sdk() const;
  // The first showing's guide and tips, when due (GameWindowGuide.cc).
  void startGuideAndTips();

  QPointer<GameWindow> window_;  // main thread
  QTimer* frameSaveTimer_ = nullptr;  // main thread, owned by the window
  // Input state, main thread.
  bool _activateMouseWindow = false;
  bool _cursorInTrackingArea = false;
  bool _showTips = false;
  std::unique_ptr<GameGuideViewController> _guideController;  // main thread
  std::unique_ptr<GameTipsWindowController> _tipsController;  // main thread
  bool _fullScreenMode = false;
  uint64_t presentationOptions_ = 0;  // main thread
  bool fullScreenExitAnnounced_ = false;
  crgame::FlagsKeyDownSet _flagsKeyDownDict;
  std::set<uint16_t> heldModifierKeys_;
  mutable std::mutex mutex_;
  std::weak_ptr<CRGameManager> _gameLaunchStatusListener;
  crgame::Dictionary _gameInfo;
  std::vector<std::pair<crgame::Value, crgame::Dictionary>> _cursorImageDataMap;
  std::atomic<bool> _firstVideoFrameProceeded{false};
  std::atomic<bool> _isReconnection{false};
  std::atomic<bool> _outputDebugInfo{true};
  std::atomic<bool> _gameCursorVisible{true};
};
