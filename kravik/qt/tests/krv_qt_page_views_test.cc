// Page views of a Qt program on the offscreen platform: windows and dialogs
// shown are pages (class name and title), menus, tool tips and child
// widgets are not; each showing is one view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "kravik/krv_orrery_tracker.h"
#include "kravik/krv_qt_page_views.h"

namespace {

using kravik::KRVOrreryTracker;
using kravik::KRVQtIsPageWindowType;
using kravik::KRVQtPageViews;

TEST(KRVQtPageViewsTest, PageWindowTypes) {
  const std::pair<Qt::WindowType, bool> cases[] = {
      {Qt::Window, true},   {Qt::Dialog, true},     {Qt::Sheet, true},  {Qt::Widget, false},
      {Qt::Popup, false},   {Qt::ToolTip, false},   {Qt::Tool, false},  {Qt::SplashScreen, false},
      {Qt::Drawer, false},  {Qt::Desktop, false},   {Qt::SubWindow, false},
  };
  for (const auto& [type, page] : cases) EXPECT_EQ(KRVQtIsPageWindowType(type), page) << type;
}

TEST(KRVQtPageViewsTest, ShownWindowsAndDialogsAreRecordedOncePerShowing) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char arg0[] = "kravik_qt_test";
  char* argv[] = {arg0, nullptr};
  QApplication application(argc, argv);
  application.installEventFilter(new KRVQtPageViews(&application));
  KRVOrreryTracker& tracker = KRVOrreryTracker::sharedTracker();
  ASSERT_TRUE(tracker.enableModule());

  QWidget window;
  window.setWindowTitle("Lobby");
  auto* child = new QWidget(&window);
  child->setWindowTitle("a part of the page");
  window.show();
  QDialog dialog(&window);  // a dialog of the window, untitled
  dialog.show();
  QMenu menu("Menu", &window);
  menu.popup(QPoint(10, 10));
  window.hide();
  window.show();

  std::vector<std::string> messages;
  std::string history = tracker.allLogs();
  for (size_t at = 0; at != std::string::npos;) {
    size_t end = history.find('\n', at);
    std::string line = history.substr(at, end == std::string::npos ? std::string::npos : end - at);
    messages.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));  // after the time stamp
    at = end == std::string::npos ? end : end + 1;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"[ QWidget Lobby ] WillAppear", "[ QDialog ] WillAppear",
                                                "[ QWidget Lobby ] WillAppear"}))
      << history;
  menu.close();
}

}  // namespace
