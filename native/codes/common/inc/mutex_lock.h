#pragma once

// A plain POSIX mutex (default attributes: neither recursive nor
// error-checking) and its scope guard. Locking it twice on one thread
// deadlocks; code that runs under it must not call back into its owner.

#include <pthread.h>

namespace common {

class MutexLock {
 public:
  MutexLock() { pthread_mutex_init(&mutex_, nullptr); }
  ~MutexLock() { pthread_mutex_destroy(&mutex_); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // The platform call's result: 0 on success.
  int Lock() { return pthread_mutex_lock(&mutex_); }
  int Unlock() { return pthread_mutex_unlock(&mutex_); }

  pthread_mutex_t* GetPthreadMutex() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

// Holds the lock from construction to the end of its scope, also when the
// scope is left by an exception.
class MutexLockGuard {
 public:
  explicit MutexLockGuard(MutexLock& lock) : lock_(lock) { lock_.Lock(); }
  ~MutexLockGuard() { lock_.Unlock(); }

  MutexLockGuard(const MutexLockGuard&) = delete;
  MutexLockGuard& operator=(const MutexLockGuard&) = delete;

 private:
  MutexLock& lock_;
};

}  // namespace common
