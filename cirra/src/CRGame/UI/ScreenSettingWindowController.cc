/*
 * Builds the video settings sheet in code, fills it from CRConfiguration and writes the choices
 * back when OK is clicked. The constructor registers the content builder, loadWindow runs it by
 * name and finds the controls by object name, and windowDidLoad then sets their state. A list
 * index of -1 means nothing was chosen, and confirming then keeps the stored value. The statistic
 * size and rate are shown while the adaptive mode is on, so they have to be set before
 * windowDidLoad runs.
 */
#include "UI/ScreenSettingWindowController.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPalette>

#include "CRConfiguration.h"
#include "CRLog.h"
#include "CRXibView.h"

namespace {

constexpr int kSheetWidth = 380;
constexpr int kSheetHeight = 290;
// A radio is 110 wide, so the columns span 140 to 250 and 260 to 370, inside the sheet's 380.
constexpr int kLabelX = 24, kFirstColumnX = 140, kSecondColumnX = 260;

QLabel* SheetLabel(QWidget* parent, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(geometry);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

// The object name is the key loadWindow searches for. If the two differ, the pointer there stays
// null and windowDidLoad stops before filling the sheet.
QRadioButton* SheetRadio(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(x, y, 110, 24);
  QPalette palette = button->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  button->setPalette(palette);
  return button;
}

// Two radio buttons that exclude each other (and only each other).
void PairRadios(QWidget* parent, QRadioButton* first, QRadioButton* second) {
  // All the radios share one parent, and Qt would by default treat such siblings as a single
  // exclusive set. A group for each pair lets the three choices stand side by side.
  auto* group = new QButtonGroup(parent);
  group->addButton(first);
  group->addButton(second);
}

// The sheet's content, laid out at fixed places as the other dialogs' are.
QList<QObject*> BuildScreenSettingContent(QWidget* owner) {
  // The owner is the parent, so deleting the sheet's window deletes the whole content with it.
  auto* root = new QWidget(owner);
  root->setFixedSize(kSheetWidth, kSheetHeight);
  auto* title = SheetLabel(root, "Video setting", QRect(0, 14, kSheetWidth, 22));
  title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

  SheetLabel(root, "Window mode", QRect(kLabelX, 56, 110, 24));
  auto* full = SheetRadio(root, "windowFullButton", "Full screen", kFirstColumnX, 56);
  auto* window = SheetRadio(root, "windowButton", "Window", kSecondColumnX, 56);
  PairRadios(root, full, window);

  SheetLabel(root, "Video", QRect(kLabelX, 96, 110, 24));
  auto* adaptive = SheetRadio(root, "autoAdaptiveButton", "Adaptive", kFirstColumnX, 96);
  auto* custom = SheetRadio(root, "customAdaptiveButton", "Custom", kSecondColumnX, 96);
  PairRadios(root, adaptive, custom);
  auto* frame = new QComboBox(root);
  frame->setObjectName("frameComboButton");
  frame->setGeometry(kFirstColumnX, 132, 110, 26);
  auto* fps = new QComboBox(root);
  fps->setObjectName("fpsComboButton");
  fps->setGeometry(kSecondColumnX, 132, 90, 26);

  SheetLabel(root, "Statistics", QRect(kLabelX, 178, 110, 24));
  auto* show = SheetRadio(root, "showWidgetButton", "Show", kFirstColumnX, 178);
  auto* hide = SheetRadio(root, "hiddenWidgetButton", "Hide", kSecondColumnX, 178);
  PairRadios(root, show, hide);

  auto* ok = new CRButton("OK", root);
  ok->setObjectName("okButton");
  // Centred: (380 - 120) / 2 puts the left edge at 130 and the right edge at 250.
  ok->setGeometry((kSheetWidth - 120) / 2, 230, 120, 34);
  return {root};
}

void RegisterScreenSettingInterface() {
  // The static's initializer runs once per process, so further controllers don't register the
  // builder again.
  static const bool registered = [] {
    CRXibView::registerInterfaceFile(ScreenSettingWindowController::kInterfaceName, BuildScreenSettingContent);
    return true;
  }();
  (void)registered;
}

}  // namespace

ScreenSettingWindowController::ScreenSettingWindowController() { RegisterScreenSettingInterface(); }

// The order matters: the first entry is the default, and an entry's position is also its index in
// the sheet's list.
const std::vector<std::pair<int, int>>& ScreenSettingWindowController::supportFrameArray() {
  static const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {1280, 720}};
  return sizes;
}

const std::vector<int64_t>& ScreenSettingWindowController::supportFpsArray() {
  static const std::vector<int64_t> rates = {60, 30};
  return rates;
}

CRSheetWindow* ScreenSettingWindowController::loadWindow() {
  auto* window = new CRSheetWindow();
  window->setWindowTitle(kInterfaceName);
  auto objects = CRXibView::loadInterfaceFile(kInterfaceName, window);
  QWidget* content = nullptr;
  if (objects) {
    // If several widgets were returned, the last would become the content; the builder above
    // returns one.
    for (QObject* object : *objects) {
      if (auto* view = qobject_cast<QWidget*>(object)) content = view;
    }
  }
  if (content == nullptr) {
    CR_LOG_ERRO("Failed to load UI resource:%s from xib file", kInterfaceName);
    // Nothing else owns the window yet, so it is deleted here, and the caller gets null.
    delete window;
    return nullptr;
  }
  window->resize(content->size());
  window->setContentView(content);
  _windowFullButton = content->findChild<QRadioButton*>("windowFullButton");
  _windowButton = content->findChild<QRadioButton*>("windowButton");
  _frameComboButton = content->findChild<QComboBox*>("frameComboButton");
  _fpsComboButton = content->findChild<QComboBox*>("fpsComboButton");
  _showWidgetButton = content->findChild<QRadioButton*>("showWidgetButton");
  _hiddenWidgetButton = content->findChild<QRadioButton*>("hiddenWidgetButton");
  _okButton = content->findChild<CRButton*>("okButton");
  _autoAdaptiveButton = content->findChild<QRadioButton*>("autoAdaptiveButton");
  _customAdaptiveButton = content->findChild<QRadioButton*>("customAdaptiveButton");
  // The clicked signal comes from the user and not from setChecked, so windowDidLoad can check a
  // radio without gameAdaptiveAction choosing list entries. The window is the connection's
  // context, which ends the connection with it; the lambda uses this controller, which must live
  // as long as clicks can arrive.
  for (QRadioButton* button : {_autoAdaptiveButton.data(), _customAdaptiveButton.data()}) {
    if (button != nullptr) {
      QObject::connect(button, &QRadioButton::clicked, window, [this, button] { gameAdaptiveAction(button); });
    }
  }
  if (_fpsComboButton) {
    QObject::connect(_fpsComboButton, &QComboBox::activated, window,
                     [this] { widgetFpsChooseAction(_fpsComboButton); });
  }
  if (_okButton) QObject::connect(_okButton, &QPushButton::clicked, window, [this] { applySettingAction(_okButton); });
  return window;
}

void ScreenSettingWindowController::windowDidLoad() {
  CRSheetWindowController::windowDidLoad();
  configuration = &CRConfiguration::sharedInstance();
  if (!_frameComboButton || !_fpsComboButton || !_autoAdaptiveButton || !_customAdaptiveButton ||
      !_windowFullButton || !_windowButton || !_showWidgetButton || !_hiddenWidgetButton) {
    CR_LOG_ERRO("screen settings: controls missing");
    return;
  }
  // Items go in the array's order, because applySettingAction uses the chosen index to read the
  // same array.
  for (const auto& [width, height] : supportFrameArray()) {
    _frameComboButton->addItem(QString("%1x%2").arg(width).arg(height));
  }
  for (int64_t rate : supportFpsArray()) _fpsComboButton->addItem(QString("%1fps").arg(rate));

  (configuration->isFullScreen() ? _windowFullButton : _windowButton)->setChecked(true);
  (configuration->showStatisticWidget() ? _showWidgetButton : _hiddenWidgetButton)->setChecked(true);

  auto [width, height] = configuration->frameSize();
  // One missing side discards both: a stored 1280x0 is shown as 1920x1080.
  if (width == 0 || height == 0) {
    width = supportFrameArray().front().first;
    height = supportFrameArray().front().second;
  }
  int64_t fps = configuration->fps();
  if (fps == 0) fps = supportFpsArray().front();
  const bool adaptive = configuration->autoGameAdaptive();
  setComboButtonEnable(!adaptive);
  // In adaptive mode the statistic values replace the stored ones in the text shown; the
  // configuration itself is not changed.
  if (adaptive) {
    _autoAdaptiveButton->setChecked(true);
    width = _statisticFrameSize.width();
    height = _statisticFrameSize.height();
    fps = _statisticFps;
  } else {
    _customAdaptiveButton->setChecked(true);
  }
  // Shown as text only: no item is chosen until the user (or the video
  // buttons) chooses one.
  _frameComboButton->setCurrentIndex(-1);
  _frameComboButton->setPlaceholderText(QString("%1x%2").arg(static_cast<int>(width)).arg(static_cast<int>(height)));
  // Adding the first item to an empty QComboBox selects it, so the index is cleared after filling.
  // Otherwise the placeholder would stay hidden and OK would store 60 without a choice.
  _fpsComboButton->setCurrentIndex(-1);
  _fpsComboButton->setPlaceholderText(QString("%1fps").arg(fps));
}

void ScreenSettingWindowController::setComboButtonEnable(bool enable) {
  if (_frameComboButton) _frameComboButton->setEnabled(enable);
  if (_fpsComboButton) _fpsComboButton->setEnabled(enable);
}

// A click on either radio selects the first entries, replacing the placeholders. Confirming right
// after it therefore stores 1920x1080 and 60, even if neither list was opened.
void ScreenSettingWindowController::gameAdaptiveAction(QRadioButton* sender) {
  setComboButtonEnable(sender != _autoAdaptiveButton);
  if (_frameComboButton) _frameComboButton->setCurrentIndex(0);
  if (_fpsComboButton) _fpsComboButton->setCurrentIndex(0);
}

void ScreenSettingWindowController::widgetFpsChooseAction(QObject*) {}

void ScreenSettingWindowController::applySettingAction(QObject*) {
  // Falls back to the shared instance when windowDidLoad has not set the pointer.
  CRConfiguration& config = configuration != nullptr ? *configuration : CRConfiguration::sharedInstance();
  config.setShowStatisticWidget(_showWidgetButton && _showWidgetButton->isChecked());
  config.setAutoGameAdaptive(_autoAdaptiveButton && _autoAdaptiveButton->isChecked());
  const int sizeIndex = _frameComboButton ? _frameComboButton->currentIndex() : -1;
  // Index 1 stores 1280x720; with -1 the size already in the configuration stays.
  if (sizeIndex >= 0 && sizeIndex < static_cast<int>(supportFrameArray().size())) {
    const auto [width, height] = supportFrameArray()[static_cast<size_t>(sizeIndex)];
    config.setFrameSize({width, height});
  }
  const int fpsIndex = _fpsComboButton ? _fpsComboButton->currentIndex() : -1;
  if (fpsIndex >= 0 && fpsIndex < static_cast<int>(supportFpsArray().size())) {
    config.setFps(supportFpsArray()[static_cast<size_t>(fpsIndex)]);
  }
  // Comes last, so the configuration is complete when the sheet ends with 1.
  endModalWithReturnCode(1);
}
