/*
 * Tracks the network kind, the last lifecycle event and memory warnings, and passes them on
 * through the notification center and, for the shared instance, the crash context. enableModule
 * takes the reachability's current state and then subscribes, so later changes end in the same
 * setReachabilityState. Lifecycle events are dropped unless the module is listening, while memory
 * warnings are counted either way. The mutex guards the network text and the block.
 */
#include "kravik/krv_environment_info.h"

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_host.h"

namespace kravik {

std::shared_ptr<KRVEnvironmentInfo> KRVEnvironmentInfo::sharedInfo() {
  // Never destroyed: the reporter's threads read it until the process ends.
  static auto* info = new std::shared_ptr<KRVEnvironmentInfo>([] {
    auto made = std::make_shared<KRVEnvironmentInfo>(&KRVReachability::sharedReachability());
    // Turned on for the shared instance here and not by the constructor, as the crash context
    // belongs to the whole process.
    made->keepsCrashContext_ = true;
    return made;
  }());
  return *info;
}

KRVEnvironmentInfo::KRVEnvironmentInfo(KRVReachability* reachability) : reachability_(reachability) {}

std::string KRVEnvironmentInfo::networkTextForState(uint64_t state) {
  switch (state) {
    case KRVReachabilityStateNotReachable: return "notreach";
    case KRVReachabilityStateWiFi: return "wifi";
    case KRVReachabilityStateCellular: return "XG";
    default: return std::string();
  }
}

std::string KRVEnvironmentInfo::networkAPN() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return apn_;
}

bool KRVEnvironmentInfo::enableModule() {
  if (isEnabled()) return true;
  setJobFinished(false);
  listening_.store(true);
  if (reachability_) {
    // Taken before subscribing, so the network text does not have to wait for a first change.
    setReachabilityState(reachability_->currentState());
    // shared_from_this needs an object already owned by a shared_ptr; without one it throws.
    reachability_->addSubscriber(shared_from_this());
  }
  setEnable(true);
  setJobFinished(true);
  return true;
}

bool KRVEnvironmentInfo::disableModule() {
  if (!isEnabled()) return true;
  listening_.store(false);
  if (reachability_) reachability_->removeSubscriber(shared_from_this());
  setEnable(false);
  return true;
}

void KRVEnvironmentInfo::subscribeForApplicationLifecycleEvents(std::function<void(int64_t)> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = std::move(block);
}

void KRVEnvironmentInfo::setReachabilityState(uint64_t state) {
  // Stores and compares in one step: of two threads bringing the same new state, one goes on.
  if (state_.exchange(state) == state) return;
  std::string text = networkTextForState(state);
  // A state without a text is remembered but leaves the last text standing: "wifi" stays "wifi".
  if (text.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    apn_ = text;
  }
  if (keepsCrashContext_) KRVCrashContext::setNetworkAPN(text);
}

void KRVEnvironmentInfo::reachabilityDidChangeReachabilityState(KRVReachability&, uint64_t state) {
  setReachabilityState(state);
}

void KRVEnvironmentInfo::lifecycleEvent(int64_t event) {
  if (!listening_.load()) return;
  last_event_.store(event);
  // A crash report says whether the program was resigning or inactive.
  if (keepsCrashContext_) KRVCrashContext::setLastLifecycleEvent(event);
  std::function<void(int64_t)> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and called outside it, so the block may itself subscribe another
    // without a deadlock.
    block = block_;
  }
  if (block) block(event);
  KRVNotificationCenter::defaultCenter().post(kApplicationLifecycleChangedNotification, this);
}

void KRVEnvironmentInfo::applicationDidReceiveMemoryWarning() {
  memory_warning_.store(true);
  memory_warnings_.fetch_add(1);
  KRVNotificationCenter::defaultCenter().postOnMainThread(kApplicationDidReceivedMemoryWarningNotification, this);
}

}  // namespace kravik
