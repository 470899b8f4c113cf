/*
 * Keeps a shared reference to each alert controller from its showing until it is dropped, so an
 * alert lives on even when its caller keeps nothing. A mutex guards the set.
 */
#include "CRAlertDialogWindowManager.h"

#include "CRAlertDialogWindowController.h"

CRAlertDialogWindowManager& CRAlertDialogWindowManager::sharedInstance() {
  // Never deleted, so it stays usable while the program exits.
  static CRAlertDialogWindowManager* manager = new CRAlertDialogWindowManager();
  return *manager;
}

void CRAlertDialogWindowManager::holdAlertController(std::shared_ptr<CRAlertDialogWindowController> controller) {
  if (!controller) return;
  std::lock_guard<std::mutex> lock(_mutex);
  _controllerSet.insert(std::move(controller));
}

void CRAlertDialogWindowManager::dropAlertController(const CRAlertDialogWindowController* controller) {
  if (controller == nullptr) return;
  std::shared_ptr<CRAlertDialogWindowController> dropped;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _controllerSet.begin(); it != _controllerSet.end(); ++it) {
      if (it->get() == controller) {
        // This copy delays the destructor until the lock is released.
        dropped = *it;
        _controllerSet.erase(it);
        break;
      }
    }
  }
  // Destroyed outside the lock.
}

size_t CRAlertDialogWindowManager::count() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _controllerSet.size();
}
