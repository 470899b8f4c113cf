#pragma once

// Page tracking: a short, time-stamped history of what the user saw and did
// last (pages about to appear, the application's life-cycle events), at
// most 21 lines, which a crash report carries as "orrerylog.txt". The host
// reports page views (the Qt programs from their windows' show events);
// life-cycle events come from the environment module's notification. The
// history is also kept in the crash context, for the crash helper's report.
//
// Threads: any thread. Changes of the history are serialized by a
// reader-writer lock; a reader (the crash upload job) sees every change
// made before it asked, as one consistent snapshot. A lock, not a queue
// ("com.brinmoor.kravik.OrreryTrackerQueue"): a line is in the history,
// and in the crash context, when the call returns, so a crash right after
// a page view still shows it; a queue would also wake one of the
// reporter's workers for every page view and life-cycle event.

#include <cstdint>
#include <ctime>
#include <deque>
#include <shared_mutex>
#include <string>

#include "kravik/krv_abstract_module.h"

namespace kravik {

inline constexpr size_t kKRVOrreryMaxLines = 21;

// "MM-DD hh:mm:ss.mmm <message>" of a local time.
std::string KRVOrreryLine(const struct tm& local, long milliseconds, const std::string& message);
// The message of life-cycle event 1-6; "" for any other number.
std::string KRVOrreryLifecycleMessage(int64_t event);
// A page's name: its class name, then " " and its title when it has one.
std::string KRVOrreryPageName(const std::string& className, const std::string& title);

class KRVOrreryTracker : public KRVAbstractModule {
 public:
  static KRVOrreryTracker& sharedTracker();
  static KRVAbstractModule* constructInstance() { return &sharedTracker(); }

  bool enableModule() override;
  bool disableModule() override;
  std::string moduleName() const override { return "KRVOrreryTracker"; }

  bool isAutoTrackingEnabled() const;
  void trackAppLifeCycleEvent(const std::string& message) { trackMessage(message); }
  // "[ <page name> ] WillAppear", while auto tracking is on.
  static void trackPageView(const std::string& pageName);
  // Adds a line stamped with the current local time, while enabled.
  void trackMessage(const std::string& message);
  // The history, oldest first, one line each, joined by "\n".
  std::string allLogs() const;
  // The shared tracker's history while it is enabled, else "".
  static std::string trackLog();

 private:
  KRVOrreryTracker() = default;
  void startTrack();
  std::string joinedLocked() const;

  mutable std::shared_mutex mutex_;
  std::deque<std::string> messages_;
  bool auto_tracking_ = true;
  bool observing_ = false;
};

}  // namespace kravik
