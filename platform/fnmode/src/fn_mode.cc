#include "fn_mode.h"

namespace orbion_platform::fnmode {
namespace {

InstalledInstance<IFnMode>& Slot() {
  static InstalledInstance<IFnMode> slot;
  return slot;
}

const char* Text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::shared_ptr<IFnMode> SystemFnMode() {
  return Slot().Get([] { return std::shared_ptr<IFnMode>(std::make_shared<FakeFnMode>()); });
}

void InstallFnMode(std::shared_ptr<IFnMode> instance) { Slot().Set(std::move(instance)); }

void FakeFnMode::FailReads(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_reads_ = fail;
}

void FakeFnMode::FailWrites(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_writes_ = fail;
}

uint32_t FakeFnMode::Mode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool FakeFnMode::ReadFKeyMode(uint32_t* mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_reads_) return false;
  *mode = mode_;
  return true;
}

bool FakeFnMode::WriteFKeyMode(uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_writes_) return false;
  mode_ = mode;
  journal_.Add("write " + std::to_string(mode));
  return true;
}

void FakeFnMode::SetPreference(const std::string& domain, const std::string& key, bool value) {
  journal_.Add("preference " + domain + " " + key + "=" + Text(value));
}

void FakeFnMode::PostStateNotification(const std::string& name, bool state) {
  journal_.Add("notify " + name + " state=" + Text(state));
}

}  // namespace orbion_platform::fnmode
