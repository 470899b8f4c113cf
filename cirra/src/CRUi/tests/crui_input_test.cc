// The input widget on Qt's offscreen platform: keys go on to the game view
// that holds it, compositions show inside it and commit once.

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "CRInputWidget.h"
#include "crui_test_app.h"

namespace {

// Records the keys that reach it, as the game view does.
class RecordingGameView : public QWidget {
 public:
  std::vector<std::string> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    keys.push_back(std::to_string(event->key()) + ":" + event->text().toStdString());
  }
};

class RecordingDelegate : public CRInputWidgetIMEDelegate {
 public:
  std::vector<std::string> commits;
  void commitImeText(const QString& text) override { commits.push_back(text.toStdString()); }
};

class InputWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OffscreenApp();
    view_ = std::make_unique<RecordingGameView>();
    view_->resize(400, 300);
    widget_ = new CRInputWidget(view_.get());
    widget_->setImeDelegate(&delegate_);
    view_->show();
    widget_->setActivate(true);
  }

  void Key(int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget_, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget_, &release);
  }
  void Preedit(const QString& text) {
    QInputMethodEvent e(text, {});
    QCoreApplication::sendEvent(widget_, &e);
  }
  void Commit(const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QCoreApplication::sendEvent(widget_, &e);
  }

  std::unique_ptr<RecordingGameView> view_;
  CRInputWidget* widget_ = nullptr;
  RecordingDelegate delegate_;
};

TEST_F(InputWidgetTest, SetUpHiddenNarrowAndActivatedOnDemand) {
  CRInputWidget fresh;
  EXPECT_FALSE(fresh.isVisibleTo(fresh.parentWidget()));
  EXPECT_EQ(fresh.size(), QSize(0, CRInputWidget::kHeight));
  EXPECT_EQ(fresh.cursorWidth(), 0);

  EXPECT_TRUE(widget_->isVisible());
  widget_->updateState(QPoint(40, 50), QSize(300, 24));
  EXPECT_EQ(widget_->geometry(), QRect(40, 50, 0, 24));  // the width stays
  widget_->updateWidthWithTextWidth(30);
  EXPECT_EQ(widget_->width(), 40);
  widget_->resetFrameSize();
  EXPECT_EQ(widget_->size(), QSize(0, 24));
  widget_->setActivate(false);
  EXPECT_FALSE(widget_->isVisible());
  EXPECT_FALSE(widget_->hasFocus());
}

TEST_F(InputWidgetTest, PlainKeysReachTheGameViewAndCommitNothing) {
  Key(Qt::Key_A, "a");
  Key(Qt::Key_Return, "\r");
  Key(Qt::Key_Left, "");
  EXPECT_EQ(view_->keys, (std::vector<std::string>{std::to_string(Qt::Key_A) + ":a",
                                                   std::to_string(Qt::Key_Return) + ":\r",
                                                   std::to_string(Qt::Key_Left) + ":"}));
  EXPECT_TRUE(widget_->isCommandKey());
  EXPECT_TRUE(delegate_.commits.empty());
  EXPECT_TRUE(widget_->toPlainText().isEmpty());
}

TEST_F(InputWidgetTest, ALatinLetterPassedThroughIsAKey) {
  Commit("k");
  EXPECT_EQ(view_->keys, (std::vector<std::string>{std::to_string(Qt::Key_K) + ":k"}));
  EXPECT_TRUE(widget_->isAsciiKey());
  EXPECT_TRUE(delegate_.commits.empty());
}

TEST_F(InputWidgetTest, ACompositionWidensThenCommitsOnce) {
  Preedit("ni");
  const int narrow = widget_->width();
  EXPECT_GT(narrow, 2 * CRInputWidget::kLineFragmentPadding);
  EXPECT_EQ(widget_->markedText(), "ni");
  Preedit("nihao");
  EXPECT_GT(widget_->width(), narrow);
  Commit(QString::fromUtf8("你好"));
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"你好"}));
  EXPECT_EQ(widget_->width(), 0);
  EXPECT_TRUE(widget_->toPlainText().isEmpty());
  EXPECT_TRUE(widget_->markedText().isEmpty());
  EXPECT_TRUE(view_->keys.empty());

  Preedit("a");  // a one-letter composition is still a composition
  Commit("a");
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"你好", "a"}));
  EXPECT_TRUE(view_->keys.empty());
}

TEST_F(InputWidgetTest, ANonAsciiCharacterWithoutCompositionIsCommitted) {
  Commit(QString::fromUtf8("。"));
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"。"}));
  EXPECT_TRUE(view_->keys.empty());
}

TEST_F(InputWidgetTest, ACancelledCompositionShrinksToNothing) {
  Preedit("zh");
  EXPECT_GT(widget_->width(), 0);
  Preedit("");
  EXPECT_EQ(widget_->width(), 0);
  EXPECT_TRUE(delegate_.commits.empty());
  EXPECT_TRUE(view_->keys.empty());
}

}  // namespace
