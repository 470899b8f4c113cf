#pragma once

#include <string>

namespace test_support {

// A lock held by one test process of the whole machine at a time, also
// across test runs started side by side (CTest's resource locks only order
// the tests of one run). For tests whose program acts on every process of
// this user that matches, such as the client asking every running plug-in
// program to terminate before it starts its own.
//
// The lock file lies in /run/lock (a folder every process of the machine
// shares, also one that mounted a /tmp of its own), else in /tmp. The lock
// is the file's flock: it ends with the process, also a killed one.
class MachineLock {
 public:
  explicit MachineLock(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace test_support
