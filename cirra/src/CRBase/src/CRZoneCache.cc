/*
 * Keeps the last speed test result with the network and configuration it was measured under, and
 * turns it into a comma-separated list of zone ids. speedTestEnd stores the record in
 * CRConfiguration; zoneId reads it back, or deletes it and returns an empty string once it is
 * stale. The constructor takes the network and clock as functions, and IsStale works only on the
 * values passed to it.
 */
#include "CRZoneCache.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "CRConfiguration.h"
#include "wifi.h"

namespace {

double NowUnixSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The network is known by its Wi-Fi name (when there is a Wi-Fi device)
// and its IPv4 address; a Wi-Fi device without a name makes a stored result
// count as stale.
CRNetworkIdentity CurrentNetwork() {
  const orbion_platform::wifi::Network wifi = orbion_platform::wifi::CurrentNetwork();
  CRNetworkIdentity identity;
  identity.wifi_interface = wifi.wifi_device;
  identity.ssid = wifi.name;
  identity.ipv4 = CRZoneCache::getIPAddress();
  return identity;
}

// Zone ids may be stored as text or numbers. The real 12.0 is written "12", without a fraction,
// and a boolean as 1 or 0.
std::string TextOf(const CRZoneCache::Value& v) {
  if (const auto* s = v.AsString()) return *s;
  if (const auto* i = v.AsInteger()) return std::to_string(*i);
  if (const auto* r = v.AsReal()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", *r);
    return buf;
  }
  if (const auto* b = v.AsBoolean()) return *b ? "1" : "0";
  return orbion_platform::plist::Describe(v);
}

}  // namespace

CRZoneCache& CRZoneCache::sharedInstance() {
  static CRZoneCache* cache = new CRZoneCache(CurrentNetwork, NowUnixSeconds);
  return *cache;
}

CRZoneCache::CRZoneCache(std::function<CRNetworkIdentity()> network, std::function<double()> now)
    : network_(std::move(network)), now_(std::move(now)) {}

void CRZoneCache::speedTestEnd(const std::optional<Value::Array>& results) {
  if (!results || results->empty()) return;
  // One entry marked as backup discards the whole run, and the record stored before stays.
  for (const auto& entry : *results) {
    const Value* backup = entry.Find("backup");
    if (backup != nullptr && backup->AsBoolean() && *backup->AsBoolean()) return;
  }
  CRNetworkIdentity network = network_();
  Value::Dictionary record{{"testResult", *results},
                           {"testTime", orbion_platform::plist::Date::FromUnixSeconds(now_())},
                           {"configModifyTime", configModifiyTime()}};
  // An unknown name or address leaves its key out, which IsStale reads as absent.
  if (network.ssid) record["ssid"] = *network.ssid;
  if (network.ipv4) record["ipAddress"] = *network.ipv4;
  CRConfiguration::sharedInstance().setSpeedTestDict(record);
}

std::string CRZoneCache::zoneId() {
  auto record = CRConfiguration::sharedInstance().speedTestDict();
  // A missing key adds an empty value, but only to this local copy of the record.
  const Value* results = record ? &(*record)["testResult"] : nullptr;
  if (results == nullptr || !results->AsArray() || checkNetworkChange()) {
    clearZoneId();
    return "";
  }
  return JoinZoneIds(*results->AsArray());
}

void CRZoneCache::clearZoneId() { CRConfiguration::sharedInstance().setSpeedTestDict(std::nullopt); }

bool CRZoneCache::checkNetworkChange() {
  return IsStale(CRConfiguration::sharedInstance().speedTestDict(), configModifiyTime(), now_(), network_());
}

// The configuration time must match exactly and the test be at most a day old. After that an equal
// Wi-Fi name is enough; with different names the IPv4 address must match.
bool CRZoneCache::IsStale(const std::optional<Value::Dictionary>& record, double config_time, double now,
                          const CRNetworkIdentity& network) {
  if (!record) return true;
  auto field = [&](const char* key) -> const Value* {
    auto it = record->find(key);
    return it == record->end() ? nullptr : &it->second;
  };
  const Value* stored_config = field("configModifyTime");
  // A value that is no number leaves 0, which matches only when configModifiyTime could not read
  // the file's time either.
  double stored_time = 0;
  if (stored_config != nullptr && stored_config->AsReal()) stored_time = *stored_config->AsReal();
  if (stored_config != nullptr && stored_config->AsInteger()) stored_time = static_cast<double>(*stored_config->AsInteger());
  if (stored_config == nullptr || stored_time != config_time) return true;
  const Value* test_time = field("testTime");
  if (test_time == nullptr || !test_time->AsDate()) return true;
  double age = now - test_time->AsDate()->UnixSeconds();
  // At 86400 seconds the result still counts, at 86401 it doesn't. A negative age means the clock
  // was set back since the test.
  if (age > 86400 || age < 0) return true;
  if (network.wifi_interface && !network.ssid) return true;
  const Value* ssid = field("ssid");
  std::optional<std::string> stored_ssid;
  if (ssid != nullptr && ssid->AsString()) stored_ssid = *ssid->AsString();
  // Equal names settle it without comparing addresses, and two absent names count as equal.
  if (network.ssid == stored_ssid) return false;
  if (!network.ipv4) return true;
  const Value* ip = field("ipAddress");
  return !(ip != nullptr && ip->AsString() && *ip->AsString() == *network.ipv4);
}

std::string CRZoneCache::JoinZoneIds(const Value::Array& results) {
  std::string joined;
  bool first = true;
  for (const auto& entry : results) {
    const Value* zone = entry.Find("zoneId");
    // Entries without a zone id are skipped and leave no stray comma: ids 3 and "b" around such an
    // entry give "3,b".
    if (zone == nullptr) continue;
    if (!first) joined += ",";
    joined += TextOf(*zone);
    first = false;
  }
  return joined;
}

std::optional<std::string> CRZoneCache::getIPAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> last;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    // Each IPv4 address overwrites the one before, so the last in the list is returned; loopback
    // is not skipped.
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) last = text;
  }
  ::freeifaddrs(list);
  return last;
}

double CRZoneCache::configModifiyTime() {
  struct stat st;
  // A file that can't be read counts as time 0, so its later appearance makes a stored result
  // stale.
  if (::stat(CRConfiguration::SdkConfigPath().c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}
