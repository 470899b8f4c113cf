// The shared settings in the real suite under the test's $HOME, the SDK
// configuration file, and the deployment settings.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "CRConfiguration.h"
#include "CRDeploySettings.h"
#include "CirraSdkManager.h"
#include "crlog_lines.h"
#include "plist_io.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/temp_dir.h"
#include "test_support/unprivileged_user.h"

namespace {

using orbion_platform::plist::Value;

// A fresh RSA public key as X.509 PEM text (small: only its form matters).
std::string NewPublicKeyPem() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  BIO* bio = BIO_new(BIO_s_mem());
  std::string pem;
  if (key != nullptr && bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

void WriteSdkConfig(const Value::Dictionary& root) {
  ASSERT_TRUE(orbion_platform::plist::WriteFile(CRConfiguration::SdkConfigPath(), Value(root),
                                                orbion_platform::plist::Format::kXml));
}

TEST(CRConfiguration, DefaultsValuesAndTheSuiteFile) {
  auto& c = CRConfiguration::sharedInstance();
  ASSERT_NE(c.userDefaults(), nullptr);
  EXPECT_EQ(c.fps(), 60);
  EXPECT_EQ(c.frameSize(), (std::pair<double, double>{1920, 1080}));
  EXPECT_TRUE(c.isFullScreen());
  EXPECT_TRUE(c.autoGameAdaptive());
  EXPECT_TRUE(c.showStatisticWidget());
  EXPECT_TRUE(c.firstLaunchGame());
  EXPECT_TRUE(c.showGameGuide());
  EXPECT_TRUE(c.checkNetworkStable());
  EXPECT_FALSE(c.enableFNSwitch());
  EXPECT_FALSE(c.cirraToken().has_value());

  c.setFrameSize({1280.9, 720.5});
  EXPECT_EQ(c.frameSize(), (std::pair<double, double>{1280, 720}));
  c.setFrameSize({-3.7, 1e300});  // not storable: kept as it was
  EXPECT_EQ(c.frameSize(), (std::pair<double, double>{1280, 720}));
  c.setCheckNetworkStable(false);
  EXPECT_FALSE(c.checkNetworkStable());
  c.setSysMouseAcceleration(0.1);
  EXPECT_EQ(c.sysMouseAcceleration(), static_cast<double>(0.1f));
  c.setCirraToken(std::string("tok"));
  c.setUserId(std::string("u1"));
  EXPECT_EQ(c.cirraToken(), "tok");
  c.setCirraToken(std::nullopt);
  EXPECT_FALSE(c.cirraToken().has_value());
  c.setSpeedTestDict(Value::Dictionary{{"a", 1}});
  c.setSpeedTestDict(std::nullopt);
  EXPECT_FALSE(c.speedTestDict().has_value());
  c.setLanguage("fr");
  EXPECT_EQ(c.language(), "fr");

  // The values are in the suite's file, where the other program reads them.
  auto file = orbion_platform::plist::ReadFile(c.userDefaults()->path());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file->Find("userId")->AsString(), "u1");
  EXPECT_EQ(*file->Find("videoDisplayWidth")->AsInteger(), 1280);
  EXPECT_EQ(file->Find("cirraToken"), nullptr);
  EXPECT_NE(c.userDefaults()->path().find("/Library/Preferences/com.brinmoor.cirra.mac.orbion.plist"),
            std::string::npos);
}

TEST(CRConfiguration, AnotherSuiteTakesTheValuesOnceItIsSet) {
  auto& c = CRConfiguration::sharedInstance();
  const std::shared_ptr<orbion_platform::UserDefaults> shared = c.userDefaults();
  ASSERT_NE(shared, nullptr);
  c.setUserId(std::string("in-shared"));
  std::shared_ptr<orbion_platform::UserDefaults> other =
      orbion_platform::UserDefaults::Open("com.brinmoor.cirra.test.other");
  ASSERT_NE(other, nullptr);
  c.setUserDefaults(other);
  EXPECT_EQ(c.userDefaults(), other);
  EXPECT_FALSE(c.userId().has_value());
  c.setUserId(std::string("in-other"));
  EXPECT_EQ(other->StringForKey("userId"), "in-other");
  EXPECT_EQ(shared->StringForKey("userId"), "in-shared");
  // None: absent, false and 0, and nothing is written.
  c.setUserDefaults(nullptr);
  EXPECT_FALSE(c.userId().has_value());
  EXPECT_EQ(c.fps(), 0);
  EXPECT_FALSE(c.isFullScreen());
  c.setUserId(std::string("nowhere"));
  c.setUserDefaults(shared);
  EXPECT_EQ(c.userId(), "in-shared");
  EXPECT_EQ(other->StringForKey("userId"), "in-other");
}

TEST(CRConfiguration, SdkConfigurationFile) {
  auto& c = CRConfiguration::sharedInstance();
  const auto& deploy = CRDeploySettings::Get();
  std::remove(CRConfiguration::SdkConfigPath().c_str());  // another test of this process may have made one
  // No file: "" for every key, the built-in addresses.
  EXPECT_EQ(c.getSdkConfigValue("api", "setting"), std::string());
  EXPECT_EQ(c.authApiBase(), deploy.user_api);
  EXPECT_EQ(c.gameApiBase(), deploy.game_api);

  WriteSdkConfig({{"setting", Value::Dictionary{{"base_user_api", "https://user.example.test"}, {"region", "PRE"}}},
                  {"game", Value::Dictionary{{"game_tags", "beta"}}}});
  EXPECT_EQ(c.authApiBase(), "https://user.example.test");
  EXPECT_EQ(c.gameApiBase(), deploy.game_api);  // no "api"
  EXPECT_EQ(c.getSdkConfigValue("region", "setting"), "PRE");
  EXPECT_FALSE(c.getSdkConfigValue("region", "missing").has_value());
  EXPECT_EQ(c.gameTags(), "beta");

  // Damaged: no value at all.
  ASSERT_TRUE(test_support::WriteFile(CRConfiguration::SdkConfigPath(), "not a property list"));
  EXPECT_FALSE(c.getSdkConfigValue("api", "setting").has_value());
  EXPECT_EQ(c.gameApiBase(), deploy.game_api);
  // So is a list of more values than its 1 MiB holds (about 150,000
  // <true/>), said once.
  WriteSdkConfig({{"setting", Value::Dictionary{{"base_user_api", "https://user.example.test"}}}});
  ASSERT_EQ(c.authApiBase(), "https://user.example.test");
  CRLogLinesHolding said("more than 16384 values");
  test_support::MakeKeptFileShape(test_support::KeptFileShape::kTooManyValues, CRConfiguration::SdkConfigPath(),
                                  CRConfiguration::kMaxSdkConfigBytes);
  EXPECT_FALSE(c.getSdkConfigValue("api", "setting").has_value());
  EXPECT_EQ(c.authApiBase(), deploy.user_api);
  EXPECT_EQ(said.lines().size(), 1u);
}

// Whatever stands where the SDK configuration should be, reading it
// neither waits nor takes more than its bound: it cannot be read (""), and
// the log says so once for that file, however often it is read.
TEST(CRConfiguration, WhatIsNoSdkConfigurationReadsAsUnreadableAndIsSaidOnce) {
  auto& c = CRConfiguration::sharedInstance();
  const std::string path = CRConfiguration::SdkConfigPath();
  CRLogLinesHolding said(path);
  for (auto shape : {test_support::KeptFileShape::kFifo, test_support::KeptFileShape::kDeviceLink,
                     test_support::KeptFileShape::kDirectory, test_support::KeptFileShape::kOversized}) {
    SCOPED_TRACE(test_support::RefusalOf(shape));
    std::filesystem::remove_all(path);
    test_support::MakeKeptFileShape(shape, path, CRConfiguration::kMaxSdkConfigBytes);
    // In a copy of this process first: a read that waited would end the
    // case at the deadline instead of hanging the test.
    test_support::ForkedChild reader([&c] { return c.getSdkConfigValue("api", "setting") == "" ? 0 : 1; });
    ASSERT_TRUE(test_support::ExitedWith(reader.Wait(std::chrono::seconds(60)), 0));
    said.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.getSdkConfigValue("api", "setting"), std::string());
    EXPECT_EQ(c.gameApiBase(), CRDeploySettings::Get().game_api);
    const auto lines = said.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the SDK configuration does not read: " + path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(test_support::RefusalOf(shape, /*link_followed=*/true)), std::string::npos) << lines[0];
  }
  std::filesystem::remove_all(path);
}

// The configuration in the home folder is the user's: kept, by some, as a
// link into a folder of theirs. Read through a link to a regular file (or
// to a link to one); the programs never write it.
TEST(CRConfiguration, TheSdkConfigurationIsReadThroughAUsersLink) {
  auto& c = CRConfiguration::sharedInstance();
  const std::string path = CRConfiguration::SdkConfigPath();
  test_support::TempDir mine("user-config");
  const std::string file = mine.File("cgsysconfig.plist");
  ASSERT_TRUE(orbion_platform::plist::WriteFile(
      file, Value(Value::Dictionary{{"setting", Value::Dictionary{{"base_user_api", "https://mine.example.test"},
                                                                  {"region", "PRE"}}}}),
      orbion_platform::plist::Format::kXml));
  ASSERT_EQ(symlink("cgsysconfig.plist", mine.File("current").c_str()), 0);
  for (const std::string& link : {file, mine.File("current")}) {
    SCOPED_TRACE(link);
    std::filesystem::remove_all(path);
    ASSERT_EQ(symlink(link.c_str(), path.c_str()), 0);
    CRLogLinesHolding said(path);
    EXPECT_EQ(c.authApiBase(), "https://mine.example.test");
    EXPECT_EQ(c.getSdkConfigValue("region", "setting"), "PRE");
    EXPECT_EQ(CirraSdkManager::EnvTypeOfConfigFile(path), 0);
    EXPECT_TRUE(said.lines().empty());
  }
  std::filesystem::remove_all(path);
}

// A configuration the user may not read (tried as an unprivileged user:
// the suite runs as root) cannot be read: "" for every key, the built-in
// addresses, said once.
TEST(CRConfiguration, ASdkConfigurationTheUserMayNotReadReadsAsUnreadable) {
  const std::string path = CRConfiguration::SdkConfigPath();
  WriteSdkConfig({{"setting", Value::Dictionary{{"base_user_api", "https://user.example.test"}}}});
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  test_support::RunAsUnprivilegedUser([path] {
    ASSERT_NE(geteuid(), 0u);
    auto& c = CRConfiguration::sharedInstance();
    CRLogLinesHolding said(path);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.getSdkConfigValue("base_user_api", "setting"), std::string());
    EXPECT_EQ(c.authApiBase(), CRDeploySettings::Get().user_api);
    const auto lines = said.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path + ": Permission denied"), std::string::npos) << lines[0];
  });
  std::filesystem::remove_all(path);
}

// The user's settings kept as a link to a file of theirs in a folder that
// refuses a temporary file (a read-only folder, the file itself
// writable): no write can replace the file whole. Each one fails, said
// once for the run (not a line a setting), and the link and the user's
// file stay as they were. Tried as an unprivileged user (the suite runs
// as root, whom a folder's mode does not hold).
TEST(CRConfiguration, AUsersLinkIntoAFolderThatRefusesATemporaryFileIsKeptAndSaidOnce) {
  const std::string home = std::getenv("HOME");
  const std::string mine = home + "/dotfiles";
  const std::string file = mine + "/orbion.plist";
  const std::string preferences = home + "/Library/Preferences";
  const std::string suite = preferences + "/" + CRConfiguration::kSuiteName + ".plist";
  ASSERT_TRUE(std::filesystem::create_directories(preferences));
  ASSERT_TRUE(std::filesystem::create_directories(mine));
  ASSERT_TRUE(orbion_platform::plist::WriteFile(file, Value(Value::Dictionary{{"videoFps", 30}}),
                                                orbion_platform::plist::Format::kXml, nullptr, 0644));
  ASSERT_EQ(symlink(file.c_str(), suite.c_str()), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0555), 0);
  const std::string bytes = test_support::ReadFile(file);
  test_support::RunAsUnprivilegedUser([&] {
    ASSERT_NE(geteuid(), 0u);
    auto& c = CRConfiguration::sharedInstance();
    EXPECT_EQ(c.fps(), 30) << "read through the link";
    CRLogLinesHolding said("not stored");
    c.setCirraToken(std::string("token-7"));
    c.setUserId(std::string("u-7"));
    c.setOpenId(std::string("open-7"));
    c.setShowGameGuide(false);
    const auto lines = said.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(file + ".tmp: Permission denied"), std::string::npos) << lines[0];
    EXPECT_EQ(test_support::ReadFile(file), bytes);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(suite, ec), file) << ec.message();
    EXPECT_FALSE(std::filesystem::exists(suite + ".corrupt-1", ec));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp", ec));
  });
  chmod(mine.c_str(), 0755);
}

TEST(CRConfiguration, GameTagsRule) {
  struct Case {
    std::optional<std::string> configured;
    std::string version;
    std::string channel;
    std::optional<std::string> tags;
  };
  const Case cases[] = {
      {"beta", "1.0.3", "mac", "beta"},
      {"", "2.0.9999.1", "mac", "mac_release"},
      {std::nullopt, "0.0.1", "mac", "mac_release"},
      {"", "1.0.3", "brinmoor", "mac_release"},
      {"", "1.0.3", "mac", ""},
      {std::nullopt, "1.9999", "mac", std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CRConfiguration::GameTagsRule(k.configured, k.version, k.channel), k.tags) << k.version;
  }
}

TEST(CRDeploySettings, DefaultsAndOverrides) {
  auto defaults = CRDeploySettings::Defaults();
  for (const auto* v : {&defaults.user_api, &defaults.game_api, &defaults.web_root}) {
    EXPECT_EQ(v->rfind("https://", 0), 0u);
    EXPECT_NE(v->find(".invalid"), std::string::npos);
  }
  std::ostringstream err;
  auto s = CRDeploySettings::FromLookup(
      [](const char* name) -> const char* {
        std::string n = name;
        if (n == "ORBION_CIRRA_USER_API") return "http://127.0.0.1:8080/user";
        if (n == "ORBION_CIRRA_GAME_API") return "ftp://game";
        if (n == "ORBION_CIRRA_WEB_ROOT") return "https://web example";
        return nullptr;
      },
      err);
  EXPECT_EQ(s.user_api, "http://127.0.0.1:8080/user");
  EXPECT_EQ(s.game_api, defaults.game_api);
  EXPECT_EQ(s.web_root, defaults.web_root);
  EXPECT_NE(err.str().find("ORBION_CIRRA_GAME_API"), std::string::npos);
  EXPECT_NE(err.str().find("ORBION_CIRRA_WEB_ROOT"), std::string::npos);
  for (const char* bad : {"", "https://", "https:///x", "http:/x", "https://a b"}) {
    EXPECT_FALSE(CRDeploySettings::IsHttpAddress(bad)) << bad;
  }
}

TEST(CRDeploySettings, PublicKeysFromFiles) {
  auto defaults = CRDeploySettings::Defaults();
  EXPECT_TRUE(CRDeploySettings::IsFeedbackPublicKey(defaults.feedback_public_key));
  EXPECT_TRUE(CRDeploySettings::IsUpdatePublicKey(defaults.update_public_key));
  EXPECT_EQ(defaults.feedback_public_key.size(), 451u);  // 450 characters and the last line feed

  test_support::TempDir dir("feedback-key");
  const std::string good = dir.File("good.pem");
  const std::string private_only = dir.File("private.pem");
  const std::string large = dir.File("large.pem");
  const std::string other_key = NewPublicKeyPem();
  ASSERT_FALSE(other_key.empty());
  ASSERT_TRUE(test_support::WriteFile(good, other_key));
  ASSERT_TRUE(test_support::WriteFile(private_only, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"));
  ASSERT_TRUE(test_support::WriteFile(large, std::string(70 * 1024, 'A')));

  struct Case {
    std::string path;
    bool taken;
  };
  const Case cases[] = {{good, true}, {private_only, false}, {large, false}, {dir.File("missing.pem"), false}};
  const std::pair<std::string, std::string CRDeploySettings::*> variables[] = {
      {"ORBION_FEEDBACK_PUBLIC_KEY", &CRDeploySettings::feedback_public_key},
      {"ORBION_UPDATE_PUBLIC_KEY", &CRDeploySettings::update_public_key}};
  for (const auto& [variable, field] : variables) {
    for (const auto& c : cases) {
      std::ostringstream err;
      auto s = CRDeploySettings::FromLookup(
          [&, &variable = variable](const char* name) -> const char* { return name == variable ? c.path.c_str() : nullptr; }, err);
      EXPECT_EQ(s.*field, c.taken ? other_key : defaults.*field) << variable << " " << c.path;
      EXPECT_EQ(err.str().empty(), c.taken) << c.path << ": " << err.str();
      if (!c.taken) {
        EXPECT_NE(err.str().find(variable), std::string::npos);
      }
    }
  }
}

}  // namespace
