// Idle players and locked screens: the once-a-minute check and the
// countdown on a fake clock (the limit, the texts the overlay gets, the
// toast's answers, the exit with reason 1000), one timer of each kind at a
// time, and the screen lock from real D-Bus signals on a private bus (the
// screen saver's from any peer, logind's only from logind itself).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "CRLog.h"
#include "CRUserNotification.h"
#include "Logic/CRGameManager.h"
#include "Logic/Idle/CRScreenLockMonitor.h"
#include "Logic/Idle/GameIdleController.h"
#include "UI/GameWindowController.h"
#include "fake_timer_source.h"
#include "test_support/child_process.h"
#include "test_support/private_bus.h"

namespace {

using crgame_test::FakeTimerSource;

class RecordingCountdown : public IInputIdleCountdownView {
 public:
  std::vector<std::string> calls;
  void startInputIdleCountdownTips(int32_t minutes) override { calls.push_back("start " + std::to_string(minutes)); }
  void updateInputIdleCountdown(int32_t seconds) override { calls.push_back(std::to_string(seconds)); }
  void cancelInputIdleCountdown() override { calls.push_back("cancel"); }
};

struct InputWatchRecord : IUserInputWatch {
  explicit InputWatchRecord(int* open) : open_(open) { ++*open_; }
  ~InputWatchRecord() override { --*open_; }
  int* open_;
};

struct IdleRig {
  std::shared_ptr<FakeTimerSource> timers = std::make_shared<FakeTimerSource>();
  RecordingCountdown view;
  double idle = 0;
  bool key = true;
  int monitorStarts = 0, monitorStops = 0, raised = 0, quits = 0, openWatches = 0;
  std::vector<uint32_t> exitReasons;
  std::vector<std::shared_ptr<CRUserNotification>> delivered, removed;
  std::function<void()> userInput;
  std::unique_ptr<GameIdleController> controller;

  IdleRig() {
    GameIdleController::Environment env;
    env.timers = timers;
    env.startIdleMonitor = [this] { ++monitorStarts; };
    env.stopIdleMonitor = [this] { ++monitorStops; };
    env.idleSeconds = [this] { return idle; };
    env.isWindowKey = [this] { return key; };
    env.bringWindowToFront = [this] { ++raised; };
    env.deliver = [this](const auto& n) { delivered.push_back(n); };
    env.removeDeliver = [this](const auto& n) { removed.push_back(n); };
    env.watchUserInput = [this](std::function<void()> onInput) -> std::unique_ptr<IUserInputWatch> {
      userInput = std::move(onInput);
      return std::make_unique<InputWatchRecord>(&openWatches);
    };
    env.setExitReason = [this](uint32_t reason) { exitReasons.push_back(reason); };
    env.quitGame = [this] { ++quits; };
    controller = std::make_unique<GameIdleController>(std::move(env));
    controller->setCountdownView(&view);
  }
  // Idle as given at the next check.
  void checkWith(double seconds) {
    idle = seconds;
    timers->advance(60);
  }
};

TEST(IdleWatch, TheLimitAndTheCountdownToTheExit) {
  IdleRig rig;
  rig.controller->startUserInputIdleDetection();
  rig.controller->startUserInputIdleDetection();  // a second first frame
  EXPECT_EQ(rig.timers->running(), 1u) << "one check timer at a time";
  rig.checkWith(1139);
  EXPECT_FALSE(rig.controller->isCountingDown());
  rig.checkWith(1140);
  ASSERT_TRUE(rig.controller->isCountingDown());
  EXPECT_FALSE(rig.controller->isWatching());
  EXPECT_EQ(rig.openWatches, 1);
  EXPECT_EQ(rig.timers->running(), 1u) << "the countdown alone";

  rig.timers->advance(30);
  std::vector<std::string> expected{"cancel", "start 19"};
  for (int s = 30; s >= 0; --s) expected.push_back(std::to_string(s));
  EXPECT_EQ(rig.view.calls, expected);
  EXPECT_EQ(rig.quits, 0);
  rig.timers->advance(1);  // the thirty-first tick
  EXPECT_EQ(rig.quits, 1);
  EXPECT_EQ(rig.exitReasons, std::vector<uint32_t>{1000});
  EXPECT_EQ(rig.timers->running(), 0u);
  EXPECT_TRUE(rig.delivered.empty()) << "the window was key: no toast";

  // Without the overlay's countdown the toast warns even a key window.
  IdleRig bare;
  bare.controller->setCountdownView(nullptr);
  bare.controller->startUserInputIdleDetection();
  bare.checkWith(1140);
  EXPECT_EQ(bare.delivered.size(), 1u);
}

TEST(IdleWatch, ToastAnswersAndTheUsersReturn) {
  struct Case {
    const char* name;
    int code;  // -1: input in the game window
    bool countdownGoesOn;
  };
  const Case cases[] = {
      {"body clicked", 0, false},
      {"Close", 1, true},
      {"Back", 2, false},
      {"input in the game window", -1, false},
  };
  for (const auto& c : cases) {
    IdleRig rig;
    rig.key = false;
    rig.controller->startUserInputIdleDetection();
    rig.checkWith(1200);
    ASSERT_EQ(rig.delivered.size(), 1u) << c.name;
    auto toast = rig.delivered[0];
    EXPECT_EQ(toast->title, "Game no action for long time");
    EXPECT_EQ(toast->actionButtonTitle, "Close");
    EXPECT_EQ(toast->otherButtonTitle, "Back");
    EXPECT_EQ(toast->subtitle, "Please go back to the game within 30 seconds, or the game will exit.");
    EXPECT_EQ(toast->keepTime, 0);
    rig.timers->advance(5);
    if (c.code >= 0) {
      toast->actionHandler(c.code);
    } else {
      ASSERT_TRUE(rig.userInput);
      rig.userInput();
    }
    EXPECT_EQ(rig.controller->isCountingDown(), c.countdownGoesOn) << c.name;
    EXPECT_EQ(rig.controller->isWatching(), !c.countdownGoesOn) << c.name << ": the next watch";
    EXPECT_EQ(rig.openWatches, c.countdownGoesOn ? 1 : 0) << c.name;
    EXPECT_EQ(rig.raised, c.code == 0 || c.code == 2 ? 1 : 0) << c.name;
    if (!c.countdownGoesOn) {
      EXPECT_EQ(rig.removed.size(), 1u) << c.name << ": the toast closes with the countdown";
      EXPECT_EQ(rig.controller->countdownSeconds(), 30);
      // The next countdown needs another full idle time, and reuses the toast.
      rig.checkWith(1139);
      EXPECT_FALSE(rig.controller->isCountingDown()) << c.name;
      rig.checkWith(1140);
      EXPECT_TRUE(rig.controller->isCountingDown()) << c.name;
      ASSERT_EQ(rig.delivered.size(), 2u);
      EXPECT_EQ(rig.delivered[1], toast);
    } else {
      rig.timers->advance(26);
      EXPECT_EQ(rig.exitReasons, std::vector<uint32_t>{1000}) << c.name;
      EXPECT_EQ(rig.removed.size(), 1u) << "closed when the countdown ends, however it ends";
    }
  }
}

TEST(IdleWatch, StoppedWatchAndGoneController) {
  IdleRig rig;
  rig.controller->startUserInputIdleDetection();
  rig.controller->stopUserInputIdleDetection();
  EXPECT_EQ(rig.timers->running(), 0u);
  rig.checkWith(5000);
  EXPECT_FALSE(rig.controller->isCountingDown());

  rig.key = false;
  rig.controller->startUserInputIdleDetection();
  rig.checkWith(5000);
  auto toast = rig.delivered.at(0);
  auto input = rig.userInput;
  rig.controller.reset();
  EXPECT_EQ(rig.timers->running(), 0u);
  EXPECT_EQ(rig.removed.size(), 1u) << "no toast outlives its controller";
  // Late answers find nothing to act on.
  toast->actionHandler(2);
  input();
  EXPECT_EQ(rig.raised, 0);
}

TEST(IdleWatch, SubtitleMarksTheSeconds) {
  const QString html = GameIdleController::IdleNotificationSubtitle(30);
  EXPECT_TRUE(html.contains("<span style=\"color:#00fdff;\">30 seconds</span>")) << html.toStdString();
  EXPECT_TRUE(html.contains("color:#afafaf")) << html.toStdString();
}

// ---- The screen lock over D-Bus. ----

// The same application object as the router's tests, which may have made
// it first in this process.
class QtApp {
 public:
  static void Ensure() {
    if (QCoreApplication::instance() != nullptr) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "crgame_idle_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
  }
};

// Runs the event loop until `done` or the deadline.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

void DbusSend(const std::string& address, const std::string& path, const std::string& member, const std::string& arg) {
  std::vector<std::string> argv{"/usr/bin/dbus-send", "--bus=" + address, "--type=signal", path, member};
  if (!arg.empty()) argv.push_back(arg);
  test_support::ChildProcess send(argv);
  ASSERT_TRUE(test_support::ExitedWith(send.Wait(std::chrono::seconds(20)), 0));
}

QDBusConnection Connect(const test_support::PrivateBus& bus, const char* name) {
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), name);
  EXPECT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
  return connection;
}

TEST(ScreenLock, ScreenSaverSignalsSuspendAndResumeOnceAfterTwoFirstFrames) {
  QtApp::Ensure();
  test_support::PrivateBus bus;
  int suspends = 0, resumes = 0, monitors = 0;
  {
    GameIdleController::Environment env;
    env.suspendGame = [&] { ++suspends; };
    env.resumeGame = [&] { ++resumes; };
    env.screenLockMonitor = [&](std::function<void()> locked, std::function<void()> unlocked) {
      ++monitors;
      return std::make_unique<CRScreenLockMonitor>(Connect(bus, "idle-session"), std::nullopt, std::move(locked),
                                                   std::move(unlocked));
    };
    GameIdleController controller(std::move(env));
    controller.controlScreenLockMonitor(true);
    controller.controlScreenLockMonitor(true);
    EXPECT_EQ(monitors, 1);
    // The bus must have our match rule before the first signal: a round
    // trip on the same connection orders them.
    Connect(bus, "idle-session").interface()->isServiceRegistered("org.freedesktop.DBus");

    DbusSend(bus.address(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
             "boolean:true");
    ASSERT_TRUE(WaitFor([&] { return suspends >= 1; }));
    DbusSend(bus.address(), "/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:false");
    ASSERT_TRUE(WaitFor([&] { return resumes >= 1; }));
    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);

    // Off: no more. A probe on the same connection sees the next signal;
    // by then the watch that was turned off would have seen it too.
    controller.controlScreenLockMonitor(false);
    int probed = 0;
    CRScreenLockMonitor probe(Connect(bus, "idle-session"), std::nullopt, [&] { ++probed; }, [] {});
    Connect(bus, "idle-session").interface()->isServiceRegistered("org.freedesktop.DBus");
    DbusSend(bus.address(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
             "boolean:true");
    ASSERT_TRUE(WaitFor([&] { return probed >= 1; }));
    EXPECT_EQ(suspends, 1);
  }
  QDBusConnection::disconnectFromBus("idle-session");
}

// logind on the system bus: it answers GetSessionByPID with a session of
// ours; only its own Lock and Unlock count.
class FakeLogind : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "GetSessionByPID") return false;
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
    return true;
  }
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_3test";
};

TEST(ScreenLock, LogindSpeaksForTheSessionAndNoOtherPeer) {
  QtApp::Ensure();
  test_support::PrivateBus bus;
  // logind answers on its own thread while the monitor waits for it.
  QThread logindThread;
  logindThread.start();
  FakeLogind logind;
  logind.moveToThread(&logindThread);
  QDBusConnection logindConnection = Connect(bus, "fake-logind");
  ASSERT_TRUE(logindConnection.registerService("org.freedesktop.login1"));
  ASSERT_TRUE(logindConnection.registerVirtualObject("/org/freedesktop/login1", &logind));

  int suspends = 0, resumes = 0;
  {
    CRScreenLockMonitor monitor(Connect(bus, "lock-session"), Connect(bus, "lock-system"), [&] { ++suspends; },
                                [&] { ++resumes; });
    ASSERT_TRUE(monitor.watchesLogind());
    // Another peer's forged Lock is not logind's. The forger's round trip
    // to the bus makes its signal reach us before logind's below.
    QDBusConnection forger = Connect(bus, "forger");
    forger.send(QDBusMessage::createSignal(FakeLogind::kSessionPath, "org.freedesktop.login1.Session", "Lock"));
    forger.interface()->isServiceRegistered("org.freedesktop.DBus");
    logindConnection.send(
        QDBusMessage::createSignal(FakeLogind::kSessionPath, "org.freedesktop.login1.Session", "Unlock"));
    logindConnection.send(
        QDBusMessage::createSignal(FakeLogind::kSessionPath, "org.freedesktop.login1.Session", "Lock"));
    ASSERT_TRUE(WaitFor([&] { return suspends >= 1; }));
    EXPECT_EQ(resumes, 0) << "an unlock while unlocked is no change";
    logindConnection.send(
        QDBusMessage::createSignal(FakeLogind::kSessionPath, "org.freedesktop.login1.Session", "Unlock"));
    ASSERT_TRUE(WaitFor([&] { return resumes >= 1; }));
    EXPECT_EQ(suspends, 1);
  }
  logindConnection.unregisterObject("/org/freedesktop/login1");
  logindThread.quit();
  logindThread.wait();
  QDBusConnection::disconnectFromBus("fake-logind");
  QDBusConnection::disconnectFromBus("lock-session");
  QDBusConnection::disconnectFromBus("lock-system");
  QDBusConnection::disconnectFromBus("forger");
}

// The real timers: a tick may drop its own timer (the watches replace
// theirs from their ticks), and a dropped timer ticks no more.
TEST(MainThreadTimers, ATickDropsItsOwnTimer) {
  QtApp::Ensure();
  auto source = crgame::MainThreadTimerSource();
  int ticks = 0;
  std::unique_ptr<crgame::IRepeatingTimer> timer;
  timer = source->startRepeating(0.01, [&] {
    ++ticks;
    timer.reset();
  });
  EXPECT_DOUBLE_EQ(timer->interval(), 0.01);
  ASSERT_TRUE(WaitFor([&] { return ticks >= 1; }));
  // Timers fire in the order they are due: a later one firing means the
  // dropped one had its chances.
  bool later = false;
  QTimer::singleShot(100, [&] { later = true; });
  ASSERT_TRUE(WaitFor([&] { return later; }));
  EXPECT_EQ(ticks, 1);
}

// The session starts both watches with the first frame (once, however many
// first frames come) on the desktop's buses; a runtime error after it ends
// the idle check alone: the screen-lock watch and a countdown already
// running go on.
TEST(ScreenLock, TheSessionWatchesFromTheFirstFrameOn) {
  QtApp::Ensure();
  test_support::PrivateBus bus;
  // This process's session and system buses (logind is absent there).
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  std::mutex mutex;
  std::vector<std::string> lines;
  CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
    std::lock_guard lock(mutex);
    lines.push_back(message);
  });
  auto logged = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  };

  auto manager = std::make_shared<CRGameManager>();
  manager->createGameWindow();
  ASSERT_TRUE(WaitFor([&] { return manager->gameWindow() != nullptr; }));
  // The window's router sees the first frame and passes it on.
  std::shared_ptr<GameWindowController> window = manager->gameWindowController();
  window->onGameStatus(32, {});
  ASSERT_TRUE(WaitFor([&] { return manager->idleController() != nullptr; }));
  GameIdleController* first = manager->idleController();
  window->onGameStatus(32, {});
  QCoreApplication::processEvents();
  EXPECT_EQ(manager->idleController(), first);
  EXPECT_TRUE(first->isWatching());
  EXPECT_TRUE(first->isScreenLockMonitored());

  QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus");
  DbusSend(bus.address(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
           "boolean:true");
  ASSERT_TRUE(WaitFor([&] { return logged("Screen is locked!") >= 1; }));
  EXPECT_EQ(logged("Screen is locked!"), 1);

  first->showInputIdleCountdown();
  ASSERT_TRUE(first->isCountingDown());
  window->onGameStatus(34, {{"errorCode", crgame::Value(7)}, {"subCode", crgame::Value(8)}});
  // The error's alert shows once the watches have been dealt with.
  ASSERT_TRUE(WaitFor([] {
    const QWidgetList tops = QApplication::topLevelWidgets();
    return std::any_of(tops.begin(), tops.end(),
                       [](QWidget* top) { return top->isVisible() && top->windowTitle() == "CRAlertDialog"; });
  }));
  ASSERT_EQ(manager->idleController(), first);
  EXPECT_FALSE(first->isWatching());
  EXPECT_TRUE(first->isCountingDown());
  EXPECT_TRUE(first->isScreenLockMonitored());
  DbusSend(bus.address(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
           "boolean:false");
  ASSERT_TRUE(WaitFor([&] { return logged("Screen is unlocked!") >= 1; }));

  manager->stopIdleWatch();
  ASSERT_TRUE(WaitFor([&] { return manager->idleController() == nullptr; }));
  CRLog::sharedInstance().setLogHandler(nullptr);
}

}  // namespace
