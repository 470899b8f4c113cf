/*
 * Holds the process-wide mouse acceleration instance, which can be replaced, and passes the
 * in-memory version's reads and writes to its FakeParameter base.
 */
#include "mouse_acceleration.h"

namespace orbion_platform::mouseaccel {
namespace {

// A function-local static is built on first use, so calls made during static initialisation work
// too.
InstalledInstance<IMouseAcceleration>& Slot() {
  static InstalledInstance<IMouseAcceleration> slot;
  return slot;
}

}  // namespace

std::shared_ptr<IMouseAcceleration> SystemMouseAcceleration() {
  return Slot().Get(
      [] { return std::shared_ptr<IMouseAcceleration>(std::make_shared<FakeMouseAcceleration>()); });
}

void InstallMouseAcceleration(std::shared_ptr<IMouseAcceleration> instance) { Slot().Set(std::move(instance)); }

bool FakeMouseAcceleration::ReadMouseAcceleration(int32_t* value) { return Read(value); }

bool FakeMouseAcceleration::WriteMouseAcceleration(int32_t value) { return Write(value, journal_); }

}  // namespace orbion_platform::mouseaccel
