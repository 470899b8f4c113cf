#pragma once

// The one way the programs open a file they keep. Whatever stands at the
// path (a FIFO, a device, a directory, a link, a file past its bound), the
// open neither blocks nor reads it: only a regular file is used, and only
// within its reader's bound. A user's own file (a settings suite, the
// configuration in the home folder) may be a link to a regular file, which
// is read through the link and written by replacing what it leads to.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scoped_fd.h"

namespace orbion_platform {

// Whether a link at a kept file's path is followed. Users keep their own
// files (a settings suite, the configuration) in a folder of theirs and
// link them in place (a dotfile manager): such a link is followed when it
// leads to a regular file. No user keeps a link at a lock, a temporary
// file or a store of the programs' own: a link there is refused.
enum class KeptLinks { kRefused, kFollowed };

enum class KeptFileState {
  kOk,
  kMissing,  // nothing at the path
  kRefused,  // something stands there that is not a regular file within its bound
  kFailed,   // the system refused (permissions, I/O): `reason` says why
};

// What tells a file at a path from another one, or from itself changed:
// its device and inode, size, and modification and change times.
struct KeptFileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const KeptFileStamp&) const = default;
};
KeptFileStamp StampOf(const struct stat& st);
// The stamp of whatever stands at `path` (with KeptLinks::kFollowed, of
// what a link there leads to); nothing when nothing does.
std::optional<KeptFileStamp> StampAt(const std::string& path, KeptLinks links = KeptLinks::kRefused);

// A name in a folder: with a folder held open by descriptor, what is
// opened, moved aside or replaced there stays in that folder, whatever a
// path to it (a link repointed) comes to lead to meanwhile. `shown` names
// it in reasons and lines. A plain path is the name in AT_FDCWD.
struct KeptPlace {
  int folder_fd = AT_FDCWD;
  std::string name;
  std::string shown;
};
inline KeptPlace PlaceOf(const std::string& path) { return KeptPlace{AT_FDCWD, path, path}; }
// The stamp of what stands at `place` (a link itself); nothing when nothing does.
std::optional<KeptFileStamp> StampAt(const KeptPlace& place);

struct KeptFile {
  KeptFileState state = KeptFileState::kFailed;
  ScopedFd fd;        // open when state is kOk
  uint64_t size = 0;  // the file's size when opened
  KeptFileStamp stamp;  // the file opened, when state is kOk
  mode_t mode = 0;      // its permission bits, owner and group, when state is kOk
  uid_t uid = 0;
  gid_t gid = 0;
  std::string reason;  // "<path>: <why>" unless state is kOk
  int error = 0;       // the system's error, when state is kFailed

  bool ok() const { return state == KeptFileState::kOk; }
};

// Opens `path` to read, a regular file of at most `max_bytes`; with
// KeptLinks::kFollowed, also through a link that leads to one (a link to
// nothing reads as missing, one to anything else is refused).
KeptFile OpenKeptFileForReading(const std::string& path, uint64_t max_bytes, KeptLinks links = KeptLinks::kRefused);
// The same at a place (no link followed).
KeptFile OpenKeptFileForReading(const KeptPlace& place, uint64_t max_bytes);

// Opens `path` to write with `flags` (O_WRONLY or O_RDWR, with O_CREAT,
// O_APPEND, O_TRUNC, O_EXCL as the caller needs); `mode` for a new file.
// A path that is anything but a regular file is refused and left as it is:
// O_TRUNC never truncates what is refused.
KeptFile OpenKeptFileForWriting(const std::string& path, int flags, mode_t mode = 0600);
KeptFile OpenKeptFileForWriting(const KeptPlace& place, int flags, mode_t mode = 0600);

// OpenKeptFileForWriting for a file that is begun, appended to (a log) or
// holds nothing (a lock, a temporary file), in a folder of the programs'
// own: what stands at the path and is no regular file, or is a regular
// file this user may not open to write (root's, left by a run under sudo,
// or one of mode 0400: EACCES or EPERM), is moved aside
// (MoveKeptFileAside) and a fresh file opened in its place; `moved_note`
// then says so ("<path>: not a regular file (a FIFO); moved aside to
// <name>"), for the caller's one log line, and is empty otherwise.
KeptFile OpenKeptFileForWritingMovingAside(const std::string& path, int flags, mode_t mode, std::string* moved_note);
KeptFile OpenKeptFileForWritingMovingAside(const KeptPlace& place, int flags, mode_t mode, std::string* moved_note);

// The whole file at `path`, at most `max_bytes`, in `bytes`. A file that
// grew past its bound after it was opened is refused too.
KeptFileState ReadKeptFile(const std::string& path, uint64_t max_bytes, std::string* bytes,
                           std::string* reason = nullptr);
// The same, from a file opened by OpenKeptFileForReading (read from its
// current offset).
KeptFileState ReadKeptFile(KeptFile& file, const std::string& path, uint64_t max_bytes, std::string* bytes,
                           std::string* reason = nullptr);

// The same, from a descriptor the caller opened and keeps: refused unless
// fstat shows a regular file of at most `max_bytes`.
KeptFileState ReadKeptFile(int fd, const std::string& path, uint64_t max_bytes, std::string* bytes,
                           std::string* reason = nullptr);
// The same into a byte buffer, for readers that decode bytes (held once).
KeptFileState ReadKeptFile(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* reason = nullptr);
KeptFileState ReadKeptFile(KeptFile& file, const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                           std::string* reason = nullptr);

// How many moved-aside files of one name are kept, the newest.
inline constexpr int kKeptAsideCount = 3;

// Moves whatever stands at `path` aside (a link itself, never what it
// leads to), to "<path>.corrupt-<n>" with n one past the highest there,
// never replacing one; then removes the older ones past the newest
// kKeptAsideCount that it can tell are its own to remove: a regular file
// or a link. A directory, or anything else someone made there, stays. Returns the new name, or nothing (with
// `reason`) when nothing could be moved; nothing at the path is not a
// failure (returns nothing, `reason` empty).
std::optional<std::string> MoveKeptFileAside(const std::string& path, std::string* reason = nullptr);
// The same at a place: moved within its folder; gives the new name as
// shown.
std::optional<std::string> MoveKeptFileAside(const KeptPlace& place, std::string* reason = nullptr);

// The same, giving the one line its caller logs: "<why>; moved aside to
// <new name>", or "<why>; cannot move <path> aside: <reason>" when it could
// not be moved; nothing when nothing stood there. `moved` tells which.
std::optional<std::string> MoveKeptFileAsideWithLine(const std::string& path, const std::string& why,
                                                     bool* moved = nullptr);

// Moves aside what stands at `path` unless it is a regular file (or
// nothing), giving the line as MoveKeptFileAsideWithLine does.
std::optional<std::string> MoveKeptFileAsideUnlessRegular(const std::string& path, bool* moved = nullptr);

// The file a write of the user's own file at `path` replaces (a temporary
// file beside it, renamed over it): `path` itself when no link stands
// there; else what the link leads to, through every link, when that is a
// regular file, or nothing in a folder that is one (the write makes it).
// Nothing, with the reason in *why ("<path>: a link to a FIFO"), when the
// link leads anywhere else: a damaged link, which the caller moves aside,
// never what it leads to.
std::optional<std::string> LinkedFileToWrite(const std::string& path, std::string* why);

// What stands at `path` as a few words ("a FIFO", "a directory"), from an
// lstat; empty when nothing does.
std::string DescribeWhatStandsAt(const std::string& path);

}  // namespace orbion_platform
