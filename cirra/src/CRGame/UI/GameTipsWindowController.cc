/*
 * Builds the tips sheet in code: loadWindow makes a fixed-size content widget with a title, two
 * paragraphs and a button, and windowDidLoad gives that widget its dark background. The two share
 * the content's object name, which windowDidLoad looks up and its style sheet selects by, so a new
 * name has to go into both. A click on the button reaches onCancelClicked, which ends the modal
 * session.
 */
#include "UI/GameTipsWindowController.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace {

constexpr int kTipsSheetWidth = 400;
constexpr int kTipsSheetHeight = 220;

QLabel* TipsLabel(QWidget* parent, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(geometry);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace

GameTipsWindowController::GameTipsWindowController() = default;

CRSheetWindow* GameTipsWindowController::loadWindow() {
  auto* window = new CRSheetWindow();
  window->setWindowTitle(kInterfaceName);
  auto* content = new QWidget(window);
  content->setObjectName("GameTipsContent");
  content->setFixedSize(kTipsSheetWidth, kTipsSheetHeight);
  auto* title = TipsLabel(content, QObject::tr("Tips"), QRect(0, 16, kTipsSheetWidth, 22));
  title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  TipsLabel(content,
            QObject::tr("While you play, the game holds the mouse. Press Control and Super together to free "
                        "it; a click in the game takes it back."),
            QRect(28, 52, kTipsSheetWidth - 56, 56));
  TipsLabel(content,
            QObject::tr("The round button at the bottom left of the game opens the settings: video, window "
                        "mode and quit."),
            QRect(28, 112, kTipsSheetWidth - 56, 40));
  auto* cancel = new CRButton(QObject::tr("Got it"), content);
  cancel->setObjectName("cancelButton");
  // Centred: (400 - 120) / 2 puts the left edge at 140. The top is at 220 - 52 = 168, 16 below the
  // second paragraph, which ends at 152.
  cancel->setGeometry((kTipsSheetWidth - 120) / 2, kTipsSheetHeight - 52, 120, 34);
  setCancelButton(cancel);
  // The window is the connection's context object, so the connection goes when the window does.
  QObject::connect(cancel, &QPushButton::clicked, window, [this] { onCancelClicked(); });
  window->resize(content->size());
  window->setContentView(content);
  return window;
}

void GameTipsWindowController::windowDidLoad() {
  CRSheetWindowController::windowDidLoad();
  if (QWidget* content = window() != nullptr ? window()->findChild<QWidget*>("GameTipsContent") : nullptr) {
    content->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector keeps the border and background off the labels inside.
    content->setStyleSheet(
        "#GameTipsContent { background-color: rgb(13, 13, 13); border: 1px solid rgba(255, 255, 255, 51);"
        " border-radius: 3px; }");
  }
}

void GameTipsWindowController::onCancelClicked() { endModalWithReturnCode(1); }
