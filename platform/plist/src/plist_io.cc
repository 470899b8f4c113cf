#include "plist_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kept_file.h"
#include "list_readers.h"
#include "list_writers.h"
#include "plist_fail.h"
#include "scoped_fd.h"

namespace orbion_platform::plist {
namespace {

using orbion_platform::ScopedFd;

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileState StateOf(KeptFileState state) {
  switch (state) {
    case KeptFileState::kOk: return FileState::kRead;
    case KeptFileState::kMissing: return FileState::kMissing;
    case KeptFileState::kRefused: return FileState::kRefused;
    case KeptFileState::kFailed: break;
  }
  return FileState::kFailed;
}

}  // namespace

std::optional<std::string> Write(const Value& value, Format format, std::string* error, std::size_t max_bytes) {
  return format == Format::kBinary ? WriteBinaryList(value, error, WriterBounds::kReader, max_bytes)
                                   : WriteXmlList(value, error, max_bytes);
}

std::optional<Value> Read(std::string_view bytes, std::string* error, std::size_t max_bytes) {
  if (bytes.empty()) {
    Fail(error, "empty property list");
    return std::nullopt;
  }
  max_bytes = std::min(max_bytes, kMaxDocumentBytes);
  if (bytes.size() > max_bytes) {
    Fail(error, "property list larger than " + std::to_string(max_bytes) + " bytes");
    return std::nullopt;
  }
  const TreeBounds bounds{MaxValuesWithin(max_bytes), MaxContentWithin(max_bytes)};
  if (bytes.substr(0, 8) == "bplist00") return ReadBinaryList(bytes, error, bounds);
  return ReadXmlList(bytes, error, bounds);
}

FileRead ReadListFile(const std::string& path, std::size_t max_bytes, KeptLinks links) {
  FileRead read;
  std::string bytes;
  const uint64_t bound = std::min(max_bytes, kMaxDocumentBytes);
  KeptFile file = OpenKeptFileForReading(path, bound, links);
  read.state = StateOf(file.state);
  read.reason = file.reason;
  if (file.ok()) read.state = StateOf(ReadKeptFile(file, path, bound, &bytes, &read.reason));
  if (read.state != FileState::kRead) return read;
  std::string why;
  read.value = Read(bytes, &why, max_bytes);
  if (!read.value) {
    read.state = FileState::kDamaged;
    read.reason = path + ": " + why;
  }
  return read;
}

std::optional<Value> ReadFile(const std::string& path, std::string* error, std::size_t max_bytes) {
  FileRead read = ReadListFile(path, max_bytes);
  if (!read.ok()) Fail(error, read.reason);
  return std::move(read.value);
}

std::optional<Value> ReadFd(int fd, std::string* error, std::size_t max_bytes) {
  std::string bytes;
  std::string reason;
  if (ReadKeptFile(fd, "the property list", std::min(max_bytes, kMaxDocumentBytes), &bytes, &reason) !=
      KeptFileState::kOk) {
    Fail(error, reason);
    return std::nullopt;
  }
  return Read(bytes, error, max_bytes);
}

bool WriteFile(const std::string& path, const Value& value, Format format, std::string* error, unsigned mode) {
  WriteOptions options;
  options.mode = mode;
  return WriteFile(path, value, format, options, error);
}

bool WriteFile(const std::string& path, const Value& value, Format format, const WriteOptions& options,
               std::string* error) {
  if (options.moved_to != nullptr) options.moved_to->clear();
  if (options.temp_moved != nullptr) options.temp_moved->clear();
  std::string why;
  auto bytes = Write(value, format, &why, options.max_bytes);
  if (!bytes) return Fail(error, "cannot write " + path + ": " + why);
  return WriteEncodedFile(path, *bytes, options, error);
}

bool WriteEncodedFile(const std::string& path, std::string_view bytes, const WriteOptions& options,
                      std::string* error) {
  if (options.moved_to != nullptr) options.moved_to->clear();
  if (options.temp_moved != nullptr) options.temp_moved->clear();
  std::string temp = options.temp_path;
  ScopedFd fd;
  if (temp.empty()) {
    temp = path + ".XXXXXX";
    fd.Reset(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return Fail(error, Errno("cannot create a file beside", path));
  } else {
    // A name only the lock holder uses: a stray file of an earlier writer
    // is replaced, and anything else standing there moved aside (said to
    // the caller), so that no write of the file is refused for good.
    std::string moved_note;
    KeptFile file = OpenKeptFileForWritingMovingAside(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600, &moved_note);
    if (options.temp_moved != nullptr) *options.temp_moved = moved_note;
    if (!file.ok()) return Fail(error, "cannot create " + file.reason);
    fd = std::move(file.fd);
  }
  bool ok = fchmod(fd.get(), static_cast<mode_t>(options.mode)) == 0 && WriteAll(fd.get(), bytes) &&
            (!options.flush || fsync(fd.get()) == 0);
  ok = fd.Close() && ok;
  if (!ok) {
    std::string text = Errno("cannot write", path);
    unlink(temp.c_str());
    return Fail(error, text);
  }
  // Only now that the new list is whole beside it.
  bool aside = options.existing == Existing::kMoveAside;
  if (options.existing == Existing::kMoveAsideIfUnread) {
    const FileState state = ReadListFile(path, options.max_bytes).state;
    aside = state != FileState::kRead && state != FileState::kMissing;
  }
  std::optional<std::string> moved;
  if (aside) {
    std::string why;
    moved = MoveKeptFileAside(path, &why);
    if (!moved && !why.empty()) {
      unlink(temp.c_str());
      return Fail(error, why);
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = Errno("cannot write", path);
    unlink(temp.c_str());
    // What was moved aside stands where it stood again.
    if (moved) renameat2(AT_FDCWD, moved->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return Fail(error, text);
  }
  if (moved && options.moved_to != nullptr) *options.moved_to = *moved;
  // The rename itself reaches the disk with the folder.
  if (options.flush) {
    ScopedFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) fsync(folder.get());
  }
  return true;
}

}  // namespace orbion_platform::plist
