// Toasts on Qt's offscreen platform: where they stand, how the center keeps
// them, what their clicks and keep time report.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include "CRUserNotification.h"
#include "CRUserNotificationCenter.h"
#include "CRUserNotificationController.h"
#include "crui_test_app.h"

namespace {

using Controller = CRUserNotificationController;

// The center and the sound player are shared by the whole process, so each test has to leave them
// as it found them. GoogleTest builds a new fixture for each test, so codes_ and sounds_ start
// empty.
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OffscreenApp();
    previous_player_ = Controller::setSoundPlayer([this](const std::string& path) { sounds_.push_back(path); });
  }
  // Closed toasts are deleted later, through the event loop, which may not run again before the
  // next test; sending the DeferredDelete events here destroys them now. The previous player must
  // come back because the one set in SetUp captures this fixture.
  void TearDown() override {
    CRUserNotificationCenter::sharedInstance().closeAllNotification();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Controller::setSoundPlayer(previous_player_);
  }

  // A notification whose handler records its codes in codes_[name].
  std::shared_ptr<CRUserNotification> Make(const QString& title, double keep_time = 0) {
    auto n = std::make_shared<CRUserNotification>();
    n->title = title;
    n->subtitle = "subtitle of " + title;
    n->keepTime = keep_time;
    // Entries read "title:code", so a click on the body of "A" adds "A:0". The title is copied,
    // but the fixture is captured by pointer, so the handler must not run after the test.
    n->actionHandler = [this, title](int code) { codes_.push_back(title.toStdString() + ":" + std::to_string(code)); };
    return n;
  }

  // Gives the indexes in the center's own order, not sorted, so the expectations also check that
  // order.
  static std::vector<int64_t> Indexes() {
    std::vector<int64_t> out;
    for (auto* c : CRUserNotificationCenter::sharedInstance().notifications()) out.push_back(c->index());
    return out;
  }

  std::vector<std::string> codes_;
  std::vector<std::string> sounds_;
  Controller::SoundPlayer previous_player_;
};

// The frame keeps 20 pixels from the right edge and 24 from the top of the available area, and
// each index adds 90, the height of 80 plus a gap of 10. For index 3 on 1280x800, x is 1280 - 344
// - 20 = 916 and y is 24 + 3 * 90 = 294. The area's own origin is added, so a 30 pixel panel moves
// index 0 to y 54.
TEST(ToastRules, RestingFramesStackDownFromTheTopRight) {
  struct Case {
    QRect available;
    int64_t index;
    QRect frame;
  };
  const QSize size(344, 80);
  const Case cases[] = {
      {QRect(0, 0, 1280, 800), 0, QRect(916, 24, 344, 80)},
      {QRect(0, 0, 1280, 800), 1, QRect(916, 114, 344, 80)},
      {QRect(0, 0, 1280, 800), 3, QRect(916, 294, 344, 80)},
      {QRect(0, 30, 1280, 770), 0, QRect(916, 54, 344, 80)},      // below a top panel
      {QRect(1920, 0, 1024, 768), 2, QRect(2580, 204, 344, 80)},  // a screen to the right
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Controller::RestingFrame(c.available, size, c.index), c.frame) << c.index;
  }
}

// The used indexes may come in any order and with gaps. Taking their count instead would give 2
// for {1, 2}, a place already in use, where 0 is free.
TEST(ToastRules, LowestFreeIndex) {
  struct Case {
    std::vector<int64_t> used;
    int64_t index;
  };
  const Case cases[] = {{{}, 0}, {{0, 1, 2}, 3}, {{1, 2}, 0}, {{0, 2}, 1}, {{3, 0, 1}, 2}};
  for (const auto& c : cases) EXPECT_EQ(CRUserNotificationCenter::LowestFreeIndex(c.used), c.index);
}

// Four is the most that stand together: delivering a fifth closes all four, not just the oldest,
// and the new toast starts again at index 0.
TEST_F(ToastTest, FourStackAndAFifthClosesThemFirst) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  std::vector<std::shared_ptr<CRUserNotification>> toasts;
  for (int i = 0; i < 4; ++i) {
    toasts.push_back(Make(QString("T%1").arg(i)));
    center.deliver(toasts.back());
  }
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{0, 1, 2, 3}));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  for (auto* c : center.notifications()) {
    // QRect::right() is left + width - 1, so 1 is added to get the true edge.
    EXPECT_EQ(c->notificationX(), available.right() + 1 - 344 - 20);
    EXPECT_EQ(c->notificationY(), available.top() + 24 + c->index() * 90);
    EXPECT_TRUE(c->notification()->visible);
  }
  // One sound for each delivery, four in all.
  EXPECT_EQ(sounds_, std::vector<std::string>(4, Controller::kSoundPath));

  auto fifth = Make("T4");
  center.deliver(fifth);
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{0}));
  EXPECT_EQ(center.notifications().front()->notification(), fifth);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(toasts[i]->visible);
  EXPECT_TRUE(codes_.empty());  // closing all tells no handler
}

// Toasts are matched by object, not by content: delivering the same pointer again keeps its
// controller, while a twin with equal text gets a place of its own.
TEST_F(ToastTest, SameObjectAgainShowsTheSameToast) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  auto a = Make("A");
  auto twin = Make("A");  // equal content, another object
  center.deliver(a);
  Controller* first = center.notifications().front();
  center.deliver(a);
  EXPECT_EQ(center.notifications().size(), 1u);
  EXPECT_EQ(center.notifications().front(), first);
  center.deliver(twin);
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{0, 1}));
}

TEST_F(ToastTest, DeliveredAgainWithFourOpenStaysClosable) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  std::vector<std::shared_ptr<CRUserNotification>> toasts;
  for (int i = 0; i < 4; ++i) {
    toasts.push_back(Make(QString("T%1").arg(i)));
    center.deliver(toasts.back());
  }
  // The limit also applies when the toast delivered is one of the four open: all are closed, then
  // this one is shown alone at index 0.
  center.deliver(toasts[2]);
  ASSERT_EQ(center.notifications().size(), 1u);  // held by the center, so it can be closed
  EXPECT_EQ(center.notifications().front()->notification(), toasts[2]);
  EXPECT_EQ(center.notifications().front()->index(), 0);
  EXPECT_TRUE(toasts[2]->visible);
  center.removeDeliver(toasts[2]);
  EXPECT_TRUE(center.notifications().empty());
  EXPECT_FALSE(toasts[2]->visible);
}

// Closing a toast does not move the others: B and C keep 1 and 2. D then takes the free index 0
// but is appended to the list, hence {1, 2, 0}.
TEST_F(ToastTest, ANewToastTakesTheLowestFreePlace) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  auto a = Make("A"), b = Make("B"), c = Make("C"), d = Make("D");
  center.deliver(a);
  center.deliver(b);
  center.deliver(c);
  center.notifications().front()->notificationAction();  // A's body clicked
  EXPECT_EQ(codes_, (std::vector<std::string>{"A:0"}));
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{1, 2}));
  center.deliver(d);
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{1, 2, 0}));  // A's place, not over C's
  center.removeDeliver(a);                                  // no longer open: nothing happens
  EXPECT_EQ(center.notifications().size(), 3u);
}

// The codes are 0 for the body, 1 for the action button and 2 for the other button. A toast leaves
// the center at the click, while its window object lives on until the event loop deletes it.
TEST_F(ToastTest, ButtonsAndBodyCloseThenReportOnce) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  auto n = Make("Idle");
  n->hasActionButton = true;
  n->actionButtonTitle = "Continue";
  n->otherButtonTitle = "Quit";
  // Long enough that the timer is seen running but does not fire during the test.
  n->keepTime = 60;
  center.deliver(n);
  // Turns null when the controller is destroyed, which lets the test tell closed from deleted.
  QPointer<Controller> c = center.notifications().front();
  // isVisibleTo asks whether the child would show along with its parent, whatever the state of the
  // window itself.
  EXPECT_TRUE(c->buttonView()->isVisibleTo(c));
  EXPECT_EQ(c->actionButton()->text(), "Continue");
  EXPECT_EQ(c->otherActionButton()->text(), "Quit");
  EXPECT_EQ(c->actionButton()->palette().color(QPalette::ButtonText), QColor(Qt::white));
  EXPECT_TRUE(c->keepTimerActive());

  c->otherActionButton()->click();
  EXPECT_EQ(codes_, (std::vector<std::string>{"Idle:2"}));
  ASSERT_FALSE(c.isNull());  // deleted later, from the event loop
  EXPECT_FALSE(c->keepTimerActive());  // the keep time never fires after a close
  EXPECT_FALSE(n->visible);
  EXPECT_TRUE(center.notifications().empty());
  c->actionButton()->click();  // a late click on the closing window reports nothing
  EXPECT_EQ(codes_.size(), 1u);
  ASSERT_TRUE(ProcessEventsUntil([&] { return c.isNull(); }));

  // A closed notification can be delivered again and reports again, once for each showing.
  center.deliver(n);
  center.notifications().front()->actionButton()->click();
  center.deliver(n);
  center.notifications().front()->backgroundButton()->click();
  EXPECT_EQ(codes_, (std::vector<std::string>{"Idle:2", "Idle:1", "Idle:0"}));
}

// The keep time is in seconds, so 0.05 closes after about 50 ms, and 0 starts no timer. "Stays" is
// delivered first, so it is the front entry and holds index 0 after "Brief" has gone.
TEST_F(ToastTest, KeepTimeClosesWithCodeThree) {
  auto& center = CRUserNotificationCenter::sharedInstance();
  auto brief = Make("Brief", 0.05);
  auto stays = Make("Stays", 0);
  center.deliver(stays);
  center.deliver(brief);
  EXPECT_FALSE(center.notifications().front()->keepTimerActive());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !codes_.empty(); }));
  EXPECT_EQ(codes_, (std::vector<std::string>{"Brief:3"}));
  EXPECT_FALSE(brief->visible);
  EXPECT_EQ(Indexes(), (std::vector<int64_t>{0}));
  EXPECT_TRUE(stays->visible);
}

// Controllers are built directly here, without the center, and filled by updateDisplay().
TEST_F(ToastTest, ContentFollowsTheNotification) {
  auto n = Make("Title only");
  n->subtitle.clear();
  Controller c(n);
  c.updateDisplay();
  EXPECT_FALSE(c.subTitleField()->isVisibleTo(&c));
  // Without a subtitle the title's lower edge stands 28 pixels above the bottom of the toast.
  EXPECT_EQ(c.titleField()->y(), c.height() - 28 - c.titleField()->height());
  EXPECT_FALSE(c.buttonView()->isVisibleTo(&c));

  n->subtitle = "plain";
  // When both are set, the attributed subtitle wins over the plain one and is shown as rich text.
  n->subAttributedTitle = "<b>styled</b>";
  Controller d(n);
  d.updateDisplay();
  EXPECT_TRUE(d.subTitleField()->isVisibleTo(&d));
  EXPECT_EQ(d.subTitleField()->text(), "<b>styled</b>");
  EXPECT_EQ(d.subTitleField()->textFormat(), Qt::RichText);
  EXPECT_EQ(d.backgroundButton()->geometry(), d.rect());
}

}  // namespace
