#pragma once

// File helpers of the reporter: one owner per descriptor, folders 0700,
// files 0600, atomic replacement, bounded reads.

#include <string>

namespace kravik::files {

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

// $HOME, else the user database's home folder.
std::string HomeFolder();
std::string ParentFolder(const std::string& path);
std::string LastComponent(const std::string& path);
// Creates the folder and its missing parents (mode 0700); true when it
// exists. False leaves the reason in errno.
bool MakeFolders(const std::string& path);
bool WriteAll(int fd, const std::string& bytes);
// False when the file cannot be read or is larger than `limit`.
bool ReadFileBounded(const std::string& path, size_t limit, std::string& out);
// Writes a temporary file beside `path` (0600), fsyncs it (unless `flush`
// is false: the caller flushes later with FlushFile) and renames it over
// `path`: a reader sees the old or the new content, never a part.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, bool flush = true);
// Brings a file that is there and its folder's entry for it to the disk.
bool FlushFile(const std::string& path);

}  // namespace kravik::files
