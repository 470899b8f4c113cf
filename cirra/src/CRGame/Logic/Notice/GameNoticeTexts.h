#pragma once

// The maintenance banner's words and measures, free of effects: the text of
// each notice with the part drawn highlighted, the durations, and the scale
// from the screen's physical size. Texts are localized with the English
// text as the key and fallback.

#include <QSizeF>
#include <QString>
#include <QTimeZone>

#include <cstdint>

namespace crgame {

struct BannerContent {
  QString text;
  // The highlighted part (length 0: none).
  qsizetype highlightStart = 0;
  qsizetype highlightLength = 0;
  bool closeVisible = false;
  bool operator==(const BannerContent&) const = default;
};

QString NoticeLocalized(const char* english);

// "2 hour", "1 hour 30 minute"; below a whole minute past the hour only the hours.
QString HoursMinutesText(int64_t seconds);
// "30 minute", "9 minute 59 second".
QString MinutesSecondsText(int64_t seconds);
// "59 second".
QString SecondsText(int64_t seconds);
// The maintenance times as the banner shows them ("M-dd HH:mm").
QString NoticeTimeText(uint64_t secondsSince1970, const QTimeZone& zone);

// "CIRRA" for the whole service, else the localized "game".
QString NoticeSubject(bool global);
BannerContent WeakTipsContent(bool global, uint64_t offline, uint64_t online, const QTimeZone& zone);
BannerContent LoopTipsContent(bool global, int64_t remaining);
BannerContent CountTipsContent(bool global, int64_t remaining);
BannerContent ChangeToOnlineContent(bool global);
BannerContent ChangeTimeContent(bool global, uint64_t offline, uint64_t online, const QTimeZone& zone);
BannerContent GameConfigTipsContent(const QString& tips);
QString OffLineAlertTitle(bool global);
QString OffLineAlertMessage(uint64_t online, const QTimeZone& zone);

// The banner grows with the pixel density of the main screen: 1 on a
// screen of unknown size (either side 0 mm), else at least 1.
double BannerScale(const QSizeF& physicalMillimetres);
struct BannerMetrics {
  int fontPixels = 12;
  int padding = 24;
  int height = 42;
};
BannerMetrics BannerMetricsForScale(double scale);
// The banner's top lies this far below the overlay's top edge.
inline constexpr int kBannerTopMargin = 10;
// The first row of the overlay below where a banner of `scale` can lie:
// what else shows at the top centre (the statistics) starts there, and no
// banner covers it.
int FirstRowBelowBanner(double scale);

}  // namespace crgame
