#pragma once

// What may stand where a program keeps a file, made by the tests of the
// programs that keep it: a FIFO (an open for reading waits on it), a link
// to /dev/zero (a read never ends), a file past its reader's bound, a
// property list within it of more values than it may hold.

#include <cstddef>
#include <ostream>
#include <string>

namespace test_support {

enum class KeptFileShape { kFifo, kDeviceLink, kDirectory, kOversized, kTooManyValues };

// What a refusal of `shape` says ("(a FIFO)", "larger than", "values").
const char* RefusalOf(KeptFileShape shape);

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

// Makes `shape` at `path` in place of a file there, its missing folders
// first (0700). An oversized
// file is an XML property list that reads, a dictionary one byte past
// `bound` long; a file of too many values is an XML dictionary `bound`
// long of one array of <true/> (the most values so many bytes can be).
void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound);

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

}  // namespace test_support
