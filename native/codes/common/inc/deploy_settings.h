#pragma once

// Deployment settings: the hosts, keys and salts that differ between a test
// set-up and a real deployment. Each has a built-in default and an
// environment override; they are read once, on first use.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace common {

struct DeploySettings {
  std::string webapi_root;      // ORBION_WEBAPI_ROOT: scheme and host, no trailing slash
  std::string trace_root;       // ORBION_TRACE_ROOT: scheme and host, no trailing slash
  std::string qos_endpoint;     // ORBION_QOS_ENDPOINT: host:port, or an http(s) URL
  std::string guard_host;       // ORBION_GUARD_HOST: host name of the parental-guard page
  std::string crash_url;        // ORBION_CRASH_URL: scheme and host of the crash service
  std::string hashids_salt;     // ORBION_HASHIDS_SALT
  std::string stash_secret_id;  // ORBION_STASH_SECRET_ID
  std::string log_public_key;   // ORBION_LOG_PUBLIC_KEY: 128 hex digits; empty = built-in key 0
  std::string ca_file;          // ORBION_CA_FILE: CA bundle for TLS; empty = the system's
  std::string socket_dir;       // ORBION_SOCKET_DIR: folder of the two local sockets
  std::string crash_reporter;   // ORBION_CRASH_REPORTER: "on" or "off"

  // Whether the programs start their crash-and-analytics reporter.
  bool CrashReporterOn() const { return crash_reporter != "off"; }

  // The longest socket folder: the folder, "/" and a socket name of
  // kSocketNameMax bytes must fit a local socket address.
  static constexpr std::size_t kSocketNameMax = 12;
  static constexpr std::size_t kSocketDirMax = 107 - 1 - kSocketNameMax;

  // The path of the local socket `name` (such as "ob_gs.socket") in the
  // socket folder.
  std::string SocketFile(const std::string& name) const;

  // The built-in values.
  static DeploySettings Defaults();

  // Defaults overridden by whatever `lookup` returns for each variable name
  // (nullptr: not set). A malformed value is reported on `err` and the
  // default kept.
  static DeploySettings FromLookup(const std::function<const char*(const char*)>& lookup, std::ostream& err);

  // The process's settings, read from the environment on first use.
  static const DeploySettings& Get();
};

}  // namespace common
