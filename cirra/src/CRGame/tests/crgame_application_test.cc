// The application object's key delivery: a key release with the Command
// (Super) key reaches the window once, also when a view inside it has the
// keyboard and leaves the key to the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "crgame_test_application.h"

namespace {

class CountingWindow : public QWidget {
 public:
  int releases = 0;

 protected:
  void keyReleaseEvent(QKeyEvent* event) override {
    ++releases;
    event->accept();
  }
};

TEST(CRGameApplication, AKeyReleaseWithCommandReachesTheWindowOnce) {
  crgame_test::EnsureCRGameApplication();
  CountingWindow window;
  auto* view = new QWidget(&window);
  view->setFocusPolicy(Qt::StrongFocus);
  window.show();
  QApplication::setActiveWindow(&window);
  view->setFocus();
  ASSERT_EQ(QApplication::activeWindow(), &window);

  const Qt::KeyboardModifiers cases[] = {Qt::MetaModifier, Qt::NoModifier, Qt::MetaModifier | Qt::ShiftModifier};
  for (const Qt::KeyboardModifiers modifiers : cases) {
    window.releases = 0;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, modifiers);
    QApplication::sendEvent(view, &release);
    EXPECT_EQ(window.releases, 1) << modifiers.toInt();
  }
}

}  // namespace
