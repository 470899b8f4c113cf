#include "mouse_acceleration.h"

namespace orbion_platform::mouseaccel {
namespace {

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

void FakeMouseAcceleration::FailReads(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_reads_ = fail;
}

void FakeMouseAcceleration::FailWrites(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_writes_ = fail;
}

int32_t FakeMouseAcceleration::Value() {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

bool FakeMouseAcceleration::ReadMouseAcceleration(int32_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_reads_) return false;
  *value = value_;
  return true;
}

bool FakeMouseAcceleration::WriteMouseAcceleration(int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_writes_) return false;
  value_ = value;
  journal_.Add("write " + std::to_string(value));
  return true;
}

}  // namespace orbion_platform::mouseaccel
