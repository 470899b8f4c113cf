#pragma once

// The HID system's "HIDMouseAcceleration" parameter: a signed 32-bit
// fixed-point number (16 fraction bits). On Linux the system's instance is
// an in-memory stand-in with a journal; no real pointer setting is changed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_support.h"

namespace orbion_platform::mouseaccel {

class IMouseAcceleration {
 public:
  virtual ~IMouseAcceleration() = default;
  // Opening the HID system, then reading or writing the parameter; false
  // when any step fails.
  virtual bool ReadMouseAcceleration(int32_t* value) = 0;
  virtual bool WriteMouseAcceleration(int32_t value) = 0;
};

std::shared_ptr<IMouseAcceleration> SystemMouseAcceleration();
void InstallMouseAcceleration(std::shared_ptr<IMouseAcceleration> instance);

// The value (Value()) can be made unreadable or unwritable.
class FakeMouseAcceleration : public IMouseAcceleration, public FakeParameter<int32_t> {
 public:
  // 0.6875, the desktop's usual default.
  static constexpr int32_t kDefaultValue = 45056;
  explicit FakeMouseAcceleration(int32_t value = kDefaultValue) : FakeParameter(value) {}
  // "write <value>"
  std::vector<std::string> JournalEntries() const { return journal_.Entries(); }

  bool ReadMouseAcceleration(int32_t* value) override;
  bool WriteMouseAcceleration(int32_t value) override;

 private:
  Journal journal_{"mouseaccel"};
};

}  // namespace orbion_platform::mouseaccel
