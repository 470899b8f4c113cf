/*
 * Builds the text of one log record: the time and the session's ids come first, then the figures
 * that description() formats.
 */
#include "Logs/CRPerformaceItem.h"

#include <cstdio>

std::string CRPerformaceItem::description() const {
  char text[160];
  std::snprintf(text, sizeof(text), "%ld,%ld,%f,%f,%f", static_cast<long>(noiseMeasurement),
                static_cast<long>(rssiValue), static_cast<double>(cpuUsage), static_cast<double>(sysTotalUsage),
                static_cast<double>(userTotalUsage));
  return text;
}

std::string PerformaceLogLine(const CRPerformaceItem& item, int64_t interfaceType, const std::string& userId,
                              const std::string& gameId) {
  // The newline ends the record, so several lines can be joined without a separator.
  return item.logTime + "," + std::to_string(interfaceType) + "," + userId + "," + gameId + "," +
         item.description() + "\n";
}
