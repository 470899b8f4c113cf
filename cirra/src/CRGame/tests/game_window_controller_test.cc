// The game window's controller with its window loaded, on the offscreen
// platform and the SDK stand-in: closing does its steps (the video view no
// longer observed, the idle and screen-lock watches off, the system's
// cursor, the game stopped), becoming key counts as input, the presentation
// options follow the key status, the mode and the occlusion, moves over
// the program's other windows reach the overlay, the game information is
// cached when the window loads, the quit confirmation's text is translated
// by its English text, an SDK init error's alert sits on the game window,
// a right click reaches the game only while the mouse is captured and
// never captures it, full screen switches the display of the window's
// screen (two offscreen screens), the pointer's entry and exit count
// only while the window is key, and a play while the window stands plays in
// it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

#include <memory>
#include <regex>
#include <string>

#include "CRGameInfoCache.h"
#include "CRUserInputIdleMonitor.h"
#include "CirraSdkManager.h"
#include "Logic/CRGameManager.h"
#include "Logic/Idle/GameIdleController.h"
#include "UI/GameCursorView.h"
#include "UI/GameRootView.h"
#include "UI/GameVideoView.h"
#include "UI/GameWidgetView.h"
#include "UI/GameWindowController.h"
#include "crgame_test_application.h"
#include "display_modes.h"
#include "marking_translator.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

class NoInitResult : public CGInitResultListener {
 public:
  void onInitSuccess() override {}
  void onInitError(int32_t, int32_t, int32_t) override {}
};

class GameWindowControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  GameWindowControllerTest() {
    setenv("CIRRASDK_JOURNAL", journal_.c_str(), 1);
    CirraSdkManager::sharedInstance().initializeSDK(std::make_shared<NoInitResult>());
    manager_->setCurrentGameInfo(Dictionary{{"game_id", Value(1001)}, {"name", Value("G")}});
    manager_->createGameWindow();
    Drain();
    controller_ = manager_->gameWindowController();
  }
  ~GameWindowControllerTest() override {
    controller_.reset();
    manager_->uninitialize();
    Drain();
    unsetenv("CIRRASDK_JOURNAL");
  }
  static void Drain() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  size_t JournalCount(const std::string& text) const {
    const std::string journal = test_support::ReadFile(journal_);
    size_t count = 0;
    for (size_t at = journal.find(text); at != std::string::npos; at = journal.find(text, at + 1)) ++count;
    return count;
  }

  test_support::TempDir dir_{"crgame-controller"};
  std::string journal_ = dir_.File("sdk.jsonl");
  std::shared_ptr<CRGameManager> manager_ = std::make_shared<CRGameManager>();
  std::shared_ptr<GameWindowController> controller_;
};

TEST_F(GameWindowControllerTest, ClosingStopsObservingTheWatchesTheGameCursorAndTheGame) {
  ASSERT_NE(controller_, nullptr);
  manager_->startIdleWatch();
  Drain();
  ASSERT_NE(manager_->idleController(), nullptr);
  controller_->setActivateMouseWindow(true);

  controller_->windowWillClose();
  EXPECT_EQ(manager_->idleController(), nullptr) << "off before the game stops";
  EXPECT_TRUE(controller_->cursorView()->systemCursorVisible());
  EXPECT_EQ(JournalCount(R"("call":"stopGame")"), 1u);
  // The video view's size is no longer told to the SDK.
  controller_->videoView()->resize(333, 222);
  Drain();
  EXPECT_EQ(JournalCount(R"("width":333.0)"), 0u) << test_support::ReadFile(journal_);
}

TEST_F(GameWindowControllerTest, BecomingKeyCountsAsInputAndThePresentationOptionsFollow) {
  auto& monitor = CRUserInputIdleMonitor::sharedInstance();
  monitor.startMonitor(controller_->window());
  const double before = monitor.lastInputEventTime();
  controller_->windowDidBecomeKey();
  EXPECT_GT(monitor.lastInputEventTime(), before);
  monitor.stopMonitor();

  controller_->windowDidResignKey();
  EXPECT_EQ(controller_->presentationOptions(), 0u);
  controller_->windowDidChangeOcclusionState();
  EXPECT_EQ(controller_->presentationOptions(), 4096u);
  controller_->windowWillEnterFullScreen();
  EXPECT_EQ(controller_->presentationOptions(), 4106u);
  controller_->windowDidChangeOcclusionState();
  EXPECT_EQ(controller_->presentationOptions(), 4106u);
  controller_->windowDidResignKey();
  EXPECT_EQ(controller_->presentationOptions(), 0u);
  controller_->windowWillExitFullScreen();
  controller_->windowDidExitFullScreen();
  EXPECT_EQ(controller_->presentationOptions(), 4096u);
}

// The tips sheet and the dialogs are windows of their own: the pointer
// over them still reaches the overlay (its setting button lights up under
// it) at the nearest point of the game's view.
TEST_F(GameWindowControllerTest, MovesOverTheProgramsOtherWindowsReachTheOverlay) {
  controller_->window()->show();
  QWidget other;
  other.resize(200, 100);
  other.show();
  GameRootView* root = controller_->rootView();
  SettingImageView* button = controller_->widgetView()->settingButton();
  auto moveOverOther = [&](const QPoint& global) {
    QMouseEvent move(QEvent::MouseMove, other.mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(other.windowHandle(), &move);
  };
  moveOverOther(root->mapToGlobal(button->geometry().center()));
  EXPECT_TRUE(button->highlightStyle());
  moveOverOther(root->mapToGlobal(QPoint(root->width() / 2, root->height() / 2)));
  EXPECT_FALSE(button->highlightStyle());
  // Left of the view, level with the button: it counts at the view's edge.
  moveOverOther(root->mapToGlobal(QPoint(-500, button->geometry().center().y())));
  EXPECT_FALSE(button->highlightStyle());
  moveOverOther(root->mapToGlobal(QPoint(button->geometry().left() + 1, button->geometry().center().y())));
  EXPECT_TRUE(button->highlightStyle());
}

TEST_F(GameWindowControllerTest, TheLoadedWindowCachedTheGameAndItsStartTime) {
  auto& cache = CRGameInfoCache::sharedInstance();
  EXPECT_EQ(cache.getValueOfKey("last_game_id"), Value(1001));
  const std::optional<Value> started = cache.getValueOfKey("last_game_start_time");
  ASSERT_TRUE(started && started->AsString());
  EXPECT_TRUE(std::regex_match(*started->AsString(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)")))
      << *started->AsString();
}

// A play while the window stands plays in that window (one built for each
// play cost about 27 ms of processor time and 2.5 KiB of log): the same
// controller and window, the SDK's play again with it as the listener, the
// new game's name and information, and the idle watch of the game before
// gone (the first frame starts it again).
TEST_F(GameWindowControllerTest, APlayWhileTheWindowStandsPlaysInThatWindow) {
  QWidget* window = controller_->window();
  ASSERT_NE(window, nullptr);
  manager_->startIdleWatch();
  Drain();
  ASSERT_NE(manager_->idleController(), nullptr);

  manager_->setCurrentGameInfo(Dictionary{{"game_id", Value(1002)}, {"name", Value("H")}});
  manager_->playGame();
  Drain();
  EXPECT_EQ(manager_->gameWindowController().get(), controller_.get());
  EXPECT_EQ(manager_->gameWindow(), window);
  EXPECT_EQ(window->windowTitle(), "H-CIRRA");
  EXPECT_EQ(JournalCount(R"("call":"playGame")"), 2u);
  EXPECT_EQ(CRGameInfoCache::sharedInstance().getValueOfKey("last_game_id"), Value(1002));
  EXPECT_EQ(manager_->idleController(), nullptr);
}

QLabel* LabelShowing(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QLabel* label : top->findChildren<QLabel*>()) {
      if (label->text() == text && label->window()->isVisible()) return label;
    }
  }
  return nullptr;
}

TEST_F(GameWindowControllerTest, TheQuitConfirmationIsTranslatedByItsEnglishText) {
  crgame_test::MarkingTranslator translator({"GameWindowController"});
  controller_->window()->show();
  controller_->onQuitGameShortcutKey();
  Drain();
  QLabel* message = LabelShowing("<Are you sure to exit the game?>");
  ASSERT_NE(message, nullptr);
  message->window()->close();
}

TEST_F(GameWindowControllerTest, AnSdkInitErrorsAlertSitsOnTheGameWindow) {
  controller_->window()->show();
  manager_->onInitError(1, 5, 2);
  Drain();
  QWidget* alert = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == "CRAlertDialog") alert = top;
  }
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->parentWidget(), controller_->window()) << "a sheet of the game window";
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  alert->close();
}

// A right click never captures the mouse; while the game has it, the
// click's press and release go to the game. A left click captures.
TEST_F(GameWindowControllerTest, ARightClickReachesTheGameOnlyWhileCapturedAndNeverCaptures) {
  QWidget* window = controller_->window();
  window->show();
  Drain();  // it becomes key, and may capture the mouse
  controller_->setActivateMouseWindow(false);
  auto click = [&](Qt::MouseButton button) {
    const QPointF inside(window->width() / 2, window->height() / 2);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, inside, window->mapToGlobal(inside), button,
                        type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(window->windowHandle(), &event);
    }
    Drain();
  };
  const std::string sent = R"("call":"sendCirraMouseKeyEvent")";
  click(Qt::RightButton);
  EXPECT_FALSE(controller_->activateMouseWindow());
  EXPECT_EQ(JournalCount(sent), 0u);

  controller_->setActivateMouseWindow(true);
  click(Qt::RightButton);
  EXPECT_EQ(JournalCount(R"("button":2,)" + sent + R"(,"isPress":true)"), 1u) << test_support::ReadFile(journal_);
  EXPECT_EQ(JournalCount(R"("button":2,)" + sent + R"(,"isPress":false)"), 1u);

  controller_->setActivateMouseWindow(false);
  click(Qt::LeftButton);
  EXPECT_TRUE(controller_->activateMouseWindow());
  EXPECT_EQ(JournalCount(sent), 2u) << "the capturing click itself is not sent";
}

// Two screens side by side, each a display of its own.
class GameWindowOnTwoScreensTest : public GameWindowControllerTest {
 protected:
  static void SetUpTestSuite() {
    static const test_support::TempDir dir("crgame-screens");
    const std::string config = dir.File("screens.json");
    ASSERT_TRUE(test_support::WriteFile(config, R"({"screens": [
        {"name": "LEFT", "x": 0, "y": 0, "width": 1920, "height": 1080},
        {"name": "RIGHT", "x": 1920, "y": 0, "width": 1920, "height": 1080}]})"));
    crgame_test::EnsureCRGameApplication(QByteArray("offscreen:configfile=") + config.c_str());
  }
};

// Full screen takes the display of the window's screen to its best
// resolution; when no display is known by that screen, the main display.
TEST_F(GameWindowOnTwoScreensTest, TheBestResolutionIsForTheDisplayOfTheWindowsScreen) {
  namespace dm = orbion_platform::displaymodes;
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  struct Case {
    int screen;
    bool displaysNamed;
    std::string switched;
  };
  const Case cases[] = {
      {1, true, "configure 2 1 app"}, {0, true, "configure 1 1 app"}, {1, false, "configure 1 1 app"}};
  for (const auto& c : cases) {
    auto modes = std::make_shared<dm::FakeDisplayModes>();
    const std::vector<dm::FakeMode> list = {{1280, 1024, 8, 1.0f}, {1920, 1080, 8, 1.0f}};
    modes->AddDisplay(dm::FakeDisplayModes::kMainDisplay, list, 0, c.displaysNamed ? "LEFT" : "");
    modes->AddDisplay(2, list, 0, c.displaysNamed ? "RIGHT" : "");
    dm::InstallDisplayModes(modes);
    controller_->window()->setScreen(screens[c.screen]);
    controller_->switchToBestResolution();
    EXPECT_EQ(modes->JournalEntries(), std::vector<std::string>{c.switched})
        << "on screen " << c.screen << (c.displaysNamed ? "" : ", the displays unnamed");
  }
}

// The pointer's entry and exit reach the controller only while the game
// window is key: an entry while another window is key counts when the
// game window becomes key, and an exit while it is not key leaves a
// captured pointer where it went.
TEST_F(GameWindowControllerTest, ThePointersEntryAndExitCountOnlyInTheKeyWindow) {
  QWidget* window = controller_->window();
  window->setGeometry(100, 100, 300, 200);
  window->show();
  QWidget other;
  other.setGeometry(500, 400, 100, 100);
  other.show();
  other.activateWindow();
  auto key = [&](QWidget* w) {
    return test_support::AwaitCondition([&] {
      Drain();
      return w->isActiveWindow();
    });
  };
  ASSERT_TRUE(key(&other));
  const QPoint outside(50, 150);
  QCursor::setPos(outside);
  Drain();

  QCursor::setPos(window->geometry().center());
  Drain();
  EXPECT_FALSE(controller_->cursorInTrackingArea()) << "entered while another window is key";
  window->activateWindow();
  ASSERT_TRUE(key(window));
  EXPECT_TRUE(controller_->cursorInTrackingArea()) << "counted as the window became key";
  EXPECT_TRUE(controller_->activateMouseWindow());

  // Key and captured: the pointer that leaves comes back inside.
  QCursor::setPos(outside);
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    Drain();
    return window->geometry().contains(QCursor::pos());
  })) << QCursor::pos().x() << "," << QCursor::pos().y();

  other.activateWindow();
  ASSERT_TRUE(key(&other));
  controller_->setActivateMouseWindow(true);
  QCursor::setPos(outside);
  Drain();
  EXPECT_EQ(QCursor::pos(), outside) << "an exit while another window is key";
}

}  // namespace
