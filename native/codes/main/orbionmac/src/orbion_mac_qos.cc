/*
 * Builds the two QoS records: each constructor sets the id and pushes the leading fields, whose
 * order is the order of the pushes.
 */
#include "orbion_mac_qos.h"

namespace orbion_mac {

namespace {
constexpr int32_t kQosIdLaunch = 9593;
constexpr int32_t kQosIdCrash = 9596;
}  // namespace

OrbionMacLaunchQos::OrbionMacLaunchQos(const std::string& version) {
  qos_id = kQosIdLaunch;
  push_int(1);
  push_str(version);
}

OrbionMacCrashReport::OrbionMacCrashReport(const std::string& name, const std::string& reason) {
  qos_id = kQosIdCrash;
  push_int(0);
  push_str(name);
  push_str(reason);
}

}  // namespace orbion_mac
