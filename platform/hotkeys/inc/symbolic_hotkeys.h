#pragma once

// The desktop's symbolic hot keys (numbered system shortcuts that a program
// may switch off while it runs). Linux has no such per-user switch list
// that a program should change, so the system's instance is an in-memory
// stand-in with a journal; no real keyboard setting is ever changed.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_support.h"

namespace orbion_platform::hotkeys {

class ISymbolicHotKeys {
 public:
  virtual ~ISymbolicHotKeys() = default;
  virtual bool IsSymbolicHotKeyEnabled(uint32_t key) = 0;
  virtual void SetSymbolicHotKeyEnabled(uint32_t key, bool enabled) = 0;
};

std::shared_ptr<ISymbolicHotKeys> SystemSymbolicHotKeys();
void InstallSymbolicHotKeys(std::shared_ptr<ISymbolicHotKeys> instance);

// Every key is enabled until set otherwise.
class FakeSymbolicHotKeys : public ISymbolicHotKeys {
 public:
  // Sets a key's state without a journal entry (the state a test begins with).
  void Preset(uint32_t key, bool enabled);
  // "set <key> on|off"
  std::vector<std::string> JournalEntries() const { return journal_.Entries(); }

  bool IsSymbolicHotKeyEnabled(uint32_t key) override;
  void SetSymbolicHotKeyEnabled(uint32_t key, bool enabled) override;

 private:
  std::mutex mutex_;
  std::map<uint32_t, bool> enabled_;
  Journal journal_{"hotkeys"};
};

}  // namespace orbion_platform::hotkeys
