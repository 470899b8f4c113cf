#pragma once

// The keyboard's fn-key mode ("HIDFKeyMode" of the HID system), the
// keyboard preference "fnState" and the distributed notification that tells
// other programs of a change. On Linux the system's instance is an
// in-memory stand-in with a journal; no real keyboard setting is changed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_support.h"

namespace orbion_platform::fnmode {

class IFnMode {
 public:
  virtual ~IFnMode() = default;
  // Opening the HID system, then reading or writing the 4-byte parameter;
  // false when any step fails.
  virtual bool ReadFKeyMode(uint32_t* mode) = 0;
  virtual bool WriteFKeyMode(uint32_t mode) = 0;
  // Sets a boolean preference of an application domain and synchronises
  // the domain.
  virtual void SetPreference(const std::string& domain, const std::string& key, bool value) = 0;
  // Posts a distributed notification with the user info {"state": state},
  // delivered at once.
  virtual void PostStateNotification(const std::string& name, bool state) = 0;
};

std::shared_ptr<IFnMode> SystemFnMode();
void InstallFnMode(std::shared_ptr<IFnMode> instance);

// The mode (Value()) can be made unreadable or unwritable.
class FakeFnMode : public IFnMode, public FakeParameter<uint32_t> {
 public:
  explicit FakeFnMode(uint32_t mode = 0) : FakeParameter(mode) {}
  // "write <mode>", "preference <domain> <key>=true|false",
  // "notify <name> state=true|false"
  std::vector<std::string> JournalEntries() const { return journal_.Entries(); }

  bool ReadFKeyMode(uint32_t* mode) override;
  bool WriteFKeyMode(uint32_t mode) override;
  void SetPreference(const std::string& domain, const std::string& key, bool value) override;
  void PostStateNotification(const std::string& name, bool state) override;

 private:
  Journal journal_{"fnmode"};
};

}  // namespace orbion_platform::fnmode
