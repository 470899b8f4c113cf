#include "registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {
namespace {

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string RegistryFolderFor(const char* xdg_runtime_dir, uid_t uid) {
  if (xdg_runtime_dir && *xdg_runtime_dir) return std::string(xdg_runtime_dir) + "/cirraipc";
  return "/tmp/cirraipc-" + std::to_string(uid);
}

bool ValidProtocolId(std::string_view id) {
  return !id.empty() && id.size() <= 200 && id != "." && id != ".." &&
         id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
         id.substr(0, kTempPrefix.size()) != kTempPrefix;
}

bool EnsureRegistryFolder(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = Errno("cannot create " + folder);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (error) *error = Errno("cannot inspect " + folder);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = folder + " is not a folder";
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (error) *error = folder + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    if (error) *error = folder + " is open to other users";
    return false;
  }
  return true;
}

std::string RegistryLine(int port) { return std::string(kLoopbackPrefix) + std::to_string(port) + "\n"; }

std::optional<int> ParseRegistryLine(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.substr(0, kLoopbackPrefix.size()) != kLoopbackPrefix) return std::nullopt;
  std::string_view digits = text.substr(kLoopbackPrefix.size());
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

bool WriteRegistryEntry(const std::string& folder, const std::string& id, int port, std::string* error) {
  std::string target = folder + "/" + id;
  std::string temp = folder + "/" + std::string(kTempPrefix) + id + "-" + std::to_string(getpid());
  unlink(temp.c_str());
  ScopedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    if (error) *error = Errno("cannot create " + temp);
    return false;
  }
  std::string line = RegistryLine(port);
  bool ok = write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    if (error) *error = Errno("cannot write " + target);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<int> ReadRegistryEntry(const std::string& folder, const std::string& id, std::string* error) {
  std::string path = folder + "/" + id;
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (error) *error = Errno("cannot open " + path);
    return std::nullopt;
  }
  char buffer[64];
  ssize_t n = read(fd.get(), buffer, sizeof buffer);
  auto port = n > 0 ? ParseRegistryLine(std::string_view(buffer, static_cast<std::size_t>(n))) : std::nullopt;
  if (!port && error) *error = path + " holds no loopback address";
  return port;
}

void RemoveRegistryEntry(const std::string& folder, const std::string& id, int port) {
  std::string error;
  if (ReadRegistryEntry(folder, id, &error) == port) unlink((folder + "/" + id).c_str());
}

}  // namespace orbion_platform::cirraipc::internal
