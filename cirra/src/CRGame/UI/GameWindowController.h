#pragma once

// The game window's controller: it loads the window (hidden until the
// session shows it), registers with the SDK as the running game's status
// listener, and routes each game status to its handler, passing some on to
// the session (which reports them to the parent).
//
// For now the window is a plain black top-level window titled with the
// game's name: the video view, the overlay and the cursor view, with their
// input, idle and screen-lock duties, come later; the handlers that would
// drive them skip their calls, as they do when a view is gone.
//
// Threads: the SDK calls onGameStatus on its own thread; everything that
// touches windows, dialogs and the desktop goes through the main queue. The
// flags and the cursor image map are safe to share between threads.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "CirraSDKInterface.h"
#include "Logic/CRValueReading.h"

class CRGameManager;

class GameWindowController : public CGGameStatusResultListener,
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
  void showWindow();
  QWidget* window() const { return window_; }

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
  // Makes the cursor image (any format Qt reads, within the bounds of a
  // cursor); false when the bytes are no such image.
  bool updateCursorImage(const crgame::Value::Data& data, const crgame::Value& x, const crgame::Value& y);

 private:
  void passOn(int32_t status, const crgame::Dictionary& context);
  std::shared_ptr<CRGameManager> listener() const;
  // Opens a web page with the desktop's opener (main queue); other schemes
  // are refused.
  void openWebPage(const std::string& address);

  QPointer<QWidget> window_;  // main thread
  mutable std::mutex mutex_;
  std::weak_ptr<CRGameManager> _gameLaunchStatusListener;
  crgame::Dictionary _gameInfo;
  std::vector<std::pair<crgame::Value, crgame::Dictionary>> _cursorImageDataMap;
  std::atomic<bool> _firstVideoFrameProceeded{false};
  std::atomic<bool> _isReconnection{false};
  std::atomic<bool> _outputDebugInfo{true};
  std::atomic<bool> _gameCursorVisible{true};
};
