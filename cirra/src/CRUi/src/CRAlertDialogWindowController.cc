/*
 * Builds an alert's window from its interface file, fills it from the stored fields, and turns
 * clicks and keys into a return code. The constructor sets the default fields, loadWindow makes
 * the widgets and connects the buttons, and windowDidLoad then copies the fields into them. OK and
 * Cancel end the alert with different codes, while the click button leaves it open. When the
 * window closes, the controller asks the manager to let go of it on a later turn of the loop.
 */
#include "CRAlertDialogWindowController.h"

#include <QKeyEvent>
#include <QTimer>

#include "CRAlertDialogWindowManager.h"
#include "CRDialogTexts.h"
#include "CRLog.h"
#include "CRXibView.h"
#include "ui_CRAlertDialog.h"

namespace {

const char kInterfaceFile[] = "CRAlertDialog";

// Registered as a side effect of initialising this constant, so that loadWindow finds the form by
// name without a set-up call.
const bool g_registered = [] {
  CRXibView::registerInterfaceFile(kInterfaceFile, CRUicLoader<Ui::CRAlertDialog>());
  return true;
}();

// The Q key's place on the keyboard as the X server numbers keys (its
// evdev rules): the key the game window takes for Q with Command, whatever
// letter the layout puts there.
constexpr quint32 kX11KeyCodeQ = 24;

// Command+Q. Command is the Super key, as in the game window (Qt's Meta
// modifier); Control+Q is a key of the game, not of the alerts. A key
// event without a native key code (one a program made) names its key by
// its letter only.
bool IsCommandQ(const QKeyEvent* event) {
  // Only the Meta bit is tested, so Command+Shift+Q counts too.
  if ((event->modifiers() & Qt::MetaModifier) == 0) return false;
  if (event->nativeScanCode() == 0) return event->key() == Qt::Key_Q;
  // The letter is ignored here: on a French layout the key in this place types A, and it still
  // matches.
  return event->nativeScanCode() == kX11KeyCodeQ;
}

QImage BlueButtonImage() { return QImage(QStringLiteral(":/CRUi/images/CommonButtonBlue.png")); }

// An empty title keeps the text from the interface file, and without blue the background stays as
// it was. A button the form lacks is skipped.
void SetUpButton(CRButton* button, bool shown, const QString& title, bool blue) {
  if (button == nullptr) return;
  button->setVisible(shown);
  if (!title.isEmpty()) button->setTitle(title);
  if (blue) button->setBackgroundImage(BlueButtonImage());
}

}  // namespace

CRAlertDialogWindowController::CRAlertDialogWindowController() { setupAlertDialogWindowController(); }

CRAlertDialogWindowController::~CRAlertDialogWindowController() { CR_LOG_INFO("dealloc"); }

// Cancel gets its title here, so a caller that turns it on need not name it.
CRAlertFields CRAlertDialogWindowController::DefaultFields() {
  CRAlertFields fields;
  fields.showOkButton = true;
  fields.okButtonText = CRDialogLocalized("OK");
  fields.cancelButtonText = CRDialogLocalized("Cancel");
  return fields;
}

void CRAlertDialogWindowController::setupAlertDialogWindowController() { _fields = DefaultFields(); }

// As bytes this is 0, 253, 255, since 0.9921569 x 255 is 253.
QColor CRAlertDialogWindowController::ClickButtonTitleColor() {
  return QColor::fromRgbF(0.0f, 0.9921569f, 1.0f, 1.0f);
}

// Returns null when the interface file gives no widget, so callers must check the window before
// using it.
CRSheetWindow* CRAlertDialogWindowController::loadWindow() {
  auto* window = new CRSheetWindow();
  window->setWindowTitle(kInterfaceFile);
  // The window is the owner, so the form's root becomes its child, and deleting the window below
  // frees it too.
  auto objects = CRXibView::loadInterfaceFile(kInterfaceFile, window);
  QWidget* content = nullptr;
  if (objects) {
    // No break: the last widget in the list wins, as for any interface file.
    for (QObject* object : *objects) {
      if (auto* view = qobject_cast<QWidget*>(object)) content = view;
    }
  }
  if (content == nullptr) {
    CR_LOG_ERRO("Failed to load UI resource:%s from xib file", kInterfaceFile);
    delete window;
    return nullptr;
  }
  window->setContentView(content);
  // findChild gives null when no child has that name and type, so later uses test each pointer
  // first.
  _iconImageView = content->findChild<QLabel*>("iconImageView");
  _primaryMessageLabel = content->findChild<QLabel*>("primaryMessageLabel");
  _descriptionMessageLabel = content->findChild<QLabel*>("descriptionMessageLabel");
  _descriptionMessageTextView = content->findChild<QPlainTextEdit*>("descriptionMessageTextView");
  _descriptionMessageScrollView = content->findChild<QFrame*>("descriptionMessageScrollView");
  _buttonPanel = content->findChild<QWidget*>("buttonPanel");
  _suppressButton = content->findChild<QCheckBox*>("suppressButton");
  _navigateButton = content->findChild<CRButton*>("navigateButton");
  _okButton = content->findChild<CRButton*>("okButton");
  _cancelButton = content->findChild<CRButton*>("cancelButton");
  _clickButton = content->findChild<CRButton*>("clickButton");
  // With the window as context, the connections end when it is destroyed. The lambdas hold a bare
  // this, so the controller must be alive for as long as the window can send clicks.
  if (_okButton) QObject::connect(_okButton, &QPushButton::clicked, window, [this] { onOkClicked(); });
  if (_cancelButton) QObject::connect(_cancelButton, &QPushButton::clicked, window, [this] { onCancelClicked(); });
  if (_clickButton) QObject::connect(_clickButton, &QPushButton::clicked, window, [this] { onClicked(); });
  return window;
}

void CRAlertDialogWindowController::windowDidLoad() {
  CRSheetWindowController::windowDidLoad();
  if (_iconImageView) {
    _iconImageView->setVisible(!_fields.icon.isNull());
    if (!_fields.icon.isNull()) _iconImageView->setPixmap(QPixmap::fromImage(_fields.icon));
  }
  // With plainTexts, markup in a text is shown as typed; otherwise Qt decides from the text itself
  // whether it is rich.
  const Qt::TextFormat format = _fields.plainTexts ? Qt::PlainText : Qt::AutoText;
  if (_descriptionMessageLabel) _descriptionMessageLabel->setTextFormat(format);
  if (_primaryMessageLabel) {
    _primaryMessageLabel->setTextFormat(format);
    if (!_fields.primaryMessageText.isEmpty()) _primaryMessageLabel->setVisible(true);
    _primaryMessageLabel->setText(_fields.primaryMessageText);
  }
  // Before any description: the label only (the interface file shows both).
  if (_descriptionMessageScrollView && _fields.descriptionMessageText.isEmpty()) {
    _descriptionMessageScrollView->setVisible(false);
  }
  if (!_fields.descriptionMessageText.isEmpty()) {
    // Exactly one of label and scroll view is shown. A text of exactly kLabelTextLimit units
    // already goes to the scroll view.
    const bool fits_label = _fields.descriptionMessageText.size() < kLabelTextLimit;
    if (_descriptionMessageScrollView) _descriptionMessageScrollView->setVisible(!fits_label);
    if (_descriptionMessageLabel) {
      _descriptionMessageLabel->setVisible(fits_label);
      if (fits_label) _descriptionMessageLabel->setText(_fields.descriptionMessageText);
    }
    if (!fits_label && _descriptionMessageTextView) {
      _descriptionMessageTextView->setPlainText(_fields.descriptionMessageText);
      // defaultTextOption returns a copy, so the changed option has to be set back on the
      // document.
      QTextOption option = _descriptionMessageTextView->document()->defaultTextOption();
      option.setAlignment(Qt::AlignLeft);
      _descriptionMessageTextView->document()->setDefaultTextOption(option);
    }
  }
  if (_suppressButton) {
    _suppressButton->setText(CRDialogLocalized("Do not show this message again"));
    _suppressButton->setVisible(_fields.showSuppressButton);
  }
  if (_navigateButton) _navigateButton->setVisible(_fields.showNavigateButton);
  SetUpButton(_okButton, _fields.showOkButton, _fields.okButtonText, _fields.okButtonBlueStyle);
  SetUpButton(_cancelButton, _fields.showCancelButton, _fields.cancelButtonText, _fields.cancelButtonBlueStyle);
  if (_clickButton) {
    _clickButton->setVisible(_fields.showClickButton);
    if (_fields.showClickButton) {
      QFont font = _clickButton->font();
      font.setPointSizeF(13.0);
      _clickButton->setFont(font);
      // Unlike OK and Cancel, an empty title is set too and replaces the form's text.
      _clickButton->setTitle(_fields.clickButtonText);
      _clickButton->setTitleColor(ClickButtonTitleColor());
    }
  }
  // Last, because the size depends on which widgets are visible and on their texts.
  if (CRSheetWindow* w = window()) w->adjustSize();
}

void CRAlertDialogWindowController::onOkClicked() { endModalWithReturnCode(kReturnCodeOK); }

void CRAlertDialogWindowController::onCancelClicked() {
  // Once per showing: a key or click reaching an alert that has ended runs
  // nothing.
  if (!isShowing()) return;
  // A copy: the action may replace the fields.
  auto action = _fields.cancelButtonAction;
  // Runs before the alert ends, so the action comes ahead of the completion handler.
  if (action) action();
  endModalWithReturnCode(kReturnCodeAbort);
}

// Does not end the alert, so the action can run once for each click.
void CRAlertDialogWindowController::onClicked() {
  auto action = _fields.clickButtonAction;
  if (action) action();
}

// Returns true when the key was used. The keys work whether or not the matching button is shown:
// Return gives the OK code even with OK hidden.
bool CRAlertDialogWindowController::performKeyEquivalent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    onOkClicked();
    return true;
  }
  // Escape and Command+Q are the Cancel button, its action included.
  if (key == Qt::Key_Escape || IsCommandQ(event)) {
    onCancelClicked();
    return true;
  }
  return false;
}

void CRAlertDialogWindowController::windowWillClose() {
  // Later: the window is still inside its close handling.
  CRAlertDialogWindowController* self = this;
  // Only the address is passed on; the manager compares it and does not follow it. The drop may
  // release the last reference and destroy this controller.
  QTimer::singleShot(0, [self] { CRAlertDialogWindowManager::sharedInstance().dropAlertController(self); });
}
