/*
 * These tests run the deployment settings through a lookup built from a map, so the real
 * environment of the process plays no part. A loaded value is either taken as given or refused,
 * and a refusal must leave the default in place and name the variable in the error text.
 * Defaults() therefore serves as the yardstick for the refused cases. The remaining tests cover
 * how a socket folder and file name are joined, how the crash reporter switch is read, and that
 * one refusal leaves other variables alone.
 */
#include "deploy_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using common::DeploySettings;

// Builds settings from env alone. Whatever the loader reports replaces the old content of errors,
// so after several calls the string holds only the last call's messages.
DeploySettings Load(const std::map<std::string, std::string>& env, std::string* errors) {
  std::ostringstream err;
  DeploySettings s = DeploySettings::FromLookup(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        // A variable that is not in the map comes back as null, which differs from one set to an
        // empty string. The pointer refers to storage inside env, which the caller keeps alive
        // until FromLookup has returned.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      err);
  *errors = err.str();
  return s;
}

TEST(DeploySettingsTest, DefaultsPointNowhereReal) {
  DeploySettings d = DeploySettings::Defaults();
  for (const std::string* v : {&d.webapi_root, &d.trace_root, &d.qos_endpoint, &d.guard_host, &d.crash_url}) {
    EXPECT_NE(v->find(".invalid"), std::string::npos) << *v;
  }
  // Compares the last five characters, so the port must end the endpoint with no path after it.
  EXPECT_EQ(d.qos_endpoint.substr(d.qos_endpoint.size() - 5), ":8001");
  EXPECT_EQ(d.hashids_salt.size(), 11u);
  EXPECT_EQ(d.stash_secret_id, "Qv7RkLp2ZtW9hNc4XbJ8mFsD");
  EXPECT_TRUE(d.log_public_key.empty());
  EXPECT_TRUE(d.ca_file.empty());
  EXPECT_EQ(d.SocketFile("ob_gs.socket"), "/tmp/ob_gs.socket");
  EXPECT_EQ(d.SocketFile("ob_ui.socket"), "/tmp/ob_ui.socket");
  EXPECT_TRUE(d.CrashReporterOn());
}

// The join adds a slash only where the folder lacks one: "/var/tmp/" and "/" must not yield a
// double slash.
TEST(DeploySettingsTest, SocketFilesInAnotherFolder) {
  std::string errors;
  EXPECT_EQ(Load({{"ORBION_SOCKET_DIR", "/run/user/1000/orbion"}}, &errors).SocketFile("ob_ui.socket"),
            "/run/user/1000/orbion/ob_ui.socket");
  EXPECT_EQ(Load({{"ORBION_SOCKET_DIR", "/var/tmp/"}}, &errors).SocketFile("ob_gs.socket"), "/var/tmp/ob_gs.socket");
  EXPECT_EQ(Load({{"ORBION_SOCKET_DIR", "/"}}, &errors).SocketFile("ob_gs.socket"), "/ob_gs.socket");
  EXPECT_EQ(errors, "");
}

// One variable set on its own, with the verdict expected for it. The field is a pointer to member,
// so a single loop can check whichever string the variable feeds.
struct Case {
  const char* variable;
  std::string value;
  bool accepted;
  std::string DeploySettings::*field;
};

TEST(DeploySettingsTest, OverridesAreCheckedOneByOne) {
  const std::string key128(128, 'a');
  // Accepted and refused values stand side by side to mark each limit. For the socket folder, "/"
  // plus 93 letters is 94 characters and passes, while 95 fails. With a slash and the 12
  // characters of "ob_gs.socket", 94 becomes 107, which together with the final NUL fills the 108
  // bytes Linux gives a socket path.
  const std::vector<Case> cases = {
      {"ORBION_WEBAPI_ROOT", "http://127.0.0.1:8080", true, &DeploySettings::webapi_root},
      {"ORBION_WEBAPI_ROOT", "https://api.example.test", true, &DeploySettings::webapi_root},
      {"ORBION_WEBAPI_ROOT", "https://api.example.test/", false, &DeploySettings::webapi_root},
      {"ORBION_WEBAPI_ROOT", "ftp://api.example.test", false, &DeploySettings::webapi_root},
      {"ORBION_WEBAPI_ROOT", "", false, &DeploySettings::webapi_root},
      {"ORBION_TRACE_ROOT", "http://127.0.0.1:9", true, &DeploySettings::trace_root},
      {"ORBION_TRACE_ROOT", "127.0.0.1:9", false, &DeploySettings::trace_root},
      {"ORBION_QOS_ENDPOINT", "127.0.0.1:8001", true, &DeploySettings::qos_endpoint},
      {"ORBION_QOS_ENDPOINT", "http://127.0.0.1:8001", true, &DeploySettings::qos_endpoint},
      {"ORBION_QOS_ENDPOINT", "127.0.0.1", false, &DeploySettings::qos_endpoint},
      {"ORBION_QOS_ENDPOINT", "127.0.0.1:99999", false, &DeploySettings::qos_endpoint},
      {"ORBION_GUARD_HOST", "guard.example.test", true, &DeploySettings::guard_host},
      {"ORBION_GUARD_HOST", "guard example", false, &DeploySettings::guard_host},
      {"ORBION_CRASH_URL", "https://crash.example.test", true, &DeploySettings::crash_url},
      {"ORBION_HASHIDS_SALT", "salt1234567", true, &DeploySettings::hashids_salt},
      {"ORBION_HASHIDS_SALT", "", false, &DeploySettings::hashids_salt},
      {"ORBION_STASH_SECRET_ID", "AKID0000", true, &DeploySettings::stash_secret_id},
      {"ORBION_STASH_SECRET_ID", "with space", false, &DeploySettings::stash_secret_id},
      {"ORBION_LOG_PUBLIC_KEY", key128, true, &DeploySettings::log_public_key},
      {"ORBION_LOG_PUBLIC_KEY", "abcd", false, &DeploySettings::log_public_key},
      {"ORBION_LOG_PUBLIC_KEY", std::string(127, 'a') + "g", false, &DeploySettings::log_public_key},
      {"ORBION_CA_FILE", "/etc/ssl/certs/ca-certificates.crt", true, &DeploySettings::ca_file},
      {"ORBION_SOCKET_DIR", "/tmp/orbion-run-1", true, &DeploySettings::socket_dir},
      {"ORBION_SOCKET_DIR", "/" + std::string(93, 'd'), true, &DeploySettings::socket_dir},
      {"ORBION_SOCKET_DIR", "/" + std::string(94, 'd'), false, &DeploySettings::socket_dir},
      {"ORBION_SOCKET_DIR", "tmp/sockets", false, &DeploySettings::socket_dir},
      {"ORBION_SOCKET_DIR", "", false, &DeploySettings::socket_dir},
      {"ORBION_CRASH_REPORTER", "off", true, &DeploySettings::crash_reporter},
      {"ORBION_CRASH_REPORTER", "on", true, &DeploySettings::crash_reporter},
      {"ORBION_CRASH_REPORTER", "0", false, &DeploySettings::crash_reporter},
      {"ORBION_CRASH_REPORTER", "OFF", false, &DeploySettings::crash_reporter},
      {"ORBION_CRASH_REPORTER", "", false, &DeploySettings::crash_reporter},
  };
  const DeploySettings defaults = DeploySettings::Defaults();
  for (const Case& c : cases) {
    std::string errors;
    const std::string& value = c.value;
    DeploySettings s = Load({{c.variable, value}}, &errors);
    // An accepted value must arrive unchanged and without any message. A refused one must leave
    // the field equal to its default.
    if (c.accepted) {
      EXPECT_EQ(s.*(c.field), value) << c.variable << "=" << value;
      EXPECT_EQ(errors, "") << c.variable << "=" << value;
    } else {
      EXPECT_EQ(s.*(c.field), defaults.*(c.field)) << c.variable << "=" << value;
      EXPECT_NE(errors.find(c.variable), std::string::npos) << c.variable << "=" << value;
    }
  }
}

TEST(DeploySettingsTest, OnlyOffSwitchesTheCrashReporterOff) {
  std::string errors;
  EXPECT_FALSE(Load({{"ORBION_CRASH_REPORTER", "off"}}, &errors).CrashReporterOn());
  EXPECT_TRUE(Load({{"ORBION_CRASH_REPORTER", "on"}}, &errors).CrashReporterOn());
  // A value that is neither keeps the default: the reporter stays on.
  EXPECT_TRUE(Load({{"ORBION_CRASH_REPORTER", "no"}}, &errors).CrashReporterOn());
  // Only the "no" call can have written this message, because each Load overwrites errors.
  EXPECT_NE(errors.find("ORBION_CRASH_REPORTER"), std::string::npos);
}

// "nonsense" has no scheme and is refused, yet the trace root given in the same lookup still takes
// effect.
TEST(DeploySettingsTest, OneBadValueDoesNotSpoilTheOthers) {
  std::string errors;
  DeploySettings s = Load({{"ORBION_WEBAPI_ROOT", "nonsense"}, {"ORBION_TRACE_ROOT", "http://127.0.0.1:1234"}}, &errors);
  EXPECT_EQ(s.webapi_root, DeploySettings::Defaults().webapi_root);
  EXPECT_EQ(s.trace_root, "http://127.0.0.1:1234");
}

}  // namespace
