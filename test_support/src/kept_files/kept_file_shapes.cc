#include "test_support/kept_file_shapes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "kept_file.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"

namespace test_support {

void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
  }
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
      ASSERT_TRUE(WriteFile(path, head + std::string(bound + 1 - head.size() - tail.size(), 'p') + tail)) << path;
      return;
    }
    case KeptFileShape::kTooManyValues: {
      const std::string head = "<plist><dict><key>k</key><array>";
      const std::string value = "<true/>";
      const std::string tail = "</array></dict></plist>";
      const std::size_t values = (bound - head.size() - tail.size()) / value.size();
      std::string list = head;
      list.reserve(bound);
      for (std::size_t i = 0; i < values; ++i) list += value;
      list.append(bound - list.size() - tail.size(), ' ');
      ASSERT_TRUE(WriteFile(path, list + tail)) << path;
      return;
    }
  }
}

const char* RefusalOf(KeptFileShape shape) {
  switch (shape) {
    case KeptFileShape::kFifo: return "(a FIFO)";
    case KeptFileShape::kDeviceLink: return "(a symbolic link)";
    case KeptFileShape::kDirectory: return "(a directory)";
    case KeptFileShape::kOversized: return "larger than";
    case KeptFileShape::kTooManyValues: return "values";
  }
  return "";
}

void PrintTo(const KeptFileCase& c, std::ostream* out) { *out << c.id; }

std::size_t CountLinesHolding(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

void ExpectKeptFileHandled(const std::string& log, const std::string& path, const std::string& said_line,
                           const std::string& kind, bool written, std::size_t bound) {
  // Said once when it is read, once when it is moved aside (a file first
  // met by a write only then).
  const std::size_t said = CountLinesHolding(log, said_line);
  const std::string aside = path + ".corrupt-1";
  EXPECT_EQ(CountLinesHolding(log, path), said + (written ? 1 : 0)) << log;
  if (!written) {
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path), kind);
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(aside).empty());
    return;
  }
  EXPECT_LE(said, 1u) << log;
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(aside), kind);
  EXPECT_EQ(CountLinesHolding(log, "moved it aside to " + aside), 1u) << log;
  std::string error;
  auto now = orbion_platform::plist::ReadFile(path, &error, bound);
  ASSERT_TRUE(now) << error;
  EXPECT_NE(now->AsDictionary(), nullptr);
}

}  // namespace test_support
