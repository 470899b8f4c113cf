// Running applications found by bundle identifier through /proc, with real
// processes started from bundles made by the test.
#include "running_applications.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "app_bundle.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "workspace.h"

namespace workspace_test {

std::string MakeSleeperBundle(const std::string& folder, const std::string& name, const std::string& identifier) {
  namespace fs = std::filesystem;
  const std::string bundle = folder + "/" + name + ".app";
  const std::string executable = bundle + "/Contents/MacOS/" + name;
  std::error_code ec;
  fs::create_directories(bundle + "/Contents/MacOS", ec);
  // A real copy is needed: /proc/<pid>/exe names the resolved file, so a symlink would lead back
  // to /bin and out of the bundle. If the folders could not be made, the copy fails as well and ec
  // reports it.
  fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << ec.message();
  chmod(executable.c_str(), 0755);
  using orbion_platform::plist::Value;
  EXPECT_TRUE(orbion_platform::plist::WriteFile(bundle + "/Contents/Info.plist",
                                                Value::Dictionary{{"CFBundleIdentifier", identifier}},
                                                orbion_platform::plist::Format::kXml));
  return ec ? std::string() : executable;
}

pid_t StartSleeper(const std::string& executable) {
  std::string error;
  pid_t pid = orbion_platform::SpawnProcess(executable, {"60"}, &error);
  EXPECT_GT(pid, 0) << error;
  return pid;
}

void KillAndReap(pid_t pid) {
  // A failed start may leave -1 here, and kill(-1, SIGKILL) would hit every process the user may
  // signal.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  // Until it is reaped, a killed child remains as a zombie that keeps its pid and its /proc entry.
  waitpid(pid, &status, 0);
}

}  // namespace workspace_test

namespace {

using namespace workspace_test;

// Of this test process alone: tests run side by side.
const std::string kGameId = "com.brinmoor.test.game." + std::to_string(getpid());
const std::string kOtherId = "com.brinmoor.test.other." + std::to_string(getpid());

// Two instances of one bundle, one of another and one program outside any bundle show that the
// scan groups by identifier, keeps separate pids and leaves plain programs out.
TEST(RunningApplicationsTest, FindsProcessesByTheirBundleIdentifier) {
  test_support::TempDir dir;
  std::string game = MakeSleeperBundle(dir.path(), "Game", kGameId);
  std::string other = MakeSleeperBundle(dir.path(), "Other", kOtherId);
  pid_t a = StartSleeper(game);
  pid_t b = StartSleeper(game);
  pid_t c = StartSleeper(other);
  pid_t plain = StartSleeper("/bin/sleep");

  auto apps = orbion_platform::RunningApplications();
  auto find = [&apps](pid_t pid) {
    return std::find_if(apps.begin(), apps.end(), [pid](const auto& app) { return app.pid == pid; });
  };
  // Asserted rather than expected, because the next lines dereference the iterator.
  ASSERT_NE(find(a), apps.end());
  EXPECT_EQ(find(a)->bundle_identifier, kGameId);
  EXPECT_EQ(find(a)->bundle_path, dir.path() + "/Game.app");
  ASSERT_NE(find(c), apps.end());
  EXPECT_EQ(find(c)->bundle_identifier, kOtherId);
  EXPECT_EQ(find(plain), apps.end());

  auto pids = orbion_platform::FindRunningApplications(kGameId);
  // The scan returns pids in the order /proc lists them, and pids can wrap around between two
  // starts, so both sides are sorted before they are compared.
  std::sort(pids.begin(), pids.end());
  std::vector<pid_t> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pids, expected);

  EXPECT_EQ(orbion_platform::BundleIdentifierOfProcess(c), kOtherId);
  EXPECT_EQ(orbion_platform::BundleIdentifierOfProcess(plain), "");
  EXPECT_EQ(orbion_platform::BundleIdentifierOfProcess(-1), "");

  for (pid_t pid : {a, b, c, plain}) KillAndReap(pid);
  // The child has been reaped, so its /proc entry is gone and the lookup ends at the failed stat.
  EXPECT_EQ(orbion_platform::BundleIdentifierOfProcess(a), "");
  EXPECT_TRUE(orbion_platform::FindRunningApplications(kGameId).empty());
}

// The executable still lies in a bundle folder, but without an Info.plist its identifier is empty
// and the scan skips the process.
TEST(RunningApplicationsTest, ABundleWithoutIdentifierIsNoApplication) {
  test_support::TempDir dir;
  std::string executable = MakeSleeperBundle(dir.path(), "Nameless", "");
  std::filesystem::remove(dir.path() + "/Nameless.app/Contents/Info.plist");
  pid_t pid = StartSleeper(executable);
  auto apps = orbion_platform::RunningApplications();
  // Looks for this pid alone, since the machine may be running other applications.
  EXPECT_TRUE(std::none_of(apps.begin(), apps.end(), [pid](const auto& app) { return app.pid == pid; }));
  KillAndReap(pid);
}

}  // namespace
