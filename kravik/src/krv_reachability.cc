/*
 * Tracks whether a host can be reached and tells subscribers about each report. Facts from the
 * source become flags, setFlags stores them, and a block on the queue turns them into a state and
 * calls the listeners. The mutex guards flags and listener list, and is not held while subscribers
 * run.
 */
#include "kravik/krv_reachability.h"

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"

namespace kravik {

uint64_t KRVReachability::reachabilityStateForFlags(uint32_t flags) {
  if (!(flags & KRVReachabilityFlagReachable)) return KRVReachabilityStateNotReachable;
  if (!(flags & KRVReachabilityFlagConnectionRequired)) return KRVReachabilityStateWiFi;
  // A connection still to be made counts as reachable if it comes up by itself: ConnectionRequired
  // with OnDemand gives WiFi, but adding InterventionRequired gives not reachable.
  bool automatic = flags & (KRVReachabilityFlagConnectionOnTraffic | KRVReachabilityFlagConnectionOnDemand);
  if (automatic && !(flags & KRVReachabilityFlagInterventionRequired)) return KRVReachabilityStateWiFi;
  return KRVReachabilityStateNotReachable;
}

uint32_t KRVReachability::flagsForFacts(const KRVNetworkFacts& facts) {
  // A loopback host counts as reachable even without a usable route.
  if (facts.hostIsLoopback) {
    return KRVReachabilityFlagReachable | KRVReachabilityFlagIsLocalAddress | KRVReachabilityFlagIsDirect;
  }
  return facts.hasUsableRoute ? uint32_t{KRVReachabilityFlagReachable} : uint32_t{0};
}

std::string KRVReachability::hostOfURL(const std::string& url) {
  size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  // The path goes first, so an '@' or ':' inside it is not mistaken for user info or a port:
  // "box:80/a:b" gives "box".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  // Brackets protect the colons of an IPv6 host from the port cut below.
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

KRVReachability::KRVReachability(const std::string& url, std::unique_ptr<KRVNetworkFactsSource> source)
    : host_(hostOfURL(url)), source_(std::move(source)) {
  if (!source_) return;  // no watcher: the state stays unknown
  bool started = source_->start([this](const KRVNetworkFacts& facts) {
    setFlags(flagsForFacts(facts));
  });
  if (!started) KRVDebugPrint("[Kravik][Debug] Unable to start listening for network connectivity status.");
}

KRVReachability::~KRVReachability() {
  // Stop the source before draining the queue: a later report could queue another block that uses
  // this object.
  if (source_) source_->stop();
  queue_.sync([] {});
}

bool KRVReachability::enableModule() {
  setEnable(true);
  return true;
}

bool KRVReachability::disableModule() {
  setEnable(false);
  return true;
}

uint32_t KRVReachability::flags() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return flags_;
}

uint64_t KRVReachability::currentState() {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  // Before the first report the state is unknown; flags of 0 would otherwise read as not
  // reachable.
  return didInited_ ? reachabilityStateForFlags(flags_) : KRVReachabilityStateUnknown;
}

void KRVReachability::setFlags(uint32_t flags) {
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    flags_ = flags;
    didInited_ = true;
  }
  notifyAllListeners();
}

void KRVReachability::notifyAllListeners() {
  queue_.async([this] {
    std::vector<KRVWeakValue<KRVReachabilitySubscription>> boxes;
    uint64_t state;
    {
      std::shared_lock<std::shared_mutex> lock(mutex_);
      boxes = listeners_;
      // Read when the block runs, not when it was queued, so two quick reports may both deliver
      // the newer state.
      state = reachabilityStateForFlags(flags_);
    }
    // Told on every report, changed or not, outside the lock.
    for (const auto& box : boxes) {
      // The strong reference keeps the subscriber alive during the call. With the lock released,
      // it may add or remove subscribers from here.
      if (auto subscriber = box.weakObject()) subscriber->reachabilityDidChangeReachabilityState(*this, state);
    }
    std::unique_lock<std::shared_mutex> lock(mutex_);
    std::erase_if(listeners_, [](const auto& box) { return box.weakObject() == nullptr; });
  });
}

// Held weakly, so the caller must keep the subscriber alive. Adding it twice means two calls per
// report, and one removal clears both.
void KRVReachability::addSubscriber(const std::shared_ptr<KRVReachabilitySubscription>& subscriber) {
  if (!subscriber) return;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  listeners_.push_back(KRVWeakValue<KRVReachabilitySubscription>::valueWithWeakObject(subscriber));
}

void KRVReachability::removeSubscriber(const std::shared_ptr<KRVReachabilitySubscription>& subscriber) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  std::erase_if(listeners_, [&](const auto& box) {
    auto object = box.weakObject();
    return object == nullptr || object == subscriber;
  });
}

void KRVReachability::removeAllSubscribers() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // A round that has already copied the list still finishes its calls.
  listeners_.clear();
}

void KRVReachability::waitForNotifications() { queue_.sync([] {}); }

}  // namespace kravik
