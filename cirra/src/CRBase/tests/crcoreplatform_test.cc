// The plug-in loader with real bundles in a real folder: two test plug-ins
// (the first failing its initialisation) loaded in name order, started,
// told CIRRA_EVENT_APP_STARTED and stopped; look-alike names ignored;
// bundles without a readable list said to have no class; bundles open to or
// owned by other users refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "CRCorePlatform.h"
#include "CREventCenter.h"
#include "CRLog.h"
#include "CRPluginBundle.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

namespace fs = std::filesystem;
using orbion_platform::plist::Value;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CRCorePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CRPL_TEST_JOURNAL", journal_.c_str(), 1);
    fs::create_directories(plugins_);
    CRLog::sharedInstance().setLogHandler([this](int32_t level, const std::string& message) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(CRLog::LevelName(static_cast<uint64_t>(level)) + " " + message);
    });
  }
  void TearDown() override { CRLog::sharedInstance().setLogHandler(nullptr); }

  // <plugins>/<bundle_name>/Contents/{Info.plist, MacOS/<executable>}
  std::string MakeBundle(const std::string& bundle_name, const std::string& object, const std::string& principal) {
    std::string bundle = plugins_ + "/" + bundle_name;
    fs::create_directories(bundle + "/Contents/MacOS");
    std::string executable = fs::path(bundle_name).stem().string();
    fs::copy_file(object, bundle + "/Contents/MacOS/" + executable);
    Value::Dictionary info{{"CFBundleExecutable", executable}, {"NSPrincipalClass", principal}};
    EXPECT_TRUE(orbion_platform::plist::WriteFile(bundle + "/Contents/Info.plist", Value(info),
                                                  orbion_platform::plist::Format::kXml));
    for (const auto& dir : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS"}) ::chmod(dir.c_str(), 0755);
    ::chmod((bundle + "/Contents/MacOS/" + executable).c_str(), 0755);
    return bundle;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  bool LogHas(const std::string& line) {
    auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  void PumpUntilJournalHas(const std::string& line) {
    ASSERT_TRUE(test_support::AwaitCondition([&] {
      QCoreApplication::processEvents();
      auto lines = Lines(journal_);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    }));
  }

  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  test_support::TempDir dir_;
  std::string plugins_ = dir_.File("Cirra4Orbion.app/Contents/PlugIns");
  std::string journal_ = dir_.File("journal.txt");
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(CRCorePlatformTest, TwoPluginsLoadedInOrderStartedToldAndStopped) {
  // Made in the reverse of name order: the directory's order must not count.
  MakeBundle("Beta.crpl", TEST_PLUGIN_BETA, "BetaPlugin");
  MakeBundle("Alpha.crpl", TEST_PLUGIN_ALPHA, "AlphaPlugin");
  // Look-alikes, each holding a loadable plug-in: none is a bundle.
  MakeBundle("Gamma.CRPL", TEST_PLUGIN_ALPHA, "AlphaPlugin");
  MakeBundle("Gamma.crpl.bak", TEST_PLUGIN_ALPHA, "AlphaPlugin");
  MakeBundle(".crpl", TEST_PLUGIN_ALPHA, "AlphaPlugin");
  // A bundle whose principal class the object does not have.
  MakeBundle("Delta.crpl", TEST_PLUGIN_ALPHA, "NoSuchClass");
  // A .crpl entry that is no bundle at all: skipped without a line.
  ASSERT_TRUE(test_support::WriteFile(plugins_ + "/Epsilon.crpl", "not a folder"));

  CRCorePlatform platform(plugins_);
  EXPECT_EQ(platform.allPluginPaths(), (std::vector<std::string>{plugins_ + "/Alpha.crpl", plugins_ + "/Beta.crpl",
                                                                 plugins_ + "/Delta.crpl",
                                                                 plugins_ + "/Epsilon.crpl"}));
  EXPECT_TRUE(platform.start());
  PumpUntilJournalHas("Beta event cirra-event-app-started");
  PumpUntilJournalHas("Alpha event cirra-event-app-started");
  platform.stop();
  EXPECT_EQ(Lines(journal_), (std::vector<std::string>{"Alpha initialize", "Alpha start", "Beta initialize",
                                                       "Beta start", "Alpha event cirra-event-app-started",
                                                       "Beta event cirra-event-app-started", "Alpha stop",
                                                       "Alpha uninitialize", "Beta stop", "Beta uninitialize"}));
  EXPECT_TRUE(LogHas("ERRO failed to initialize plugin: Alpha"));
  EXPECT_FALSE(LogHas("ERRO failed to initialize plugin: Beta"));
  auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "ERRO invalid plugin class"), 1);
}

TEST_F(CRCorePlatformTest, SecondStartOnlyWarns) {
  MakeBundle("Beta.crpl", TEST_PLUGIN_BETA, "BetaPlugin");
  CRCorePlatform platform(plugins_);
  platform.start();
  EXPECT_TRUE(platform.start());
  EXPECT_TRUE(LogHas("WARN plugins already started: start ignored"));
  PumpUntilJournalHas("Beta event cirra-event-app-started");
  platform.stop();
  EXPECT_EQ(Lines(journal_), (std::vector<std::string>{"Beta initialize", "Beta start",
                                                       "Beta event cirra-event-app-started", "Beta stop",
                                                       "Beta uninitialize"}));
}

TEST_F(CRCorePlatformTest, NoBundlesStillAnnouncesTheStart) {
  int started = 0;
  auto token = CREventCenter::sharedInstance().addEventListenerForName(CIRRA_EVENT_APP_STARTED, nullptr, nullptr,
                                                                       [&](const CREvent&) { ++started; });
  CRCorePlatform platform(dir_.File("missing"));
  EXPECT_TRUE(platform.allPluginPaths().empty());
  platform.start();
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    QCoreApplication::processEvents();
    return started == 1;
  }));
  CREventCenter::sharedInstance().removeListener(token);
}

// A bundle folder that opens is a bundle: without a Contents folder, an
// Info.plist or a list that reads as a dictionary it has no principal
// class, which is said. Only an entry that does not open as a folder is
// passed over without a line.
TEST_F(CRCorePlatformTest, ABundleThatOpensWithoutAReadableListIsAnInvalidClass) {
  const struct {
    const char* name;
    std::function<void(const std::string& bundle)> make;
    bool said;
  } cases[] = {
      {"no Contents", [](const std::string& b) { fs::create_directories(b); }, true},
      {"Contents is a file", [](const std::string& b) {
         fs::create_directories(b);
         ASSERT_TRUE(test_support::WriteFile(b + "/Contents", "x"));
       }, true},
      {"no Info.plist", [](const std::string& b) { fs::create_directories(b + "/Contents/MacOS"); }, true},
      {"Info.plist not a list", [](const std::string& b) {
         fs::create_directories(b + "/Contents");
         ASSERT_TRUE(test_support::WriteFile(b + "/Contents/Info.plist", "<plist><dict><key>"));
       }, true},
      {"Info.plist not a dictionary", [](const std::string& b) {
         fs::create_directories(b + "/Contents");
         ASSERT_TRUE(orbion_platform::plist::WriteFile(b + "/Contents/Info.plist", Value(Value::Array{Value("x")}),
                                                       orbion_platform::plist::Format::kXml));
       }, true},
      {"a file", [](const std::string& b) { ASSERT_TRUE(test_support::WriteFile(b, "not a folder")); }, false},
      {"a link to nothing", [](const std::string& b) { fs::create_symlink(b + ".missing", b); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.File("plugins" + std::to_string(++n));
    fs::create_directories(folder);
    c.make(folder + "/Case.crpl");
    {
      std::lock_guard lock(log_mutex_);
      log_.clear();
    }
    CRCorePlatform platform(folder);
    ASSERT_EQ(platform.allPluginPaths(), std::vector<std::string>{folder + "/Case.crpl"});
    platform.loadAllPlugins();
    std::vector<std::string> errors;
    for (const auto& line : Log()) {
      if (line.rfind("ERRO ", 0) == 0) errors.push_back(line);
    }
    EXPECT_EQ(errors, c.said ? std::vector<std::string>{"ERRO invalid plugin class"} : std::vector<std::string>{});
  }
}

// Each part of a bundle open to other users, or owned by another user,
// keeps the whole bundle out.
TEST_F(CRCorePlatformTest, BundlesOpenToOrOwnedByOthersAreRefused) {
  const std::vector<std::pair<std::string, std::string>> open_parts = {
      {"OpenBundle.crpl", ""},
      {"OpenContents.crpl", "/Contents"},
      {"OpenInfo.crpl", "/Contents/Info.plist"},
      {"OpenMacOS.crpl", "/Contents/MacOS"},
      {"OpenObject.crpl", "/Contents/MacOS/OpenObject"},
  };
  for (const auto& [name, part] : open_parts) {
    std::string bundle = MakeBundle(name, TEST_PLUGIN_BETA, "BetaPlugin");
    ASSERT_EQ(::chmod((bundle + part).c_str(), part.find("Info") != std::string::npos ? 0666 : 0777), 0);
  }
  std::string group = MakeBundle("GroupObject.crpl", TEST_PLUGIN_BETA, "BetaPlugin");
  ASSERT_EQ(::chmod((group + "/Contents/MacOS/GroupObject").c_str(), 0775), 0);
  bool can_chown = geteuid() == 0;
  if (can_chown) {
    std::string foreign = MakeBundle("Foreign.crpl", TEST_PLUGIN_BETA, "BetaPlugin");
    ASSERT_EQ(::chown((foreign + "/Contents/MacOS/Foreign").c_str(), 65534, 65534), 0);
  }
  CRCorePlatform platform(plugins_);
  platform.loadAllPlugins();
  platform.startAllPlugins();
  EXPECT_TRUE(Lines(journal_).empty()) << "a refused plug-in ran";
  size_t refused = 0;
  for (const auto& line : Log()) {
    if (line.rfind("ERRO refused plugin bundle ", 0) == 0) ++refused;
  }
  EXPECT_EQ(refused, open_parts.size() + 1 + (can_chown ? 1 : 0));
  EXPECT_TRUE(LogHas("ERRO refused plugin bundle " + plugins_ + "/OpenObject.crpl: OpenObject writable by other users"));
  if (can_chown) {
    EXPECT_TRUE(LogHas("ERRO refused plugin bundle " + plugins_ + "/Foreign.crpl: Foreign owned by user 65534"));
  }
}

TEST(CRPluginBundle, OwnershipRules) {
  struct Case {
    uid_t owner;
    mode_t mode;
    bool refused;
  };
  const uid_t me = 1000;
  const Case cases[] = {
      {1000, 0755, false}, {0, 0755, false},    {1000, 0700, false}, {1001, 0755, true},
      {1000, 0775, true},  {1000, 0757, true},  {0, 0777, true},     {1000, 01777, true},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_uid = c.owner;
    st.st_mode = S_IFDIR | c.mode;
    EXPECT_EQ(!crbase::OwnershipRefusal(st, me).empty(), c.refused) << c.owner << " " << std::oct << c.mode;
  }
}

TEST(CRCorePlatformNames, OnlyExactCrplExtension) {
  EXPECT_TRUE(CRCorePlatform::IsPluginBundleName("A.crpl"));
  EXPECT_TRUE(CRCorePlatform::IsPluginBundleName("a.b.crpl"));
  for (const char* name : {".crpl", "A.CRPL", "A.crpl.bak", "A.Crpl", "Acrpl", "A.crpl ", "crpl", ""}) {
    EXPECT_FALSE(CRCorePlatform::IsPluginBundleName(name)) << name;
  }
}

}  // namespace
