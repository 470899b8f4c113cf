#include "temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace orbion_mac::modules {
namespace {

std::string TempPathOf(const std::string& path) { return path + ".dt"; }
std::string ValidatorPathOf(const std::string& path) { return TempPathOf(path) + ".validator"; }

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // One line, bounded: a validator is a short token or a date.
  std::string value = text.str().substr(0, 1024);
  if (size_t end = value.find_first_of("\r\n"); end != std::string::npos) value.resize(end);
  return value;
}

}  // namespace

bool TempFile::Open(const std::string& path) {
  Close();
  path_ = path;
  temp_path_ = TempPathOf(path);
  // Folders and files the client makes in the user's folders are the
  // user's alone.
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    std::string folder = path.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0700);
  }
  fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  auto length = Length();
  validator_ = length && *length > 0 ? ReadSmallFile(ValidatorPathOf(path)) : "";
  if (validator_.empty()) std::remove(ValidatorPathOf(path).c_str());
  return true;
}

std::optional<uint64_t> TempFile::Length() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

size_t TempFile::Append(const char* data, size_t n) {
  size_t done = 0;
  while (fd_ >= 0 && done < n) {
    ssize_t w = ::write(fd_, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

bool TempFile::TruncateTo(uint64_t length) {
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
  if (length == 0) SetValidator("");
  return true;
}

void TempFile::SetValidator(const std::string& validator) {
  validator_ = validator;
  const std::string record = ValidatorPathOf(path_);
  if (validator.empty()) {
    std::remove(record.c_str());
    return;
  }
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = validator + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

int TempFile::Promote() {
  Close();
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) return errno;
  std::remove(ValidatorPathOf(path_).c_str());
  return 0;
}

void TempFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::RemoveFor(const std::string& path) {
  std::remove(TempPathOf(path).c_str());
  std::remove(ValidatorPathOf(path).c_str());
}

}  // namespace orbion_mac::modules
