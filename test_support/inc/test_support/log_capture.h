#pragma once

// Reads back what the client's process-wide log facility wrote, for tests
// that check log lines (or that a secret stays out of them). The capture
// points the process log at the client's log folder under the test's
// $HOME, with a reader key made at test time, and decodes the file on
// demand. Lines reach the file through the log's writer thread, and the
// last few bytes of the newest line only with the next line, so a test
// waits for a line (or calls Sync, which logs lines of its own to push
// everything out) instead of reading at once.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/waiters.h"

namespace test_support {

class LogCapture {
 public:
  // Opens a fresh log in $HOME/Library/Caches/<the client's folder>. The
  // process's reader key is installed before main by linking this library.
  LogCapture();

  // The decoded lines written so far (whole lines only, prefix included).
  std::vector<std::string> Lines() const;
  // The same as one text, each line ended by a newline.
  std::string Text() const;
  // Waits until every line logged before the call is in the file.
  bool Sync(std::chrono::milliseconds deadline = kWaitDeadline);
  // Waits until a line holding `needle` appears.
  bool WaitForLine(std::string_view needle, std::chrono::milliseconds deadline = kWaitDeadline);
  // After Sync: the lines holding `needle`.
  std::vector<std::string> LinesWith(std::string_view needle);
  // After Sync: whether any line holds `needle`.
  bool Contains(std::string_view needle);

  const std::string& folder() const { return folder_; }
  std::string path() const;

 private:
  std::string folder_;
};

}  // namespace test_support
