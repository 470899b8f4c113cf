/*
 * Sets up files in awkward shapes where a program keeps its data, then checks what the program did
 * with them. A shape is made at a path before the program runs; afterwards the log or console
 * lines, and whatever stands at the path and at its ".corrupt-1" neighbour, show whether the file
 * was left alone or moved aside. Other helpers replace two settings files with links and check
 * that the links survive. Most paths are built from HOME, which must be set.
 */
#include "test_support/kept_file_shapes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "kept_file.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_raw_record.h"
#include "kravik/krv_data_manager.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace test_support {

const char* NameOf(KeptFileShape shape) {
  // There is no default label, so a compiler that warns of unhandled enumerators can point out a
  // new shape here.
  switch (shape) {
    case KeptFileShape::kFifo: return "a FIFO";
    case KeptFileShape::kDeviceLink: return "a link to /dev/zero";
    case KeptFileShape::kDirectory: return "a directory";
    case KeptFileShape::kOversized: return "a file one byte past its bound";
    case KeptFileShape::kTooManyValues: return "a list of more values than its bound holds";
  }
  return "";
}

// Names the type of the entry itself, not of a link's target or of the content, so both
// regular-file shapes give the same text. AwaitMovedAside compares it with the description of the
// moved file.
const char* KindOf(KeptFileShape shape) {
  switch (shape) {
    case KeptFileShape::kFifo: return "a FIFO";
    case KeptFileShape::kDeviceLink: return "a symbolic link";
    case KeptFileShape::kDirectory: return "a directory";
    case KeptFileShape::kOversized:
    case KeptFileShape::kTooManyValues: return "a regular file";
  }
  return "";
}

// Failures are fatal assertions, which end only this function; a caller that must not go on has to
// check for them itself.
void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
  }
  // unlink does not remove a directory, so one already at the path makes the FIFO, link and
  // directory cases fail.
  unlink(path.c_str());  // what the program's own writes made there before
  switch (shape) {
    case KeptFileShape::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
      return;
    case KeptFileShape::kDeviceLink:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
      return;
    case KeptFileShape::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
      return;
    case KeptFileShape::kOversized: {
      const std::string head = "<plist><dict><key>padding</key><string>";
      const std::string tail = "</string></dict></plist>";
      // The padding brings the file to exactly bound + 1 bytes: with bound 200 it is 201 - 39 - 24
      // = 138 bytes. The bound must be at least 62.
      ASSERT_TRUE(WriteFile(path, head + std::string(bound + 1 - head.size() - tail.size(), 'p') + tail)) << path;
      return;
    }
    case KeptFileShape::kTooManyValues: {
      const std::string head = "<plist><dict><key>k</key><array>";
      const std::string value = "<true/>";
      const std::string tail = "</array></dict></plist>";
      // With bound 1024, head and tail take 55 bytes and the remaining 969 hold 138 values of 7
      // bytes. A bound below 55 would wrap the subtraction.
      const std::size_t values = (bound - head.size() - tail.size()) / value.size();
      std::string list = head;
      list.reserve(bound);
      for (std::size_t i = 0; i < values; ++i) list += value;
      // Spaces fill what the division left over, 3 bytes for bound 1024, so the file is exactly
      // bound bytes long. It is therefore not over the byte limit, and only the number of values
      // can be the objection.
      list.append(bound - list.size() - tail.size(), ' ');
      ASSERT_TRUE(WriteFile(path, list + tail)) << path;
      return;
    }
  }
}

// Gives a phrase to look for in a message, not a whole message. A device link has two wordings:
// one names what the link leads to, the other the link itself, depending on whether the reader
// follows links.
const char* RefusalOf(KeptFileShape shape, bool link_followed) {
  switch (shape) {
    case KeptFileShape::kFifo: return "(a FIFO)";
    case KeptFileShape::kDeviceLink: return link_followed ? "(a link to a character device)" : "(a symbolic link)";
    case KeptFileShape::kDirectory: return "(a directory)";
    case KeptFileShape::kOversized: return "larger than";
    case KeptFileShape::kTooManyValues: return "values";
  }
  return "";
}

// GoogleTest calls this to print a case, so a failure shows the id instead of the object's raw
// bytes.
void PrintTo(const KeptFileCase& c, std::ostream* out) { *out << c.id; }

// Writes the real files into a dotfiles folder under HOME, puts links to them at the places where
// the program looks, and returns that folder.
std::string KeepUsersFilesAsLinks(const orbion_platform::plist::Value& settings,
                                  const orbion_platform::plist::Value& configuration) {
  const std::string home = std::getenv("HOME");
  const std::string mine = home + "/dotfiles";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(home + "/Library/Preferences");
  using orbion_platform::plist::Format;
  EXPECT_TRUE(orbion_platform::plist::WriteFile(mine + "/orbion.plist", settings, Format::kXml));
  EXPECT_TRUE(orbion_platform::plist::WriteFile(mine + "/cgsysconfig.plist", configuration, Format::kXml));
  const std::string settings_path = home + "/" + kSettingsSuiteFile;
  const std::string configuration_path = home + "/" + kSdkConfigurationFile;
  // symlink fails on an existing name, so old entries go first. remove deletes a link rather than
  // its target, and a missing file is no error.
  std::filesystem::remove(settings_path);
  std::filesystem::remove(configuration_path);
  EXPECT_EQ(symlink(kUsersSettingsLink, settings_path.c_str()), 0);
  EXPECT_EQ(symlink((mine + "/cgsysconfig.plist").c_str(), configuration_path.c_str()), 0);
  return mine;
}

void ExpectUsersLinksStand() {
  const std::string home = std::getenv("HOME");
  const std::string settings_path = home + "/" + kSettingsSuiteFile;
  std::error_code error;
  // read_symlink gives the link's own text. If a regular file has replaced the link, it sets the
  // error and returns an empty path, so the comparison fails without an exception.
  EXPECT_EQ(std::filesystem::read_symlink(settings_path, error).string(), kUsersSettingsLink);
  EXPECT_EQ(std::filesystem::read_symlink(home + "/" + kSdkConfigurationFile, error).string(),
            home + "/dotfiles/cgsysconfig.plist");
  // An empty description stands for nothing at that path, so the settings link must not have been
  // moved aside.
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(settings_path + ".corrupt-1"), "");
}

std::size_t CountLinesHolding(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::size_t count = 0;
  // A line counts once however often it holds the part, so the result can be compared with a
  // number of messages.
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

void ExpectKeptFileHandled(const std::string& log, const std::string& path, const std::string& said_line,
                           const std::string& kind, bool written, std::size_t bound) {
  // Said once when it is read, once when it is moved aside (a file first
  // met by a write only then).
  const std::size_t said = CountLinesHolding(log, said_line);
  const std::string aside = path + ".corrupt-1";
  // The aside path begins with the path itself, so the line about the move counts too. A file read
  // and then written gives 1 + 1 = 2 lines, one first met by a write 0 + 1 = 1. Any further line
  // naming the path fails the check.
  EXPECT_EQ(CountLinesHolding(log, path), said + (written ? 1 : 0)) << log;
  if (!written) {
    // A file that was only read must be reported once, keep its kind and stay in place.
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path), kind);
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(aside).empty());
    return;
  }
  EXPECT_LE(said, 1u) << log;
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(aside), kind);
  EXPECT_EQ(CountLinesHolding(log, "moved aside to " + aside), 1u) << log;
  std::string error;
  // The write must have left a fresh property list that can be read within the bound. The
  // assertion on the result guards the dereference after it.
  auto now = orbion_platform::plist::ReadFile(path, &error, bound);
  ASSERT_TRUE(now) << error;
  EXPECT_NE(now->AsDictionary(), nullptr);
}

// Lists a label, path, size bound and the shapes to try for each file. The lock file has bound 0,
// too small for the oversized shape, whose padding would wrap.
std::vector<ReporterKeptFile> ReporterFilesWrittenAtStart(const std::string& bundle_id) {
  const std::string home = std::getenv("HOME");
  const std::string store = home + "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager";
  using enum KeptFileShape;
  return {
      {"the console store", home + "/Library/Logs/com.brinmoor.kravik.console/console.log",
       static_cast<uint64_t>(kravik::KRVConsoleStore::kMaxBytes), {kFifo, kDeviceLink}},
      {"the store's lock file", store + "/.store.lock", 0, {kFifo, kDeviceLink}},
      {"the pending summaries", store + "/AnalyticsData/kravik-data-AnalyticsData-" + bundle_id,
       kravik::KRVDataManager::kMaxFileBytes, {kFifo, kDeviceLink, kOversized}},
      {"a raw crash record", store + "/CrashRaw/crash-1-1000.krvraw", kravik::kKRVMaxRawRecordBytes,
       {kFifo, kDeviceLink, kOversized}},
  };
}

void ClearReporterFiles() {
  const std::string home = std::getenv("HOME");
  // These two trees hold all the paths listed by ReporterFilesWrittenAtStart. remove_all accepts a
  // missing tree and does not follow links.
  std::filesystem::remove_all(home + "/Library/Application Support/com.brinmoor.kravik");
  std::filesystem::remove_all(home + "/Library/Logs/com.brinmoor.kravik.console");
}

std::vector<std::string> ReporterConsoleLines(pid_t pid) {
  std::vector<std::string> lines;
  for (const kravik::KRVConsoleRecord& record : kravik::KRVConsoleStore::recordsForProcess(pid)) {
    lines.push_back(record.message);
  }
  return lines;
}

::testing::AssertionResult StartUpCounterIsZero(const std::string& bundle_id) {
  std::unique_ptr<orbion_platform::UserDefaults> own = orbion_platform::UserDefaults::Open(bundle_id);
  std::optional<orbion_platform::plist::Value> count =
      own ? own->ObjectForKey("com.brinmoor.kravik.exitedonstartUplimitkey") : std::nullopt;
  // A store that does not open, a missing key and a value that is no integer all fail here, so a
  // counter that was never written does not pass as zero.
  if (!count || !count->AsInteger()) return ::testing::AssertionFailure() << "no start-up counter of " << bundle_id;
  if (*count->AsInteger() != 0) return ::testing::AssertionFailure() << "the start-up counter is " << *count->AsInteger();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AwaitMovedAside(const std::string& path, KeptFileShape shape, pid_t pid) {
  const std::string aside = path + ".corrupt-1";
  // Reads the console records again on each call, so it sees lines the process has added since.
  auto saying = [&] {
    const std::vector<std::string> lines = ReporterConsoleLines(pid);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      // The colon after the path keeps out lines about a longer path that merely starts the same
      // way.
      return line.find(path + ": ") != std::string::npos && line.find("moved aside to " + aside) != std::string::npos;
    });
  };
  if (!AwaitCondition([&] { return saying() > 0; })) {
    return ::testing::AssertionFailure() << "no line of process " << pid << " says " << path << " was moved aside to "
                                         << aside << "; it holds " << ::testing::PrintToString(ReporterConsoleLines(pid));
  }
  // Counted afresh after the wait, so a second line that has arrived by now also fails.
  if (saying() != 1) return ::testing::AssertionFailure() << "said more than once";
  const std::string kind = orbion_platform::DescribeWhatStandsAt(aside);
  if (kind != KindOf(shape)) return ::testing::AssertionFailure() << aside << " is " << kind;
  // A second move is recognised by an entry with the next number.
  if (!orbion_platform::DescribeWhatStandsAt(path + ".corrupt-2").empty()) {
    return ::testing::AssertionFailure() << "moved aside twice";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace test_support
