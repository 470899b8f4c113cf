#pragma once

// The memory sampler: while enabled, keeps the process's latest memory
// sample in the store (under the program's own key), so that the program's
// next start can attach it to a report of an unexpected end. A crash
// stops the sampling (the module stays enabled).
//
// Threads: enable, disable and the crash notification from any thread; the
// samples are taken on a thread of the module's own ("kravik.memory"),
// which stop() ends and joins, so no sample is taken after it returns.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_sdk_rules.h"

namespace kravik {

inline constexpr const char* kKRVPersistentAppMemoryInfo = "com.brinmoor.kravik.memoryinfo";

class KRVMemoryMonitorManager : public KRVAbstractModule {
 public:
  static KRVMemoryMonitorManager& sharedManager();
  static KRVAbstractModule* constructInstance() { return &sharedManager(); }

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return kKRVMemoryModule; }

  // Milliseconds between samples (400); taken when start() runs.
  double dumpMemoryInterval() const;
  void setDumpMemoryInterval(double milliseconds);
  void start();
  void stop();
  void applicationDidCrashed() { stop(); }
  bool isSampling() const;
  // The samples stored by this process so far.
  uint64_t sampleCount() const;

  // The sample the program's previous run left, as found when the module
  // was first enabled (before this run's first sample replaced it).
  std::optional<std::string> previousRunSample() const;
  // The program's stored sample.
  static std::optional<std::string> storedSample();
  static std::string storeKey();

 private:
  KRVMemoryMonitorManager() = default;
  void run(std::chrono::milliseconds interval);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  double interval_ms_ = 400;
  bool stopping_ = false;
  std::thread timer_;
  uint64_t samples_ = 0;
  bool previous_taken_ = false;
  std::optional<std::string> previous_sample_;
  uint64_t crashed_token_ = 0;
};

}  // namespace kravik
