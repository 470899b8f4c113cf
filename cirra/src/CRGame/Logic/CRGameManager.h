#pragma once

// The window program's game session: sets up the crash reporter and the
// cloud-gaming SDK, starts the game with the stored token (one retry of a
// refused start per start flow), reports every game status through the
// status reporter it was given, shows the game window on the first video
// frame and quits on a start failure or a runtime error.
//
// Threads: the SDK calls the listeners on its own threads; everything that
// touches windows, the retry start and the termination go through the main
// queue. The fields are under one lock, so any thread may read them.

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CirraSDKInterface.h"
#include "Logic/CRValueReading.h"
#include "kravik/krv_config.h"

class GameIdleController;
class IInputIdleCountdownView;
class GameWindowController;

// The crash reporter's delegate too (none of its optional operations).
class CRGameManager : public CGGameStatusResultListener,
                      public CGInitResultListener,
                      public kravik::KravikDelegate,
                      public std::enable_shared_from_this<CRGameManager> {
 public:
  using GameBlock = std::function<void(int32_t status, const crgame::Dictionary& context)>;

  static std::shared_ptr<CRGameManager> sharedInstance();
  CRGameManager();
  ~CRGameManager() override;

  // The crash reporter, the hot keys' saved state and the SDK, the first
  // time; later calls do nothing, so a second start command neither saves
  // the hot keys again nor replaces the SDK object. Returns true.
  bool initialize();
  void setupCrashReporter();
  // Keeps `block` as the status reporter, allows one retry again, and
  // starts the game with the stored token.
  void asyncStartGameFlow(GameBlock block);
  void startGameWithToken();
  // The retry start.
  void startGame();
  void scheduleGame();
  void playGame();
  // A window controller of its own the first time; while the game's window
  // stands, that window plays the game again (GameWindowController::playAgain).
  void createGameWindow();
  void showGameWindow();
  void quitGame();
  void uninitialize();
  void activateMainApplication();
  // msg_info of command 12: {"data": bytes, "size": number}.
  void dispatchGsMsg2StreamHost(const std::optional<crgame::Value>& msgInfo);

  void onInitSuccess() override;
  void onInitError(int32_t module, int32_t errorCode, int32_t subCode) override;
  void onGameStatus(int32_t status, const crgame::Dictionary& context) override;
  void onSpeedTestStatusChanged(int32_t status, const crgame::Dictionary& context);
  void onGameStatusChanged(int32_t status, const crgame::Dictionary& context);

  std::optional<crgame::Dictionary> currentGameInfo() const;
  void setCurrentGameInfo(const std::optional<crgame::Dictionary>& info);
  int32_t ppid() const { return _ppid; }
  void setPpid(int32_t ppid) { _ppid = ppid; }
  std::optional<std::string> userId() const;
  void setUserId(const std::optional<std::string>& userId);
  std::optional<std::string> openId() const;
  void setOpenId(const std::optional<std::string>& openId);
  std::optional<std::string> token() const;
  void setToken(const std::optional<std::string>& token);
  uint32_t exitReason() const { return _exitReason; }
  void setExitReason(uint32_t reason) { _exitReason = reason; }
  // The game window (main thread); null before the window exists.
  QWidget* gameWindow() const;
  // Its controller (main thread); null before createGameWindow has run.
  std::shared_ptr<GameWindowController> gameWindowController() const { return _gameWindowController; }
  // From the first video frame on (any thread; carried out on the main
  // thread): the idle watch and the screen-lock watch. A repeated first
  // frame keeps one of each.
  void startIdleWatch();
  // Ends both watches, any countdown and the wait for the user's return:
  // at once on the main thread, from another thread through the main
  // queue.
  void stopIdleWatch();
  // Ends the idle check alone (main thread): the screen-lock watch, a
  // countdown already running and the wait for the user's return go on.
  void stopUserInputIdleDetection();
  // The idle controller, for the overlay's countdown; null before the
  // first frame (main thread).
  GameIdleController* idleController() const { return _idleController.get(); }
  // The overlay's countdown, for this and every later idle controller (main
  // thread; null: none). The view must outlive its use or be unset first.
  void setIdleCountdownView(IInputIdleCountdownView* view);
  IInputIdleCountdownView* idleCountdownView() const { return _idleCountdownView; }

  static constexpr const char* kCrashReporterAppId = "7b2e40c5fa";
  static constexpr const char* kUnloggedUser = "CIRRA-unlogged-user";

 private:
  struct StartArguments {
    std::optional<std::string> userId;
    int64_t gameId = 0;
    std::optional<std::string> gameCmd;
  };
  StartArguments startArguments() const;

  mutable std::mutex mutex_;
  std::shared_ptr<GameWindowController> _gameWindowController;  // main thread
  std::unique_ptr<GameIdleController> _idleController;          // main thread
  IInputIdleCountdownView* _idleCountdownView = nullptr;        // main thread
  std::optional<crgame::Value::Array> _speedTestResult;
  GameBlock _gameBlock;
  std::optional<crgame::Dictionary> _currentGameInfo;
  std::optional<std::string> _userId, _openId, _token;
  std::atomic<bool> _scheduleAgain{false};
  std::atomic<int32_t> _ppid{0};
  std::atomic<uint32_t> _exitReason{0};
  bool initialized_ = false;  // main thread
};
