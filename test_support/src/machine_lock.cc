/*
 * Holds an exclusive flock on a named file for the life of the object, so that processes of one
 * machine that use the same name take turns.
 */
#include "test_support/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

std::string LockFolder() {
  struct stat st {};
  if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && access("/run/lock", W_OK) == 0) return "/run/lock";
  return "/tmp";
}

}  // namespace

MachineLock::MachineLock(const std::string& name) {
  const std::string path = LockFolder() + "/" + name + ".lock";
  // Close-on-exec, since a started program that inherited the descriptor would keep the lock after
  // this object is gone.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open the lock file " + path + ": " + std::strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may change errno.
    const int error = errno;
    close(fd_);
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
  }
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace test_support
