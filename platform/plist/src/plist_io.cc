#include "plist_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

std::optional<std::string> Write(const Value& value, Format format, std::string* error) {
  return format == Format::kBinary ? WriteBinaryList(value, error) : WriteXmlList(value, error);
}

std::optional<Value> Read(std::string_view bytes, std::string* error) {
  if (bytes.empty()) {
    Fail(error, "empty property list");
    return std::nullopt;
  }
  if (bytes.size() > kMaxDocumentBytes) {
    Fail(error, "property list larger than " + std::to_string(kMaxDocumentBytes) + " bytes");
    return std::nullopt;
  }
  if (bytes.substr(0, 8) == "bplist00") return ReadBinaryList(bytes, error);
  return ReadXmlList(bytes, error);
}

namespace {

// Fills the open temporary file, flushes it and renames it over `path`.
bool Replace(int raw_fd, const std::string& temp, const std::string& path, std::string_view bytes, unsigned mode,
             std::string* error) {
  ScopedFd fd(raw_fd);
  bool ok = fchmod(fd.get(), static_cast<mode_t>(mode)) == 0 && WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = Errno("cannot write", path);
    unlink(temp.c_str());
    return Fail(error, text);
  }
  // The rename itself reaches the disk with the folder.
  ScopedFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
  return true;
}

}  // namespace

bool WriteFile(const std::string& path, const Value& value, Format format, std::string* error, unsigned mode) {
  auto bytes = Write(value, format, error);
  if (!bytes) return false;
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, Errno("cannot create a file beside", path));
  return Replace(fd, temp, path, *bytes, mode, error);
}

bool WriteFileThrough(const std::string& temp_path, const std::string& path, const Value& value, Format format,
                      std::string* error, unsigned mode) {
  auto bytes = Write(value, format, error);
  if (!bytes) return false;
  int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(error, Errno("cannot create", temp_path));
  return Replace(fd, temp_path, path, *bytes, mode, error);
}

std::optional<Value> ReadFd(int fd, std::string* error) {
  std::string bytes;
  // A file's bytes are held at their size, not at twice it as a growing
  // string would hold them.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxDocumentBytes + 1));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(error, std::string("cannot read the property list: ") + std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxDocumentBytes) {
      Fail(error, "property list larger than " + std::to_string(kMaxDocumentBytes) + " bytes");
      return std::nullopt;
    }
  }
  return Read(bytes, error);
}

std::optional<Value> ReadFile(const std::string& path, std::string* error) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    Fail(error, Errno("cannot open", path));
    return std::nullopt;
  }
  std::string reason;
  auto value = ReadFd(fd.get(), &reason);
  if (!value) Fail(error, path + ": " + reason);
  return value;
}

}  // namespace orbion_platform::plist
