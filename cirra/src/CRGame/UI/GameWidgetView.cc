/*
 * Builds the overlay's labels and keeps them current. Each changed statistics report goes through
 * updateStatistic, which turns it into texts, a colour and the warning box's next state, then
 * places the boxes again because their widths follow the text. The report is kept in
 * statisticDict_, where the next one is compared with it and the screen settings sheet finds the
 * frame rate. Resizing places everything again, and the destructor takes the overlay off the idle
 * watch.
 */
#include "UI/GameWidgetView.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

#include "CRConfiguration.h"
#include "CRUtils.h"
#include "Logic/CRGameManager.h"
#include "Logic/Notice/GameNoticeBannerWidget.h"
#include "Logic/Notice/GameNoticeTexts.h"
#include "Logic/Notice/GameNoticeViewController.h"
#include "UI/GameIdleNotifyView.h"
#include "UI/OverlayTexts.h"

namespace {

QLabel* OverlayLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

void SetTextColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// A dark plate under white or coloured text, so that it reads over any
// picture.
void SetPlate(QWidget* widget) {
  // Without auto-fill the Window colour set below would not be painted for a plain child widget.
  // Alpha 160 of 255 lets a little over a third of the picture through.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 0, 160));
  widget->setPalette(palette);
}

}  // namespace

QColor GameWidgetView::ColourOf(crgame::RttColour colour) {
  switch (colour) {
    case crgame::RttColour::kWhite: return QColor(255, 255, 255);
    case crgame::RttColour::kOrange: return QColor(255, 165, 0);
    case crgame::RttColour::kRed: return QColor(255, 0, 0);
  }
  // Reached only by a value outside the enumerators; it reads as white, like the normal colour.
  return QColor(255, 255, 255);
}

// The label box comes first in the initialisers, and in the class, because the two value labels
// take it as their parent.
GameWidgetView::GameWidgetView(QWidget* parent)
    : QWidget(parent),
      statisticLabelBox_(new QWidget(this)),
      rttLabel_(OverlayLabel(statisticLabelBox_, "rttLabel")),
      bitrateLabel_(OverlayLabel(statisticLabelBox_, "bitrateLabel")),
      statisticTipsBox_(OverlayLabel(this, "statisticTipsBox")),
      debugStatisticTip_(OverlayLabel(this, "debugStatisticTip")) {
  setObjectName("GameWidgetView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);

  statisticLabelBox_->setObjectName("statisticLabelBox");
  statisticLabelBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetPlate(statisticLabelBox_);
  auto* layout = new QHBoxLayout(statisticLabelBox_);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->addWidget(OverlayLabel(statisticLabelBox_, "rttTitle"));
  layout->addWidget(rttLabel_);
  layout->addWidget(OverlayLabel(statisticLabelBox_, "bitrateTitle"));
  layout->addWidget(bitrateLabel_);
  // The layout holds title, value, title, value, so items 0 and 2 are the titles; a widget added
  // before them shifts these indices.
  static_cast<QLabel*>(layout->itemAt(0)->widget())->setText("RTT(ms)");
  static_cast<QLabel*>(layout->itemAt(2)->widget())->setText("Mbps");
  for (auto* label : statisticLabelBox_->findChildren<QLabel*>()) SetTextColour(label, Qt::white);
  rttLabel_->setText(QString());
  bitrateLabel_->setText(QString());
  // The user's choice is read here once; openScreenSetting applies it again after the settings are
  // confirmed.
  statisticLabelBox_->setVisible(CRConfiguration::sharedInstance().showStatisticWidget());

  SetPlate(statisticTipsBox_);
  SetTextColour(statisticTipsBox_, Qt::white);
  statisticTipsBox_->setText(OverlayLocalized("The network is unstable"));
  statisticTipsBox_->hide();

  SetPlate(debugStatisticTip_);
  SetTextColour(debugStatisticTip_, Qt::white);
  // Fixed-width digits keep the line from jittering as its numbers change.
  debugStatisticTip_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  debugStatisticTip_->hide();

  if (CRUtils::getPayChannel() == "brinmoor") {
    userIdField_ = OverlayLabel(this, "userIdField");
    SetTextColour(userIdField_, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
    const auto session = CRGameManager::sharedInstance();
    userIdField_->setText(QString("UID : %1").arg(QString::fromStdString(session->userId().value_or(""))));
  }
  setUpSettingButton();

  // Made here and not on first use, because the countdown methods use the pointer without a null
  // check.
  idleNotifyView_ = new GameIdleNotifyView(this);
  idleNotifyView_->hide();
}

GameWidgetView::~GameWidgetView() {
  // The idle watch must not count down on a view that is gone.
  const auto session = CRGameManager::sharedInstance();
  // Another view may have registered since; its registration must stay.
  if (session->idleCountdownView() == this) session->setIdleCountdownView(nullptr);
}

void GameWidgetView::placeStatistics() {
  // At the top, in the middle (the corners are the game's), below where
  // the maintenance banner shows: it never covers them.
  const int top = crgame::FirstRowBelowBanner(crgame::BannerScale(GameNoticeBannerWidget::MainScreenPhysicalSize()));
  // The size has to fit the current text before it is centred. In an overlay 1280 wide, a box 200
  // wide goes to x = 540.
  statisticLabelBox_->adjustSize();
  statisticLabelBox_->move((width() - statisticLabelBox_->width()) / 2, top);
  statisticTipsBox_->adjustSize();
  // The warning goes 4 below the label box and keeps that place even while the label box is
  // hidden.
  statisticTipsBox_->move((width() - statisticTipsBox_->width()) / 2, top + statisticLabelBox_->height() + 4);
}

void GameWidgetView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeStatistics();
  debugStatisticTip_->adjustSize();
  // The 28 leaves room for the user's id, which takes the bottom 20: at height 720 the line ends
  // at 692 and the id starts at 700, a gap of 8.
  debugStatisticTip_->move(8, height() - debugStatisticTip_->height() - 28);
  // The user's id stays at the bottom left.
  if (userIdField_ != nullptr) userIdField_->setGeometry(2, height() - 20, 200, 20);
  // The button keeps its place from the bottom-left corner.
  if (_settingButton != nullptr) _settingButton->applyGeometry();
  placeIdleNotifyView();
  placeReconView();
}

void GameWidgetView::updateStatistic(const crgame::Dictionary& statistic) {
  // An unchanged report is skipped. hasStatistic_ lets the very first one through even when it is
  // empty and so equals the initial dictionary.
  if (hasStatistic_ && statistic == statisticDict_) return;
  statisticDict_ = statistic;
  hasStatistic_ = true;
  auto value = [&](const char* key) { return crgame::IntegerValue(crgame::Entry(statistic, key)); };
  const crgame::StatisticTexts texts = crgame::StatisticTextsOf(value("rtt"), value("bitrate"));
  SetTextColour(rttLabel_, ColourOf(texts.colour));
  rttLabel_->setText(QString::fromStdString(texts.rttText));
  bitrateLabel_->setText(QString::fromStdString(texts.bitrateText));
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  // The state returned here is the input of the next call, together with the time in seconds: 1500
  // ms gives 1.5.
  warningBox_ = crgame::NextWarningBox(warningBox_, texts.rtt, now);
  statisticTipsBox_->setVisible(warningBox_.visible);
  // The line is formatted only while it shows; just after being switched on it has its earlier
  // text until the next changed report.
  if (debugStatisticTip_->isVisible()) {
    const std::string format = OverlayLocalized(crgame::kDebugStatisticFormat).toStdString();
    debugStatisticTip_->setText(QString::fromStdString(
        crgame::DebugStatisticLine(format, value("capture"), value("encode"), value("cache0"), value("cache1"),
                                   value("decode"), value("render"), value("fps"))));
    debugStatisticTip_->adjustSize();
  }
  placeStatistics();
}

bool GameWidgetView::softwareKeyDown(uint16_t keyCode, uint64_t flags) {
  if (!crgame::IsDebugLineToggle(keyCode, flags)) return false;
  // The line starts hidden, so the first press shows it and the next hides it.
  debugStatisticTip_->setVisible(!debugStatisticTip_->isVisible());
  return true;
}
