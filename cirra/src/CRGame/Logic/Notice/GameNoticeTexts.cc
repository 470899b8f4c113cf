/*
 * Turns statuses' times and remaining seconds into the banner's and the alert's wording, and works
 * out the banner's measures. The notices with a subject or time in them pass a translated format
 * through FillNoticeFormat, which also records where the highlighted part landed. All times here
 * are in seconds, and the caller chooses the time zone.
 */
#include "Logic/Notice/GameNoticeTexts.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace crgame {
namespace {

// Fills each "%@" of `format` in turn; the filled part of argument
// `highlight` (none: -1) is the content's highlight.
BannerContent FillNoticeFormat(const QString& format, std::initializer_list<QString> args, int highlight,
                               bool closeVisible) {
  // The highlight is measured in the finished text, not in the format: "the %@ at %@" with "game"
  // and "5", highlight 1, gives start 12 and length 1. Arguments go in by order alone, so a
  // translation has to keep the subject before the time. Surplus arguments are dropped, surplus
  // placeholders stay as text.
  BannerContent content;
  content.closeVisible = closeVisible;
  int index = 0;
  auto next = args.begin();
  qsizetype from = 0;
  while (next != args.end()) {
    const qsizetype at = format.indexOf(QStringLiteral("%@"), from);
    if (at < 0) break;
    content.text += format.mid(from, at - from);
    if (index == highlight) {
      content.highlightStart = content.text.size();
      content.highlightLength = next->size();
    }
    content.text += *next;
    // The search goes on behind the placeholder in the format, so a "%@" inside an argument is
    // never filled.
    from = at + 2;
    ++next;
    ++index;
  }
  content.text += format.mid(from);
  return content;
}

// Both ends carry their date, so a window across midnight stays clear.
QString TimeRangeText(uint64_t offline, uint64_t online, const QTimeZone& zone) {
  return NoticeTimeText(offline, zone) + QStringLiteral("-") + NoticeTimeText(online, zone);
}

}  // namespace

// The English text is the lookup key and also what Qt returns when there is no translation;
// rewording it at a call loses its translations.
QString NoticeLocalized(const char* english) { return QCoreApplication::translate("GameNotice", english); }

// Seconds are dropped: 3900 gives "1 hour 05 minute", and 3630 just "1 hour".
QString HoursMinutesText(int64_t seconds) {
  const QString hours = QString::number(seconds / 3600);
  if (seconds % 3600 < 60) return hours + " " + NoticeLocalized("hour");
  const QString minutes = QStringLiteral("%1").arg((seconds % 3600) / 60, 2, 10, QChar('0'));
  return hours + " " + NoticeLocalized("hour") + " " + minutes + " " + NoticeLocalized("minute");
}

// 600 gives "10 minute", 125 gives "2 minute 5 second".
QString MinutesSecondsText(int64_t seconds) {
  const QString minutes = QString::number(seconds / 60);
  if (seconds % 60 == 0) return minutes + " " + NoticeLocalized("minute");
  return minutes + " " + NoticeLocalized("minute") + " " + QString::number(seconds % 60) + " " +
         NoticeLocalized("second");
}

QString SecondsText(int64_t seconds) { return QString::number(seconds) + " " + NoticeLocalized("second"); }

// The date pattern is translated too, so each language can order day and month its own way.
QString NoticeTimeText(uint64_t secondsSince1970, const QTimeZone& zone) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secondsSince1970), zone)
      .toString(NoticeLocalized("M-dd HH:mm"));
}

QString NoticeSubject(bool global) { return global ? QStringLiteral("CIRRA") : NoticeLocalized("game"); }

BannerContent WeakTipsContent(bool global, uint64_t offline, uint64_t online, const QTimeZone& zone) {
  return FillNoticeFormat(
      NoticeLocalized("[shutdown maintenance notice] the %@ will be shut down for maintenance at %@.Please understand."),
      {NoticeSubject(global), TimeRangeText(offline, online, zone)}, 1, true);
}

BannerContent LoopTipsContent(bool global, int64_t remaining) {
  // 3600 reads "1 hour", 3599 reads "59 minute 59 second".
  const QString left = remaining > 3599 ? HoursMinutesText(remaining) : MinutesSecondsText(remaining);
  return FillNoticeFormat(NoticeLocalized("[Shutdown Maintenance Notice] the %@ will be maintained in %@, please pay "
                                          "attention to the reasonable arrangement of game time."),
                          {NoticeSubject(global), left}, 1, false);
}

BannerContent CountTipsContent(bool global, int64_t remaining) {
  // The last minute counts in seconds alone: 61 reads "1 minute 1 second", 60 reads "60 second".
  const QString left = remaining <= 60 ? SecondsText(remaining) : MinutesSecondsText(remaining);
  return FillNoticeFormat(
      NoticeLocalized("[Shutdown Maintenance Notice] the %@ will be maintained in %@, and the game cannot be played "
                      "during the maintenance period. Players should pay attention to offline in advance."),
      {NoticeSubject(global), left}, 1, false);
}

BannerContent ChangeToOnlineContent(bool global) {
  return FillNoticeFormat(
      NoticeLocalized("[shutdown maintenance change notice] the %@ shutdown maintenance has been cancelled"),
      {NoticeSubject(global)}, -1, false);
}

BannerContent ChangeTimeContent(bool global, uint64_t offline, uint64_t online, const QTimeZone& zone) {
  return FillNoticeFormat(
      NoticeLocalized("[shutdown maintenance change notice] the %@ shutdown maintenance has been changed to %@"),
      {NoticeSubject(global), TimeRangeText(offline, online, zone)}, 1, false);
}

// The tips are taken as they stand, so a "%@" in them is not filled.
BannerContent GameConfigTipsContent(const QString& tips) {
  BannerContent content;
  content.text = tips;
  content.closeVisible = true;
  return content;
}

QString OffLineAlertTitle(bool global) {
  return NoticeLocalized("%@ start shutdown maintenance").replace(QStringLiteral("%@"), NoticeSubject(global));
}

QString OffLineAlertMessage(uint64_t online, const QTimeZone& zone) {
  return NoticeLocalized("Estimated end time:%@").replace(QStringLiteral("%@"), NoticeTimeText(online, zone));
}

// The pixel width is taken as 1920 whatever the screen has. From about 343 mm up the scale is 1.0;
// 240 mm gives 1920 / 240 / 5.6, about 1.43. An invalid size of -1 by -1 makes the quotient
// negative and also ends at 1.0.
double BannerScale(const QSizeF& physicalMillimetres) {
  const double width = physicalMillimetres.width();
  if (width == 0 || physicalMillimetres.height() == 0) return 1.0;
  return std::max(1.0, 1920.0 / width / 5.6);
}

// Each measure is rounded by itself: scale 1.43 gives a font of 17, padding of 34 and height of
// 60.
BannerMetrics BannerMetricsForScale(double scale) {
  BannerMetrics metrics;
  metrics.fontPixels = static_cast<int>(std::lround(12 * scale));
  metrics.padding = static_cast<int>(std::lround(24 * scale));
  metrics.height = static_cast<int>(std::lround(42 * scale));
  return metrics;
}

// Needs the same scale as the banner, or the row would overlap it or sit too low. At scale 1, with
// the margin of 10, it is 10 + 42 + 6 = 58.
int FirstRowBelowBanner(double scale) {
  constexpr int kGap = 6;
  return kBannerTopMargin + BannerMetricsForScale(scale).height + kGap;
}

}  // namespace crgame
