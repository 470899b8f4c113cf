/*
 * Shows the idle warning in two labels: the limit the player has passed, and the seconds left
 * before the game exits. The view runs no timer of its own; each new number comes in through
 * updateCountdownSeconds. The countdown is first built as plain text with the position of its
 * number noted, then turned into HTML that colours just that part.
 */
#include "UI/GameIdleNotifyView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

QString IdleNotifyLocalized(const char* english) {
  return QCoreApplication::translate("GameIdleNotifyView", english);
}

// "%d" of a localized format filled with a number.
QString FillNumber(const char* format, int32_t value) {
  // The lookup comes before the number goes in, because the translation is found by the English
  // text with its "%d" still in place.
  return IdleNotifyLocalized(format).replace(QStringLiteral("%d"), QString::number(value));
}

}  // namespace

GameIdleNotifyView::GameIdleNotifyView(QWidget* parent)
    : QWidget(parent), _messageLabel(new QLabel(this)), _countdownLabel(new QLabel(this)) {
  setObjectName("GameIdleNotifyView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("#GameIdleNotifyView { background-color: rgba(0, 0, 0, 200); border-radius: 6px; }");
  _messageLabel->setObjectName("idleMessageLabel");
  _countdownLabel->setObjectName("idleCountdownLabel");
  // Set outright, so that Qt does not have to guess from the text whether the colour span is
  // markup.
  _countdownLabel->setTextFormat(Qt::RichText);
  for (QLabel* label : {_messageLabel, _countdownLabel}) {
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->addWidget(_messageLabel);
  layout->addWidget(_countdownLabel);
  // Stands until updateIdleLimit supplies the real number of minutes.
  _messageLabel->setText(IdleNotifyLocalized("You have been inactivity for more than xx minutes"));
  updateDescriptionText();
}

void GameIdleNotifyView::updateIdleLimit(int32_t minutes) {
  _messageLabel->setText(FillNumber("You have been inactivity for more than %d minutes", minutes));
  // The new text may be wider or narrower, so the box is fitted to it again.
  adjustSize();
}

void GameIdleNotifyView::updateCountdownSeconds(int32_t seconds) {
  _timeLimitInSecond = seconds;
  updateDescriptionText();
}

GameIdleNotifyView::CountdownText GameIdleNotifyView::CountdownTextFor(int32_t seconds) {
  const QString secondsText = FillNumber("%d seconds", seconds);
  const QString format = IdleNotifyLocalized("If no action is taken within %@ the game will exit automatically");
  CountdownText result;
  result.text = format;
  // For 30 seconds in the English text, "%@" is found at 29 and replaced by "30 seconds", which
  // gives secondsStart 29 and secondsLength 10.
  const qsizetype at = format.indexOf(QStringLiteral("%@"));
  if (at >= 0) result.text.replace(at, 2, secondsText);
  result.secondsStart = result.text.indexOf(secondsText);
  result.secondsLength = result.secondsStart < 0 ? 0 : secondsText.size();
  // A translation without "%@" normally ends here with start and length both 0, and CountdownHtml
  // then outputs the whole text uncoloured.
  if (result.secondsStart < 0) result.secondsStart = 0;
  return result;
}

QString GameIdleNotifyView::CountdownHtml(int32_t seconds) {
  const CountdownText countdown = CountdownTextFor(seconds);
  const QString& text = countdown.text;
  // The offsets count characters of the plain text, so it is cut first and each piece escaped
  // afterwards. Escaping first would shift the positions, and escaping the finished string would
  // show the span as text.
  QString html = text.left(countdown.secondsStart).toHtmlEscaped();
  if (countdown.secondsLength > 0) {
    html += QStringLiteral("<span style=\"color:#00fdff;\">") +
            text.mid(countdown.secondsStart, countdown.secondsLength).toHtmlEscaped() + QStringLiteral("</span>");
  }
  return html + text.mid(countdown.secondsStart + countdown.secondsLength).toHtmlEscaped();
}

void GameIdleNotifyView::updateDescriptionText() {
  _countdownLabel->setText(CountdownHtml(_timeLimitInSecond));
  adjustSize();
}
