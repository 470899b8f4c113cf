#pragma once

// One performance sample of the window program and its line in the
// performance log.

#include <cstdint>
#include <string>

struct CRPerformaceItem {
  float cpuUsage = 0;  // percent of one core; -100 when it could not be measured
  float sysTotalUsage = 0;
  float userTotalUsage = 0;
  int64_t noiseMeasurement = 0;
  int64_t rssiValue = 0;
  std::string logTime;  // "HH:mm:ss"

  // "<noise>,<rssi>,<cpu>,<system>,<user>" (the CPU values with six decimals)
  std::string description() const;
};

// "<time>,<interface type>,<user id>,<game id>,<description>\n"
std::string PerformaceLogLine(const CRPerformaceItem& item, int64_t interfaceType, const std::string& userId,
                              const std::string& gameId);
