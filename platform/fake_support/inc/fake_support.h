#pragma once

// Shared pieces of the in-memory stand-ins for system settings that Linux
// does not have (display modes, symbolic hot keys, fn-key mode, mouse
// acceleration): a journal of the calls a stand-in received, and the
// process-wide slot that holds the stand-in in use.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orbion_platform {

// The calls a stand-in received, one text each, in order. Thread-safe.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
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
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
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
