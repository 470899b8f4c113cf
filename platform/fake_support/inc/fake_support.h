#pragma once

// Shared pieces of the in-memory stand-ins for system settings that Linux
// does not have (display modes, symbolic hot keys, fn-key mode, mouse
// acceleration): a journal of the calls a stand-in received, and the
// process-wide slot that holds the stand-in in use.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orbion_platform {

// The calls a stand-in received, one text each, in order. Thread-safe.
//
// With ORBION_FAKE_SETTINGS_JOURNAL naming a file, each entry is also
// appended to it as the line "<stand-in's name> <entry>", so that a test
// can read the journal of a program it started.
class Journal {
 public:
  explicit Journal(std::string name = {}) : name_(std::move(name)) {}

  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const char* path = std::getenv("ORBION_FAKE_SETTINGS_JOURNAL"); path != nullptr && *path != '\0') {
      const std::string line = name_ + " " + entry + "\n";
      // One write per line, appended: lines of several processes never mix.
      const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
    }
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A value the platform reads and writes (a HID parameter, say), whose reads
// and writes a test can make fail. Thread-safe.
template <class T>
class FakeParameter {
 public:
  explicit FakeParameter(T value) : value_(value) {}
  void FailReads(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_reads_ = fail;
  }
  void FailWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_writes_ = fail;
  }
  T Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  bool Read(T* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_reads_) return false;
    *out = value_;
    return true;
  }
  // A successful write is journalled as "write <value>".
  bool Write(T value, Journal& journal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_writes_) return false;
    value_ = value;
    journal.Add("write " + std::to_string(value));
    return true;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
};

// The process-wide instance of an interface: made by `make` on first use,
// replaceable (tests install a stand-in set up as they need).
template <class Interface>
class InstalledInstance {
 public:
  template <class Make>
  std::shared_ptr<Interface> Get(Make make) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) current_ = make();
    return current_;
  }
  void Set(std::shared_ptr<Interface> instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Interface> current_;
};

}  // namespace orbion_platform
