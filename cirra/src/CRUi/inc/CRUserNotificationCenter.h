#pragma once

// The open toasts of the process, in the order of delivery. A toast takes
// the lowest place no open toast holds, so toasts never overlap; a fifth
// toast closes the four open ones first. Main thread only.
//
// The toasts live in CRUi with the other windows: CRCommon and CRBase make
// no windows.

#include <cstdint>
#include <memory>
#include <vector>

class CRUserNotification;
class CRUserNotificationController;

class CRUserNotificationCenter {
 public:
  static constexpr size_t kMaxOpen = 4;

  static CRUserNotificationCenter& sharedInstance();

  // Shows the notification; the same object delivered while its toast is
  // open shows that toast again.
  void deliver(const std::shared_ptr<CRUserNotification>& notification);
  // Closes the toast of that very notification; nothing when none is open.
  void removeDeliver(const std::shared_ptr<CRUserNotification>& notification);
  // Closes every toast without telling their handlers.
  void closeAllNotification();

  const std::vector<CRUserNotificationController*>& notifications() const { return _notifications; }

  // The smallest index not in `used`.
  static int64_t LowestFreeIndex(const std::vector<int64_t>& used);

 private:
  CRUserNotificationCenter() = default;
  CRUserNotificationController* find(const std::shared_ptr<CRUserNotification>& notification) const;
  void forget(CRUserNotificationController* controller);

  std::vector<CRUserNotificationController*> _notifications;
};
