// The process-wide reachability instance and its watcher of the system's
// network facts.
#include "kravik/krv_config.h"
#include "kravik/krv_reachability.h"

namespace kravik {

KRVReachability& KRVReachability::sharedReachability() {
  // No watcher of the system's links and routes is wired in yet: the state
  // stays unknown, which reads as reachable.
  static KRVReachability* reachability = new KRVReachability(KRVConstants::defaultTLSRequestUrl(), nullptr);
  return *reachability;
}

}  // namespace kravik
