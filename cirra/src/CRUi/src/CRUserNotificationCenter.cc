/*
 * Keeps the list of open toasts and gives each a place in the stack. deliver reuses the toast of a
 * notification already listed or makes a new one, and a toast that closes itself leaves the list
 * through its handler. The list holds plain pointers, because the toasts delete themselves on
 * closing.
 */
#include "CRUserNotificationCenter.h"

#include <algorithm>

#include "CRUserNotification.h"
#include "CRUserNotificationController.h"

CRUserNotificationCenter& CRUserNotificationCenter::sharedInstance() {
  static CRUserNotificationCenter* center = new CRUserNotificationCenter();  // lives for the process
  return *center;
}

// Closed toasts leave gaps that are filled first: {0, 2} gives 1, {0, 1} gives 2, and an empty
// list gives 0.
int64_t CRUserNotificationCenter::LowestFreeIndex(const std::vector<int64_t>& used) {
  int64_t index = 0;
  while (std::find(used.begin(), used.end(), index) != used.end()) ++index;
  return index;
}

CRUserNotificationController* CRUserNotificationCenter::find(
    const std::shared_ptr<CRUserNotification>& notification) const {
  for (auto* controller : _notifications) {
    // Compares the shared pointers, so two notifications with the same text get separate toasts.
    if (controller->notification() == notification) return controller;
  }
  return nullptr;
}

void CRUserNotificationCenter::forget(CRUserNotificationController* controller) {
  std::erase(_notifications, controller);
}

void CRUserNotificationCenter::deliver(const std::shared_ptr<CRUserNotification>& notification) {
  if (!notification) return;
  // Closing the full stack comes before the look-up, so a notification
  // delivered again then gets a new toast the center still holds, rather
  // than an old one shown outside the list where nothing could close it.
  if (_notifications.size() >= kMaxOpen) closeAllNotification();
  CRUserNotificationController* controller = find(notification);
  if (controller == nullptr) {
    controller = new CRUserNotificationController(notification);
    std::vector<int64_t> used;
    for (const auto* open : _notifications) used.push_back(open->index());
    controller->setIndex(LowestFreeIndex(used));
    controller->setHandler([this](CRUserNotificationController* closed) { forget(closed); });
    _notifications.push_back(controller);
  }
  controller->displayNotification();
}

void CRUserNotificationCenter::removeDeliver(const std::shared_ptr<CRUserNotification>& notification) {
  CRUserNotificationController* controller = find(notification);
  if (controller == nullptr) return;
  controller->close();
  // The close handler may already have removed the toast. Erasing by pointer value then finds
  // nothing and does not touch the object.
  forget(controller);
}

void CRUserNotificationCenter::closeAllNotification() {
  // The list is emptied and the handlers cleared before closing, so that no toast calls forget
  // while the loop runs.
  const auto open = std::move(_notifications);
  _notifications.clear();
  for (auto* controller : open) {
    controller->setHandler(nullptr);
    controller->close();
  }
}
