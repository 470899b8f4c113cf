/*
 * Tests the utility class and the platform helpers beside it against real files, real child
 * processes and tables of expected texts. The process tests copy a helper program into a bundle of
 * its own, start it, and follow it through marker files named after its pid in a temporary folder.
 * They poll for these files, because starting and ending happen in another process. The two log
 * package tests build their folders under Library/Caches in HOME, so HOME must be set, and what
 * one of them leaves there is visible to the other.
 */
#include "utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "bundle_info.h"
#include "kept_file.h"
#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;
using common::Utils;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Polls for a condition that another process brings about; generous bound.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit the same length even if the wall clock is set while a test
  // waits.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline: the condition may have come true during the final sleep.
  // With a limit of zero this is the only check made.
  return pred();
}

// The identifier is pasted in without XML escaping, so it must hold no character such as & or <.
// LSUIElement is a boolean, which lets a test check that a reader of string values leaves it out.
std::string InfoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>" +
         identifier +
         "</string>\n"
         "  <key>CFBundleVersion</key>\n  <string>7</string>\n"
         "  <key>LSUIElement</key>\n  <true/>\n"
         "</dict>\n</plist>\n";
}

// A copy of the helper program in a bundle of its own under `dir`, with an
// identifier no other test uses, so that terminating it touches nothing else.
struct HelperBundle {
  // Full path of the copied program inside the bundle; this is what LaunchApp is given.
  std::string executable;
  // The CFBundleIdentifier written to the bundle's Info.plist; TerminateApp and
  // FindRunningApplications look for instances by it.
  std::string identifier;
};

HelperBundle MakeHelperBundle(const TempDir& dir, const std::string& name) {
  static int counter = 0;
  HelperBundle b;
  // The pid tells apart test programs running at the same time, the counter tells apart calls
  // within one program.
  b.identifier = "com.brinmoor.orbion.test." + name + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
  fs::path bundle = fs::path(dir.path()) / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  b.executable = (bundle / "Contents" / "MacOS" / name).string();
  // copy_file throws if the target exists, so a name can be used only once per folder.
  fs::copy_file(UTILS_HELPER_PATH, b.executable);
  fs::permissions(b.executable, fs::perms::owner_all);
  EXPECT_TRUE(WriteFile((bundle / "Contents" / "Info.plist").string(), InfoPlist(b.identifier)));
  return b;
}

// The pids of helpers that wrote "<pid>.<suffix>" into `folder`.
std::set<pid_t> Marked(const std::string& folder, const std::string& suffix) {
  std::set<pid_t> pids;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The size check demands at least one character before the dot. For "12.started" and suffix
    // "started" the size is 10, more than 7 + 1; the last 7 characters match and the dot is at
    // index 10 - 7 - 1 = 2. The bare name ".started" has size 8 and is passed over.
    if (name.size() > suffix.size() + 1 && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        name[name.size() - suffix.size() - 1] == '.') {
      // stol stops at the dot, so "12.started" gives 12. It throws if the name does not begin with
      // a number, so only pid-named files may carry the suffix.
      pids.insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// Gone entirely: exited and reaped (a zombie would still accept signal 0).
bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(UtilsTest, AuthFormat) {
  Utils utils;
  struct Case {
    std::string text;
    bool encode_slash;
    std::string out;
  };
  // A percent sign followed by two hex digits counts as an escape already made and is kept, case
  // included; any other percent sign becomes %25. So in "a b/c%2Fd%zz" the %2F stays while %zz
  // turns into %25zz. New escapes use lower-case digits, and a slash becomes %2f only when the
  // flag is set.
  const Case cases[] = {
      {"a b/c%2Fd%zz", false, "a%20b/c%2Fd%25zz"},
      {"a b/c%2Fd%zz", true, "a%20b%2fc%2Fd%25zz"},
      {"\xC3\xBC", false, "%c3%bc"},
      {"AZaz09-._~", true, "AZaz09-._~"},
      {"100%", false, "100%25"},
      {"%4", false, "%254"},
      {"%aF", false, "%aF"},
      {"q=1&x=+", false, "q%3d1%26x%3d%2b"},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utils.AuthFormat(c.text, c.encode_slash), c.out) << c.text;
}

TEST(UtilsTest, HexTexts) {
  Utils utils;
  const char bytes[] = {'\x00', '\xff', '\x4a'};
  // StringToHex writes lower-case digits and Encode16 upper-case ones. The length is passed
  // separately, so the zero byte in front is data and not an end; a length of zero or less gives
  // an empty text.
  EXPECT_EQ(utils.StringToHex(bytes, 2), "00ff");
  EXPECT_EQ(utils.StringToHex(bytes, 3), "00ff4a");
  EXPECT_EQ(utils.StringToHex(bytes, 0), "");
  EXPECT_EQ(utils.StringToHex(bytes, -1), "");
  EXPECT_EQ(utils.Encode16(bytes, 2), "00FF");
  EXPECT_EQ(utils.Encode16(bytes, 0), "");
  const std::pair<unsigned char, unsigned char> digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}};
  for (const auto& [value, digit] : digits) EXPECT_EQ(utils.ToHex(value), digit);

  // Digits are read in pairs and a lone last digit makes a byte of its own: "4a6" gives 4a 06.
  // Text that is not hex is not refused; "zz" and "!!" still give one byte each. The expected
  // value for "00ff" needs its explicit length, or it would end before the zero byte.
  const std::pair<const char*, std::string> back[] = {
      {"4a6", std::string("\x4a\x06", 2)}, {"zz", "\x53"}, {"", ""}, {"00ff", std::string("\x00\xff", 2)},
      {"4A", "\x4a"},                      {"!!", std::string(1, '\0')},
  };
  for (const auto& [text, out] : back) EXPECT_EQ(utils.HexToString(text), out) << text;
  EXPECT_EQ(utils.HexToString(nullptr), "");

  // Only ASCII letters change. C3 9C is the UTF-8 form of a capital U with umlaut, and both bytes
  // stay as they are.
  EXPECT_EQ(utils.Str2Lower("AbC-\xC3\x9C"), "abc-\xC3\x9C");
  EXPECT_EQ(utils.Sha1Str("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// RFC 2202, section 3.
TEST(UtilsTest, HmacSha1AgainstRfc2202) {
  Utils utils;
  struct Case {
    std::string key;
    std::string data;
    const char* digest;
  };
  // The last two keys have 80 bytes, more than the 64-byte block of SHA-1, so HMAC hashes them
  // first. The digests here are lower-case hex, while Sha1Str gives upper case.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) EXPECT_EQ(utils.HmacSha1(c.key, c.data), c.digest) << c.data;
}

TEST(UtilsTest, HardwareTextRules) {
  // Units are powers of 1024, rounded to the nearest whole number: 16,700,000,000 / 2^30 is about
  // 15.55 and shows as 16 Gb. The largest unit that fits is chosen, so 2^40 is 1 Tb and not 1024
  // Gb.
  const std::pair<uint64_t, const char*> memory[] = {
      {16ull << 30, "16 Gb"},
      {(3ull << 39), "2 Tb"},  // 1.5 TiB, rounded
      {(1ull << 40), "1 Tb"},
      {16'700'000'000ull, "16 Gb"},
      {1ull << 30, "1 Gb"},
      {512ull << 20, "512 Mb"},
  };
  for (const auto& [bytes, text] : memory) EXPECT_EQ(common::FormatMemorySize(bytes), text) << bytes;
  EXPECT_EQ(common::FormatModelIdentifier("MacBookAir8,2"), "MacBookAir8-2");
  EXPECT_EQ(common::FormatModelIdentifier("a,b,c"), "a-b-c");

  // The last slash and what follows it are cut off; a path without a slash comes back unchanged.
  const std::pair<std::string, std::string> folders[] = {
      {"/opt/orbion/OrbionMac", "/opt/orbion"}, {"OrbionMac", "OrbionMac"}, {"/a/b/", "/a/b"}};
  for (const auto& [path, folder] : folders) EXPECT_EQ(common::ExecutableFolder(path), folder) << path;
}

TEST(UtilsTest, HardwareDescriptionFromItsFiles) {
  // CollectHardwareInfo takes the folder it treats as the file system's root, so these made-up
  // etc, proc and sys trees replace the machine's own and the results are the same everywhere.
  TempDir root;
  fs::create_directories(root.File("etc"));
  fs::create_directories(root.File("proc"));
  fs::create_directories(root.File("sys/class/drm/card0/device"));
  fs::create_directories(root.File("sys/class/drm/card1/device"));
  fs::create_directories(root.File("sys/class/drm/card0-HDMI-A-1"));
  fs::create_directories(root.File("sys/devices/virtual/dmi/id"));
  WriteFile(root.File("etc/os-release"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  WriteFile(root.File("proc/meminfo"), "MemTotal:       16384000 kB\nMemFree: 1 kB\n");
  WriteFile(root.File("proc/cpuinfo"),
            "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\n\nprocessor\t: 1\nmodel name\t: Other\n");
  WriteFile(root.File("sys/class/drm/card0/device/uevent"), "DRIVER=i915\nPCI_ID=8086:3E9B\n");
  WriteFile(root.File("sys/class/drm/card1/device/uevent"), "DRIVER=amdgpu\nPCI_ID=1002:73FF\n");
  WriteFile(root.File("sys/devices/virtual/dmi/id/product_name"), "Board,Rev 2\n");

  common::MacOsHardWareInfo info = common::CollectHardwareInfo(root.path());
  EXPECT_EQ(info.os_version, "12");
  // 16384000 kB are 16,777,216,000 bytes; divided by 2^30 that is 15.625, rounded to 16.
  EXPECT_EQ(info.memory_size, "16 Gb");
  // The first model name counts, although the second processor gives another.
  EXPECT_EQ(info.cpu_brand, "Example CPU @ 3.00GHz");
  // Both cards have a driver and an id, and card1 is the one expected. The folder card0-HDMI-A-1
  // has no device/uevent below it and must not disturb the search.
  EXPECT_EQ(info.graphics, "amdgpu (1002:73FF)");
  EXPECT_EQ(info.model, "Board-Rev 2");

  // With an empty root every source is missing. The version then stays empty, while the other
  // fields carry a text that names the failure.
  TempDir empty;
  common::MacOsHardWareInfo failed = common::CollectHardwareInfo(empty.path());
  EXPECT_EQ(failed.os_version, "");
  EXPECT_EQ(failed.memory_size, "GetARMFailed");
  EXPECT_EQ(failed.cpu_brand, "GetCPUFailed");
  EXPECT_EQ(failed.graphics, "GetGraphicsFailed");
  EXPECT_EQ(failed.model, "GetModelNameFailed");

  Utils utils;
  EXPECT_FALSE(utils.GetMacOsInfo(nullptr));
  common::MacOsHardWareInfo real;
  EXPECT_TRUE(utils.GetMacOsInfo(&real));
  // The values of the real machine are unknown, so the test only asks that its memory size could
  // be read.
  EXPECT_NE(real.memory_size, "GetARMFailed");
}

TEST(UtilsTest, FilesAndExecutablePath) {
  Utils utils;
  TempDir dir;
  WriteFile(dir.File("five"), "12345");
  EXPECT_EQ(utils.GetFileLength(dir.File("five")), 5);
  // A missing file and an empty path both give 0, so a caller cannot tell them from an empty file
  // by the length.
  EXPECT_EQ(utils.GetFileLength(dir.File("missing")), 0);
  EXPECT_EQ(utils.GetFileLength(""), 0);
  utils.RemoveFile(dir.File("five"));
  EXPECT_FALSE(fs::exists(dir.File("five")));
  // Removing a file that is not there must pass quietly; an exception would fail the test.
  utils.RemoveFile(dir.File("missing"));

  std::string path, folder;
  ASSERT_TRUE(utils.GetCurrentProPath(&path));
  // /proc/self/exe is a link to the running program, which gives a second source for the path to
  // compare with.
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
  ASSERT_TRUE(utils.GetCurrentProDir(&folder));
  EXPECT_EQ(folder, fs::path(path).parent_path().string());
  EXPECT_FALSE(utils.GetCurrentProPath(nullptr));
  EXPECT_FALSE(utils.GetCurrentProDir(nullptr));
}

TEST(UtilsTest, LogPackageWithAnAwkwardNameIsOneArchive) {
  Utils utils;
  std::string caches = std::string(std::getenv("HOME")) + "/Library/Caches";
  fs::create_directories(caches + "/com.brinmoor.orbion.mac.Orbion.Client");
  fs::create_directories(caches + "/com.brinmoor.orbion.mac.Orbion.Streamcore");
  WriteFile(caches + "/com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log", "client log");
  WriteFile(caches + "/com.brinmoor.orbion.mac.Orbion.Streamcore/streamcore.log", "streaming log");

  // The name holds a space and a semicolon. Pasted unquoted into a shell command it would split
  // there, and the second half would create pwned.zip in the working directory.
  const std::string name = "logs 2024;touch pwned.zip";
  utils.BuildLogZipFile(name);
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(caches)) entries.insert(e.path().filename().string());
  // The comparison is exact: one package under its full name and no leftover temporary file. The
  // caches folder must therefore hold nothing else when the test begins.
  EXPECT_EQ(entries, (std::set<std::string>{name, "com.brinmoor.orbion.mac.Orbion.Client",
                                            "com.brinmoor.orbion.mac.Orbion.Streamcore"}));
  EXPECT_FALSE(fs::exists("pwned.zip"));

  std::string list_file = caches + "/../listing.txt";
  std::string error;
  // The paths reach the shell as $1 and $2 (the second "sh" is $0), so the space and semicolon in
  // the name need no escaping. The option -Z1 lists bare entry names, one per line.
  ASSERT_EQ(orbion_platform::RunAndWait({"sh", "-c", "unzip -Z1 \"$1\" > \"$2\"", "sh", caches + "/" + name, list_file},
                                        &error),
            0)
      << error;
  std::string names = ReadFile(list_file);
  EXPECT_NE(names.find("com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log"), std::string::npos) << names;
  EXPECT_NE(names.find("com.brinmoor.orbion.mac.Orbion.Streamcore/streamcore.log"), std::string::npos) << names;

  EXPECT_GT(utils.GetFileLength(caches + "/" + name), 0);
  // The package holds logs, so its mode must be exactly 0600, whatever the umask.
  EXPECT_EQ(fs::status(caches + "/" + name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  utils.RemoveFile(caches + "/" + name);
  EXPECT_FALSE(fs::exists(caches + "/" + name));
}

// What stands in the log folders or at the package's name costs the
// package nothing: a link is kept as a link (one to a device is never
// read), a FIFO left out, and a FIFO at the package's name moved aside.
TEST(UtilsTest, LogPackageLeavesOutWhatIsNoFileOfTheLogs) {
  const std::string caches = std::string(std::getenv("HOME")) + "/Library/Caches";
  const std::string folder = caches + "/com.brinmoor.orbion.mac.Orbion.Client";
  fs::create_directories(folder);
  WriteFile(folder + "/orbionmac_release_new.log", "client log");
  // symlink and mkfifo fail when the name is taken, so this test needs a HOME in which it has not
  // run before.
  ASSERT_EQ(symlink("/dev/zero", (folder + "/zero").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  const std::string name = "package.zip";
  ASSERT_EQ(mkfifo((caches + "/" + name).c_str(), 0600), 0);
  // Opening a FIFO with no writer can block and /dev/zero never ends, so the package is built in a
  // child process with a time limit. A hang then fails this test and does not stall the whole
  // program.
  test_support::ForkedChild child([&] {
    Utils utils;
    utils.BuildLogZipFile(name);
    return 0;
  });
  const int status = child.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(caches + "/" + name + ".corrupt-1"), "a FIFO");
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(caches + "/" + name), "a regular file");
  // Two tiny entries fit well below 4096 bytes; data copied from the device would have no such
  // limit.
  EXPECT_LT(Utils().GetFileLength(caches + "/" + name), 4096);

  const std::string list_file = caches + "/../listing.txt";
  std::string error;
  ASSERT_EQ(orbion_platform::RunAndWait({"sh", "-c", "unzip -Z \"$1\" > \"$2\"", "sh", caches + "/" + name, list_file},
                                        &error),
            0)
      << error;
  const std::string listing = ReadFile(list_file);
  EXPECT_NE(listing.find("Client/orbionmac_release_new.log"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Client/pipe"), std::string::npos) << listing;
  // The link's own entry ("l" in its mode): four bytes, its target's name.
  const size_t zero = listing.find("Client/zero");
  ASSERT_NE(zero, std::string::npos) << listing;
  // Steps back to the start of the entry's line, where the mode is printed. If the entry were on
  // the first line, rfind would give npos, and npos + 1 wraps to 0, the right index.
  EXPECT_EQ(listing[listing.rfind('\n', zero) + 1], 'l') << listing;
}

TEST(UtilsTest, BundleOfAnExecutable) {
  // The program must lie directly in <name>.app/Contents/MacOS. A missing MacOS folder, a folder
  // without the .app ending, or an .app with no name in front gives an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/OrbionMac.app/Contents/MacOS/OrbionMac", "/opt/OrbionMac.app"},
      {"/x/CloudPlugin/Cirra4Orbion.app/Contents/MacOS/Cirra4Orbion", "/x/CloudPlugin/Cirra4Orbion.app"},
      {"/opt/OrbionMac.app/Contents/OrbionMac", ""},
      {"/opt/OrbionMac/Contents/MacOS/OrbionMac", ""},
      {"/opt/.app/Contents/MacOS/x", ""},
      {"OrbionMac", ""},
      {"", ""},
  };
  for (const auto& [exe, bundle] : cases) EXPECT_EQ(orbion_platform::BundlePathOfExecutable(exe), bundle) << exe;

  TempDir dir;
  fs::create_directories(dir.File("A.app/Contents"));
  WriteFile(dir.File("A.app/Contents/Info.plist"), InfoPlist("com.example.a"));
  auto values = orbion_platform::ReadInfoPlistStrings(dir.File("A.app"));
  EXPECT_EQ(values["CFBundleIdentifier"], "com.example.a");
  EXPECT_EQ(values["CFBundleVersion"], "7");
  // The boolean value is left out of the result. The check uses count because operator[] would
  // insert the missing key.
  EXPECT_EQ(values.count("LSUIElement"), 0u);
  fs::create_directories(dir.File("B.app/Contents"));
  // A file cut off in the middle of a key gives no values, the same as the missing bundle C.app.
  WriteFile(dir.File("B.app/Contents/Info.plist"), "<plist><dict><key>broken");
  EXPECT_TRUE(orbion_platform::ReadInfoPlistStrings(dir.File("B.app")).empty());
  EXPECT_TRUE(orbion_platform::ReadInfoPlistStrings(dir.File("C.app")).empty());
  // Arrays nested 250,000 deep (3.75 MB): libplist alone overflowed the
  // stack freeing them.
  fs::create_directories(dir.File("D.app/Contents"));
  // The identifier in front is well formed, yet the expected result is empty: a file nested this
  // deep is refused as a whole and not read in part.
  std::string deep = "<plist><dict><key>CFBundleIdentifier</key><string>com.example.d</string><key>k</key>";
  for (int i = 0; i < 250000; ++i) deep += "<array>";
  for (int i = 0; i < 250000; ++i) deep += "</array>";
  WriteFile(dir.File("D.app/Contents/Info.plist"), deep + "</dict></plist>");
  EXPECT_TRUE(orbion_platform::ReadInfoPlistStrings(dir.File("D.app")).empty());
}

// The built helper bundle reads its own Info.plist.
TEST(UtilsTest, BundleVersionsOfTheRunningProgram) {
  TempDir dir;
  std::string error;
  ASSERT_EQ(orbion_platform::RunAndWait({UTILS_HELPER_PATH, "--versions", dir.File("v")}, &error), 0) << error;
  std::string folder = fs::path(UTILS_HELPER_PATH).parent_path().string();
  // The helper writes the build number, the short version, both joined by a dot, and its own
  // folder, one per line. The first two must match the Info.plist the helper is built with.
  EXPECT_EQ(ReadFile(dir.File("v")), "289\n1.0.5\n1.0.5.289\n" + folder + "\n");

  // This test program runs from no bundle.
  Utils utils;
  EXPECT_EQ(utils.GetAppBundleVersionId(), "");
  // Outside a bundle both parts are empty and only the dot that joins them remains.
  EXPECT_EQ(utils.GetFullVersionString(), ".");
}

TEST(UtilsTest, LaunchAndTerminateARealProgram) {
  TempDir dir;
  HelperBundle helper = MakeHelperBundle(dir, "Helper");
  {
    Utils utils;
    EXPECT_FALSE(utils.LaunchApp("", {}));
    EXPECT_FALSE(utils.TerminateApp(""));

    // "two words" must arrive as one argument and "-ppid" unchanged. The helper writes its
    // arguments one per line into its started file, which is compared below.
    ASSERT_TRUE(utils.LaunchApp(helper.executable, {"--wait", dir.path(), "two words", "-ppid"}));
    ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "started").size() == 1; }));
    pid_t pid = *Marked(dir.path(), "started").begin();
    EXPECT_EQ(ReadFile(dir.File(std::to_string(pid) + ".started")), "--wait\n" + dir.path() + "\ntwo words\n-ppid\n");
    EXPECT_EQ(orbion_platform::FindRunningApplications(helper.identifier), std::vector<pid_t>{pid});
    // The identifier must match in full; a longer one that merely begins with it finds nothing.
    EXPECT_TRUE(orbion_platform::FindRunningApplications(helper.identifier + ".other").empty());

    ASSERT_TRUE(utils.TerminateApp(helper.identifier));
    ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "terminated").count(pid) == 1; }));
    // Reaped by the utilities, not left a zombie.
    EXPECT_TRUE(Eventually([&] { return Gone(pid); }));
  }
}

// A start reports its outcome: a program that cannot be started is no
// success. A started program's end is reported with its wait status.
TEST(UtilsTest, TheStartsOutcomeAndTheProgramsEnd) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("not-executable"), "#!/bin/sh\nexit 0\n"));
  // Without an execute bit the start is refused, although the content is a valid script.
  fs::permissions(dir.File("not-executable"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WriteFile(dir.File("exits-3"), "#!/bin/sh\nexit 3\n"));
  fs::permissions(dir.File("exits-3"), fs::perms::owner_all);
  Utils utils;
  test_support::Counter ends;
  std::mutex mutex;
  std::vector<std::pair<int, int>> ended;  // pid, wait status
  // May be called from a thread other than the test's, hence the mutex around the list.
  auto on_exit = [&](int pid, int status) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      ended.emplace_back(pid, status);
    }
    // Counted after the entry is stored, so once WaitFor(1) returns the entry is in the list.
    ends.Increment();
  };
  struct Case {
    const char* name;
    std::string path;
  };
  const Case refused[] = {
      {"missing", dir.File("missing")},
      {"not executable", dir.File("not-executable")},
      {"a folder", dir.path()},
  };
  // The refused starts get the same callback, so a wrongly reported end would show up in the count
  // of entries below.
  for (const Case& c : refused) EXPECT_FALSE(utils.LaunchApp(c.path, {}, on_exit)) << c.name;

  ASSERT_TRUE(utils.LaunchApp(dir.File("exits-3"), {}, on_exit));
  ASSERT_TRUE(ends.WaitFor(1));
  std::lock_guard<std::mutex> guard(mutex);
  ASSERT_EQ(ended.size(), 1u) << "only a program that started ends";
  EXPECT_GT(ended[0].first, 0);
  EXPECT_TRUE(WIFEXITED(ended[0].second));
  EXPECT_EQ(WEXITSTATUS(ended[0].second), 3);
  EXPECT_TRUE(Gone(ended[0].first)) << "reaped before it is reported";
}

// libcurl's transfer sockets (and files opened with stdio) are not
// close-on-exec. A started program gets the standard three descriptors and
// none of the client's others, whichever thread opened them.
TEST(UtilsTest, StartedProgramsInheritOnlyTheStandardDescriptors) {
  // Made without SOCK_CLOEXEC, so a plain fork and exec would hand both sockets to the child.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string inherited = "/proc/self/fd/" + std::to_string(fds[0]);

  std::string error;
  // Each child looks into its own /proc/self/fd. test exits with 1 when the path does not exist,
  // so 1 is the good result here.
  EXPECT_EQ(orbion_platform::RunAndWait({"test", "-e", inherited}, &error), 1) << error;
  // The counter-check: standard error is there, so the 1 above means a closed descriptor and not a
  // lookup that fails for every number.
  EXPECT_EQ(orbion_platform::RunAndWait({"test", "-e", "/proc/self/fd/2"}, &error), 0) << error;

  // SpawnProcess returns without waiting and leaves the child to the caller, so the test reaps it
  // with waitpid.
  pid_t pid = orbion_platform::SpawnProcess("/usr/bin/test", {"-e", inherited}, &error);
  ASSERT_GT(pid, 0) << error;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the child still had " << inherited;
  close(fds[0]);
  close(fds[1]);
}

// A terminate request queued before a launch of the same bundle reaches the
// old instance only.
TEST(UtilsTest, TerminateBeforeLaunchRunsInThatOrder) {
  TempDir dir;
  HelperBundle helper = MakeHelperBundle(dir, "Plugin");
  Utils utils;
  ASSERT_TRUE(utils.LaunchApp(helper.executable, {"--wait", dir.path()}));
  ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "started").size() == 1; }));
  // Read while just one instance is marked; later both marks are in the folder and this pid tells
  // them apart.
  pid_t old_pid = *Marked(dir.path(), "started").begin();

  ASSERT_TRUE(utils.TerminateApp(helper.identifier));
  // Launched without waiting for the old instance to end, so only the order of the requests
  // protects the new one.
  ASSERT_TRUE(utils.LaunchApp(helper.executable, {"--wait", dir.path()}));
  ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "started").size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "terminated").count(old_pid) == 1; }));
  std::set<pid_t> started = Marked(dir.path(), "started");
  started.erase(old_pid);
  // Two instances were marked and the old one is erased, so exactly the new one is left.
  pid_t new_pid = *started.begin();
  // The new instance was started after the terminate request had been sent.
  EXPECT_EQ(Marked(dir.path(), "terminated").count(new_pid), 0u);
  // The old instance may still be on its way out (and a sanitizer's exit
  // work briefly shows up as a process of the same program).
  EXPECT_TRUE(Eventually(
      [&] { return orbion_platform::FindRunningApplications(helper.identifier) == std::vector<pid_t>{new_pid}; }));

  // The new instance still answers a terminate request of its own, and afterwards both must be
  // reaped, leaving no process or zombie behind.
  ASSERT_TRUE(utils.TerminateApp(helper.identifier));
  ASSERT_TRUE(Eventually([&] { return Marked(dir.path(), "terminated").count(new_pid) == 1; }));
  EXPECT_TRUE(Eventually([&] { return Gone(new_pid) && Gone(old_pid); }));
}

}  // namespace
