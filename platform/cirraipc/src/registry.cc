/*
 * Keeps a folder of small files, one per protocol id, through which a client learns the loopback
 * port and key of a server. ResolveRegistryFolder settles on the folder, and EnsureRegistryFolder
 * vets each candidate before it is used. A server publishes with WriteRegistryEntry and keeps the
 * returned descriptor, whose lock marks it as alive; ReadRegistryEntry is the client's side.
 * RemoveRegistryEntry withdraws one entry, while RemoveDeadEntries sweeps up after processes that
 * ended without doing so. An id becomes a file name as it stands, so it must have passed
 * ValidProtocolId first.
 */
#include "registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace orbion_platform::cirraipc::internal {
namespace {

constexpr std::string_view kTempPrefix = ".tmp-";
constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";
constexpr std::string_view kPidNamePrefix = "cirraipc";
constexpr char kHexDigits[] = "0123456789abcdef";

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The decimal number that makes up all of `digits`; nullopt for anything
// else.
std::optional<long long> WholeNumber(std::string_view digits) {
  // Eighteen digits stay below the limit of long long (about 9.2e18), so from_chars cannot
  // overflow and its result needs no check.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

// Signal 0 sends nothing and just tests for the process. EPERM means that it exists under another
// user, so ESRCH alone counts as gone; 0 and negative pids would address process groups.
bool ProcessIsGone(long long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::string HomeOf(const char* home, uid_t uid) {
  if (home != nullptr && *home == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // Holds the strings `entry` points to, so it must live until pw_dir is copied.
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::optional<FolderChoice> ResolveRegistryFolder(const char* xdg_runtime_dir, const char* home, uid_t uid,
                                                  const std::string& tmp_root, std::string* error) {
  if (xdg_runtime_dir != nullptr && *xdg_runtime_dir != '\0') {
    std::string folder = std::string(xdg_runtime_dir) + "/cirraipc";
    // A runtime folder that is set but refused ends the search: falling through to another folder
    // could part the two ends of a link.
    if (!EnsureRegistryFolder(folder, error)) return std::nullopt;
    return FolderChoice{folder, ""};
  }
  std::string shared = tmp_root + "/cirraipc-" + std::to_string(uid);
  std::string own_home = HomeOf(home, uid);
  std::string fallback = own_home.empty() ? std::string() : own_home + "/.cache/cirraipc";
  // Once made, the folder in the home is the registry for good: whether it
  // is there is this user's alone to change, while the shared name is not
  // (whoever took it may give it up between a server's start and its
  // client's). So both ends of a link come to the same answer.
  struct stat st {};
  // lstat also sees a dangling symlink, which is then refused as not a folder instead of being
  // taken for absent.
  if (!fallback.empty() && lstat(fallback.c_str(), &st) == 0) {
    if (!EnsureRegistryFolder(fallback, error)) return std::nullopt;
    return FolderChoice{fallback, "using " + fallback + ", made when " + shared + " was refused"};
  }
  std::string refusal;
  if (EnsureRegistryFolder(shared, &refusal)) return FolderChoice{shared, ""};
  if (fallback.empty()) {
    if (error) *error = refusal + ", and there is no home folder to use instead";
    return std::nullopt;
  }
  std::string cache = own_home + "/.cache";
  // mkdir makes one level at a time, so the parent comes first.
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = refusal + "; " + Errno("cannot create " + cache);
    return std::nullopt;
  }
  if (!EnsureRegistryFolder(fallback, error)) return std::nullopt;
  return FolderChoice{fallback, refusal + "; using " + fallback};
}

// A slash would lead out of the folder, a NUL would cut the path short, and the temporary prefix
// is kept for files still being written. The 200 bytes leave room for that prefix and a pid within
// the usual 255-byte name limit.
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
  // Whatever already has the name is inspected too, since EEXIST is accepted above. lstat looks at
  // a symlink itself, so a link to a folder fails the next test.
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
  // Mode 0700 passes; 0750 leaves 050 under the mask and is refused, not repaired.
  if ((st.st_mode & 077) != 0) {
    if (error) *error = folder + " is open to other users";
    return false;
  }
  return true;
}

std::string NewLinkKey() {
  std::string key(kLinkKeyBytes, '\0');
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t n = getrandom(key.data() + filled, key.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // An empty key tells the caller that no random bytes were to be had.
    if (n <= 0) return {};
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

std::string RegistryText(const RegistryEntry& entry) {
  std::string text = std::string(kLoopbackPrefix) + std::to_string(entry.port) + "\n";
  // Unsigned, so that a byte from 0x80 up gives an index of 8 to 15 and not a negative one; 0x3f
  // becomes "3f".
  for (unsigned char c : entry.key) {
    text += kHexDigits[c >> 4];
    text += kHexDigits[c & 0xf];
  }
  return text + "\n";
}

std::optional<RegistryEntry> ParseRegistryText(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, newline);
  std::string_view hex = text.substr(newline + 1);
  if (address.substr(0, kLoopbackPrefix.size()) != kLoopbackPrefix) return std::nullopt;
  std::string_view digits = address.substr(kLoopbackPrefix.size());
  auto port = digits.size() <= 5 ? WholeNumber(digits) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  if (hex.size() != 2 * kLinkKeyBytes) return std::nullopt;
  RegistryEntry entry;
  entry.port = static_cast<int>(*port);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const char* high = std::strchr(kHexDigits, hex[i]);
    const char* low = std::strchr(kHexDigits, hex[i + 1]);
    // strchr also finds the terminator, so a NUL byte would pass as digit 16 without its own test.
    // Upper-case hex is refused.
    if (hex[i] == '\0' || hex[i + 1] == '\0' || high == nullptr || low == nullptr) return std::nullopt;
    entry.key += static_cast<char>((high - kHexDigits) << 4 | (low - kHexDigits));
  }
  return entry;
}

// The caller must hold on to the returned descriptor, because closing it drops the lock. The
// rename swaps the finished file in at one stroke, so a reader meets the old entry or the new one,
// not half of either.
ScopedFd WriteRegistryEntry(const std::string& folder, const std::string& id, const RegistryEntry& entry,
                            std::string* error) {
  std::string target = folder + "/" + id;
  std::string temp = folder + "/" + std::string(kTempPrefix) + id + "-" + std::to_string(getpid());
  // A leftover from an earlier process with the same pid would make O_EXCL fail.
  unlink(temp.c_str());
  ScopedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    if (error) *error = Errno("cannot create " + temp);
    return {};
  }
  // Locked before it takes its name: an entry under the name is locked for
  // as long as its server lives.
  std::string text = RegistryText(entry);
  bool ok = flock(fd.get(), LOCK_SH | LOCK_NB) == 0 &&
            write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd.get()) == 0;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    if (error) *error = Errno("cannot write " + target);
    unlink(temp.c_str());
    return {};
  }
  return fd;
}

std::optional<RegistryEntry> ReadRegistryEntry(const std::string& folder, const std::string& id, std::string* error) {
  std::string path = folder + "/" + id;
  // O_NOFOLLOW refuses a symlink under the name, and O_NONBLOCK keeps the open from hanging on a
  // FIFO.
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (error) *error = Errno("cannot open " + path);
    return std::nullopt;
  }
  char buffer[512];
  ssize_t n = read(fd.get(), buffer, sizeof buffer);
  auto entry = n > 0 ? ParseRegistryText(std::string_view(buffer, static_cast<std::size_t>(n))) : std::nullopt;
  if (!entry && error) *error = path + " holds no loopback address and key";
  return entry;
}

void RemoveRegistryEntry(const std::string& folder, const std::string& id, int port) {
  std::string error;
  auto entry = ReadRegistryEntry(folder, id, &error);
  // A different port means that another server has since taken the name, and its entry stays.
  if (entry && entry->port == port) unlink((folder + "/" + id).c_str());
}

std::vector<std::string> RemoveDeadEntries(const std::string& folder) {
  std::vector<std::string> removed;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return removed;
  while (dirent* item = readdir(dir.get())) {
    std::string_view name = item->d_name;
    std::string path = folder + "/" + std::string(name);
    if (name.substr(0, kTempPrefix.size()) == kTempPrefix) {
      // ".tmp-<id>-<writer's pid>"
      std::size_t dash = name.rfind('-');
      // The last dash is the one that counts, as an id may hold dashes too: ".tmp-a-b-77" gives
      // 77.
      auto writer = WholeNumber(name.substr(dash + 1));
      if (writer && ProcessIsGone(*writer) && unlink(path.c_str()) == 0) removed.emplace_back(name);
      continue;
    }
    if (name.substr(0, kPidNamePrefix.size()) != kPidNamePrefix) continue;
    auto pid = WholeNumber(name.substr(kPidNamePrefix.size()));
    if (!pid || !ProcessIsGone(*pid)) continue;
    // A server may serve under another process's identifier: its lock
    // tells that it still lives.
    ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // The server's shared lock makes this exclusive request fail at once while it lives.
    if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Between the open and the lock a new server may have renamed its own file onto this name. The
    // unlink goes ahead if the name still leads to the very file locked here, by inode and device.
    struct stat held {}, named {};
    if (fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || lstat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
      continue;
    if (unlink(path.c_str()) == 0) removed.emplace_back(name);
  }
  return removed;
}

}  // namespace orbion_platform::cirraipc::internal
