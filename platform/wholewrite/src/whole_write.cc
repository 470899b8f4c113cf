#include "whole_write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace orbion_platform {
namespace {

// Writes as much of `bytes` as the file takes; `*error` says why it took no
// more (0 when it took all).
size_t WriteWhatFits(int fd, std::string_view bytes, int* error) {
  size_t done = 0;
  *error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error takes nothing more.
      *error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

bool CutBack(int fd, uint64_t end) {
  const off_t at = static_cast<off_t>(end);
  return ::ftruncate(fd, at) == 0 && ::lseek(fd, at, SEEK_SET) == at;
}

WholeWrite WriteWholeRecords(int fd, uint64_t end, std::string_view bytes, std::span<const size_t> ends) {
  WholeWrite out;
  const size_t taken = WriteWhatFits(fd, bytes, &out.error);
  if (out.complete()) {
    out.bytes = bytes.size();
    out.records = ends.size();
    return out;
  }
  // The records that ended within what the file took.
  out.records = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), taken) - ends.begin());
  out.bytes = out.records == 0 ? 0 : ends[out.records - 1];
  if (taken != out.bytes) CutBack(fd, end + out.bytes);
  return out;
}

WholeWrite WriteWholeLines(int fd, uint64_t end, std::string_view lines) {
  std::vector<size_t> ends;
  for (size_t at = lines.find('\n'); at != std::string_view::npos; at = lines.find('\n', at + 1)) ends.push_back(at + 1);
  // Text after the last line end is a record of its own.
  if (ends.empty() || ends.back() != lines.size()) ends.push_back(lines.size());
  return WriteWholeRecords(fd, end, lines, ends);
}

std::string LossTally::Reason() const { return std::error_code(error_, std::generic_category()).message(); }

void LossTally::Count(const WholeWrite& written, size_t records, bool telling) {
  if (telling && written.records != 0) lost_ = 0;  // the count is in the file
  if (written.complete()) return;
  // The records that did not stay, but for the one that would have told.
  lost_ += records - written.records - (telling && written.records == 0 ? 1 : 0);
  error_ = written.error;
}

}  // namespace orbion_platform
