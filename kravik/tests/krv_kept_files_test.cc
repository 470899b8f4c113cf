// The reporter's kept files (the keychain store, the console store, the
// stored report packages, the store's lock file, raw crash records) with
// whatever may stand in their place: a FIFO, a directory, a link to a
// device, a file past its bound, a damaged file. The work that meets one
// goes on without waiting, reads it as missing or damaged, moves it aside
// when it writes the file (one line naming both names) and loses nothing
// else; a writer never writes what its reader would refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kept_file.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_keychain_utils.h"
#include "kravik/krv_sdk_manager.h"
#include "kravik/quor_structs.h"
#include "test_support/forked_child.h"
#include "test_support/lost_records.h"
#include "test_support/mount_namespace.h"
#include "test_support/temp_dir.h"
#include "test_support/unprivileged_user.h"
#include "user_defaults.h"

namespace kravik {
namespace {

using orbion_platform::DescribeWhatStandsAt;

std::string Home() { return std::getenv("HOME"); }
std::string Support() { return Home() + "/Library/Application Support"; }
std::string StoreRoot() { return Support() + "/com.brinmoor.kravik/v1/KRVDataManager"; }
std::string CrashPackagePath() { return StoreRoot() + "/CrashData/kravik-data-CrashData"; }
constexpr char kSuite[] = "com.brinmoor.kravik.keyValueStorage.keptfiles";

void MakeParent(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

// What may stand where a kept file should be, made at `path` whose reader
// reads at most `bound` bytes.
struct Shape {
  const char* name;
  std::function<void(const std::string& path, size_t bound)> make;
  const char* kind;  // what stands aside afterwards
};

const Shape kRefusedShapes[] = {
    {"a FIFO", [](const std::string& path, size_t) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a FIFO"},
    {"a directory",
     [](const std::string& path, size_t) {
       ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
       ASSERT_TRUE(test_support::WriteFile(path + "/inside", "x"));
     },
     "a directory"},
    {"a link to /dev/zero", [](const std::string& path, size_t) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
     "a symbolic link"},
    {"a file one byte past its bound",
     [](const std::string& path, size_t bound) {
       // Sparse: its size is what the reader is told of.
       int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bound) + 1), 0);
       close(fd);
     },
     "a regular file"},
};

// Runs `work` in a copy of this process (the reporter's threads are made
// there, this process has none), within a deadline: work that waits on
// what stands at a path fails the case instead of hanging it. Its exit
// code, or -1 when it did not end by itself in time (or died).
int InChild(const std::function<int()>& work, pid_t* pid = nullptr) {
  test_support::ForkedChild child(work);
  if (pid != nullptr) *pid = child.pid();
  const int status = child.Wait(std::chrono::seconds(60));
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ConsoleLinesOf(pid_t pid) {
  std::vector<std::string> lines;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(pid)) lines.push_back(record.message);
  return lines;
}

// The thing made at `path` now stands at "<path>.corrupt-1" (and nothing at
// a second such name), and process `pid` said so in one console line that
// names both names.
void ExpectMovedAsideOnce(const std::string& path, const char* kind, pid_t pid) {
  EXPECT_EQ(DescribeWhatStandsAt(path + ".corrupt-1"), kind);
  EXPECT_EQ(DescribeWhatStandsAt(path + ".corrupt-2"), "");
  const std::vector<std::string> lines = ConsoleLinesOf(pid);
  const auto saying = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(path + ": ") != std::string::npos &&
           line.find("moved aside to " + path + ".corrupt-1") != std::string::npos;
  });
  EXPECT_EQ(saying, 1) << ::testing::PrintToString(lines);
}

// ---- the keychain store ----

TEST(KRVKeptFiles, AKeychainStoreThatCannotBeReadIsMovedAsideBeforeAChangeReplacesIt) {
  const std::string path = KRVKeychainUtils::storePath();
  std::vector<Shape> shapes(std::begin(kRefusedShapes), std::end(kRefusedShapes));
  // A store with an item that reads and a line that does not (also cut
  // short, without its line end): the item stays, the whole store is kept
  // aside.
  for (const char* damage : {"zz\tnot hex\n", "6b65"}) {
    shapes.push_back({"a store with a damaged line",
                      [damage](const std::string& path, size_t) {
                        ASSERT_TRUE(KRVKeychainUtils::storeUsername("kept", "k1", "svc", false, nullptr));
                        ASSERT_TRUE(test_support::WriteFile(path, test_support::ReadFile(path) + damage));
                      },
                      "a regular file"});
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(Home() + "/Library");
    MakeParent(path);
    shape.make(path, 1u << 20);
    const bool damaged_line = std::string(shape.name) == "a store with a damaged line";
    const std::string before = damaged_line ? test_support::ReadFile(path) : std::string();
    pid_t pid = -1;
    ASSERT_EQ(InChild(
                  [] {
                    if (!KRVKeychainUtils::storeUsername("qsv.openuuid", "p2", "qsv.service", false, nullptr)) return 1;
                    return KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", nullptr) == "p2"
                               ? 0
                               : 2;
                  },
                  &pid),
              0);
    ExpectMovedAsideOnce(path, shape.kind, pid);
    if (damaged_line) {
      EXPECT_EQ(test_support::ReadFile(path + ".corrupt-1"), before);
      EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("kept", "svc", nullptr), "k1");
    }
  }
}

// The store's reader reads at most 1 MiB: a store of exactly that is
// written and read back, a change that would make it larger is refused and
// leaves the store as it was (each item line takes an odd count of bytes,
// a password character two).
TEST(KRVKeptFiles, AKeychainChangePastTheReadersBoundIsRefusedAndTheStoreKept) {
  const std::string path = KRVKeychainUtils::storePath();
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("a", "x", "s", false, nullptr));
  const size_t first_line = test_support::ReadFile(path).size();
  const size_t per_password = ((1u << 20) - first_line - 15) / 2;
  const std::string at_bound(per_password, 'p');
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("b", at_bound, "s", false, nullptr));
  ASSERT_EQ(test_support::ReadFile(path).size(), 1u << 20);
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("b", "s", nullptr), at_bound);

  const std::string kept = test_support::ReadFile(path);
  KRVError error;
  EXPECT_FALSE(KRVKeychainUtils::storeUsername("b", at_bound + "p", "s", true, &error));
  EXPECT_EQ(error.code, kKRVKeychainDataTooLarge);
  EXPECT_FALSE(KRVKeychainUtils::storeUsername("c", "1", "s", false, &error));
  EXPECT_EQ(error.code, kKRVKeychainDataTooLarge);
  EXPECT_EQ(test_support::ReadFile(path), kept);
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("a", "s", nullptr), "x");
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("b", "s", nullptr), at_bound);
}

// ---- the console store ----

TEST(KRVKeptFiles, WhatStandsInThePlaceOfTheConsoleStoreIsMovedAsideByTheNextRecord) {
  const std::string path = KRVConsoleStore::defaultPath();
  for (const Shape& shape : kRefusedShapes) {
    if (std::string(shape.kind) == "a regular file") continue;  // past its bound: the next test
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(Home() + "/Library");
    MakeParent(path);
    shape.make(path, KRVConsoleStore::kMaxBytes);
    pid_t pid = -1;
    ASSERT_EQ(InChild(
                  [] {
                    KRVPrint("after");
                    return 0;
                  },
                  &pid),
              0);
    ExpectMovedAsideOnce(path, shape.kind, pid);
    const std::vector<std::string> lines = ConsoleLinesOf(pid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "after");
  }
}

// A record that would take the store past its reader's bound begins a new
// file, also when a directory stands where the full one goes (moved aside);
// a record longer than the store is cut. Every file left is read back.
TEST(KRVKeptFiles, TheConsoleStoreStaysWithinItsReadersBound) {
  const std::string path = KRVConsoleStore::defaultPath();
  MakeParent(path);
  KRVConsoleRecord other;
  other.pid = "1";
  other.message = std::string(1000, 'm');
  const std::string line = KRVConsoleStore::encodeLine(other);
  std::string full;
  while (full.size() + line.size() <= static_cast<size_t>(KRVConsoleStore::kMaxBytes)) full += line;
  ASSERT_TRUE(test_support::WriteFile(path, full));
  ASSERT_EQ(mkdir((path + ".old").c_str(), 0700), 0);
  ASSERT_TRUE(test_support::WriteFile(path + ".old/inside", "x"));

  pid_t pid = -1;
  ASSERT_EQ(InChild(
                [] {
                  KRVConsoleStore::append(5, "first");
                  KRVConsoleStore::append(5, std::string(KRVConsoleStore::kMaxBytes, 'l'));
                  KRVConsoleStore::append(5, "last");
                  return 0;
                },
                &pid),
            0);
  ExpectMovedAsideOnce(path + ".old", "a directory", pid);
  for (const std::string& file : {path, path + ".old"}) {
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_LE(st.st_size, KRVConsoleStore::kMaxBytes) << file;
  }
  // "first" still fitted; the long record did not.
  EXPECT_EQ(KRVConsoleStore::recordsForProcess(1, path + ".old").size(), full.size() / line.size());
  const std::vector<KRVConsoleRecord> before = KRVConsoleStore::recordsForProcess(pid, path + ".old");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].message, "first");
  const std::vector<std::string> lines = ConsoleLinesOf(pid);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(KRVConsoleStore::kMaxBytes / 8, 'l'));
  EXPECT_EQ(lines[2], "last");
}

// A full disk: the store's folder on a small file system of its own,
// filled and then given room again. A record the file could take only part
// of is cut off again, so every record in the store reads (a torn one made
// the next one unreadable too); the first record written once there is
// room is preceded by one that counts the records this process lost.
TEST(KRVKeptFiles, OnAFullDiskTheConsoleStoreLosesWholeRecordsAndSaysHowMany) {
  const std::string path = KRVConsoleStore::defaultPath();
  const std::string folder = std::filesystem::path(path).parent_path();
  test_support::RunInMountNamespace([&] {
    ASSERT_TRUE(test_support::MountTmpfs(folder, 64 * 1024));
    constexpr int kBefore = 10;
    constexpr int kDuring = 40;
    const std::string filler(1000, 'm');
    int numbered = 0;
    for (; numbered < kBefore; ++numbered) ASSERT_TRUE(KRVConsoleStore::append(5, std::to_string(numbered) + " " + filler));
    ASSERT_TRUE(test_support::FillFileSystem(folder, "filler"));
    for (; numbered < kBefore + kDuring; ++numbered) KRVConsoleStore::append(5, std::to_string(numbered) + " " + filler);
    ASSERT_TRUE(std::filesystem::remove(folder + "/filler"));
    ASSERT_TRUE(KRVConsoleStore::append(5, "after"));

    // Every line of the file reads as a record.
    const std::string bytes = test_support::ReadFile(path);
    size_t lines = 0;
    for (size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
      KRVConsoleRecord record;
      EXPECT_TRUE(KRVConsoleStore::decodeLine(bytes.substr(at, end - at), record)) << "line " << lines << " is torn";
    }
    EXPECT_EQ(bytes.back(), '\n');
    const std::vector<std::string> messages = ConsoleLinesOf(getpid());
    ASSERT_EQ(messages.size(), lines);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), "after");
    const std::regex count_record(
        "\\[Kravik\\]\\[Error\\] The console store could not take (\\d+) records \\(No space left on device\\)");
    EXPECT_TRUE(std::regex_match(messages[messages.size() - 2], count_record)) << messages[messages.size() - 2];
    test_support::ExpectKeptOrTold({messages.begin(), messages.end() - 1}, filler, count_record, kBefore,
                                   kBefore + kDuring);
  });
}

// ---- the stored report packages and the store's lock ----

KRVExceptionUpload Report(int64_t time) {
  KRVExceptionUpload report;
  report.type = "100";
  report.crashTime = time;
  report.expName = "SIGSEGV";
  return report;
}

// Stores a crash report (the crash job's read-modify-write of the package)
// in a store of the test's own suite; 0 when the package read first was
// empty and the report is stored.
int StoreOneReport() {
  KRVDataManager store(Support(), kSuite);
  if (!KRVStoredCrashPackage(store, KRVPersistenceCrash).list.empty()) return 1;
  return KRVStoreCrashReport(store, Report(7)) ? 0 : 2;
}

std::optional<KRVExceptionUploadPackage> StoredPackage() {
  const std::string bytes = test_support::ReadFile(CrashPackagePath());
  KRVExceptionUploadPackage package;
  if (!package.unarchive(KRVData(bytes.begin(), bytes.end()))) return std::nullopt;
  return package;
}

TEST(KRVKeptFiles, WhatStandsInThePlaceOfAReportPackageIsReadAsNothingAndMovedAsideByItsNextWrite) {
  std::vector<Shape> shapes(std::begin(kRefusedShapes), std::end(kRefusedShapes));
  shapes.push_back({"random bytes",
                    [](const std::string& path, size_t) {
                      std::string bytes(4096, '\0');
                      std::mt19937 random(7);
                      for (char& c : bytes) c = static_cast<char>(random());
                      ASSERT_TRUE(test_support::WriteFile(path, bytes));
                    },
                    "a regular file"});
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(Support());
    MakeParent(CrashPackagePath());
    shape.make(CrashPackagePath(), KRVDataManager::kMaxFileBytes);
    pid_t pid = -1;
    ASSERT_EQ(InChild(StoreOneReport, &pid), 0);
    ExpectMovedAsideOnce(CrashPackagePath(), shape.kind, pid);
    std::optional<KRVExceptionUploadPackage> package = StoredPackage();
    ASSERT_TRUE(package);
    ASSERT_EQ(package->list.size(), 1u);
    EXPECT_EQ(package->list[0].crashTime, 7);
  }
}

TEST(KRVKeptFiles, WhatStandsInThePlaceOfTheStoresLockFileIsMovedAsideAndTheLockMadeAgain) {
  const std::string lock = StoreRoot() + "/.store.lock";
  for (const Shape& shape : kRefusedShapes) {
    if (std::string(shape.kind) == "a regular file") continue;  // a lock file of any size is one
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(Support());
    MakeParent(lock);
    shape.make(lock, 0);
    pid_t pid = -1;
    ASSERT_EQ(InChild(StoreOneReport, &pid), 0);
    ExpectMovedAsideOnce(lock, shape.kind, pid);
    EXPECT_EQ(DescribeWhatStandsAt(lock), "a regular file");
    ASSERT_TRUE(StoredPackage());
  }
}

// A lock file the user may not open (root's, left by a run under sudo, or
// the user's own at 0400) blocked every store write for good.
TEST(KRVKeptFiles, AStoresLockFileTheUserCannotOpenIsMovedAsideAndTheLockMadeAgain) {
  const std::string lock = StoreRoot() + "/.store.lock";
  struct Case {
    const char* name;
    bool root_owned;
    mode_t mode;
  };
  for (const Case& c : {Case{"root's", true, 0600}, Case{"the user's own at 0400", false, 0400}}) {
    SCOPED_TRACE(c.name);
    test_support::RunAsUnprivilegedUserAfter(
        [&] {
          std::filesystem::remove_all(Support());
          MakeParent(lock);
          ASSERT_TRUE(test_support::WriteFile(lock, ""));
          ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
          const uid_t owner = c.root_owned ? 0 : test_support::UnprivilegedUid();
          ASSERT_EQ(chown(lock.c_str(), owner, owner), 0);
          // The folders are the user's, as a run of the user's made them.
          for (std::string folder = StoreRoot(); folder != Home(); folder = folder.substr(0, folder.rfind('/'))) {
            ASSERT_EQ(chown(folder.c_str(), test_support::UnprivilegedUid(), test_support::UnprivilegedUid()), 0);
          }
        },
        [&] {
          pid_t pid = -1;
          ASSERT_EQ(InChild(StoreOneReport, &pid), 0);
          ExpectMovedAsideOnce(lock, "a regular file", pid);
          EXPECT_EQ(DescribeWhatStandsAt(lock), "a regular file");
          EXPECT_TRUE(StoredPackage());
        });
  }
}

// A package that is read but does not decode is moved aside when the store
// next writes it (the analytics job's pending summaries: read through the
// store by key, then written anew).
TEST(KRVKeptFiles, AStoredFileThatDoesNotDecodeIsMovedAsideByItsNextWrite) {
  const std::string path = StoreRoot() + "/AnalyticsData/kravik-data-AnalyticsData-test";
  MakeParent(path);
  ASSERT_TRUE(test_support::WriteFile(path, "not a package"));
  pid_t pid = -1;
  ASSERT_EQ(InChild(
                [] {
                  KRVDataManager store(Support(), kSuite);
                  store.persistValue(KRVValue("kravik-data-AnalyticsData-test"), "pending");
                  if (store.fetchObjWithKey<KRVUserInfoPackage>("pending", KRVPersistenceAnalytics)) return 1;
                  KRVUserInfoPackage package;
                  package.type = 1;
                  bool written = false;
                  store.persistObj(package, KRVPersistenceAnalytics, "kravik-data-AnalyticsData-test", false,
                                   [&](const std::string&, bool ok) { written = ok; });
                  store.waitUntilFileQueueIdle();
                  return written ? 0 : 2;
                },
                &pid),
            0);
  ExpectMovedAsideOnce(path, "a regular file", pid);
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-1"), "not a package");
  KRVUserInfoPackage read;
  const std::string bytes = test_support::ReadFile(path);
  EXPECT_TRUE(read.unarchive(KRVData(bytes.begin(), bytes.end())));
}

// ---- values of the shared key/value storage ----

// Every report carries the device id: a stored one that is none the
// reporter makes (too long, empty, not text) is made again and stored,
// said in one line.
TEST(KRVKeptFiles, AStoredDeviceIdThatIsNoneIsMadeAgain) {
  const std::pair<KRVValue, const char*> stored[] = {
      {KRVValue(std::string(4096, 'd')), "(4096 bytes)"},
      {KRVValue(7), "(not text)"},
      {KRVValue(KRVData{1, 2, 3}), "(not text)"},
      {KRVValue(std::string()), "(empty)"},
  };
  for (const auto& [value, said] : stored) {
    SCOPED_TRACE(orbion_platform::plist::Describe(value).substr(0, 20));
    std::filesystem::remove_all(Home() + "/Library");
    auto suite = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
    ASSERT_TRUE(suite && suite->SetObject("com.brinmoor.kravik.deviceid", value));
    pid_t pid = -1;
    ASSERT_EQ(InChild(
                  [] {
                    const std::string id = KRVDevice::currentDevice().deviceIdentifier();
                    return !id.empty() && id.size() <= 128 &&
                                   KRVDataManager::sharedManager().fetchStringForKey("com.brinmoor.kravik.deviceid") ==
                                       id
                               ? 0
                               : 1;
                  },
                  &pid),
              0);
    const std::vector<std::string> lines = ConsoleLinesOf(pid);
    const std::string line = std::string("the stored device id ") + said + " is none: made again";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    suite = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
    const std::optional<KRVValue> now = suite->ObjectForKey("com.brinmoor.kravik.deviceid");
    ASSERT_TRUE(now && now->AsString());
    EXPECT_LE(now->AsString()->size(), 128u);
  }
}

// The strategy decides what the reporter sends: a stored one that does not
// decode (not an archive, not data) gives way to the default one, which is
// stored in its place.
TEST(KRVKeptFiles, AStoredStrategyThatDoesNotDecodeGivesWayToTheDefault) {
  const KRVValue stored[] = {KRVValue(KRVData{'n', 'o', 't'}), KRVValue(7)};
  for (const KRVValue& value : stored) {
    SCOPED_TRACE(orbion_platform::plist::Describe(value));
    std::filesystem::remove_all(Home() + "/Library");
    auto suite = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
    ASSERT_TRUE(suite && suite->SetObject("com.brinmoor.kravik.strategy", value));
    ASSERT_EQ(InChild([] {
                auto manager = std::make_shared<KRVSDKManager>();
                manager->startWithAppId(std::string("e8c27a0f94"), false, KRVSDKConfig());
                return manager->strategy() && manager->strategy()->url == KRVSDKManager::defaultStrategy().url ? 0 : 1;
              }),
              0);
    suite = orbion_platform::UserDefaults::Open("com.brinmoor.kravik.keyValueStorage");
    const std::optional<KRVValue> now = suite->ObjectForKey("com.brinmoor.kravik.strategy");
    ASSERT_TRUE(now && now->AsData());
    KRVQsvStrategy decoded;
    EXPECT_TRUE(decoded.unarchive(*now->AsData()));
  }
}

// A report file's name stored under a key is one path part: a stored name
// that leads out of its folder is neither read nor deleted.
TEST(KRVKeptFiles, AStoredFileNameThatLeadsOutOfItsFolderIsNeitherReadNorDeleted) {
  ASSERT_EQ(InChild([] {
              KRVDataManager store(Support(), kSuite);
              const std::string folder = store.folderPathForPersistenceType(KRVPersistenceAnalytics);
              const std::string outside = folder + "/../kravik-data-outside";
              KRVUserInfoPackage package;
              package.type = 1;
              const std::optional<KRVData> bytes = package.archive();
              if (!bytes || !test_support::WriteFile(outside, std::string(bytes->begin(), bytes->end()))) return 1;
              for (const char* name : {"../kravik-data-outside", "..", "a/b"}) {
                store.persistValue(KRVValue(name), "pending");
                if (store.fetchObjWithKey<KRVUserInfoPackage>("pending", KRVPersistenceAnalytics)) return 2;
                bool deleted = true;
                store.deleteFileWithKey("pending", KRVPersistenceAnalytics, [&](bool ok) { deleted = ok; });
                store.waitUntilFileQueueIdle();
                if (deleted) return 3;
              }
              return DescribeWhatStandsAt(outside) == "a regular file" ? 0 : 4;
            }),
            0);
}

// ---- raw crash records ----

TEST(KRVKeptFiles, ARawCrashRecordThatIsNoFileIsMovedAsideAndTheNextStartGoesOn) {
  const std::string folder = StoreRoot() + "/CrashRaw";
  const std::string record = folder + "/crash-11-22.krvraw";
  for (const Shape& shape : kRefusedShapes) {
    SCOPED_TRACE(shape.name);
    std::filesystem::remove_all(Support());
    std::filesystem::create_directories(folder);
    shape.make(record, kKRVMaxRawRecordBytes);
    pid_t pid = -1;
    ASSERT_EQ(InChild(
                  [&] {
                    KRVDataManager store(Support(), kSuite);
                    return KRVProcessPendingCrashRecords(store, folder);
                  },
                  &pid),
              0);
    ExpectMovedAsideOnce(record, shape.kind, pid);
    EXPECT_EQ(DescribeWhatStandsAt(record), "");
  }
}

// ---- what reading costs ----

// Peak resident memory since `clear_refs` was told to reset it, in bytes.
long PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ThreadSanitizer's checks make the reading about five times as dear (4 s
// of an allowed 4.4 on an idle machine); the other builds read at their
// own cost.
#if defined(ORBION_THREAD_SANITIZER)
constexpr double kSanitizerTimeFactor = 4;
#else
constexpr double kSanitizerTimeFactor = 1;
#endif

// A package within its bound (the crash job's 21 reports with their
// attachments, 63 MiB) is read in about a second of processor time per
// 16 MiB and with at most 64 MiB more than the file held at once: the file
// is read once, its payload taken out, then decoded.
TEST(KRVKeptFiles, AReportPackageWithinItsBoundIsReadWithinItsCost) {
  {
    KRVExceptionUploadPackage package;
    std::mt19937 random(3);
    for (int i = 0; i < 21; ++i) {
      KRVExceptionUpload report = Report(i);
      KRVAttachment attachment;
      attachment.type = 11;
      attachment.fileName = "crash.log";
      KRVData data(3u << 20);
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      attachment.data = std::move(data);
      report.attaches = std::vector<KRVAttachment>{std::move(attachment)};
      package.list.push_back(std::move(report));
    }
    std::optional<KRVData> archived = package.archive();
    ASSERT_TRUE(archived);
    ASSERT_LE(archived->size(), KRVDataManager::kMaxFileBytes);
    MakeParent(CrashPackagePath());
    std::ofstream(CrashPackagePath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(archived->data()), static_cast<std::streamsize>(archived->size()));
  }
  struct stat st {};
  ASSERT_EQ(stat(CrashPackagePath().c_str(), &st), 0);
  const long file_bytes = st.st_size;
  ASSERT_EQ(InChild([file_bytes] {
              KRVDataManager store(Support(), kSuite);
              std::ofstream("/proc/self/clear_refs") << "5";
              const long resident = ResidentBytes();
              const double cpu = CpuSeconds();
              const size_t read = KRVStoredCrashPackage(store, KRVPersistenceCrash).list.size();
              const double spent = CpuSeconds() - cpu;
              const long beyond = PeakResidentBytes() - resident - file_bytes;
              std::fprintf(stderr, "read %zu reports of %ld bytes: %.2f s, %ld MiB beyond the file\n", read,
                           file_bytes, spent, beyond >> 20);
              if (read != 21) return 1;
              if (spent > kSanitizerTimeFactor * (1.0 * static_cast<double>(file_bytes) / (16 << 20) + 0.5)) return 2;
#if !defined(ORBION_ADDRESS_SANITIZER) && !defined(ORBION_THREAD_SANITIZER)
              // The sanitizers' allocators keep freed memory aside for a while.
              if (beyond > (64l << 20)) return 3;
#endif
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace kravik
