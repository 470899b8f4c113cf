/*
 * Follows which kind of network interface is in use and tells delegates when it changes. A path
 * from the monitor enters at updateInterfaceType, is reduced to a single type, and reaches the
 * delegates through setInterfaceType if that type is new. Delegates are called on whichever thread
 * brought the change.
 */
#include "CRNetworkCheck.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "CRPathMonitorSystem.h"

struct CRNetworkCheck::Pimpl {
  std::function<std::unique_ptr<CRPathMonitor>()> make_monitor;

  // Guards the delegate set, the type and the load flag; never held while
  // a delegate is told.
  mutable std::mutex mutex;
  // Held weakly, so registering does not keep a delegate alive; expired ones are swept out at the
  // next type change or removal.
  std::vector<std::weak_ptr<CRNetworkCheckDelegate>> delegates;
  int64_t interface_type = kCRInterfaceNone;
  bool load_end = false;

  // Guards the monitor: starts and stops come one at a time.
  std::mutex monitor_mutex;
  std::unique_ptr<CRPathMonitor> monitor;
};

CRNetworkCheck& CRNetworkCheck::sharedInstance() {
  static CRNetworkCheck* instance = new CRNetworkCheck([] { return MakeSystemPathMonitor(); });
  return *instance;
}

CRNetworkCheck::CRNetworkCheck(std::function<std::unique_ptr<CRPathMonitor>()> make_monitor)
    : pimpl_(std::make_shared<Pimpl>()) {
  pimpl_->make_monitor = std::move(make_monitor);
}

CRNetworkCheck::~CRNetworkCheck() {
  std::lock_guard<std::mutex> lock(pimpl_->monitor_mutex);
  if (pimpl_->monitor) pimpl_->monitor->cancel();
}

void CRNetworkCheck::startMonitor() {
  // Going back to none first means that a restart on the same network is told as two changes, for
  // example wifi to none and then none to wifi. The load flag keeps its value.
  setInterfaceType(kCRInterfaceNone);
  std::lock_guard<std::mutex> lock(pimpl_->monitor_mutex);
  // A second start replaces the first monitor; the first is stopped, not
  // left running beside it.
  if (pimpl_->monitor) {
    pimpl_->monitor->cancel();
    pimpl_->monitor.reset();
  }
  pimpl_->monitor = pimpl_->make_monitor();
  if (!pimpl_->monitor) return;
  // The Pimpl owns the monitor, so a strong pointer in the monitor's callback could form a cycle
  // that keeps both alive.
  std::weak_ptr<Pimpl> weak = pimpl_;
  pimpl_->monitor->start([this, weak](const CRNetworkPath& path) {
    // The check may be gone by the time a path arrives.
    if (auto alive = weak.lock()) updateInterfaceType(path);
  });
}

void CRNetworkCheck::stopMonitor() {
  // Delegates go first and must be added again after a restart. The last interface type and the
  // load flag stay readable.
  removeAllDelegates();
  std::lock_guard<std::mutex> lock(pimpl_->monitor_mutex);
  if (pimpl_->monitor) {
    pimpl_->monitor->cancel();
    pimpl_->monitor.reset();
  }
}

void CRNetworkCheck::updateInterfaceType(const CRNetworkPath& path) {
  // Set before the type, so a delegate told of the change already finds loadEnd() true. It is set
  // even when the type stays the same, as with a first path that has no interface.
  setLoadEnd(true);
  setInterfaceType(InterfaceTypeOfPath(path));
}

void CRNetworkCheck::setInterfaceType(int64_t type) {
  // Strong pointers are gathered under the lock and called after it is released. A delegate can
  // then call interfaceType() or removeDelegate() without blocking on this mutex, and cannot be
  // destroyed halfway through. One removed in the meantime may still get this call.
  std::vector<std::shared_ptr<CRNetworkCheckDelegate>> told;
  {
    std::lock_guard<std::mutex> lock(pimpl_->mutex);
    if (type == pimpl_->interface_type) return;
    pimpl_->interface_type = type;
    auto& list = pimpl_->delegates;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    for (const auto& w : list) {
      if (auto d = w.lock()) told.push_back(std::move(d));
    }
  }
  for (const auto& d : told) d->interfaceTypeDidChange(type);
}

void CRNetworkCheck::addDelegate(const std::shared_ptr<CRNetworkCheckDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  for (const auto& w : pimpl_->delegates) {
    if (w.lock() == delegate) return;  // a set: each delegate once
  }
  pimpl_->delegates.push_back(delegate);
}

void CRNetworkCheck::removeDelegate(const std::shared_ptr<CRNetworkCheckDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  auto& list = pimpl_->delegates;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& w) { return w.expired() || w.lock() == delegate; }),
             list.end());
}

void CRNetworkCheck::removeAllDelegates() {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  pimpl_->delegates.clear();
}

int64_t CRNetworkCheck::interfaceType() const {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  return pimpl_->interface_type;
}

bool CRNetworkCheck::loadEnd() const {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  return pimpl_->load_end;
}

void CRNetworkCheck::setLoadEnd(bool load_end) {
  std::lock_guard<std::mutex> lock(pimpl_->mutex);
  pimpl_->load_end = load_end;
}

// The order of the tests is the precedence when several flags are set: wifi with cellular gives
// wifi.
int64_t CRNetworkCheck::InterfaceTypeOfPath(const CRNetworkPath& path) {
  if (path.wifi) return kCRInterfaceWifi;
  if (path.wired) return kCRInterfaceWired;
  if (path.cellular) return kCRInterfaceCellular;
  if (path.loopback) return kCRInterfaceLoopback;
  if (path.other) return kCRInterfaceOther;
  return kCRInterfaceNone;
}
