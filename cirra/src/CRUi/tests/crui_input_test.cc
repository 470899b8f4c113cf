// The input widget on Qt's offscreen platform: keys go on to the game view
// that holds it, compositions show inside it and commit once; with a plain
// keyboard layout every key goes on and nothing is committed. The input
// source is one of the test's own.

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CRInputWidget.h"
#include "CRKeyboardInputSource.h"
#include "crui_test_app.h"

namespace {

// Records the keys that reach it, as the game view does.
class RecordingGameView : public QWidget {
 public:
  // One entry per press, as the Qt key number, a colon and the event's text. A key without text
  // leaves nothing after the colon, so Left gives "16777234:".
  std::vector<std::string> keys;
  // Grows in step with keys, so the same index in both lists describes one press.
  std::vector<quint32> scanCodes;

 protected:
  // Only presses are recorded. The release that Key() sends after each press adds no entry, which
  // is why the tests expect one entry per key.
  void keyPressEvent(QKeyEvent* event) override {
    keys.push_back(std::to_string(event->key()) + ":" + event->text().toStdString());
    scanCodes.push_back(event->nativeScanCode());
  }
};

using orbion_platform::inputsource::InputSourceType;

// Starts as an input method, so a test that wants the plain layout has to switch type itself.
// Selecting the ASCII layout also changes type, and it stays changed for the rest of that test.
class TestInputSource : public orbion_platform::inputsource::IInputSource {
 public:
  InputSourceType type = InputSourceType::kInputMethod;
  InputSourceType currentType() const override { return type; }
  bool selectASCIICapableKeyboardLayout() override {
    type = InputSourceType::kKeyboardLayout;
    return true;
  }
};

class RecordingDelegate : public CRInputWidgetIMEDelegate {
 public:
  std::vector<std::string> commits;
  void commitImeText(const QString& text) override { commits.push_back(text.toStdString()); }
};

class InputWidgetTest : public ::testing::Test {
 protected:
  // The order matters: Qt needs its application object before any widget is made, and the source
  // is installed before the widget can ask for one. The view is shown before the widget is
  // activated because a child counts as visible only while its parent is shown.
  void SetUp() override {
    OffscreenApp();
    CRKeyboardInputSource::setCurrent(source_);
    view_ = std::make_unique<RecordingGameView>();
    view_->resize(400, 300);
    // The view is passed as the parent, so Qt deletes the widget together with view_; the fixture
    // must not delete it.
    widget_ = new CRInputWidget(view_.get());
    widget_->setImeDelegate(delegate_);
    view_->show();
    widget_->setActivate(true);
  }

  // Delivers the events straight to the widget, so the result does not depend on which window has
  // the focus. sendEvent returns only after handling, so the events can live on the stack and
  // tests can check results at once.
  void Key(int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget_, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget_, &release);
  }
  // The text replaces the whole composition instead of adding to it, and an empty text ends the
  // composition. The commit string stays empty.
  void Preedit(const QString& text) {
    QInputMethodEvent e(text, {});
    QCoreApplication::sendEvent(widget_, &e);
  }
  // The event carries an empty preedit beside the commit string, so one event both ends a
  // composition and delivers its result.
  void Commit(const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QCoreApplication::sendEvent(widget_, &e);
  }

  // The current source is shared by the whole process, so it is reset here to keep one test's
  // source from reaching the next.
  void TearDown() override { CRKeyboardInputSource::setCurrent(nullptr); }

  // Kept by the fixture as well as installed, so that a test can change type while the widget is
  // in use.
  std::shared_ptr<TestInputSource> source_ = std::make_shared<TestInputSource>();
  std::unique_ptr<RecordingGameView> view_;
  CRInputWidget* widget_ = nullptr;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(InputWidgetTest, SetUpHiddenNarrowAndActivatedOnDemand) {
  CRInputWidget fresh;
  EXPECT_FALSE(fresh.isVisibleTo(fresh.parentWidget()));
  EXPECT_EQ(fresh.size(), QSize(0, CRInputWidget::kHeight));
  EXPECT_EQ(fresh.cursorWidth(), 0);

  EXPECT_TRUE(widget_->isVisible());
  widget_->updateState(QPoint(40, 50), QSize(300, 24));
  EXPECT_EQ(widget_->geometry(), QRect(40, 50, 0, 24));  // the width stays
  // A text 30 wide makes the widget 40 wide, leaving 10 for padding.
  widget_->updateWidthWithTextWidth(30);
  EXPECT_EQ(widget_->width(), 40);
  // Only the width goes back to 0; the height stays at the 24 set by updateState, not kHeight.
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
  EXPECT_TRUE(delegate_->commits.empty());
  EXPECT_TRUE(widget_->toPlainText().isEmpty());
}

TEST_F(InputWidgetTest, ALatinLetterPassedThroughIsAKey) {
  // No composition comes first, so the letter goes to the view as a key press and not to the
  // delegate. Both cases give code 45; only the recorded text tells k from K.
  Commit("k");
  Commit("K");
  EXPECT_EQ(view_->keys,
            (std::vector<std::string>{std::to_string(Qt::Key_K) + ":k", std::to_string(Qt::Key_K) + ":K"}));
  // As the keyboard sends it: the key's X11 code, which the game maps.
  EXPECT_EQ(view_->scanCodes, (std::vector<quint32>{45, 45}));
  EXPECT_TRUE(widget_->isAsciiKey());
  EXPECT_TRUE(delegate_->commits.empty());
}

TEST_F(InputWidgetTest, ACompositionWidensThenCommitsOnce) {
  Preedit("ni");
  const int narrow = widget_->width();
  EXPECT_GT(narrow, 2 * CRInputWidget::kLineFragmentPadding);
  EXPECT_EQ(widget_->markedText(), "ni");
  Preedit("nihao");
  EXPECT_GT(widget_->width(), narrow);
  Commit(QString::fromUtf8("你好"));
  EXPECT_EQ(delegate_->commits, (std::vector<std::string>{"你好"}));
  EXPECT_EQ(widget_->width(), 0);
  EXPECT_TRUE(widget_->toPlainText().isEmpty());
  EXPECT_TRUE(widget_->markedText().isEmpty());
  EXPECT_TRUE(view_->keys.empty());

  Preedit("a");  // a one-letter composition is still a composition
  // Unlike the bare "k" of the test above, this letter ends a composition, so it goes to the
  // delegate and not to the view.
  Commit("a");
  EXPECT_EQ(delegate_->commits, (std::vector<std::string>{"你好", "a"}));
  EXPECT_TRUE(view_->keys.empty());
}

TEST_F(InputWidgetTest, ANonAsciiCharacterWithoutCompositionIsCommitted) {
  Commit(QString::fromUtf8("。"));
  EXPECT_EQ(delegate_->commits, (std::vector<std::string>{"。"}));
  EXPECT_TRUE(view_->keys.empty());
}

TEST_F(InputWidgetTest, ACancelledCompositionShrinksToNothing) {
  Preedit("zh");
  EXPECT_GT(widget_->width(), 0);
  Preedit("");
  EXPECT_EQ(widget_->width(), 0);
  EXPECT_TRUE(delegate_->commits.empty());
  EXPECT_TRUE(view_->keys.empty());
}

TEST_F(InputWidgetTest, ANonAsciiKeyIsCommittedWithAnInputMethodAndPassedOnWithAPlainLayout) {
  // Key number 0 names no key, so the text alone identifies the character.
  Key(0, QString::fromUtf8("é"));
  EXPECT_EQ(delegate_->commits, (std::vector<std::string>{"é"}));
  EXPECT_TRUE(view_->keys.empty());

  // The widget is not told of the change; the next key must already follow the new type.
  source_->type = InputSourceType::kKeyboardLayout;
  Key(0, QString::fromUtf8("é"));
  Key(Qt::Key_Left, "");
  Key(Qt::Key_A, "a");
  EXPECT_EQ(view_->keys, (std::vector<std::string>{"0:é", std::to_string(Qt::Key_Left) + ":",
                                                   std::to_string(Qt::Key_A) + ":a"}));
  EXPECT_EQ(delegate_->commits.size(), 1u);
  // The keys were not looked at.
  EXPECT_FALSE(widget_->isCommandKey());
  EXPECT_FALSE(widget_->isAsciiKey());
}

TEST_F(InputWidgetTest, ADelegateThatIsGoneGetsNothing) {
  // Dropped before the composition starts. The commit must still shrink the widget, and must not
  // turn into key presses for the view instead.
  delegate_.reset();
  Preedit("ni");
  Commit(QString::fromUtf8("你"));
  EXPECT_EQ(widget_->width(), 0);
  EXPECT_TRUE(view_->keys.empty());
}

TEST(KeyboardInputSource, InputContextModulesAndTheKeysOfAsciiCharacters) {
  using orbion_platform::inputsource::KeyStroke;
  using orbion_platform::inputsource::KeyStrokeOfAsciiCharacter;
  using orbion_platform::inputsource::TypeOfInputContextModule;
  const std::pair<const char*, InputSourceType> modules[] = {
      {"", InputSourceType::kKeyboardLayout},      {"compose", InputSourceType::kKeyboardLayout},
      {"none", InputSourceType::kKeyboardLayout},  {"ibus", InputSourceType::kInputMethod},
      {"fcitx5", InputSourceType::kInputMethod},
  };
  for (const auto& [module, type] : modules) EXPECT_EQ(TypeOfInputContextModule(module), type) << module;

  // Each stroke is an X11 key code and whether Shift is held on a US layout: 0 and ) share code 19
  // and differ only in the flag. Characters without such a key, such as é and the control
  // character 0x01, must give no stroke.
  const std::pair<char32_t, std::optional<KeyStroke>> keys[] = {
      {U'a', KeyStroke{38, false}}, {U'Q', KeyStroke{24, true}},  {U'1', KeyStroke{10, false}},
      {U'0', KeyStroke{19, false}}, {U')', KeyStroke{19, true}},  {U'=', KeyStroke{21, false}},
      {U'`', KeyStroke{49, false}}, {U'~', KeyStroke{49, true}},  {U'\\', KeyStroke{51, false}},
      {U'/', KeyStroke{61, false}}, {U'?', KeyStroke{61, true}},  {U' ', KeyStroke{65, false}},
      {U'\r', KeyStroke{36, false}}, {U'm', KeyStroke{58, false}}, {U'"', KeyStroke{48, true}},
      {U'é', std::nullopt},         {0x01, std::nullopt},
  };
  for (const auto& [character, stroke] : keys) {
    // The cast prints the character as a number in a failure message, 233 for é, so that control
    // characters can be read too.
    EXPECT_EQ(KeyStrokeOfAsciiCharacter(character), stroke) << static_cast<uint32_t>(character);
  }
}

}  // namespace
