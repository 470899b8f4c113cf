#include "kept_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orbion_platform {
namespace {

// No wait on a FIFO or a device, no link followed at the last step, no
// terminal taken as the controlling one.
constexpr int kOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr char kAsideInfix[] = ".corrupt-";

std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

KeptFile Result(KeptFileState state, const std::string& path, const std::string& why) {
  KeptFile file;
  file.state = state;
  file.reason = path + ": " + why;
  return file;
}

KeptFile Failed(int error, const std::string& path) {
  KeptFile file = Result(KeptFileState::kFailed, path, std::strerror(error));
  file.error = error;
  return file;
}

// What stands at `place` as a few words, from an lstat; empty when nothing
// does.
std::string DescribeWhatStandsAt(const KeptPlace& place) {
  struct stat st {};
  if (fstatat(place.folder_fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return KindOf(st.st_mode);
}

KeptFile FromOpenError(int error, const KeptPlace& place) {
  if (error == ENOENT) return Result(KeptFileState::kMissing, place.shown, "no such file");
  // ELOOP: the last step is a link. ENXIO: a FIFO without a reader, a
  // socket, a device without its driver. EISDIR: a directory opened to
  // write.
  if (error == ELOOP || error == ENXIO || error == EISDIR) {
    const std::string what = DescribeWhatStandsAt(place);
    return Result(KeptFileState::kRefused, place.shown,
                  "not a regular file (" + (what.empty() ? "unknown" : what) + ")");
  }
  return Failed(error, place.shown);
}

// Refuses what is not a regular file (within `max_bytes`, when given).
bool CheckOpened(KeptFile& file, const std::string& path, std::optional<uint64_t> max_bytes) {
  struct stat st {};
  if (fstat(file.fd.get(), &st) != 0) {
    file = Failed(errno, path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    file = Result(KeptFileState::kRefused, path, "not a regular file (" + KindOf(st.st_mode) + ")");
    return false;
  }
  if (max_bytes && static_cast<uint64_t>(st.st_size) > *max_bytes) {
    file = Result(KeptFileState::kRefused, path, "larger than " + std::to_string(*max_bytes) + " bytes");
    return false;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  file.stamp = StampOf(st);
  file.mode = st.st_mode & 07777;
  file.uid = st.st_uid;
  file.gid = st.st_gid;
  file.state = KeptFileState::kOk;
  file.reason.clear();
  return true;
}

// A device node is never opened: opening one may act (a tape rewinds, a
// terminal hangs up). What lstat sees first (or, following links, stat) is
// refused as it is.
std::optional<KeptFile> RefusedBeforeOpening(const KeptPlace& place, KeptLinks links) {
  struct stat st {};
  const bool followed = links == KeptLinks::kFollowed;
  struct stat own {};
  const char* name = place.name.c_str();
  auto is_link = [&] {
    return followed && fstatat(place.folder_fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
  };
  if (fstatat(place.folder_fd, name, &st, followed ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    // Nothing there, or a link to nothing: the open tells, and may create it.
    if (error == ENOENT) return std::nullopt;
    // A link that leads through a file or round in a loop leads nowhere.
    if (error != EACCES && is_link()) {
      return Result(KeptFileState::kRefused, place.shown, "not a regular file (a link that leads nowhere: " +
                                                              std::string(std::strerror(error)) + ")");
    }
    return Failed(error, place.shown);
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  const bool through_link = is_link();
  return Result(KeptFileState::kRefused, place.shown,
                "not a regular file (" + std::string(through_link ? "a link to " : "") + KindOf(st.st_mode) + ")");
}

// Flags of an open: no link followed unless the caller follows them.
int OpenFlags(KeptLinks links) { return links == KeptLinks::kFollowed ? kOpenFlags & ~O_NOFOLLOW : kOpenFlags; }

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The numbers n of "<name>.corrupt-<n>" beside `place`, ascending.
std::vector<uint64_t> AsideNumbers(const KeptPlace& place) {
  std::vector<uint64_t> numbers;
  const int folder = openat(place.folder_fd, ParentOf(place.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return numbers;
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    close(folder);
    return numbers;
  }
  const std::string prefix = NameOf(place.name) + kAsideInfix;
  while (const dirent* entry = readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name.size() <= prefix.size() || entry_name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = entry_name.substr(prefix.size());
    if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    numbers.push_back(std::stoull(digits));
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

KeptFileStamp StampOf(const struct stat& st) {
  return KeptFileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

std::optional<KeptFileStamp> StampAt(const std::string& path, KeptLinks links) {
  struct stat st {};
  const int result = links == KeptLinks::kFollowed ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (result != 0) return std::nullopt;
  return StampOf(st);
}

std::optional<KeptFileStamp> StampAt(const KeptPlace& place) {
  struct stat st {};
  if (fstatat(place.folder_fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return StampOf(st);
}

std::optional<std::string> LinkedFileToWrite(const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& text) -> std::optional<std::string> {
    if (why != nullptr) *why = path + ": " + text;
    return std::nullopt;
  };
  std::string current = path;
  // As many links as the system follows in one path.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return refuse(std::strerror(errno));
      if (hops == 0) return path;
      // A link to nothing: the write makes the file, in a folder that is one.
      struct stat folder {};
      if (stat(ParentOf(current).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) return current;
      return refuse("not a regular file (a link to " + current + ", whose folder is not there)");
    }
    if (!S_ISLNK(st.st_mode)) {
      if (hops == 0 || S_ISREG(st.st_mode)) return current;
      return refuse("not a regular file (a link to " + KindOf(st.st_mode) + ")");
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return refuse(std::strerror(errno));
    if (static_cast<std::size_t>(n) >= target.size()) return refuse("a link too long to follow");
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return refuse("an empty link");
    current = target[0] == '/' ? target : ParentOf(current) + "/" + target;
  }
  return refuse("not a regular file (a loop of links)");
}

std::string DescribeWhatStandsAt(const std::string& path) { return DescribeWhatStandsAt(PlaceOf(path)); }

namespace {

KeptFile OpenForReading(const KeptPlace& place, uint64_t max_bytes, KeptLinks links) {
  if (auto refused = RefusedBeforeOpening(place, links)) return std::move(*refused);
  KeptFile file;
  file.fd.Reset(openat(place.folder_fd, place.name.c_str(), O_RDONLY | OpenFlags(links)));
  if (!file.fd.valid()) return FromOpenError(errno, place);
  CheckOpened(file, place.shown, max_bytes);
  if (!file.ok()) file.fd.Reset();
  return file;
}

}  // namespace

KeptFile OpenKeptFileForReading(const std::string& path, uint64_t max_bytes, KeptLinks links) {
  return OpenForReading(PlaceOf(path), max_bytes, links);
}

KeptFile OpenKeptFileForReading(const KeptPlace& place, uint64_t max_bytes) {
  return OpenForReading(place, max_bytes, KeptLinks::kRefused);
}

KeptFile OpenKeptFileForWriting(const std::string& path, int flags, mode_t mode) {
  return OpenKeptFileForWriting(PlaceOf(path), flags, mode);
}

KeptFile OpenKeptFileForWriting(const KeptPlace& place, int flags, mode_t mode) {
  if (auto refused = RefusedBeforeOpening(place, KeptLinks::kRefused)) return std::move(*refused);
  // O_TRUNC waits until the file is known to be a regular one.
  KeptFile file;
  file.fd.Reset(openat(place.folder_fd, place.name.c_str(), (flags & ~O_TRUNC) | kOpenFlags, mode));
  if (!file.fd.valid()) return FromOpenError(errno, place);
  if (!CheckOpened(file, place.shown, std::nullopt)) {
    file.fd.Reset();
    return file;
  }
  if ((flags & O_TRUNC) != 0 && ftruncate(file.fd.get(), 0) != 0) {
    const int error = errno;
    file.fd.Reset();
    return Failed(error, place.shown);
  }
  if ((flags & O_TRUNC) != 0) file.size = 0;
  return file;
}

namespace {

// Reads what is left of the open regular file `fd`, of `size` bytes when
// checked, up to its bound, into `bytes` (a string or a byte buffer).
template <class Bytes>
KeptFileState ReadOpened(int fd, uint64_t size, const std::string& path, uint64_t max_bytes, Bytes* bytes,
                         std::string* reason) {
  auto fail = [&](KeptFileState state, const std::string& why) {
    if (reason != nullptr) *reason = path + ": " + why;
    bytes->clear();
    return state;
  };
  bytes->clear();
  // Held once, at the size the file had; one byte more tells it grew past
  // its bound.
  bytes->reserve(static_cast<std::size_t>(std::min(size, max_bytes)) + 1);
  char buffer[65536];
  for (;;) {
    const uint64_t room = max_bytes + 1 - bytes->size();
    const ssize_t n = read(fd, buffer, static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, room)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(KeptFileState::kFailed, std::strerror(errno));
    if (n == 0) break;
    bytes->insert(bytes->end(), buffer, buffer + n);
    if (bytes->size() > max_bytes) return fail(KeptFileState::kRefused, "larger than " + std::to_string(max_bytes) + " bytes");
  }
  return KeptFileState::kOk;
}

template <class Bytes>
KeptFileState ReadPath(const std::string& path, uint64_t max_bytes, Bytes* bytes, std::string* reason) {
  KeptFile file = OpenKeptFileForReading(path, max_bytes);
  if (!file.ok()) {
    bytes->clear();
    if (reason != nullptr) *reason = file.reason;
    return file.state;
  }
  return ReadOpened(file.fd.get(), file.size, path, max_bytes, bytes, reason);
}

}  // namespace

KeptFile OpenKeptFileForWritingMovingAside(const std::string& path, int flags, mode_t mode, std::string* moved_note) {
  return OpenKeptFileForWritingMovingAside(PlaceOf(path), flags, mode, moved_note);
}

KeptFile OpenKeptFileForWritingMovingAside(const KeptPlace& place, int flags, mode_t mode, std::string* moved_note) {
  moved_note->clear();
  KeptFile file = OpenKeptFileForWriting(place, flags, mode);
  std::string why = file.reason;
  // A regular file this user may not open (root's, or one of mode 0400)
  // would refuse every write for good, as a FIFO there would.
  const bool blocked = file.state == KeptFileState::kFailed && (file.error == EACCES || file.error == EPERM) &&
                       DescribeWhatStandsAt(place) == KindOf(S_IFREG);
  if (blocked) why = place.shown + ": a file this user may not open to write (" + std::strerror(file.error) + ")";
  if (file.state != KeptFileState::kRefused && !blocked) return file;
  std::string failure;
  const std::optional<std::string> aside = MoveKeptFileAside(place, &failure);
  // Gone before it could be moved (another program moved it): opened again.
  if (!aside && failure.empty()) return OpenKeptFileForWriting(place, flags, mode);
  if (!aside) {
    file.reason = why + "; " + failure;
    return file;
  }
  *moved_note = why + "; moved aside to " + *aside;
  return OpenKeptFileForWriting(place, flags, mode);
}

KeptFileState ReadKeptFile(KeptFile& file, const std::string& path, uint64_t max_bytes, std::string* bytes,
                           std::string* reason) {
  return ReadOpened(file.fd.get(), file.size, path, max_bytes, bytes, reason);
}

KeptFileState ReadKeptFile(KeptFile& file, const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* reason) {
  return ReadOpened(file.fd.get(), file.size, path, max_bytes, bytes, reason);
}

KeptFileState ReadKeptFile(int fd, const std::string& path, uint64_t max_bytes, std::string* bytes,
                           std::string* reason) {
  KeptFile file;
  file.fd.Reset(dup(fd));  // checked as an open of our own is; the caller's stays open
  if (!file.fd.valid()) {
    bytes->clear();
    if (reason != nullptr) *reason = path + ": " + std::strerror(errno);
    return KeptFileState::kFailed;
  }
  if (!CheckOpened(file, path, max_bytes)) {
    bytes->clear();
    if (reason != nullptr) *reason = file.reason;
    return file.state;
  }
  return ReadOpened(file.fd.get(), file.size, path, max_bytes, bytes, reason);
}

KeptFileState ReadKeptFile(const std::string& path, uint64_t max_bytes, std::string* bytes, std::string* reason) {
  return ReadPath(path, max_bytes, bytes, reason);
}

KeptFileState ReadKeptFile(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* reason) {
  return ReadPath(path, max_bytes, bytes, reason);
}

std::optional<std::string> MoveKeptFileAside(const std::string& path, std::string* reason) {
  return MoveKeptFileAside(PlaceOf(path), reason);
}

std::optional<std::string> MoveKeptFileAside(const KeptPlace& place, std::string* reason) {
  if (reason != nullptr) reason->clear();
  const std::vector<uint64_t> taken = AsideNumbers(place);
  uint64_t next = taken.empty() ? 1 : taken.back() + 1;
  std::optional<std::string> moved;
  // Another program may take the same number at the same moment: the name
  // is never replaced, the next one is tried.
  for (int attempt = 0; attempt < 16 && !moved; ++attempt, ++next) {
    const std::string suffix = kAsideInfix + std::to_string(next);
    if (renameat2(place.folder_fd, place.name.c_str(), place.folder_fd, (place.name + suffix).c_str(),
                  RENAME_NOREPLACE) == 0) {
      moved = place.shown + suffix;
    } else if (errno == ENOENT) {
      return std::nullopt;  // nothing there (any more)
    } else if (errno != EEXIST) {
      if (reason != nullptr) *reason = "cannot move " + place.shown + " aside: " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (!moved) {
    if (reason != nullptr) *reason = "cannot move " + place.shown + " aside: no free name";
    return std::nullopt;
  }
  // Only the newest few stay. Removed only what is plainly a file of ours
  // (a regular file, a link: unlinked, never followed); a directory that
  // once stood at the path is left with all it holds, as is a FIFO, a
  // socket or a device someone made there.
  std::vector<uint64_t> now = AsideNumbers(place);
  for (std::size_t i = 0; i + kKeptAsideCount < now.size(); ++i) {
    const std::string old = place.name + kAsideInfix + std::to_string(now[i]);
    struct stat st {};
    if (fstatat(place.folder_fd, old.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      unlinkat(place.folder_fd, old.c_str(), 0);
    }
  }
  return moved;
}

std::optional<std::string> MoveKeptFileAsideWithLine(const std::string& path, const std::string& why, bool* moved) {
  std::string failure;
  const std::optional<std::string> aside = MoveKeptFileAside(path, &failure);
  if (moved != nullptr) *moved = aside.has_value();
  if (aside) return why + "; moved aside to " + *aside;
  if (!failure.empty()) return why + "; " + failure;
  return std::nullopt;
}

std::optional<std::string> MoveKeptFileAsideUnlessRegular(const std::string& path, bool* moved) {
  if (moved != nullptr) *moved = false;
  std::optional<KeptFile> refused = RefusedBeforeOpening(PlaceOf(path), KeptLinks::kRefused);
  if (!refused || refused->state != KeptFileState::kRefused) return std::nullopt;
  return MoveKeptFileAsideWithLine(path, refused->reason, moved);
}

}  // namespace orbion_platform
