/*
 * Formats a local time as dash-separated text, with the year taken from the ISO week.
 */
#include "UI/GameStartTime.h"

#include <cstdio>

namespace crgame {

std::string GameStartTimeText(const QDateTime& local) {
  const QDate date = local.date();
  const QTime time = local.time();
  int weekYear = date.year();
  // Called for the year it writes; the week number is dropped.
  date.weekNumber(&weekYear);
  char text[64];
  std::snprintf(text, sizeof text, "%03d-%02d-%02d-%02d-%02d-%02d", weekYear, date.month(), date.day(), time.hour(),
                time.minute(), time.second());
  return text;
}

}  // namespace crgame
