// The overlay's smaller pieces on the offscreen platform: the idle notice
// (its sentence and the seconds in cyan), the overlay as the idle watch's
// countdown view, the reconnect view (its phases and one hide timer at
// most), the guide (placed by its anchor, following it, completing once),
// the overlay's maintenance banner (one per game id, hidden while guides
// are up) and buttons on the overlay, which lets the mouse through.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <memory>

#include "Logic/CRValueReading.h"
#include "Logic/Notice/GameNoticeBannerWidget.h"
#include "Logic/Notice/GameNoticeViewController.h"
#include "UI/GameGuideViewController.h"
#include "UI/GameIdleNotifyView.h"
#include "UI/GameReconView.h"
#include "UI/GameWidgetView.h"
#include "UI/OverlayButtonClicks.h"
#include "crgame_test_application.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

class OverlayNoticesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  OverlayNoticesTest() {
    root_.resize(1280, 720);
    root_.show();
  }
  // Runs the event loop until `done` holds; false when the deadline passed.
  static bool ProcessEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }
  QWidget root_;
};

TEST_F(OverlayNoticesTest, TheIdleNoticeFillsItsSentenceAndMarksOnlyTheSeconds) {
  struct Case {
    int32_t seconds;
    const char* text;
    const char* marked;
  };
  const Case cases[] = {
      {7, "If no action is taken within 7 seconds the game will exit automatically", "7 seconds"},
      {30, "If no action is taken within 30 seconds the game will exit automatically", "30 seconds"},
      {0, "If no action is taken within 0 seconds the game will exit automatically", "0 seconds"},
  };
  for (const auto& c : cases) {
    const auto countdown = GameIdleNotifyView::CountdownTextFor(c.seconds);
    EXPECT_EQ(countdown.text, c.text);
    EXPECT_EQ(countdown.text.mid(countdown.secondsStart, countdown.secondsLength), c.marked);
    EXPECT_EQ(GameIdleNotifyView::CountdownHtml(c.seconds).count("color:#00fdff"), 1) << c.seconds;
  }

  GameIdleNotifyView view(&root_);
  EXPECT_EQ(view.messageLabel()->text(), "You have been inactivity for more than xx minutes");
  EXPECT_EQ(view.timeLimitInSecond(), 0);
  view.updateIdleLimit(19);
  EXPECT_EQ(view.messageLabel()->text(), "You have been inactivity for more than 19 minutes");
  view.updateCountdownSeconds(7);
  EXPECT_EQ(view.timeLimitInSecond(), 7);
  EXPECT_EQ(view.countdownLabel()->text(), GameIdleNotifyView::CountdownHtml(7));
  // Drawn: the seconds in their own colour.
  view.show();
  const QImage drawn = view.countdownLabel()->grab().toImage();
  int cyan = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor p = drawn.pixelColor(x, y);
      cyan += p.red() < 40 && p.green() > 200 && p.blue() > 200;
    }
  }
  EXPECT_GT(cyan, 0);
}

TEST_F(OverlayNoticesTest, TheOverlayCountsDownForTheIdleWatch) {
  auto* widget = new GameWidgetView(&root_);
  widget->resize(1280, 720);
  widget->show();
  IInputIdleCountdownView& view = *widget;
  ASSERT_NE(widget->idleNotifyView(), nullptr);
  EXPECT_FALSE(widget->idleNotifyView()->isVisible()) << "hidden at first";
  view.startInputIdleCountdownTips(19);
  view.updateInputIdleCountdown(30);
  EXPECT_TRUE(widget->idleNotifyView()->isVisible());
  EXPECT_EQ(widget->idleNotifyView()->messageLabel()->text(), "You have been inactivity for more than 19 minutes");
  view.updateInputIdleCountdown(29);
  EXPECT_EQ(widget->idleNotifyView()->timeLimitInSecond(), 29);
  EXPECT_TRUE(widget->idleNotifyView()->geometry().intersects(widget->rect()));
  view.cancelInputIdleCountdown();
  EXPECT_FALSE(widget->idleNotifyView()->isVisible());
}

TEST_F(OverlayNoticesTest, TheReconnectViewConfirmsForTwoSecondsWithOneTimerAtMost) {
  GameReconView view(&root_);
  view.resize(1280, 720);
  view.hide();
  view.showReconnecting();
  EXPECT_TRUE(view.isVisible());
  EXPECT_TRUE(view.progressBar()->isVisible());
  EXPECT_EQ(view.backgroundImage(), "ReconnectingBackground");
  EXPECT_EQ(view.descriptionText()->text(), "Connection with server was lost, reconnecting...");
  EXPECT_EQ(view.hideTimer(), nullptr);

  // Two confirmations in a row: one pending hide, not two.
  view.showReconnectDone();
  view.showReconnectDone();
  EXPECT_EQ(view.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(), 1);
  ASSERT_NE(view.hideTimer(), nullptr);
  EXPECT_EQ(view.hideTimer()->interval(), GameReconView::kDoneShownMs);
  EXPECT_TRUE(view.isVisible());
  EXPECT_FALSE(view.progressBar()->isVisible());
  EXPECT_EQ(view.backgroundImage(), "ReconnectedBackground");
  EXPECT_EQ(view.descriptionText()->text(), "Reconnected to server successfully");

  // Reconnecting again within the two seconds: shown, the hide dropped.
  view.showReconnecting();
  EXPECT_EQ(view.hideTimer(), nullptr);
  EXPECT_TRUE(view.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).empty());
  EXPECT_TRUE(view.isVisible());

  view.showReconnectDone();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !view.isVisible(); }));
  EXPECT_EQ(view.hideTimer(), nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).empty(); }));
}

TEST_F(OverlayNoticesTest, TheGuidePointsAtItsAnchorFollowsItAndCompletesOnce) {
  QWidget host(&root_);
  host.resize(1280, 720);
  host.show();
  auto* anchor = new QWidget(&host);
  anchor->setGeometry(600, 40, 48, 48);
  anchor->show();
  auto* other = new QWidget(&host);
  other->show();
  anchor->raise();

  int completions = 0;
  auto guide = std::make_unique<GameGuideViewController>();
  // Without a completion a close does nothing.
  guide->closeAction();
  guide->showForView(&host, anchor, [&] {
    ++completions;
    guide->closeAction();  // a close from inside the completion
  });
  ASSERT_EQ(guide->view()->parentWidget(), &host);
  EXPECT_TRUE(guide->view()->isVisible());
  EXPECT_EQ(guide->view()->geometry(), host.rect());
  // Just below the anchor in the stacking order: the anchor stays on top.
  const auto children = host.children();
  EXPECT_EQ(children.indexOf(guide->view()) + 1, children.indexOf(anchor));
  EXPECT_EQ(guide->guideView()->pos(), QPoint(600 - 3, 40 + 48 + 10));

  anchor->move(200, 300);  // dragged
  EXPECT_EQ(guide->guideView()->pos(), QPoint(200 - 3, 300 + 48 + 10));
  // Without room below (its first place near the bottom edge), it shows
  // above the anchor, whole.
  anchor->move(40, 720 - 104);
  EXPECT_EQ(guide->guideView()->pos(), QPoint(40 - 3, 720 - 104 - 10 - guide->guideView()->height()));

  guide->closeButton()->click();
  guide->closeButton()->click();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(guide->view()->isVisible());
  EXPECT_NE(guide->view()->parentWidget(), &host);

  // The completion may drop the controller, as the window's does.
  auto* dropped = new GameGuideViewController();
  bool done = false;
  dropped->showForView(&host, anchor, [&] {
    delete dropped;
    done = true;
  });
  dropped->closeButton()->click();
  EXPECT_TRUE(done);
  QCoreApplication::processEvents();
}

TEST_F(OverlayNoticesTest, TheOverlayKeepsOneBannerPerGameAndHidesItWhileGuidesAreUp) {
  auto* widget = new GameWidgetView(&root_);
  widget->resize(1280, 720);
  widget->show();
  EXPECT_EQ(widget->gameNoticeController(), nullptr);
  widget->onGameStatusMaintain(Dictionary{});  // no game yet: nothing happens

  widget->setGameId(1001);
  GameNoticeViewController* first = widget->gameNoticeController();
  ASSERT_NE(first, nullptr);
  widget->setGameId(1001);
  EXPECT_EQ(widget->gameNoticeController(), first) << "the same game keeps its banner";

  // A game maintenance in three hours: the weak tip with its close button.
  const int64_t now = 1'800'000'000;
  const Dictionary plan{{"server_time", Value(now * 1000)},
                        {"global_real_status", Value(int64_t{1})},
                        {"game_real_status", Value(int64_t{1})},
                        {"game_offline_time", Value((now + 3 * 3600) * 1000)},
                        {"game_online_time", Value((now + 5 * 3600) * 1000)},
                        {"maintain_md5", Value(std::string("m1"))}};
  widget->onGameStatusMaintain(plan);
  GameNoticeBannerWidget* banner = widget->gameNoticeBanner();
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->parentWidget(), widget);
  EXPECT_EQ(banner->y(), 10);

  widget->setGameNoticeViewHidden(true);
  EXPECT_FALSE(banner->isVisible());
  widget->gameNoticeController()->showMaintainCountTips(false);  // content meanwhile stays out of sight
  EXPECT_FALSE(banner->isVisible());
  widget->setGameNoticeViewHidden(false);
  EXPECT_TRUE(banner->isVisible());

  // The close button reaches the current controller: the banner goes.
  auto* close = banner->findChild<QPushButton*>("GameNoticeClose");
  ASSERT_NE(close, nullptr);
  widget->gameNoticeController()->showMaintainWeakTips(false);
  close->click();
  EXPECT_FALSE(banner->isVisible());

  widget->setGameId(1002);
  EXPECT_NE(widget->gameNoticeBanner(), nullptr);
  EXPECT_FALSE(widget->gameNoticeBanner()->isVisible()) << "a new game starts without a banner";
}

class RecordingPresses : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
};

TEST_F(OverlayNoticesTest, AButtonOnTheOverlayTakesItsClicksAndTheGameTheRest) {
  auto* game = new RecordingPresses(&root_);  // stands for the game's views
  game->setGeometry(root_.rect());
  auto* overlay = new QWidget(&root_);
  overlay->setGeometry(root_.rect());
  overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* button = new QPushButton("x", overlay);
  button->setGeometry(100, 10, 40, 40);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
  new OverlayButtonClicks(button, button);
  game->show();
  overlay->show();
  button->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return root_.windowHandle() != nullptr && root_.windowHandle()->isExposed(); }));

  auto click = [&](QPoint point, Qt::MouseButton which = Qt::LeftButton) {
    const QPointF global = root_.mapToGlobal(point);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, point, point, global, which, type == QEvent::MouseButtonPress ? which : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(root_.windowHandle(), &event);
    }
  };
  click({120, 30});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(game->presses, 0) << "the game never sees the button's click";
  click({400, 300});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(game->presses, 1) << "elsewhere the click goes to the game";
  click({120, 30}, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  button->hide();
  click({120, 30});
  EXPECT_EQ(clicks, 1) << "a hidden button takes nothing";
  EXPECT_EQ(game->presses, 3);
}

}  // namespace
