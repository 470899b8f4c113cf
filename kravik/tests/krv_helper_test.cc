// Device, bundle and time facts.
#include "kravik/krv_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <vector>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_data_manager.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace kravik {
namespace {
// Counts notifications and ignores their values, so that a test can tell a write that happened
// from one that was skipped.
class CountingSubscriber : public KRVDataManagerKVOProtocol {
 public:
  void dataManagerNotifyValue(const std::optional<KRVValue>&, const std::string&) override { ++calls; }
  int calls = 0;
};
}  // namespace
}  // namespace kravik

namespace kravik {
namespace {

// Times are shifted by an offset in milliseconds, and a missing offset leaves them as they are.
// The formatter takes the broken-down time, the milliseconds and the zone's seconds east of UTC
// separately, so these cases need neither the clock nor the TZ variable.
TEST(KRVHelper, TimeTextsAndTimestamps) {
  EXPECT_EQ(KRVHelper::fixedTimestampWith(1000, 250), 1250);
  EXPECT_EQ(KRVHelper::fixedTimestampWith(1000, std::nullopt), 1000);
  struct tm t {};
  // struct tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 6;
  // The offset is -19800 seconds. The sign must be printed once and the hours and minutes taken
  // from the absolute value, giving "-0530"; 7 milliseconds are padded to "007".
  EXPECT_EQ(KRVHelper::formatFullTimeMs(t, 7, -(5 * 3600 + 30 * 60)), "2026-12-03 04:05:06.007 -0530");
  EXPECT_EQ(KRVHelper::formatFullTimeMs(t, 70, 8 * 3600), "2026-12-03 04:05:06.070 +0800");
  EXPECT_TRUE(std::regex_match(KRVHelper::getFullTimeMsStr(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4})")));
  // The bound is a moment in November 2023 in milliseconds; a clock read in seconds would be a
  // thousand times too small and fail here.
  EXPECT_GT(KRVHelper::currentTimeStamp(), 1700000000000);
}

TEST(KRVHelper, AMomentsTimeTextCarriesItsMillisecondsAndZone) {
  // TZ belongs to the whole process, and tzset makes the C library take up the new value before
  // the next conversion.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  // 1700000000 is 22:13:20 UTC on 14 November, so adding 5:30 passes midnight and the date has to
  // move to the 15th as well.
  EXPECT_EQ(KRVHelper::getFullTimeMsStrBy(1700000000123), "2023-11-15 03:43:20.123 +0530");
  EXPECT_EQ(KRVHelper::getFullTimeMsStrBy(1700000000000), "2023-11-15 03:43:20.000 +0530");
  setenv("TZ", "America/St_Johns", 1);  // three and a half hours west, in winter
  tzset();
  EXPECT_EQ(KRVHelper::getFullTimeMsStrBy(1700000000999), "2023-11-14 18:43:20.999 -0330");
  // Gives the machine's own zone back to the tests that run later in this process.
  unsetenv("TZ");
  tzset();
}

TEST(KRVHelper, DigestsIdsAndComponentTexts) {
  // Empty input gives empty text, not the SHA-1 digest that zero bytes would have.
  EXPECT_EQ(KRVHelper::SHA1(""), "");
  EXPECT_EQ(KRVHelper::SHA1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(KRVHelper::fileSHA1("/nonexistent/file"));
  EXPECT_TRUE(std::regex_match(KRVHelper::generateUUID(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  // Each pair is followed by a blank, the last one too.
  EXPECT_EQ(KRVHelper::componentInfos({{"a", "1"}}), "[a,1] ");
  EXPECT_EQ(KRVHelper::componentInfos({}), "");
  EXPECT_FALSE(KRVHelper::getParentProcessName().empty());
  // Running this test under a debugger makes this line fail.
  EXPECT_FALSE(KRVHelper::isDebuggerAttached());
}

TEST(KRVDevice, FactsFromTheSystem) {
  KRVDevice& d = KRVDevice::currentDevice();
  EXPECT_FALSE(d.cpuArch().empty());
  EXPECT_FALSE(d.systemVersionCode().empty());
  // Missing parts are filled with zeros up to three.
  EXPECT_EQ(KRVDevice::threePartVersion("12"), "12.0.0");
  EXPECT_EQ(KRVDevice::threePartVersion("11.7"), "11.7.0");
  EXPECT_NE(KRVDevice::totalDiskSpace(), "0");
  EXPECT_FALSE(KRVDevice::totalMemeory().empty());
  EXPECT_TRUE(KRVDevice::systemBootTime().has_value());
  std::optional<std::string> memory = d.getProcessMemoryInfo();
  ASSERT_TRUE(memory);
  EXPECT_NE(memory->find("resident memory bytes : "), std::string::npos);
  std::string print = KRVDevice::hardwareFingerPrint();
  // "v1_" takes 3 characters and the 40 hex digits of a SHA-1 digest the rest.
  EXPECT_EQ(print.size(), 43u);
  EXPECT_EQ(print.substr(0, 3), "v1_");
}

// A process's memory text from its /proc texts: "(a) b)" is a command name
// holding a parenthesis and a blank; the counters follow the last ')'.
TEST(KRVDevice, TheProcessMemoryTextComesFromItsProcTexts) {
  // The kernel gives memory in pages and times in clock ticks. Building the texts from this
  // machine's own units keeps the expected bytes and seconds right on any page size.
  const unsigned long long page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  const unsigned long long ticks = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  // After the state come ten numbers before the user and system ticks. Among them are 500 minor
  // and 7 major faults: page faults are their sum, 507, and page-ins are the major ones alone.
  const std::string stat = "1234 (a) b) S 1 1234 1234 0 -1 4194560 500 0 7 0 " + std::to_string(3 * ticks) + " " +
                           std::to_string(2 * ticks) + " 0 0 20 0 3 0 100 2000 300";
  // In the second text the first number is the virtual size and the second the resident one, so
  // with 4096-byte pages 200 becomes 819200 bytes.
  std::optional<std::string> text = KRVDevice::processMemoryInfoText(stat, "1000 200 50 1 0 80 0\n", 1700000000);
  ASSERT_TRUE(text);
  const std::vector<std::string> lines = {"timestamp : 1700000000\n",
                                          "resident memory bytes : " + std::to_string(200 * page) + "\n",
                                          "virtual memory bytes : " + std::to_string(1000 * page) + "\n",
                                          "page faults : 507\n",
                                          "page-ins : 7\n",
                                          "copy-on-write faults : 0\n",
                                          "user time in task : 3\n",
                                          "system time in task : 2\n"};
  for (const std::string& line : lines) {
    EXPECT_NE(text->find(line), std::string::npos) << line << " in\n" << *text;
  }
  // No partial text is made: an empty memory text, a stat text without parentheses and one that
  // ends before the counters each give no value.
  EXPECT_FALSE(KRVDevice::processMemoryInfoText(stat, "", 1));
  EXPECT_FALSE(KRVDevice::processMemoryInfoText("1234 no name S 1 2", "1000 200", 1));
  EXPECT_FALSE(KRVDevice::processMemoryInfoText("1234 (cut) S 1 2 3", "1000 200", 1));
}

TEST(KRVDevice, TheHostMemoryAndThreadTexts) {
  // Wired memory is taken from "Unevictable". The total is shown in pages, 1000 kB * 1024 / 4096 =
  // 250, and the others in bytes and as shares of the total: 500 kB is 512000 bytes and 50 %.
  const std::string meminfo = "MemTotal:        1000 kB\nMemFree:          250 kB\nActive:           500 kB\n"
                              "Inactive:         100 kB\nUnevictable:       50 kB\n";
  EXPECT_EQ(KRVDevice::hostMemoryUsageText(meminfo, 4096),
            "Memory Usage:\nTotal =    250 pages\nWired =    51200 bytes\nActive =   512000 bytes\n"
            "Inactive = 102400 bytes\nFree =     256000 bytes\nWired =    5.00 %\nActive =   50.00 %\n"
            "Inactive = 10.00 %\nFree =     25.00 %\n\n");
  // Without the total there is nothing to take shares of, so no text is made.
  EXPECT_FALSE(KRVDevice::hostMemoryUsageText("MemFree: 250 kB\n", 4096));

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  struct Case {
    char state;
    const char* shown;
  } cases[] = {{'R', "RUNNING"},         {'S', "WAITING"}, {'D', "UNINTERRUPTIBLE"}, {'T', "STOPPED"},
               {'t', "STOPPED"},         {'Z', "HALTED"},  {'X', "HALTED"},          {'I', "WAITING|IDLE"}};
  for (const Case& c : cases) {
    // 1.5 s of user and 0.5 s of system time over the 20 s since the thread began.
    const std::string stat = "77 (worker) " + std::string(1, c.state) + " 1 1 1 0 -1 0 0 0 0 0 " +
                             std::to_string(static_cast<long>(1.5 * ticks)) + " " +
                             std::to_string(static_cast<long>(0.5 * ticks)) + " 0 0 20 0 1 0 " +
                             std::to_string(static_cast<long>(10 * ticks)) + " 0 0";
    // The last argument is the uptime in seconds. The thread began 10 s after boot, which leaves
    // 20 s of life, and 1.5 + 0.5 s of work over that is 10.0 %.
    EXPECT_EQ(KRVDevice::threadInfoText("worker", stat, 30.0),
              "Thread name: worker\nRun state: " + std::string(c.shown) +
                  "\nPriority: 20\nUser time: 1.50 s\nSystem time: 0.50 s\nCPU usage: 10.0 %")
        << c.state;
  }
  EXPECT_FALSE(KRVDevice::threadInfoText("short", "77 (short) R 1 2 3", 30.0));

  KRVDevice& device = KRVDevice::currentDevice();
  std::optional<std::string> host = device.getHostMemoryUsage();
  ASSERT_TRUE(host);
  // The live figures vary from machine to machine, so only the fixed beginning is compared.
  EXPECT_EQ(host->rfind("Memory Usage:\nTotal =    ", 0), 0u) << *host;
  std::optional<std::string> threads = device.getThreadInfo();
  ASSERT_TRUE(threads);
  EXPECT_EQ(threads->rfind("Threads Info:\nThread name: ", 0), 0u) << *threads;
  EXPECT_NE(threads->find("Run state: RUNNING"), std::string::npos) << *threads;  // this thread, reading
}

TEST(KRVDevice, TheFingerprintIsMadeOfTheBootDateTheZoneAndTheLocale) {
  EXPECT_EQ(KRVDevice::dateText(0), "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(KRVDevice::dateText(1700000000), "2023-11-14 22:13:20 +0000");
  // An empty fact keeps its place between the commas, so a missing one cannot make the others
  // shift.
  EXPECT_EQ(KRVDevice::fingerPrintText({"a", "b", "", "c"}), "a,b,,c");
  // The digest is the one SHA1 gives for "abc" above, in upper case here.
  EXPECT_EQ(KRVDevice::fingerPrintOf("abc"), "v1_A9993E364706816ABA3E25717850C26C9CD0D89D");
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. Either one left over from the environment
  // would hide the LANG rows.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  struct {
    const char *variable, *value, *identifier;
  } locales[] = {{"LANG", "de_DE.UTF-8", "de_DE"}, {"LANG", "sr_RS@latin", "sr_RS"}, {"LC_MESSAGES", "pt_BR", "pt_BR"},
                 {"LC_ALL", "fr_FR.ISO-8859-1@euro", "fr_FR"}};
  // Each row leaves its variable set, so the rows have to stay in order of rising rank; a LANG row
  // after the LC_ALL one would still read fr_FR. The encoding after '.' and the modifier after '@'
  // are dropped.
  for (const auto& l : locales) {
    setenv(l.variable, l.value, 1);
    EXPECT_EQ(KRVDevice::localeIdentifier(), l.identifier) << l.value;
  }
  // POSIX allows a colon before a zone's file name; it is not part of the name.
  setenv("TZ", ":Asia/Kolkata", 1);
  EXPECT_EQ(KRVDevice::timeZoneName(), "Asia/Kolkata");
  const std::string in_kolkata = KRVDevice::hardwareFingerPrint();
  setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(KRVDevice::timeZoneName(), "Europe/Berlin");
  const std::string in_berlin = KRVDevice::hardwareFingerPrint();
  unsetenv("TZ");
  EXPECT_TRUE(std::regex_match(in_berlin, std::regex("v1_[0-9A-F]{40}")));
  EXPECT_NE(in_kolkata, in_berlin);  // the zone's name is one of its facts
}

TEST(KRVBundle, VersionsAndTheExecutableImage) {
  // A customized version wins outright. Otherwise the short version and the build are joined, with
  // the dot only where both exist, so "289" alone gets no leading dot.
  struct {
    const char *customized, *short_version, *build, *full;
  } cases[] = {
      {"", "1.0.5", "289", "1.0.5.289"}, {"", "", "289", "289"}, {"", "1.0", "", "1.0"}, {"9.9", "1.0", "2", "9.9"},
      {"", "", "", ""},
  };
  for (auto c : cases) EXPECT_EQ(KRVBundle::fullVersionOf(c.customized, c.short_version, c.build), c.full);
  // 20 bytes is the length of a SHA-1 build id, but a UUID holds 16: the last four bytes, 13 to
  // 16, are dropped. A shorter id is filled up with zeros, so the result has 32 digits either way.
  const uint8_t id[20] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(KRVBundle::uuidFromBuildId(id, 20), "DEADBEEF0102030405060708090A0B0C");
  EXPECT_EQ(KRVBundle::uuidFromBuildId(id, 2), "DEAD0000000000000000000000000000");
  KRVBundle& b = KRVBundle::currentBundle();
  EXPECT_TRUE(std::regex_match(b.executableUUID(), std::regex("[0-9A-F]{32}")));
  EXPECT_TRUE(std::regex_match(b.executableBaseAddress(), std::regex("0x[0-9a-f]{16}")));
  // The name of the test program itself. Renaming that target breaks this line and the job
  // marker's key further down.
  EXPECT_EQ(b.processName(), "kravik_runtime_test");
  // Outside a bundle there is no Info.plist.
  EXPECT_EQ(b.bundleName(), "");
  EXPECT_FALSE(b.objectValueFromInfoPlist("CFBundleIdentifier"));
}

// The facts belong to the running program, so a helper program is copied into a bundle made here
// and run from there; this process stands outside any bundle.
TEST(KRVBundle, AProgramInABundleReadsItsInfoPlist) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  // The property list lies in Contents, one level above the MacOS folder that holds the program.
  const fs::path contents = fs::path(dir.path()) / "Peer.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::copy_file(KRAVIK_TEST_PEER, contents / "MacOS" / "kravik_test_peer");
  ASSERT_TRUE(test_support::WriteFile((contents / "Info.plist").string(), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Peer</string>
<key>CFBundleExecutable</key><string>kravik_test_peer</string>
<key>KravikDebugEnable</key><true/>
<key>Channels</key><array><string>store</string><integer>7</integer></array>
</dict></plist>
)"));
  struct {
    const char* key;
    // No value means the key is missing from the list, which the helper prints as "-".
    std::optional<orbion_platform::plist::Value> value;
  } cases[] = {
      {"KravikDebugEnable", orbion_platform::plist::Value(true)},
      {"Channels", orbion_platform::plist::Value(orbion_platform::plist::Value::Array{
                       orbion_platform::plist::Value(std::string("store")), orbion_platform::plist::Value(int64_t{7})})},
      {"CFBundleName", orbion_platform::plist::Value(std::string("Peer"))},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    test_support::ChildProcess run({(contents / "MacOS" / "kravik_test_peer").string(), "bundle-facts", c.key},
                                   dir.File("facts"));
    // The output is read only after the helper has ended, so the file is complete; the deadline
    // turns a hang into a failure.
    ASSERT_TRUE(test_support::ExitedWith(run.Wait(std::chrono::seconds(60)), 0));
    EXPECT_EQ(test_support::ReadFile(dir.File("facts")),
              "name Peer\nexecutable kravik_test_peer\nvalue " +
                  (c.value ? orbion_platform::plist::Describe(*c.value) : std::string("-")) + "\n");
  }
}

}  // namespace
}  // namespace kravik

namespace kravik {
namespace {

TEST(KRVDevice, TheDeviceIdIsMadeOnceAndKeptAcrossRuns) {
  test_support::TempDir dir;
  std::string ids[2];
  // Two separate processes, so the second can know the first one's id only from what was stored.
  // Both write the same output file, hence the read inside the loop.
  for (std::string& id : ids) {
    test_support::ChildProcess run({KRAVIK_TEST_PEER, "device-id"}, dir.File("id"));
    ASSERT_TRUE(test_support::ExitedWith(run.Wait(std::chrono::seconds(60)), 0));
    id = test_support::ReadFile(dir.File("id"));
  }
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\n")));
  EXPECT_EQ(ids[0], ids[1]);
  // This process must get the same id too. The helper ends its output with a line break, which is
  // added here.
  EXPECT_EQ(KRVDevice::currentDevice().deviceIdentifier() + "\n", ids[0]);
}

// An id made while a start keeps the store's writes together is handed
// out at once (the start's report carries it): a program that ends or
// crashes before those writes reach the file must not leave the next run
// to make another.
TEST(KRVDevice, AnIdMadeWithinAStartIsKeptThoughTheStartNeverEnds) {
  test_support::TempDir dir;
  // The extra argument makes the helper ask for the id inside a start that it never finishes.
  test_support::ChildProcess start({KRAVIK_TEST_PEER, "device-id", "mid-start"}, dir.File("id"));
  ASSERT_TRUE(test_support::ExitedWith(start.Wait(std::chrono::seconds(60)), 0));
  const std::string id = test_support::ReadFile(dir.File("id"));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\n"))) << id;
  EXPECT_EQ(KRVDevice::currentDevice().deviceIdentifier() + "\n", id);
}

// The least a concrete module needs here: a name, which becomes the second part of its marker's
// key.
class Probe : public KRVAbstractModule {
 public:
  std::string moduleName() const override { return "KRVProbeModule"; }
};

TEST(KRVAbstractModule, TheJobMarkerIsWrittenOnceAndRemoved) {
  Probe module;
  KRVDataManager& store = KRVDataManager::sharedManager();
  auto counting = std::make_shared<CountingSubscriber>();
  // Subscribes before the first write, or the count would miss it.
  store.addSubscriber(counting, module.jobMarkerKey());
  module.setJobFinished(false);
  // The marker already stands, so this call must not write again; the count of 1 below shows it.
  module.setJobFinished(false);
  EXPECT_EQ(counting->calls, 1);
  std::optional<KRVValue> marker = store.fetchValueForKey(module.jobMarkerKey());
  ASSERT_TRUE(marker && marker->AsReal());
  // The marker holds the time it was set, in seconds. An hour later it still keeps the module off;
  // after exactly 24 hours it no longer does.
  EXPECT_TRUE(KRVAbstractModule::markerKeepsModuleOff(*marker->AsReal(), *marker->AsReal() + 3600));
  EXPECT_FALSE(KRVAbstractModule::markerKeepsModuleOff(*marker->AsReal(), *marker->AsReal() + 24 * 3600));
  module.setJobFinished(true);
  EXPECT_FALSE(store.fetchValueForKey(module.jobMarkerKey()));
  EXPECT_EQ(module.jobMarkerKey(), "kravik_runtime_test/KRVProbeModule");
  // The store is shared by the whole process and outlives this test, so the subscriber is taken
  // out again.
  store.removeSubscriber(counting, std::nullopt);
}

}  // namespace
}  // namespace kravik
