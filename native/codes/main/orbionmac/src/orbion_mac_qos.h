#pragma once

// The QoS records of the client's start-up.

#include <string>

#include "qos_command.h"

namespace orbion_mac {

// 9593: one per start. Integer 1, the full client version; the caller
// appends the hardware strings.
struct OrbionMacLaunchQos : common::QosDataBase {
  explicit OrbionMacLaunchQos(const std::string& version);
};

// 9596: an exception the crash reporter reported. Integer 0, its name and reason.
struct OrbionMacCrashReport : common::QosDataBase {
  OrbionMacCrashReport(const std::string& name, const std::string& reason);
};

}  // namespace orbion_mac
