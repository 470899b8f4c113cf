#pragma once

// Keeps every alert being shown alive until its window closes.

#include <memory>
#include <mutex>
#include <set>

class CRAlertDialogWindowController;

class CRAlertDialogWindowManager {
 public:
  static CRAlertDialogWindowManager& sharedInstance();

  // None is ignored.
  void holdAlertController(std::shared_ptr<CRAlertDialogWindowController> controller);
  void dropAlertController(const CRAlertDialogWindowController* controller);
  size_t count();

 private:
  CRAlertDialogWindowManager() = default;
  std::mutex _mutex;
  std::set<std::shared_ptr<CRAlertDialogWindowController>> _controllerSet;
};
