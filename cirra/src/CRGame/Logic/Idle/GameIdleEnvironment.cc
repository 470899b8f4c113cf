// The idle controller's real surroundings: the idle monitor, the toasts, the
// session and the SDK, Qt's input events of the game window and the
// desktop's buses.

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "CRUserInputIdleMonitor.h"
#include "CRUserNotificationCenter.h"
#include "CirraSdkManager.h"
#include "Logic/CRGameManager.h"
#include "Logic/Idle/CRScreenLockMonitor.h"
#include "Logic/Idle/GameIdleController.h"
#include "qt_handover.h"

namespace {

// Input that reaches the game window: Qt hands each event to the window
// first, so a filter on the application sees it once per window.
class GameWindowInputWatch : public IUserInputWatch, public QObject {
 public:
  GameWindowInputWatch(QWidget* window, std::function<void()> onInput)
      : window_(window), onInput_(std::move(onInput)) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~GameWindowInputWatch() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Every event of the main thread passes here, those posted from others too.
    orbion_platform::TakeHandedOver(event);
    if (!watched->isWindowType() || !CRUserInputIdleMonitor::IsUserInputEvent(event->type())) return false;
    if (window_ == nullptr || window_->windowHandle() != static_cast<QWindow*>(watched)) return false;
    // The callback may end this watch: it is the last thing done here.
    auto onInput = onInput_;
    onInput();
    return false;
  }

 private:
  QPointer<QWidget> window_;
  std::function<void()> onInput_;
};

}  // namespace

GameIdleController::Environment GameIdleController::ProgramEnvironment(QWidget* window) {
  QPointer<QWidget> game = window;
  Environment environment;
  environment.timers = crgame::MainThreadTimerSource();
  environment.startIdleMonitor = [game] { CRUserInputIdleMonitor::sharedInstance().startMonitor(game.data()); };
  environment.stopIdleMonitor = [] { CRUserInputIdleMonitor::sharedInstance().stopMonitor(); };
  environment.idleSeconds = [] { return CRUserInputIdleMonitor::sharedInstance().idleSeconds(); };
  environment.isWindowKey = [game] { return game != nullptr && game->isActiveWindow(); };
  environment.bringWindowToFront = [game] {
    if (game == nullptr) return;
    game->show();
    game->raise();
    game->activateWindow();
  };
  environment.deliver = [](const std::shared_ptr<CRUserNotification>& notification) {
    CRUserNotificationCenter::sharedInstance().deliver(notification);
  };
  environment.removeDeliver = [](const std::shared_ptr<CRUserNotification>& notification) {
    CRUserNotificationCenter::sharedInstance().removeDeliver(notification);
  };
  environment.watchUserInput = [game](std::function<void()> onInput) -> std::unique_ptr<IUserInputWatch> {
    return std::make_unique<GameWindowInputWatch>(game.data(), std::move(onInput));
  };
  environment.setExitReason = [](uint32_t reason) { CRGameManager::sharedInstance()->setExitReason(reason); };
  environment.quitGame = [] { CRGameManager::sharedInstance()->quitGame(); };
  environment.suspendGame = [] {
    if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->suspendGame();
  };
  environment.resumeGame = [] {
    if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->resumeGame();
  };
  environment.screenLockMonitor = [](std::function<void()> locked, std::function<void()> unlocked) {
    return CRScreenLockMonitor::ForDesktop(std::move(locked), std::move(unlocked));
  };
  return environment;
}
