#pragma once

// The base of every module the SDK manager switches on and off: its on/off
// state and its job marker, the stored time that keeps a module off for 24
// hours after its program died in the middle of one of its jobs. The marker
// is kept under the program's own key (programScopedKey), so one program's
// death does not switch the module off in the others.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace kravik {

class KRVAbstractModule {
 public:
  virtual ~KRVAbstractModule() = default;

  bool isEnabled() const;
  void setEnable(bool enable);
  bool isJobFinished() const { return job_finished_.load(); }
  // false: stores the current time (seconds since 2001) under the marker
  // key; true: removes it. Nothing happens when the value does not change.
  void setJobFinished(bool finished);

  virtual bool enableModule() { return false; }
  virtual bool disableModule() { return false; }
  virtual bool shouldEnable() { return true; }
  virtual std::optional<std::string> strategyGetterSelector() const { return std::nullopt; }
  virtual std::optional<std::string> strategyValueMapKey() const { return std::nullopt; }
  // The class name the marker is stored under.
  virtual std::string moduleName() const = 0;
  std::string jobMarkerKey() const;

  // Whether a marker time left at `markerSince2001` still keeps the module
  // off at `nowSince2001` (within 24 hours).
  static bool markerKeepsModuleOff(double markerSince2001, double nowSince2001);

 private:
  mutable std::mutex mutex_;
  bool enable_ = false;
  std::atomic<bool> job_finished_{true};
};

}  // namespace kravik
