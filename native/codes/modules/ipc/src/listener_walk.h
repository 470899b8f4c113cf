#pragma once

// The listener walk of the socket and the endpoints: with the list's lock
// held by the caller, call `call` on every listener that still exists, in
// registration order, holding a shared reference during the call; entries
// whose listener is gone are removed on the way.

#include <memory>
#include <vector>

namespace orbion_mac::modules {

template <class Listener, class Call>
void WalkListeners(std::vector<std::weak_ptr<Listener>>& listeners, Call&& call) {
  for (auto it = listeners.begin(); it != listeners.end();) {
    if (std::shared_ptr<Listener> listener = it->lock()) {
      call(*listener);
      ++it;
    } else {
      it = listeners.erase(it);
    }
  }
}

}  // namespace orbion_mac::modules
