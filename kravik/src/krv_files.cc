/*
 * Gives the reporter owned descriptors, file locks, folder creation, bounded reads and replacement
 * of files by rename. Kept files are opened through orbion_platform, system files and folders
 * directly. WriteFileAtomic draws on several of the others: WriteAll fills a temporary file,
 * MoveAsideAndSay clears a refused file from the target path, and a rename puts the new content in
 * place. Failures come back as results, some of them with a printed line as well.
 */
#include "krv_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <random>

#include "home_folder_path.h"
#include "kravik/krv_console_store.h"

namespace kravik::files {

namespace {

constexpr uint64_t kAnySize = std::numeric_limits<uint64_t>::max();

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a move onto itself would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // release leaves -1 behind, so the other object's destructor closes nothing.
    fd_ = other.release();
  }
  return *this;
}

FileLock::FileLock(int fd) : fd_(fd) {
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Gives up the lock but leaves the descriptor open: it stays the caller's.
FileLock::~FileLock() { ::flock(fd_, LOCK_UN); }

HeldLockFile::HeldLockFile(const std::string& path) {
  // A lock file holds nothing: what stands in its place, or a file this
  // user may not open (root's, left by a run under sudo, or one of mode
  // 0400), is moved aside and the file made again, once.
  std::string moved;
  orbion_platform::KeptFile file =
      orbion_platform::OpenKeptFileForWritingMovingAside(path, O_RDWR | O_CREAT, 0600, &moved);
  if (!moved.empty()) KRVPrint("[Kravik][Error] " + moved);
  if (!file.ok()) {
    KRVPrint("[Kravik][Error] no lock: " + file.reason);
    return;
  }
  fd_ = std::move(file.fd);
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    // A signal only restarts the wait. Any other error leaves held_ false, which the caller sees
    // through held() and which keeps the destructor from unlocking.
    if (errno != EINTR) return;
  }
  held_ = true;
}

HeldLockFile::~HeldLockFile() {
  if (held_) ::flock(fd_.get(), LOCK_UN);
}

std::string HomeFolder() { return orbion_platform::HomeFolder(); }

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  std::string parent = ParentFolder(path);
  // Parents are made first: "a/b/c" goes down to "a/b", "a" and ".". ParentFolder returns "/" and
  // "." unchanged, and the comparison ends the recursion there.
  if (parent != path && !MakeFolders(parent)) return false;
  // Another process may make the folder between the stat above and this call, so EEXIST is no
  // failure; the second stat then tells a folder from a file.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered; the next round goes on from the first one not yet
    // written.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadSystemFile(const std::string& path, size_t limit, std::string& out) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  out.clear();
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // Checked before the append, so `out` never grows past the limit; on false it keeps what was
    // read up to then.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

KeptFileState ReadKeptBytes(const std::string& path, size_t limit, std::string& out, std::string* reason) {
  return orbion_platform::ReadKeptFile(path, limit, &out, reason);
}

KeptFileState ReadKeptBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* reason) {
  return orbion_platform::ReadKeptFile(path, limit, &out, reason);
}

bool MoveAsideAndSay(const std::string& path, const std::string& why) {
  bool moved = false;
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideWithLine(path, why, &moved)) {
    KRVPrint("[Kravik][Error] " + *line);
  }
  return moved;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, size_t limit, bool flush) {
  if (bytes.size() > limit) {
    KRVPrint("[Kravik][Error] " + path + ": not written, " + std::to_string(bytes.size()) + " bytes are more than " +
             std::to_string(limit));
    return false;
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // The process id and the random number keep writers apart. The name lies in the target's own
  // folder because rename cannot cross file systems.
  std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForWriting(temp, O_WRONLY | O_CREAT | O_EXCL);
  if (!file.ok()) return false;
  bool ok = WriteAll(file.fd.get(), bytes) && (!flush || ::fsync(file.fd.get()) == 0);
  // Close stands first so that it runs after a failed write too, and its own error counts.
  ok = file.fd.Close() && ok;
  // What stands at the path and its reader would refuse is kept aside,
  // never replaced unseen (a directory would not be replaced at all).
  if (ok) {
    orbion_platform::KeptFile standing = orbion_platform::OpenKeptFileForReading(path, limit);
    if (standing.state == KeptFileState::kRefused || standing.state == KeptFileState::kFailed) {
      // A failed move is still good enough when nothing stands at the path any more, as when
      // another process took it away.
      ok = MoveAsideAndSay(path, standing.reason) || orbion_platform::DescribeWhatStandsAt(path).empty();
    }
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

bool FlushFile(const std::string& path) {
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForReading(path, kAnySize);
  if (file.ok() && ::fsync(file.fd.get()) != 0) return false;
  UniqueFd folder(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && ::fsync(folder.get()) == 0;
}

}  // namespace kravik::files
