/*
 * Keeps a bounded history of time-stamped lines about page views and app lifecycle changes, for
 * crash reports to carry. A page view goes to trackMessage, which stamps the text, stores the line
 * and hands the joined history to the crash context. Lifecycle events arrive through a
 * notification observer that is added the first time the module is enabled. One shared mutex
 * guards the history and the flags for auto-tracking and observing.
 */
#include "kravik/krv_orrery_tracker.h"

#include <sys/time.h>

#include <cstdio>
#include <mutex>

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_host.h"

namespace kravik {

// tm_mon counts from 0, hence the + 1: 5 March, 07:08:09 and 42 ms puts "03-05 07:08:09.042 " in
// front of the message.
std::string KRVOrreryLine(const struct tm& local, long milliseconds, const std::string& message) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%.2d-%.2d %.2d:%.2d:%.2d.%.3ld ", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, milliseconds);
  return stamp + message;
}

// A value outside 1 to 6 gives an empty string.
std::string KRVOrreryLifecycleMessage(int64_t event) {
  switch (event) {
    case 1: return "UIApplication DidEnterBackground";
    case 2: return "UIApplication WillEnterForeground";
    case 3: return "UIApplication DidFinishLaunching";
    case 4: return "UIApplication DidBecomeActive";
    case 5: return "UIApplication WillResignActive";
    case 6: return "UIApplication WillTerminate";
    default: return std::string();
  }
}

std::string KRVOrreryPageName(const std::string& className, const std::string& title) {
  return title.empty() ? className : className + " " + title;
}

KRVOrreryTracker& KRVOrreryTracker::sharedTracker() {
  // Kept for the process: a crash report may read it until the very end.
  static KRVOrreryTracker* tracker = new KRVOrreryTracker;
  return *tracker;
}

bool KRVOrreryTracker::enableModule() {
  if (isEnabled()) return true;
  setJobFinished(false);
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto_tracking_ = true;
  }
  setEnable(true);
  startTrack();
  setJobFinished(true);
  return true;
}

// The stored lines survive a disable, but trackLog returns an empty string until the module is
// enabled again.
bool KRVOrreryTracker::disableModule() {
  if (isEnabled()) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto_tracking_ = false;
  }
  setEnable(false);
  return true;
}

void KRVOrreryTracker::startTrack() {
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (observing_) return;  // once per process; disabling keeps it
    // Claimed under the lock before the observer is added, so two threads arriving together still
    // register only one.
    observing_ = true;
  }
  KRVNotificationCenter::defaultCenter().addObserver(
      kApplicationLifecycleChangedNotification, [this](const std::string&, const void* sender) {
        const auto* info = static_cast<const KRVEnvironmentInfo*>(sender);
        // A notification without a sender falls back to the shared environment info.
        int64_t event = info != nullptr ? info->lastEvent() : KRVEnvironmentInfo::sharedInfo()->lastEvent();
        trackAppLifeCycleEvent(KRVOrreryLifecycleMessage(event));
      });
}

bool KRVOrreryTracker::isAutoTrackingEnabled() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return auto_tracking_;
}

void KRVOrreryTracker::trackPageView(const std::string& pageName) {
  KRVOrreryTracker& tracker = sharedTracker();
  // trackMessage checks the enabled flag as well, so a page view needs both switches on.
  if (!tracker.isAutoTrackingEnabled()) return;
  tracker.trackMessage("[ " + pageName + " ] WillAppear");
}

void KRVOrreryTracker::trackMessage(const std::string& message) {
  if (!isEnabled()) return;
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  std::string line = KRVOrreryLine(local, static_cast<long>(now.tv_usec / 1000), message);
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // The oldest line makes room for the new one, so the history stays within kKRVOrreryMaxLines.
  if (messages_.size() >= kKRVOrreryMaxLines) messages_.pop_front();
  messages_.push_back(std::move(line));
  // A crash is reported by another process, which cannot ask this one: the
  // history is kept where the crash handler copies it, under the same lock
  // so that the kept copy follows the order of the changes.
  KRVCrashContext::setLastPage(joinedLocked());
}

std::string KRVOrreryTracker::allLogs() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return joinedLocked();
}

// The caller must hold mutex_, shared or exclusive. trackMessage already holds it here, and one
// thread must not lock a std::shared_mutex twice.
std::string KRVOrreryTracker::joinedLocked() const {
  std::string out;
  for (const std::string& line : messages_) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string KRVOrreryTracker::trackLog() {
  KRVOrreryTracker& tracker = sharedTracker();
  return tracker.isEnabled() ? tracker.allLogs() : std::string();
}

}  // namespace kravik
