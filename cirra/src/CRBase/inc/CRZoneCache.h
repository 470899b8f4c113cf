#pragma once

// Keeps the SDK's last network speed-test result, with the network it was
// measured on, in the configuration store ("speedTest"), and hands out its
// zone ids only while the network and the SDK configuration file are
// unchanged and the result is less than a day old.

#include <functional>
#include <optional>
#include <string>

#include "plist_value.h"

// What identifies the network the machine is on.
struct CRNetworkIdentity {
  bool wifi_interface = false;
  std::optional<std::string> ssid;  // absent without a Wi-Fi interface or network
  std::optional<std::string> ipv4;
};

class CRZoneCache {
 public:
  using Value = orbion_platform::plist::Value;

  static CRZoneCache& sharedInstance();
  // A cache reading the network and the clock (seconds since 1970) from the
  // functions given; the shared one reads the machine's.
  CRZoneCache(std::function<CRNetworkIdentity()> network, std::function<double()> now);

  // Stores a result (unless it is empty or any entry is a backup).
  void speedTestEnd(const std::optional<Value::Array>& results);
  // The zone ids of a still valid result joined with ",", else "" (and a
  // stale record is removed).
  std::string zoneId();
  void clearZoneId();
  bool checkNetworkChange();

  // The last IPv4 address in the system's interface list, loopback
  // included; absent when there is none.
  static std::optional<std::string> getIPAddress();
  // The SDK configuration file's modification time in seconds since 1970,
  // 0 when it is missing.
  static double configModifiyTime();

  // The stale test on a stored record. A test time in the future counts as
  // stale: a clock set back must not keep a result forever.
  static bool IsStale(const std::optional<Value::Dictionary>& record, double config_time, double now,
                      const CRNetworkIdentity& network);
  // The zone ids of a result list, in order, joined with ",".
  static std::string JoinZoneIds(const Value::Array& results);

 private:
  std::function<CRNetworkIdentity()> network_;
  std::function<double()> now_;
};
