#pragma once

// What may stand where a program keeps a file, made by the tests of the
// programs that keep it: a FIFO (an open for reading waits on it), a link
// to /dev/zero (a read never ends), a directory, a file past its reader's
// bound, a property list within it of more values than it may hold; what a
// program must have done with such a file; and the files of
// the reporter that every program's start writes. A program started with
// one of them replaced starts, serves its peers, ends as usual, and moves
// the file aside (one line naming both names) when it writes it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plist_value.h"

namespace test_support {

enum class KeptFileShape { kFifo, kDeviceLink, kDirectory, kOversized, kTooManyValues };

// The shape in words ("a link to /dev/zero").
const char* NameOf(KeptFileShape shape);
// What stands aside once it was moved ("a FIFO", "a symbolic link", "a
// regular file"), as lstat tells it.
const char* KindOf(KeptFileShape shape);
// What a refusal of `shape` says ("(a FIFO)", "larger than", "values"); of
// a file the user keeps, whose link is followed, "(a link to a character
// device)" for the link to /dev/zero.
const char* RefusalOf(KeptFileShape shape, bool link_followed = false);

// Makes `shape` at `path` in place of a file there, its missing folders
// first (0700). An oversized file is an XML property list that reads, a
// dictionary one byte past `bound` long; a file of too many values is an
// XML dictionary `bound` long of one array of <true/> (the most values so
// many bytes can be).
void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound);

// A file a program keeps, replaced by a shape in one case of its test.
struct KeptFileCase {
  const char* id;
  const char* file;  // under $HOME
  KeptFileShape shape;
  std::size_t bound;
  const char* said;        // the refusal's line: its words before the path
  const char* said_after;  // and after it
  bool written;            // the program writes it while it serves its peers
};
void PrintTo(const KeptFileCase& c, std::ostream* out);

// Files more than one program keeps, under $HOME, and what their
// refusals say.
inline constexpr char kSettingsSuiteFile[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.plist";
inline constexpr char kReporterStoreFile[] = "Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist";
inline constexpr char kSdkConfigurationFile[] = "com.brinmoor.cirra.cgsysconfig.plist";
inline constexpr std::size_t kSuiteBound = 4u << 20;
inline constexpr std::size_t kSdkConfigurationBound = 1u << 20;
#define KEPT_FILE_SUITE_SAID "user defaults: the suite ", " reads as empty: "
#define KEPT_FILE_CONFIGURATION_SAID "the SDK configuration does not read: ", ": "

// The user's settings and SDK configuration kept as a dotfile manager
// keeps them: the two files in $HOME/dotfiles, linked in place (the
// settings by the relative link kUsersSettingsLink, the configuration by
// an absolute one). The values are property-list dictionaries; returns the
// folder.
inline constexpr char kUsersSettingsLink[] = "../../dotfiles/orbion.plist";
std::string KeepUsersFilesAsLinks(const orbion_platform::plist::Value& settings,
                                  const orbion_platform::plist::Value& configuration);
// Both links stand as KeepUsersFilesAsLinks made them, nothing moved aside.
void ExpectUsersLinksStand();

// The lines of `text` that hold `part`.
std::size_t CountLinesHolding(const std::string& text, const std::string& part);

// What a program that ran with `path` replaced by a shape (`kind`, as
// lstat told it) must have done, its log being `log`: said `said_line`
// (the refusal) once, or at most once when it wrote the file; when
// `written`, moved it aside to "<path>.corrupt-1" first with one line
// naming both, a dictionary within `bound` standing there now; else left
// it as it was. No other line names the path.
void ExpectKeptFileHandled(const std::string& log, const std::string& path, const std::string& said_line,
                           const std::string& kind, bool written, std::size_t bound);

// A file of the reporter's, under $HOME, that a program's start writes.
struct ReporterKeptFile {
  std::string name;
  std::string path;
  uint64_t bound;                      // its reader's
  std::vector<KeptFileShape> shapes;  // what may stand in its place
};
// The files a start of the program of `bundle_id` writes: the console
// store, the store's lock file, the program's pending summaries and a raw
// crash record of an earlier run.
std::vector<ReporterKeptFile> ReporterFilesWrittenAtStart(const std::string& bundle_id);

// Removes the reporter's files from $HOME (its store and console folders),
// for a fresh start of a program between cases; its suites stay.
void ClearReporterFiles();

// The reporter's console lines of process `pid`.
std::vector<std::string> ReporterConsoleLines(pid_t pid);

// Whether the start-up counter in the own suite of the program of
// `bundle_id` is back at 0: its start finished (and it ended in order).
::testing::AssertionResult StartUpCounterIsZero(const std::string& bundle_id);

// Waits until the shape made at `path` stands at "<path>.corrupt-1" and
// process `pid` said so in one console line that names both names.
::testing::AssertionResult AwaitMovedAside(const std::string& path, KeptFileShape shape, pid_t pid);

}  // namespace test_support
