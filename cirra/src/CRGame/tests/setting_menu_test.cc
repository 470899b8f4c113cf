// The overlay's setting button and menu on the offscreen platform, driven
// through the overlay's mouse entries (top-left points, as the window's
// controller hands them): the menu is built on the first click with the
// rows of the window's mode and toggled after; a drag stays inside and is
// no click; the menu opens where it fits and is scaled by the main screen's
// width (none at all included), with row hit tests that follow; a row's
// action runs once, after the menu left its rows alone; the button's round
// shape wins over the menu under it; a disabled button takes nothing; the
// rows' texts go through the translation lookup.

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <vector>

#include "CRConfiguration.h"
#include "CRUrlOpener.h"
#include "UI/GameWidgetView.h"
#include "UI/SettingImageView.h"
#include "UI/SettingMenuView.h"
#include "crgame_test_application.h"
#include "marking_translator.h"

namespace {

class RecordingSettingDelegate : public GameWidgetSettingDelegate {
 public:
  void quitGameByWidget() override { ++quits; }
  void changeSettingModel(CRConfiguration&) override { ++settings; }
  void changeWindowModel(bool fullScreen) override { windowModes.push_back(fullScreen); }
  void unLockSystemMouse() override { ++unlocks; }
  int quits = 0, settings = 0, unlocks = 0;
  std::vector<bool> windowModes;
};

class SettingMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  SettingMenuTest() {
    SettingImageView::setMainScreenWidthSource([this] { return screenWidth_; });
    CRUrlOpener::setOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
    CRConfiguration::sharedInstance().setDisableGameExitShortcutKey(false);
    window_.resize(800, 600);
    overlay_->resize(800, 600);
    overlay_->setSettingDelegate(delegate_);
    window_.show();
  }
  ~SettingMenuTest() override {
    SettingImageView::setMainScreenWidthSource(nullptr);
    CRUrlOpener::setOpener(nullptr);
  }
  SettingImageView* button() const { return overlay_->settingButton(); }
  SettingMenuView* menu() const { return button()->settingMenuView(); }
  // A point of the overlay's bottom-left coordinates as Qt gives it.
  QPointF Qt(double x, double y) const { return {x, overlay_->height() - y}; }
  bool Click(double x, double y) {
    const bool down = overlay_->softwareMouseDown(Qt(x, y));
    const bool up = overlay_->softwareMouseUp(Qt(x, y));
    EXPECT_EQ(down, up) << x << "," << y;
    return down && up;
  }
  std::vector<QString> Titles() const {
    std::vector<QString> titles;
    for (auto* item : menu()->itemArray()) titles.push_back(item->title());
    return titles;
  }
  std::vector<QString> Details() const {
    std::vector<QString> details;
    for (auto* item : menu()->itemArray()) details.push_back(item->detail());
    return details;
  }

  double screenWidth_ = 2880;
  std::vector<QUrl> opened_;
  QWidget window_;
  GameWidgetView* overlay_ = new GameWidgetView(&window_);
  std::shared_ptr<RecordingSettingDelegate> delegate_ = std::make_shared<RecordingSettingDelegate>();
};

// The button's first place (bottom-left): 20, 60, 40 x 40; its centre 40, 80.
constexpr double kButtonX = 40, kButtonY = 80;

TEST_F(SettingMenuTest, TheFirstClickBuildsTheWindowsRowsAndLaterClicksToggleTheSameMenu) {
  EXPECT_EQ(button()->geometry(), QRect(20, 500, 40, 40));
  EXPECT_EQ(menu(), nullptr);
  EXPECT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_NE(menu(), nullptr);
  EXPECT_TRUE(button()->settingMenuShown());
  EXPECT_EQ(Titles(), (std::vector<QString>{"Video setting", "Enter Full Screen", "Unlock Mouse", "Feedback",
                                            "Exit Game"}));
  EXPECT_EQ(Details(), (std::vector<QString>{"", "ctrl+cmd+F", "ctrl+cmd", "", "cmd+Q"}));
  // Near the bottom it opens upward from the button's centre, to the right.
  EXPECT_EQ(menu()->frame(), QRectF(40, 80, 190, 200));
  EXPECT_EQ(menu()->geometry(), QRect(40, 320, 190, 200));
  EXPECT_EQ(menu()->itemArray()[0]->geometry(), QRect(0, 0, 190, 40));
  EXPECT_EQ(menu()->itemArray()[4]->geometry(), QRect(0, 160, 190, 40));

  QPointer<SettingMenuView> first = menu();
  EXPECT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_FALSE(button()->settingMenuShown());
  EXPECT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_TRUE(button()->settingMenuShown());
  EXPECT_EQ(menu(), first.data());
  EXPECT_EQ(menu()->itemArray().size(), 5u);

  // A press elsewhere closes it and is the game's.
  EXPECT_FALSE(overlay_->softwareMouseDown(Qt(600, 500)));
  EXPECT_FALSE(button()->settingMenuShown());
  EXPECT_FALSE(overlay_->softwareMouseUp(Qt(600, 500)));
}

TEST_F(SettingMenuTest, TheRowsTextsAreTranslatedByTheirEnglishText) {
  crgame_test::MarkingTranslator translator({"GameWidgetView"});
  EXPECT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_NE(menu(), nullptr);
  EXPECT_EQ(Titles(), (std::vector<QString>{"<Video setting>", "<Enter Full Screen>", "<Unlock Mouse>",
                                            "<Feedback>", "<Exit Game>"}));
  EXPECT_EQ(Details(), (std::vector<QString>{"", "<ctrl+cmd+F>", "<ctrl+cmd>", "", "<cmd+Q>"}));
}

TEST_F(SettingMenuTest, InFullScreenTheMenuIsBuiltAgainWithFourRows) {
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  // "Enter Full Screen" (row 1, natural 120..160, shown from 80 + 120 up).
  ASSERT_TRUE(Click(100, 80 + 140));
  EXPECT_EQ(delegate_->windowModes, std::vector<bool>{true});
  EXPECT_TRUE(CRConfiguration::sharedInstance().isFullScreen());
  EXPECT_FALSE(button()->settingMenuShown());

  window_.setWindowState(Qt::WindowFullScreen);
  QPointer<SettingMenuView> windowed = menu();
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_TRUE(windowed.isNull());
  EXPECT_EQ(Titles(), (std::vector<QString>{"Video setting", "Exit Full Screen", "Feedback", "Exit Game"}));
  EXPECT_EQ(menu()->frame().height(), 160);

  // With the exit shortcut disabled the last row shows none.
  CRConfiguration::sharedInstance().setDisableGameExitShortcutKey(true);
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_EQ(Details().back(), "");
  ASSERT_TRUE(Click(100, 80 + 100));  // row 1 of four: natural 80..120
  EXPECT_EQ(delegate_->windowModes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(CRConfiguration::sharedInstance().isFullScreen());
}

TEST_F(SettingMenuTest, ADragKeepsTheButtonInsideAndIsNoClick) {
  EXPECT_TRUE(overlay_->softwareMouseDown(Qt(kButtonX, kButtonY)));
  EXPECT_TRUE(overlay_->softwareMouseDragged(Qt(-300, -300)));
  EXPECT_EQ(button()->frame(), QRectF(0, 0, 40, 40));
  EXPECT_EQ(button()->geometry(), QRect(0, 560, 40, 40));
  EXPECT_TRUE(overlay_->softwareMouseDragged(Qt(5000, 5000)));
  EXPECT_EQ(button()->frame(), QRectF(760, 560, 40, 40));
  EXPECT_EQ(button()->geometry(), QRect(760, 0, 40, 40));
  EXPECT_TRUE(overlay_->softwareMouseUp(Qt(5000, 5000)));
  EXPECT_EQ(menu(), nullptr);
  // A drag after a press elsewhere is the game's.
  EXPECT_FALSE(overlay_->softwareMouseDown(Qt(300, 300)));
  EXPECT_FALSE(overlay_->softwareMouseDragged(Qt(350, 350)));
  EXPECT_FALSE(overlay_->softwareMouseUp(Qt(350, 350)));
  EXPECT_EQ(button()->frame(), QRectF(760, 560, 40, 40));

  // Near the top-right corner the menu opens to the left and downward.
  ASSERT_TRUE(Click(780, 580));
  EXPECT_EQ(menu()->frame(), QRectF(780 - 190, 580 - 200, 190, 200));
  // Dragging closes it.
  EXPECT_TRUE(overlay_->softwareMouseDown(Qt(780, 580)));
  EXPECT_TRUE(overlay_->softwareMouseDragged(Qt(700, 500)));
  EXPECT_FALSE(button()->settingMenuShown());
  EXPECT_TRUE(overlay_->softwareMouseUp(Qt(700, 500)));

  // The button keeps its place from the bottom when the overlay grows.
  overlay_->resize(800, 700);
  EXPECT_EQ(button()->frame(), QRectF(680, 480, 40, 40));
  EXPECT_EQ(button()->geometry(), QRect(680, 700 - 480 - 40, 40, 40));
}

TEST_F(SettingMenuTest, TheMenuScalesWithTheMainScreenAndItsRowsHitAsShown) {
  screenWidth_ = 1152;
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_EQ(menu()->frame(), QRectF(40, 80, 152, 160));
  EXPECT_EQ(menu()->geometry(), QRect(40, 600 - 240, 152, 160));
  EXPECT_DOUBLE_EQ(menu()->scale(), 0.8);
  EXPECT_EQ(menu()->itemArray()[4]->geometry(), QRect(0, 128, 152, 32));
  // 113 up is "Exit Game" unscaled (80..120) but "Feedback" as shown
  // (112..144).
  ASSERT_TRUE(Click(100, 113));
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(delegate_->quits, 0);
  EXPECT_FALSE(button()->settingMenuShown());
  // Right of the scaled menu is outside it.
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_FALSE(Click(195, 100));
  EXPECT_FALSE(button()->settingMenuShown());
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_TRUE(Click(150, 100));
  EXPECT_EQ(delegate_->quits, 1);

  // A main screen without a width shows the menu at its natural size.
  screenWidth_ = 0;
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_EQ(menu()->frame(), QRectF(40, 80, 190, 200));
  EXPECT_EQ(menu()->geometry(), QRect(40, 320, 190, 200));
}

TEST_F(SettingMenuTest, TheButtonsRoundShapeWinsOverTheMenuUnderItAndRowsRunOnce) {
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  // Inside the button's circle where the menu lies under it: the button.
  ASSERT_TRUE(Click(45, 95));
  EXPECT_FALSE(button()->settingMenuShown());
  EXPECT_EQ(delegate_->quits, 0);
  // In the button's square but outside its circle: the menu's last row.
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_TRUE(Click(58, 98));
  EXPECT_EQ(delegate_->quits, 1);
  EXPECT_FALSE(button()->settingMenuShown());
  // "Unlock Mouse".
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  ASSERT_TRUE(Click(150, 80 + 100));
  EXPECT_EQ(delegate_->unlocks, 1);
  EXPECT_EQ(delegate_->quits, 1);

  // Moves highlight the row under the pointer, never consumed.
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_FALSE(overlay_->softwareMouseMoved(Qt(150, 80 + 190)));
  EXPECT_TRUE(menu()->itemArray()[0]->isHighlightStyle());
  EXPECT_FALSE(menu()->itemArray()[1]->isHighlightStyle());
  EXPECT_FALSE(button()->highlightStyle());
  EXPECT_FALSE(overlay_->softwareMouseMoved(Qt(kButtonX, kButtonY)));
  EXPECT_FALSE(menu()->itemArray()[0]->isHighlightStyle());
  EXPECT_TRUE(button()->highlightStyle());

  // Out-of-range rows are left alone.
  menu()->setMenuTitleAtIndex(5, "none");
  menu()->setMenuTitleAtIndex(-1, "none");
  EXPECT_EQ(Titles().back(), "Exit Game");
}

TEST_F(SettingMenuTest, WhileTheGameHidesItsCursorTheButtonTakesNothing) {
  ASSERT_TRUE(Click(kButtonX, kButtonY));
  overlay_->updateGameCursorVisibility(false);
  EXPECT_FALSE(button()->settingMenuShown());
  EXPECT_FALSE(overlay_->softwareMouseDown(Qt(kButtonX, kButtonY)));
  EXPECT_FALSE(overlay_->softwareMouseUp(Qt(kButtonX, kButtonY)));
  EXPECT_FALSE(button()->settingMenuShown());
  overlay_->updateGameCursorVisibility(true);
  EXPECT_TRUE(Click(kButtonX, kButtonY));
  EXPECT_TRUE(button()->settingMenuShown());
}

TEST_F(SettingMenuTest, ARowWhoseActionRebuildsTheMenuLeavesItWhole) {
  SettingMenuView menu(&window_);
  menu.setNaturalFrame({0, 0}, {190, 80});
  int runs = 0;
  QString seen;
  std::function<void()> rebuild = [&] {
    menu.removeAllSubView();
    menu.addMenuItem("Again", QString(), QImage(), [&](const QString& title) {
      ++runs;
      seen = title;
    });
  };
  menu.addMenuItem("First", QString(), QImage(), [&](const QString& title) {
    ++runs;
    seen = title;
    rebuild();
  });
  menu.addMenuItem("Second", QString(), QImage(), nullptr);
  menu.show();
  // The first row (top, natural 40..80).
  EXPECT_TRUE(menu.acceptsClickEvent({10, 60}));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, "First");
  ASSERT_EQ(menu.itemArray().size(), 1u);
  EXPECT_EQ(menu.itemArray()[0]->title(), "Again");
  // A row without an action still takes the click; outside nothing does.
  menu.addMenuItem("Plain", QString(), QImage(), nullptr);
  EXPECT_TRUE(menu.acceptsClickEvent({10, 20}));
  EXPECT_FALSE(menu.acceptsClickEvent({10, 100}));
  menu.hide();
  EXPECT_FALSE(menu.acceptsClickEvent({10, 60}));
  EXPECT_EQ(runs, 1);
}

}  // namespace
