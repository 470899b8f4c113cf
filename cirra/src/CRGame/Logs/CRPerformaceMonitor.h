#pragma once

// The performance log of a game session: about every two seconds a sample
// of the process's and the machine's CPU load and of the Wi-Fi signal,
// taken on the thread "Perfromace", appended in batches to a daily file
// "<folder>/yyyy-MM-dd.log" (0600, folder 0700). Logs older than three
// days go to the Trash when logging begins.
//
// Threads: startLog and stopLog from the main thread; the samples on the
// monitor's own thread. One sampling chain at a time, however often
// logging starts; a stop never waits for a sample in progress (that
// sample is dropped).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Logs/CRPerformaceItem.h"

class CRPerformaceMonitor {
 public:
  // Waits up to the given time; false when the wait was cut short because
  // sampling stopped.
  using Pause = std::function<bool(std::chrono::milliseconds)>;

  struct Options {
    std::string logPath;  // the folder
    std::chrono::milliseconds interval{1000};  // from one sample's end to the next one's start
    // Takes one sample (the machine's figures, which take a second, when empty).
    std::function<CRPerformaceItem(const Pause&)> sample;
    // The interface type of the current network (CRNetworkCheck's when empty).
    std::function<int64_t()> interfaceType;
    // Seconds since 1970 (the system clock when empty).
    std::function<std::time_t()> now;
  };

  static CRPerformaceMonitor& sharedInstance();
  explicit CRPerformaceMonitor(Options options);
  // Ends sampling and joins the thread (pending samples are not written).
  ~CRPerformaceMonitor();
  CRPerformaceMonitor(const CRPerformaceMonitor&) = delete;
  CRPerformaceMonitor& operator=(const CRPerformaceMonitor&) = delete;

  void startLog();
  // Writes what is pending; the sampling ends.
  void stopLog();

  void setGameId(const std::optional<std::string>& gameId);
  void setUserId(const std::optional<std::string>& userId);
  std::optional<std::string> gameId() const;
  std::optional<std::string> userId() const;
  bool stop() const;
  void setStop(bool stop);
  const std::string& logPath() const { return options_.logPath; }

  // Moves the folder's "*.log" files modified before now - 3 days to the
  // Trash.
  void cleanOldFile();

  // $HOME/Library/Caches/<bundle id>/logs
  static std::string DefaultLogPath();
  static constexpr size_t kBatch = 60;  // more than this many samples are written at once
  static constexpr std::time_t kKeepSeconds = 259200;

 private:
  void Run();
  bool WaitUnlessStopped(std::chrono::milliseconds duration);
  // Under mutex_.
  void saveData();
  void saveDataToFile(const std::vector<CRPerformaceItem>& items);
  CRPerformaceItem collectData(const CRPerformaceMonitor::Pause& pause);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool _stop = true;
  bool quit_ = false;
  std::vector<CRPerformaceItem> _dataArray;
  std::optional<std::string> _gameId;
  std::optional<std::string> _userId;
  std::thread thread_;
};
