#include "temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "kept_file.h"
#include "log_utils.h"

namespace orbion_mac::modules {
namespace {

std::string TempPathOf(const std::string& path) { return path + ".dt"; }
std::string ValidatorPathOf(const std::string& path) { return TempPathOf(path) + ".validator"; }

// A validator is a short token or a date: a longer record is no record.
constexpr uint64_t kMaxValidatorBytes = 1024;

// Moves what stands at `path` aside, with a line naming both names; true
// when it was moved.
bool MoveAside(const std::string& path, const std::string& why) {
  bool moved = false;
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideWithLine(path, why, &moved)) {
    LOG_ERROR("[TempFile]Open, {}", *line);
  }
  return moved;
}

// The version record of a temporary file: its first line; empty when there
// is none or it cannot be one (a file past its bound is said).
std::string ReadValidator(const std::string& path) {
  using orbion_platform::DescribeWhatStandsAt;
  std::string value;
  std::string reason;
  const orbion_platform::KeptFileState state = orbion_platform::ReadKeptFile(path, kMaxValidatorBytes, &value, &reason);
  if (state == orbion_platform::KeptFileState::kOk) {
    if (size_t end = value.find_first_of("\r\n"); end != std::string::npos) value.resize(end);
    return value;
  }
  if (state != orbion_platform::KeptFileState::kMissing && DescribeWhatStandsAt(path) == "a regular file") {
    LOG_ERROR("[TempFile]Open, version record not read: {}", reason);
  }
  return std::string();
}

// Drops a version record that holds none: a file is removed, anything else
// standing there moved aside.
void DropRecord(const std::string& path) {
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideUnlessRegular(path)) {
    LOG_ERROR("[TempFile]Open, {}", *line);
    return;
  }
  std::remove(path.c_str());
}

// Opens a file of the download to write as a kept file (never waiting on a
// FIFO, never through a link): what stands there otherwise is moved aside
// first, with a line naming both names.
orbion_platform::KeptFile OpenToWrite(const std::string& path, int flags) {
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForWriting(path, flags);
  if (file.state != orbion_platform::KeptFileState::kRefused) return file;
  return MoveAside(path, file.reason) ? orbion_platform::OpenKeptFileForWriting(path, flags) : std::move(file);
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
  orbion_platform::KeptFile file = OpenToWrite(temp_path_, O_WRONLY | O_CREAT | O_APPEND);
  if (!file.ok()) return false;
  fd_ = file.fd.Release();
  auto length = Length();
  validator_ = length && *length > 0 ? ReadValidator(ValidatorPathOf(path)) : "";
  if (validator_.empty()) DropRecord(ValidatorPathOf(path));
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
  orbion_platform::KeptFile file = OpenToWrite(record, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.ok()) return;
  const std::string line = validator + "\n";
  ssize_t ignored = ::write(file.fd.get(), line.data(), line.size());
  (void)ignored;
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
