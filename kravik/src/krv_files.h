#pragma once

// File helpers of the reporter: one owner per descriptor, folders 0700,
// files 0600, atomic replacement, bounded reads. Every file the reporter
// keeps (its store, the keychain, the console, their lock files) is opened
// through platform/keptfile: never blocking, never through a last link,
// only a regular file within its bound; what stands there otherwise is
// refused, and moved aside at the next write with one line naming both
// names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kept_file.h"

namespace kravik::files {

using orbion_platform::KeptFileState;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// An exclusive flock held for the scope.
class FileLock {
 public:
  explicit FileLock(int fd);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// A lock file of the reporter's (the store's, the keychain's), held
// exclusively for the scope. Opened as a kept file: whatever else stands
// at its path, or a file this user may not open, is moved aside (one line)
// and the file made again.
class HeldLockFile {
 public:
  explicit HeldLockFile(const std::string& path);
  ~HeldLockFile();
  HeldLockFile(const HeldLockFile&) = delete;
  HeldLockFile& operator=(const HeldLockFile&) = delete;
  bool held() const { return held_; }

 private:
  orbion_platform::ScopedFd fd_;
  bool held_ = false;
};

// $HOME, else the user database's home folder.
std::string HomeFolder();
std::string ParentFolder(const std::string& path);
std::string LastComponent(const std::string& path);
// Creates the folder and its missing parents (mode 0700); true when it
// exists. False leaves the reason in errno.
bool MakeFolders(const std::string& path);
bool WriteAll(int fd, std::string_view bytes);
// A file of the system (/proc, /sys, /etc), at most `limit` bytes; false
// when it cannot be read or is larger.
bool ReadSystemFile(const std::string& path, size_t limit, std::string& out);

// A kept file, whole, at most `limit` bytes. Anything but kOk leaves `out`
// empty and, unless missing, the reason in `reason`.
KeptFileState ReadKeptBytes(const std::string& path, size_t limit, std::string& out, std::string* reason = nullptr);
KeptFileState ReadKeptBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                            std::string* reason = nullptr);

// Moves whatever stands at `path` aside ("<path>.corrupt-<n>") and says so
// in one line that begins with `why` and names both names. False when
// nothing was moved (a failure is said too).
bool MoveAsideAndSay(const std::string& path, const std::string& why);

// Writes a temporary file beside `path` (0600), fsyncs it (unless `flush`
// is false: the caller flushes later with FlushFile) and renames it over
// `path`: a reader sees the old or the new content, never a part. Bytes
// past `limit` (the file's reader's bound) are refused and `path` left as
// it was. Whatever stands at `path` that its reader would refuse (not a
// regular file, past `limit`) is moved aside first, with one line.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, size_t limit, bool flush = true);
// Brings a file that is there and its folder's entry for it to the disk.
bool FlushFile(const std::string& path);
// The bytes of a buffer, for the writers above.
inline std::string_view BytesOf(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kravik::files
