// Sheets, alerts, error dialogs and interface files on the offscreen
// platform: return codes, once per showing, sheets centred on their
// parent, the error dialog chosen per error and shown from another thread.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QUrl>
#include <QUrlQuery>

#include <map>
#include <thread>
#include <vector>

#include "CRAlertDialog.h"
#include "CRAlertDialogWindowController.h"
#include "CRAlertDialogWindowManager.h"
#include "CRConfiguration.h"
#include "CRErrorCodeUtils.h"
#include "CREventCenter.h"
#include "CREventNames.h"
#include "CRSheetWindowController.h"
#include "CRUrlOpener.h"
#include "CRXibView.h"
#include "crui_test_app.h"

namespace {

// Shared ground for the dialog tests: one application for the suite, a recorder for opened pages
// and a search for the visible sheet. The alert manager and the opener are shared by the whole
// process, so what a test leaves in them would reach the next one.
class CRDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { OffscreenApp(); }
  void TearDown() override {
    // Alerts still open end here, so none outlives its test.
    ProcessEventsUntil([] { return true; });
    // The recorder's lambda holds a pointer to this fixture, so it must be dropped before the
    // fixture is destroyed.
    CRUrlOpener::setOpener(nullptr);
  }

  // The pages opened from now on.
  const std::vector<QUrl>& RecordOpenedPages() {
    CRUrlOpener::setOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
    // Returned by reference, so a test can take it once at the start and see later pages appear in
    // it.
    return opened_;
  }

  // The sheet window being shown.
  static CRSheetWindow* VisibleSheet() {
    // Stays null when no sheet is visible. With several visible the last one found wins, so tests
    // that need a certain sheet must first see the others closed.
    CRSheetWindow* sheet = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* s = dynamic_cast<CRSheetWindow*>(w); s != nullptr && s->isVisible()) sheet = s;
    }
    return sheet;
  }

 private:
  std::vector<QUrl> opened_;
};

// A controller with a plain sheet window.
class PlainSheetController : public CRSheetWindowController {
 protected:
  CRSheetWindow* loadWindow() override {
    auto* w = new CRSheetWindow();
    w->resize(200, 100);
    return w;
  }
};

TEST_F(CRDialogTest, ASheetControllerReportsOneCodePerShowing) {
  PlainSheetController controller;
  // The response before any showing is 1, the same code that OK gives.
  EXPECT_EQ(controller.modalResponse(), 1);
  std::vector<int64_t> codes;
  auto record = [&](int64_t code) { codes.push_back(code); };

  controller.showModalForWindow(nullptr, record);
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(controller.window()->isVisible());
  EXPECT_TRUE(controller.window()->windowFlags() & Qt::WindowStaysOnTopHint) << "floats without a parent";
  // The first code ends the showing. The close() and the second code that follow come when nothing
  // is showing any more, so 8 is neither reported nor kept as the response.
  controller.endModalWithReturnCode(7);
  EXPECT_FALSE(controller.window()->isVisible());
  controller.window()->close();
  controller.endModalWithReturnCode(8);
  EXPECT_EQ(codes, std::vector<int64_t>{7});
  EXPECT_EQ(controller.modalResponse(), 7);

  // Shown again: the close button reports -1001, once.
  controller.showModalForWindow(nullptr, record);
  controller.window()->closeButton()->click();
  EXPECT_FALSE(controller.window()->isVisible());
  // Closing the window after its close button has ended the showing must not report a second
  // -1001.
  controller.window()->close();
  EXPECT_EQ(codes, (std::vector<int64_t>{7, -1001}));
  EXPECT_EQ(controller.modalResponse(), -1001);
}

TEST_F(CRDialogTest, ASheetIsWindowModalAndStaysCentredOnItsParent) {
  QWidget parent;
  parent.setGeometry(100, 80, 600, 400);
  parent.show();
  PlainSheetController controller;
  // A null completion is allowed: the sheet is shown just the same.
  controller.showModalForWindow(&parent, nullptr);
  CRSheetWindow* sheet = controller.window();
  ASSERT_TRUE(sheet->isSheet());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // Worked out from the frames, decorations included, and not from the inner geometry, so the
  // check holds with or without a title bar.
  const QPoint centred = CRSheetWindow::CenterOn(parent.frameGeometry(), sheet->frameGeometry().size());
  EXPECT_EQ(sheet->frameGeometry().topLeft(), centred);
  // The sheet must be back in its place as soon as move() returns; no events are processed before
  // the check.
  sheet->move(5, 5);
  EXPECT_EQ(sheet->frameGeometry().topLeft(), centred);
  // A new size means a new centre. With bare geometry, 200x100 on this parent sits at (300, 230)
  // and 300x120 at (250, 220).
  sheet->resize(300, 120);
  EXPECT_EQ(sheet->frameGeometry().topLeft(),
            CRSheetWindow::CenterOn(parent.frameGeometry(), sheet->frameGeometry().size()));
  // The close button sits at the top left of the content.
  EXPECT_EQ(sheet->closeButton()->pos(), QPoint(7, 3));
}

TEST_F(CRDialogTest, CentringArithmetic) {
  // Half of the spare room goes on each side: 100 + (600 - 200) / 2 = 300 and 50 + (400 - 100) / 2
  // = 200.
  EXPECT_EQ(CRSheetWindow::CenterOn(QRect(100, 50, 600, 400), QSize(200, 100)), QPoint(300, 200));
  // An empty rectangle at the origin has no room to share, so the offsets turn negative: (0 - 200)
  // / 2 and (0 - 100) / 2.
  EXPECT_EQ(CRSheetWindow::CenterOn(QRect(), QSize(200, 100)), QPoint(-100, -50));
}

// A frame read while the window manager was still framing the window (its
// 1x1 placeholder) once centred a sheet as if it had no size.
TEST_F(CRDialogTest, AFrameThatDoesNotEncloseItsWindowIsSetAside) {
  const QRect window(291, 177, 420, 333);
  // A frame counts only if it encloses the window, which reaches from (291, 177) to (711, 510).
  // The first frame reaches from (290, 150) to (712, 511) and is kept. The last has the same size
  // but ends at (422, 361), so size alone is not enough. A frame set aside is replaced by the
  // window's own rectangle.
  const struct {
    const char* what;
    QRect frame, trusted;
  } cases[] = {
      {"decorations around the window", QRect(290, 150, 422, 361), QRect(290, 150, 422, 361)},
      {"no decorations", window, window},
      {"the manager's 1x1 placeholder", QRect(291, 177, 1, 1), window},
      {"a frame of the right size elsewhere", QRect(0, 0, 422, 361), window},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CRSheetWindow::TrustedFrame(c.frame, window), c.trusted);
  }
}

TEST_F(CRDialogTest, AlertButtonsRunTheirActionsAndEndWithTheirCodes) {
  // Actions and return codes go into one list, so that their order against each other can be
  // checked as well.
  std::vector<std::string> journal;
  CRAlertDialog model;
  model.fields().showCancelButton = true;
  model.fields().cancelButtonAction = [&] { journal.push_back("cancel action"); };
  model.fields().showClickButton = true;
  model.fields().clickButtonText = "More";
  model.fields().clickButtonAction = [&] { journal.push_back("click action"); };
  auto alert = model.showModalForWindow(nullptr, [&](int64_t code) { journal.push_back(std::to_string(code)); });
  // The manager holds the alert while it is open, so a caller may drop the returned pointer
  // without closing it.
  EXPECT_EQ(CRAlertDialogWindowManager::sharedInstance().count(), 1u);

  // The extra button leaves the alert open; Cancel runs its action first.
  alert->clickButton()->click();
  EXPECT_TRUE(alert->window()->isVisible());
  EXPECT_EQ(alert->clickButton()->titleColor(), CRAlertDialogWindowController::ClickButtonTitleColor());
  alert->cancelButton()->click();
  EXPECT_EQ(journal, (std::vector<std::string>{"click action", "cancel action", "-1001"}));
  // This test's own pointer has to go first, or the weak one could never expire. The manager lets
  // go only while events are processed, hence the wait.
  std::weak_ptr<CRAlertDialogWindowController> gone = alert;
  alert.reset();
  EXPECT_TRUE(ProcessEventsUntil([&] { return gone.expired(); })) << "the manager drops a closed alert";
  EXPECT_EQ(CRAlertDialogWindowManager::sharedInstance().count(), 0u);
}

// A window shows its alerts one at a time, as its sheets: the next ones
// wait (16 at most of a peer's) as what they will show, each shown once the
// one before ended, with its texts, buttons and completion; past 16 a
// peer's alert is dropped and its completion told -1001. Another window's alerts do not
// wait for these. (4,000 alert commands once made 4,000 windows.)
TEST_F(CRDialogTest, AlertsOfAWindowShowOneAtATimeAndAtMost16Wait) {
  QMainWindow other;
  other.show();
  std::map<int, std::vector<int64_t>> codes;  // by alert
  std::vector<std::shared_ptr<CRAlertDialogWindowController>> shown_at_once;
  // 20 alerts make one shown (0), 16 waiting (1 to 16) and three dropped (17 to 19).
  constexpr int kAlerts = 20;
  for (int i = 0; i < kAlerts; ++i) {
    // The model is gone at the end of each turn, long before a waiting alert is shown, so what
    // waits must keep its own copy of the fields.
    CRAlertDialog model;
    model.fields().primaryMessageText = QString("alert %1").arg(i);
    // Only odd alerts get a Cancel button, so a waiting alert shown with another one's fields
    // would be noticed below.
    model.fields().showCancelButton = i % 2 == 1;
    model.fields().cancelButtonText = "Later";
    auto alert = model.showPeerModalForWindow(nullptr, [&codes, i](int64_t code) { codes[i].push_back(code); });
    // A controller comes back only for an alert shown at once. Null stands for both waiting and
    // dropped; the completion tells which.
    if (alert) shown_at_once.push_back(alert);
  }
  ASSERT_EQ(shown_at_once.size(), 1u) << "one alert on the window";
  auto elsewhere = CRAlertDialog::showModalAlertForWindow(&other, "on another window", "T", nullptr);
  ASSERT_NE(elsewhere, nullptr) << "another window's alerts do not wait";
  // Ended at once, because the loop below expects to find one visible sheet in the whole
  // application.
  elsewhere->onOkClicked();

  // The three past the one shown and the 16 waiting are dropped, their
  // completion told.
  ASSERT_TRUE(ProcessEventsUntil([&] { return codes.size() == 3; })) << codes.size();
  for (int i = 17; i < kAlerts; ++i) EXPECT_EQ(codes[i], std::vector<int64_t>{-1001}) << i;

  // The shown alert and the 16 that waited, in the order they were asked for.
  for (int i = 0; i <= 16; ++i) {
    SCOPED_TRACE(i);
    CRSheetWindow* sheet = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (sheet = VisibleSheet()) != nullptr; }));
    int visible = 0;
    for (QWidget* w : QApplication::allWidgets()) visible += dynamic_cast<CRSheetWindow*>(w) && w->isVisible();
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(sheet->findChild<QLabel*>("primaryMessageLabel")->text(), QString("alert %1").arg(i));
    auto* cancel = sheet->findChild<CRButton*>("cancelButton");
    EXPECT_EQ(cancel->isVisible(), i % 2 == 1);
    if (i % 2 == 1) {
      EXPECT_EQ(cancel->text(), "Later");
      cancel->click();
    } else {
      // Return is OK and gives 1; the odd alerts are ended with Cancel above and give -1001.
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(sheet, &enter);
    }
    EXPECT_EQ(codes[i], std::vector<int64_t>{i % 2 == 1 ? -1001 : 1});
    // Without this wait the next turn could find the sheet that was just ended instead of the one
    // after it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !sheet->isVisible(); }));
  }
  EXPECT_TRUE(ProcessEventsUntil([] { return CRAlertDialogWindowManager::sharedInstance().count() == 0; }));
  // One entry for each alert, shown or dropped: 17 + 3.
  EXPECT_EQ(codes.size(), static_cast<size_t>(kAlerts));
}

// A peer's alert texts are cut before any view lays them out (a label of a
// 1 MB title took seconds and hundreds of MiB): at most 4,096 UTF-16 units,
// at the edge of a character, then an ellipsis; shown as written. The
// program's own texts stay whole.
TEST_F(CRDialogTest, APeersAlertTextsAreCutAtACharacterEdgeAndShownAsWritten) {
  const QString ellipsis(QChar(0x2026));
  // One unit short of the limit, so the character appended next starts on the last unit that fits.
  const QString a4095(4095, 'a');
  const QString smiley = QString::fromUtf8("\U0001F600");  // two UTF-16 units
  const QString acute(QChar(0x0301));                       // a mark on the letter before
  // The pair after 4,095 letters takes units 4,096 and 4,097, so the whole pair goes; after 4,094
  // it ends right on the limit and stays. A letter on unit 4,096 goes too when its mark is unit
  // 4,097. One letter with 5,000 marks has no edge to go back to, so it is cut at the limit
  // itself: the letter and 4,095 marks. The ellipsis comes on top of the 4,096.
  const struct {
    const char* name;
    QString text;
    QString shown;
  } cases[] = {
      {"short", "Maintenance tonight", "Maintenance tonight"},
      {"at the limit", QString(4096, 'm'), QString(4096, 'm')},
      {"1,000,000 characters", QString(1000000, 'm'), QString(4096, 'm') + ellipsis},
      {"a pair of surrogates across the limit", a4095 + smiley + "tail", a4095 + ellipsis},
      {"a pair of surrogates just inside", QString(4094, 'a') + smiley + "tail", QString(4094, 'a') + smiley + ellipsis},
      {"a letter whose mark falls past the limit", a4095 + "e" + acute + "tail", a4095 + ellipsis},
      {"one letter with more marks than the limit", "e" + acute.repeated(5000), "e" + acute.repeated(4095) + ellipsis},
      {"markup", "<b>bold</b><img src=\"/dev/zero\">", "<b>bold</b><img src=\"/dev/zero\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CRAlertDialog::PeerText(c.text), c.shown);
    auto alert = CRAlertDialog::showPeerAlertForWindow(nullptr, c.text, c.text, nullptr);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->fields().primaryMessageText, c.shown);
    EXPECT_EQ(alert->fields().descriptionMessageText, c.shown);
    EXPECT_EQ(alert->primaryMessageLabel()->text(), c.shown);
    // A label left to guess the format would draw the markup row as bold text and an image instead
    // of its characters.
    EXPECT_EQ(alert->primaryMessageLabel()->textFormat(), Qt::PlainText);
    // The description has two homes: the label for texts below the limit and the text view for the
    // rest, so only the one in use is read.
    if (c.shown.size() < CRAlertDialogWindowController::kLabelTextLimit) {
      EXPECT_EQ(alert->descriptionMessageLabel()->text(), c.shown);
      EXPECT_EQ(alert->descriptionMessageLabel()->textFormat(), Qt::PlainText);
    } else {
      EXPECT_EQ(alert->descriptionMessageTextView()->toPlainText(), c.shown);
    }
    alert->onOkClicked();
    // The next turn needs its alert shown at once. If this one still held the place, the call
    // would return null.
    ASSERT_TRUE(ProcessEventsUntil([] { return CRAlertDialogWindowManager::sharedInstance().count() == 0; }));
  }
  // Longer than the 4,096 a peer is allowed, and not cut, since it comes through the program's own
  // call.
  const QString own(5000, 'o');
  auto alert = CRAlertDialog::showModalAlertForWindow(nullptr, own, own, nullptr);
  EXPECT_EQ(alert->primaryMessageLabel()->text(), own);
  EXPECT_EQ(alert->descriptionMessageTextView()->toPlainText(), own);
  alert->onOkClicked();
}

// Ends the alert shown (floating, or on `window`) with OK; the primary text
// it showed.
QString EndShownAlert(CRSheetWindow* sheet) {
  // Read before the key is sent: once the alert ends, its label may no longer be there to ask.
  const QString text = sheet->findChild<QLabel*>("primaryMessageLabel")->text();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(sheet, &enter);
  return text;
}

// The program's own alerts neither count against a peer's 16 nor are ever
// dropped, and they show before a peer's that wait.
TEST_F(CRDialogTest, TheProgramsOwnAlertsGoAheadOfAPeersAndAreNeverDropped) {
  std::map<QString, std::vector<int64_t>> codes;  // by title
  // Makes a completion for one title. The title is copied into it, because the caller's string is
  // gone by the time a waiting alert ends.
  auto record = [&codes](const QString& title) { return [&codes, title](int64_t code) { codes[title].push_back(code); }; };
  auto peer = [&](int i) {
    const QString title = QString("peer %1").arg(i);
    return CRAlertDialog::showPeerAlertForWindow(nullptr, "m", title, record(title));
  };
  auto own = [&](int i) {
    const QString title = QString("own %1").arg(i);
    return CRAlertDialog::showModalAlertForWindow(nullptr, "m", title, record(title));
  };
  // Takes the place on the screen, so everything asked for after it has to wait.
  ASSERT_NE(peer(0), nullptr);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(peer(i), nullptr);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(own(i), nullptr) << "the program's wait, past 16 too";
  // Null here looks the same as for the alerts that wait; the -1001 checked below is what proves
  // it was dropped. The 20 alerts of the program do not count towards the 16.
  EXPECT_EQ(peer(17), nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return codes.size() == 1; }));
  EXPECT_EQ(codes["peer 17"], std::vector<int64_t>{-1001}) << "a peer's past its 16";

  std::vector<QString> order;
  // 37 alerts are shown: peer 0, the program's 20 and the 16 peers that waited.
  for (int shown = 0; shown < 37; ++shown) {
    CRSheetWindow* sheet = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (sheet = VisibleSheet()) != nullptr; })) << shown;
    order.push_back(EndShownAlert(sheet));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !sheet->isVisible(); }));
  }
  // Peer 0 keeps its place although the program's alerts come later: they pass only those that
  // wait. Within each group the order of asking holds.
  std::vector<QString> expected{"peer 0"};
  for (int i = 1; i <= 20; ++i) expected.push_back(QString("own %1").arg(i));
  for (int i = 1; i <= 16; ++i) expected.push_back(QString("peer %1").arg(i));
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(ProcessEventsUntil([] { return CRAlertDialogWindowManager::sharedInstance().count() == 0; }));
  // The 37 shown and the one dropped, each under its own title.
  EXPECT_EQ(codes.size(), 38u);
}

// The alerts waiting on a window that goes float (their window gone), and
// another window made later at its address starts with none of them; the
// one it showed ends unseen (-1001). An alert shown that went with its
// view leaves its place to the next, so a peer's alert asked for then is
// not dropped.
TEST_F(CRDialogTest, AWindowsWaitingAlertsFloatWhenItGoesAndLeaveNoneToItsAddress) {
  // Two windows at one address, one after the other.
  struct Place {
    // Storage inside the object itself, aligned for the window, makes both windows live at one
    // address for certain; with the heap that would be left to chance.
    alignas(QMainWindow) unsigned char bytes[sizeof(QMainWindow)];
    QMainWindow* live = nullptr;
    QMainWindow* Make() {
      live = new (bytes) QMainWindow();
      live->show();
      return live;
    }
    void End() {
      // The memory does not come from new, so the destructor is called by hand. Clearing the
      // pointer lets End run again from ~Place without destroying the window twice.
      if (live != nullptr) live->~QMainWindow();
      live = nullptr;
    }
    ~Place() { End(); }
  } place;
  QMainWindow* first = place.Make();
  std::map<QString, std::vector<int64_t>> codes;
  auto record = [&codes](const QString& title) { return [&codes, title](int64_t code) { codes[title].push_back(code); }; };
  // Shown on the first window; the two after it have to wait behind it, one from the program and
  // one from a peer.
  ASSERT_NE(CRAlertDialog::showModalAlertForWindow(first, "m", "shown on the first", record("shown")), nullptr);
  EXPECT_EQ(CRAlertDialog::showModalAlertForWindow(first, "m", "waiting 1", record("waiting 1")), nullptr);
  EXPECT_EQ(CRAlertDialog::showPeerAlertForWindow(first, "m", "waiting 2", record("waiting 2")), nullptr);
  // Destroying the window ends the alert on it with -1001 and sets the two waiting ones free to
  // float.
  place.End();

  QMainWindow* second = place.Make();
  // The whole test rests on this: a list kept only by address would hand the first window's alerts
  // to the second.
  ASSERT_EQ(second, first);
  auto on_second = CRAlertDialog::showModalAlertForWindow(second, "m", "on the second", record("second"));
  ASSERT_NE(on_second, nullptr) << "the second window has no alert of the first's";
  EXPECT_EQ(on_second->window()->parentWidget(), second);
  // The first's waiting alerts float, in their order.
  for (const char* title : {"waiting 1", "waiting 2"}) {
    SCOPED_TRACE(title);
    CRSheetWindow* floating = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
      // Cleared on each try, so a sheet seen in an earlier round is not taken for one visible now.
      floating = nullptr;
      for (QWidget* w : QApplication::allWidgets()) {
        auto* s = dynamic_cast<CRSheetWindow*>(w);
        // VisibleSheet would not do here: the alert on the second window is visible all this time,
        // and only the missing parent tells a floating one apart.
        if (s != nullptr && s->isVisible() && s->parentWidget() == nullptr) floating = s;
      }
      return floating != nullptr;
    }));
    EXPECT_EQ(EndShownAlert(floating), title);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !floating->isVisible(); }));
  }
  // Both were really shown and ended with Return, so they report OK's 1, the peer's alert
  // included.
  EXPECT_EQ(codes["waiting 1"], std::vector<int64_t>{1});
  EXPECT_EQ(codes["waiting 2"], std::vector<int64_t>{1});
  EXPECT_EQ(codes["shown"], std::vector<int64_t>{-1001});

  // A full waiting list behind an alert whose window went by itself.
  for (int i = 0; i < 16; ++i) {
    // Fills the waiting list behind the alert still open on the second window: 16 is the most that
    // may wait for a peer.
    EXPECT_EQ(CRAlertDialog::showPeerAlertForWindow(second, "m", QString("peer %1").arg(i), nullptr), nullptr);
  }
  // The sheet is destroyed without its alert being ended first, while this test still holds the
  // controller. Its place has to count as free all the same.
  delete on_second->window();
  // With the place freed, peer 0 moves up and 15 still wait, so this one becomes the 16th. Were
  // the place still taken, it would be the 17th and dropped.
  EXPECT_EQ(CRAlertDialog::showPeerAlertForWindow(second, "m", "one more", record("one more")), nullptr);
  CRSheetWindow* sheet = nullptr;
  ASSERT_TRUE(ProcessEventsUntil([&] { return (sheet = VisibleSheet()) != nullptr; }));
  EXPECT_EQ(sheet->findChild<QLabel*>("primaryMessageLabel")->text(), "peer 0") << "the next took the free place";
  // Peer 0 goes with the window it is shown on; the 16 behind it float.
  place.End();
  // What the second window left floats: "peer 1" to "peer 15", then the
  // one more, which was not dropped.
  for (int ended = 1; ended <= 16; ++ended) {
    CRSheetWindow* floating = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (floating = VisibleSheet()) != nullptr; })) << ended;
    EXPECT_EQ(EndShownAlert(floating), ended < 16 ? QString("peer %1").arg(ended) : QString("one more"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !floating->isVisible(); }));
  }
  // A 1 and not -1001: it was shown and ended with OK, so it had been waiting and not dropped.
  EXPECT_EQ(codes["one more"], std::vector<int64_t>{1});
  EXPECT_EQ(codes["second"], std::vector<int64_t>{-1001});
  EXPECT_TRUE(ProcessEventsUntil([] { return CRAlertDialogWindowManager::sharedInstance().count() == 0; }))
      << "none held for windows gone";
}

// The close button lives inside the content view: a new content view (or
// none) must not take the button down with the old one.
TEST_F(CRDialogTest, TheCloseButtonOutlivesAReplacedContentView) {
  CRSheetWindow window;
  window.setContentView(new QWidget);
  // Replaces the first content view, which holds the button at that moment; the button has to move
  // over before the old view goes.
  window.setContentView(new QWidget);
  ASSERT_NE(window.closeButton(), nullptr);
  EXPECT_EQ(window.closeButton()->parentWidget(), window.contentView());
  // Without any content view the window itself becomes the button's parent.
  window.setContentView(nullptr);
  EXPECT_EQ(window.closeButton()->parentWidget(), &window);
  window.resize(300, 200);
  window.show();
  // A child counts as visible only in a window that is shown, so this is asked last.
  EXPECT_TRUE(window.closeButton()->isVisible());
}

// X11's key codes (evdev) of the keys in Q's and A's places.
constexpr quint32 kX11Q = 24, kX11A = 38;

TEST_F(CRDialogTest, KeysOfTheAlert) {
  // A row with code 0 is a key the alert does not take. Where an event carries a native key code,
  // that code decides and not Qt's key: A with code 24 ends the alert, Q with code 38 does not.
  // Without a native code (0) Qt's key decides.
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;  // 0: an event without a native key code
    int64_t code;
    int actions;  // of the Cancel button, which Escape and Command+Q are
  } cases[] = {{"Return", Qt::Key_Return, Qt::NoModifier, 0, 1, 0},
               {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 0, 1, 0},
               {"Escape", Qt::Key_Escape, Qt::NoModifier, 0, -1001, 1},
               {"Command+Q", Qt::Key_Q, Qt::MetaModifier, kX11Q, -1001, 1},
               {"Command+Q made by a program", Qt::Key_Q, Qt::MetaModifier, 0, -1001, 1},
               // The key in Q's place is Command+Q whatever the layout
               // calls it (A on a French keyboard), as in the game window.
               {"Command and the key in Q's place, named A", Qt::Key_A, Qt::MetaModifier, kX11Q, -1001, 1},
               {"Command and Q on another key", Qt::Key_Q, Qt::MetaModifier, kX11A, 0, 0},
               {"Control+Q", Qt::Key_Q, Qt::ControlModifier, kX11Q, 0, 0},
               {"Q", Qt::Key_Q, Qt::NoModifier, kX11Q, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int actions = 0;
    std::vector<int64_t> codes;
    CRAlertDialog model;
    model.fields().showCancelButton = true;
    model.fields().cancelButtonAction = [&] { ++actions; };
    auto alert = model.showModalForWindow(nullptr, [&](int64_t code) { codes.push_back(code); });
    // Each key is sent twice: the second press finds the alert already ended and must add neither
    // a code nor an action.
    for (int times = 0; times < 2; ++times) {
      QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
      QApplication::sendEvent(alert->window(), &press);
    }
    if (c.code == 0) {
      EXPECT_TRUE(alert->isShowing()) << "no key of the alert";
      EXPECT_TRUE(codes.empty());
      // Ended by hand, since the key left it open. The next turn's alert is shown at once only if
      // this one has given up its place.
      alert->onOkClicked();
      continue;
    }
    EXPECT_EQ(codes, std::vector<int64_t>{c.code});
    EXPECT_EQ(actions, c.actions) << "once per showing";
  }
}

TEST_F(CRDialogTest, DescriptionGoesToTheLabelBelow131CharactersAndToTheTextViewFrom131) {
  // 130 and 131 stand on both sides of the limit. With length 0 the label is still the visible
  // one, though it has nothing to compare.
  for (int length : {0, 1, 130, 131, 400}) {
    SCOPED_TRACE(length);
    const QString message(length, QChar(0x4E2D));  // one UTF-16 unit each
    auto alert = CRAlertDialog::showModalAlertForWindow(nullptr, message, "T", nullptr);
    EXPECT_EQ(alert->descriptionMessageLabel()->isVisible(), length < 131);
    EXPECT_EQ(alert->descriptionMessageScrollView()->isVisible(), length >= 131);
    if (length > 0 && length < 131) {
      EXPECT_EQ(alert->descriptionMessageLabel()->text(), message);
    }
    if (length >= 131) {
      EXPECT_EQ(alert->descriptionMessageTextView()->toPlainText(), message);
    }
    // The plain call shows OK alone: Cancel, the icon and the suppress button stay hidden unless
    // they are asked for.
    EXPECT_FALSE(alert->cancelButton()->isVisible());
    EXPECT_FALSE(alert->iconImageView()->isVisible());
    EXPECT_FALSE(alert->suppressButton()->isVisible());
    alert->onOkClicked();
  }
}

TEST_F(CRDialogTest, ErrorDialogChoice) {
  using D = CRErrorCodeUtils::Dialog;
  // The order of the checks shows in the rows. Code -1 with module 0 wins over sub code 22001,
  // while with module 3 the same sub code decides. 20203 wins over 21008. The rows for 21008 and
  // 21011 choose Register, and their neighbours 21007 and 21012 fall back to Feedback, which is
  // also the choice when nothing else fits.
  const struct {
    int64_t code, sub, module;
    D dialog;
  } cases[] = {
      {-1, 0, 0, D::kUnsupportedDevice},     {-1, 22001, 0, D::kUnsupportedDevice},
      {-1, 5, 3, D::kFeedback},              {-1, 22001, 3, D::kSessionExpired},
      {20003, 22001, 2, D::kSessionExpired}, {20003, 22003, 2, D::kSessionExpired},
      {30106, 22003, 1, D::kSessionExpired}, {20003, 21007, 2, D::kFeedback},
      {20003, 21008, 2, D::kRegister},       {20003, 21011, 2, D::kRegister},
      {20003, 21012, 2, D::kFeedback},       {20203, 0, 2, D::kDownload},
      {20203, 21008, 2, D::kDownload},       {30106, 0, 1, D::kFeedback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRErrorCodeUtils::ChooseDialog(c.code, c.sub, c.module), c.dialog)
        << c.code << " " << c.sub << " " << c.module;
  }
}

TEST_F(CRDialogTest, ErrorAlertsCarryTheTableTextsAndTheirExtraButton) {
  const std::vector<QUrl>& opened = RecordOpenedPages();
  // The numbers passed below are code, sub code and module in that order, while the text shown
  // puts the module first: 2-20203-0.
  std::vector<int64_t> codes;
  auto alert = CRAlertDialog::showCommonErrorCodeAlertWithDownloadButtonForWindow(
      nullptr, 20203, 0, 2, [&](int64_t code) { codes.push_back(code); });
  EXPECT_EQ(alert->primaryMessageLabel()->text(), "The appliction is outdated, please update to the latest version");
  EXPECT_EQ(alert->descriptionMessageLabel()->text(), "Error Code:2-20203-0");
  EXPECT_TRUE(alert->okButton()->isVisible());
  // The extra button is the Cancel button under another title, so a click opens the page and also
  // ends the alert with Cancel's -1001.
  EXPECT_EQ(alert->cancelButton()->text(), "Download");
  EXPECT_FALSE(alert->cancelButton()->backgroundImage().isNull()) << "blue style";
  alert->cancelButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].scheme(), "https");
  EXPECT_EQ(codes, std::vector<int64_t>{-1001});
}

TEST_F(CRDialogTest, FeedbackOpensTheFeedbackPageWithTheErrorOfTheAlert) {
  CRConfiguration::sharedInstance().setUserId("10001");
  const std::vector<QUrl>& opened = RecordOpenedPages();
  std::vector<int64_t> codes;
  auto alert = CRAlertDialog::showCommonErrorCodeAlertWithFeedbackButtonForWindow(
      nullptr, 30106, 7, 1, [&](int64_t code) { codes.push_back(code); });
  EXPECT_EQ(alert->primaryMessageLabel()->text(), "Network error, game ended");
  EXPECT_EQ(alert->cancelButton()->text(), "Feedback");
  alert->cancelButton()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path(), "/page/feedback/mac.html");
  // The item holds JSON, whose quotes and braces are escaped in the address; it has to be decoded
  // fully before it can be parsed.
  const QString custom = QUrlQuery(opened[0]).queryItemValue("custom", QUrl::FullyDecoded);
  // Built as module, code, sub code, from a call that passes 30106, 7, 1.
  EXPECT_EQ(QJsonDocument::fromJson(custom.toUtf8()).object().value("error_code").toString(), "1-30106-7");
  EXPECT_EQ(codes, std::vector<int64_t>{-1001});
  // The configuration is shared by the whole process, so the user id is taken back for the tests
  // that follow.
  CRConfiguration::sharedInstance().setUserId(std::nullopt);
}

TEST_F(CRDialogTest, TheErrorDialogIsShownOnTheMainThreadOverTheMainWindow) {
  QMainWindow main;
  main.show();
  std::vector<int64_t> codes;
  std::thread caller([&] {
    // No function for the parent is given here, so the dialog has to find the main window by
    // itself.
    CRErrorCodeUtils::processErrorCode(-1, 0, 0, nullptr, [&](int64_t code) { codes.push_back(code); });
  });
  // The main thread processes no events while it waits here. A call that waited for the dialog to
  // be shown would never return, so the work must be queued for the main thread instead.
  caller.join();
  std::shared_ptr<CRAlertDialogWindowController> shown;
  // The queued work runs only now, as events are processed.
  ASSERT_TRUE(ProcessEventsUntil([&] { return CRAlertDialogWindowManager::sharedInstance().count() == 1; }));
  QWidget* sheet = VisibleSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), &main);
  auto* description = sheet->findChild<QLabel*>("descriptionMessageLabel");
  EXPECT_EQ(description->text(), "Your current device is temporarily not supported");
  // The unsupported device dialog puts its text in the description and leaves the title empty.
  EXPECT_TRUE(sheet->findChild<QLabel*>("primaryMessageLabel")->text().isEmpty());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(sheet, &enter);
  EXPECT_EQ(codes, std::vector<int64_t>{1});
}

TEST_F(CRDialogTest, TheSessionExpiredAlertPostsTheSessionErrorInsteadOfCallingBack) {
  int events = 0;
  auto token = CREventCenter::sharedInstance().addEventListenerForName(CIRRA_EVENT_GAME_SESSION_ERROR, nullptr,
                                                                       nullptr, [&](const CREvent&) { ++events; });
  int called = 0;
  QWidget* parent = nullptr;
  // The function for the parent is given but returns null. Sub code 22003 with module 2 chooses
  // the session expired dialog.
  CRErrorCodeUtils::processErrorCode(20003, 22003, 2, [&] { return parent; }, [&](int64_t) { ++called; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return CRAlertDialogWindowManager::sharedInstance().count() == 1; }));
  CRSheetWindow* sheet = VisibleSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<QLabel*>("primaryMessageLabel")->text(),
            QString::fromUtf8("Login session expired\uFF0Cplesae login again"));
  EXPECT_EQ(sheet->findChild<QLabel*>("descriptionMessageLabel")->text(), "Error Code:2-20003-22003");
  sheet->closeButton()->click();
  // The event may come only after the click has returned, so it is waited for; by then the
  // completion would have been called if it were going to be.
  EXPECT_TRUE(ProcessEventsUntil([&] { return events == 1; }));
  EXPECT_EQ(called, 0);
  // The listener writes to a local of this test, so it must be gone before the test returns.
  CREventCenter::sharedInstance().removeListener(token);
}

// A view of an interface file registered here.
class TwoViews : public CRXibView {
 public:
  // The setup runs in this constructor's body and not in the base class's constructor, where a
  // virtual call would not reach the viewDidInstantiate below.
  explicit TwoViews(const QString& name) : CRXibView(name) { setupXibView(); }
  // Set to 0 before the constructor's body runs, so the call made during the setup is counted.
  int instantiated = 0;

 protected:
  void viewDidInstantiate() override { ++instantiated; }
};

TEST_F(CRDialogTest, AnInterfaceFileGivesItsLastViewAsContent) {
  // The loader ignores its owner and returns objects without a parent, so the view has to adopt
  // them. The plain object between the two labels shows that only widgets are candidates for the
  // content.
  CRXibView::registerInterfaceFile("TwoViewsFile", [](QWidget*) {
    auto* first = new QLabel("first");
    first->setObjectName("first");
    auto* second = new QLabel("second");
    second->setObjectName("second");
    return QList<QObject*>{first, new QObject(), second};
  });
  CRXibView::registerInterfaceFile("NoViewsFile", [](QWidget*) { return QList<QObject*>{new QObject()}; });

  TwoViews view("TwoViewsFile");
  ASSERT_NE(view.contentView(), nullptr);
  // The last widget in the list wins; the first label stays in the view but hidden.
  EXPECT_EQ(view.contentView()->objectName(), "second");
  EXPECT_EQ(view.contentView()->parentWidget(), &view);
  EXPECT_EQ(view.instantiated, 1);
  view.resize(300, 200);
  view.show();
  // The layout takes effect as events are processed, so the content gets its size some time after
  // the resize.
  EXPECT_TRUE(ProcessEventsUntil([&] { return view.contentView()->geometry() == QRect(0, 0, 300, 200); }))
      << "pinned to the four edges";

  TwoViews none("NoViewsFile");
  // The loader was found and run, but a list without a widget gives no content, and
  // viewDidInstantiate is not called.
  EXPECT_EQ(none.contentView(), nullptr);
  EXPECT_EQ(none.instantiated, 0);
  // Nothing is registered under this name: the setup stops before any loader runs, and the view
  // stays usable but empty.
  TwoViews missing("NoSuchFile");
  EXPECT_EQ(missing.contentView(), nullptr);
  EXPECT_EQ(missing.instantiated, 0);
}

}  // namespace
