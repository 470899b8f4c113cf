/*
 * Builds the process's deployment settings from built-in defaults and environment variables. A
 * table ties each variable to a settings field, a check and the wording of its error. The loader
 * starts from the defaults and walks that table, replacing a field when its variable is set and
 * passes the check; a malformed value is reported and the default stays. The result is built once,
 * on first use, and shared read-only from then on.
 */
#include "deploy_settings.h"

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace common {
namespace {

// substr cuts the prefix length down to what `s` has, so a shorter string compares unequal instead
// of throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool IsHttpRoot(std::string_view v) {
  std::string_view rest;
  if (StartsWith(v, "https://")) {
    rest = v.substr(8);
  } else if (StartsWith(v, "http://")) {
    rest = v.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || v.back() == '/') return false;
  for (char c : rest) {
    if (c <= ' ' || c == '?' || c == '#' || c == '"' || c == '\\') return false;
  }
  return true;
}

bool IsHostName(std::string_view v) {
  if (v.empty() || v.size() > 253) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Splits at the last colon, so "qos.example:8001" gives the host "qos.example" and the port 8001.
// A bracketed or bare IPv6 address fails, as IsHostName refuses its other colons.
bool IsHostPort(std::string_view v) {
  auto colon = v.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view port = v.substr(colon + 1);
  // At most five digits keeps `n` at or below 99999, so the sum below cannot overflow an int
  // before the range test.
  if (port.empty() || port.size() > 5) return false;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n > 0 && n < 65536 && IsHostName(v.substr(0, colon));
}

bool IsQosEndpoint(std::string_view v) { return IsHostPort(v) || IsHttpRoot(v); }

bool IsPrintableToken(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Checks the form only, 64 bytes as hex. Whether they are a point of the curve is tested in
// EccKeyGenerator::PublicKey.
bool IsPublicKeyHex(std::string_view v) {
  if (v.size() != 128) return false;
  for (char c : v) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsNonEmptyPath(std::string_view v) { return !v.empty(); }

bool IsSocketFolder(std::string_view v) {
  return !v.empty() && v.front() == '/' && v.size() <= DeploySettings::kSocketDirMax;
}

bool IsOnOff(std::string_view v) { return v == "on" || v == "off"; }

struct Entry {
  const char* variable;
  std::string DeploySettings::*field;
  bool (*valid)(std::string_view);
  const char* expected;
};

const Entry kEntries[] = {
    {"ORBION_WEBAPI_ROOT", &DeploySettings::webapi_root, IsHttpRoot, "an http(s) scheme and host without trailing slash"},
    {"ORBION_TRACE_ROOT", &DeploySettings::trace_root, IsHttpRoot, "an http(s) scheme and host without trailing slash"},
    {"ORBION_QOS_ENDPOINT", &DeploySettings::qos_endpoint, IsQosEndpoint, "host:port or an http(s) URL"},
    {"ORBION_GUARD_HOST", &DeploySettings::guard_host, IsHostName, "a host name"},
    {"ORBION_CRASH_URL", &DeploySettings::crash_url, IsHttpRoot, "an http(s) scheme and host without trailing slash"},
    {"ORBION_HASHIDS_SALT", &DeploySettings::hashids_salt, IsPrintableToken, "printable characters without spaces"},
    {"ORBION_STASH_SECRET_ID", &DeploySettings::stash_secret_id, IsPrintableToken, "printable characters without spaces"},
    {"ORBION_LOG_PUBLIC_KEY", &DeploySettings::log_public_key, IsPublicKeyHex, "128 hexadecimal digits"},
    {"ORBION_CA_FILE", &DeploySettings::ca_file, IsNonEmptyPath, "a file path"},
    {"ORBION_SOCKET_DIR", &DeploySettings::socket_dir, IsSocketFolder, "an absolute folder path of at most 94 bytes"},
    {"ORBION_CRASH_REPORTER", &DeploySettings::crash_reporter, IsOnOff, "on or off"},
};

}  // namespace

DeploySettings DeploySettings::Defaults() {
  DeploySettings s;
  s.webapi_root = "https://webapi.orbion.invalid";
  s.trace_root = "https://trace.orbion.invalid";
  s.qos_endpoint = "qos.orbion.invalid:8001";
  s.guard_host = "guard.orbion.invalid";
  s.crash_url = "https://crash.orbion.invalid";
  s.hashids_salt = "Orb1onSa1t7";
  s.stash_secret_id = "Qv7RkLp2ZtW9hNc4XbJ8mFsD";
  s.log_public_key = "";
  s.ca_file = "";
  s.socket_dir = "/tmp";
  s.crash_reporter = "on";
  return s;
}

// Reads back() of `socket_dir`, which must therefore not be empty; the default and IsSocketFolder
// see to that. "/tmp" and "a" give "/tmp/a", while "/" gives "/a".
std::string DeploySettings::SocketFile(const std::string& name) const {
  return socket_dir.back() == '/' ? socket_dir + name : socket_dir + "/" + name;
}

DeploySettings DeploySettings::FromLookup(const std::function<const char*(const char*)>& lookup, std::ostream& err) {
  DeploySettings s = Defaults();
  for (const Entry& e : kEntries) {
    const char* value = lookup(e.variable);
    if (value == nullptr) continue;
    if (e.valid(value)) {
      s.*(e.field) = value;
    } else {
      // The message names the variable and the expected form but not the value.
      err << "orbion: ignoring " << e.variable << ": expected " << e.expected << "; keeping the default\n";
    }
  }
  return s;
}

// The static is initialised once even when threads race here, and later changes to the environment
// have no effect. References to its fields stay valid while the process runs normally.
const DeploySettings& DeploySettings::Get() {
  static const DeploySettings settings =
      FromLookup([](const char* name) -> const char* { return std::getenv(name); }, std::cerr);
  return settings;
}

}  // namespace common
