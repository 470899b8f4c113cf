#include "symbolic_hotkeys.h"

namespace orbion_platform::hotkeys {
namespace {

InstalledInstance<ISymbolicHotKeys>& Slot() {
  static InstalledInstance<ISymbolicHotKeys> slot;
  return slot;
}

}  // namespace

std::shared_ptr<ISymbolicHotKeys> SystemSymbolicHotKeys() {
  return Slot().Get([] { return std::shared_ptr<ISymbolicHotKeys>(std::make_shared<FakeSymbolicHotKeys>()); });
}

void InstallSymbolicHotKeys(std::shared_ptr<ISymbolicHotKeys> instance) { Slot().Set(std::move(instance)); }

void FakeSymbolicHotKeys::Preset(uint32_t key, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_[key] = enabled;
}

bool FakeSymbolicHotKeys::IsSymbolicHotKeyEnabled(uint32_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = enabled_.find(key);
  return it == enabled_.end() || it->second;
}

void FakeSymbolicHotKeys::SetSymbolicHotKeyEnabled(uint32_t key, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_[key] = enabled;
  // Added while mutex_ is held, so the journal's order matches the order of the changes.
  journal_.Add("set " + std::to_string(key) + (enabled ? " on" : " off"));
}

}  // namespace orbion_platform::hotkeys
