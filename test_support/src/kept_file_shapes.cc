/*
 * Puts a FIFO, a link to an endless device or an oversized file at a path, making its parent
 * folders first, and counts the lines of a text that hold a given part.
 */
#include "test_support/kept_file_shapes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "test_support/temp_dir.h"

namespace test_support {

void MakeKeptFileShape(KeptFileShape shape, const std::string& path, std::size_t bound) {
  // Starts past the root slash: "/a/b/c" makes "/a" and "/a/b", while "c" is left to the switch.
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
    case KeptFileShape::kOversized: {
      const std::string head = "<plist><dict><key>padding</key><string>";
      const std::string tail = "</string></dict></plist>";
      // Head and tail take 63 bytes, so bound 100 gets 38 bytes of padding and a file of 101. A
      // bound under 62 would wrap the unsigned subtraction.
      ASSERT_TRUE(WriteFile(path, head + std::string(bound + 1 - head.size() - tail.size(), 'p') + tail)) << path;
      return;
    }
  }
}

std::size_t CountLinesHolding(const std::string& text, const std::string& part) {
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace test_support
