#pragma once

// The temporary file of a range download, "<path>.dt", and beside it the
// version (validator) of the remote file its bytes came from,
// "<path>.dt.validator". Bytes are only ever appended, or dropped from the
// end; the file takes the destination's name once it is complete. Both are
// opened as kept files (platform/keptfile): never waiting on a FIFO, never
// through a link; what stands at either name otherwise is moved aside (one
// line naming both names), a version record past 1 KiB read as none.
//
// Threads: one run at a time uses it, on the run's thread. RemoveFor may
// be called from any thread once no run of the path is under way.

#include <cstdint>
#include <optional>
#include <string>

namespace orbion_mac::modules {

class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Close(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Opens (creating) the temporary file of `path` for appending, and its
  // folder when missing; reads the version its bytes belong to. False when
  // it cannot be opened.
  bool Open(const std::string& path);
  // Its length; nothing when it cannot be told.
  std::optional<uint64_t> Length() const;
  // Appends and returns the count written (less on a write error).
  size_t Append(const char* data, size_t n);
  // Drops every byte from `length` on; at 0 the version is forgotten too.
  bool TruncateTo(uint64_t length);
  // Records the version of the remote file the bytes belong to (empty:
  // unknown).
  void SetValidator(const std::string& validator);
  const std::string& validator() const { return validator_; }
  // Closes it and gives it the destination's name; 0 or the errno.
  int Promote();
  void Close();

  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_path_; }
  // Removes the temporary file of `path` and its version record.
  static void RemoveFor(const std::string& path);

 private:
  std::string path_;
  std::string temp_path_;
  std::string validator_;
  int fd_ = -1;
};

}  // namespace orbion_mac::modules
