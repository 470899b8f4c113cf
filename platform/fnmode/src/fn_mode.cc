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

bool FakeFnMode::ReadFKeyMode(uint32_t* mode) { return Read(mode); }

// A write set to fail returns false and leaves both the value and the journal as they were.
bool FakeFnMode::WriteFKeyMode(uint32_t mode) { return Write(mode, journal_); }

void FakeFnMode::SetPreference(const std::string& domain, const std::string& key, bool value) {
  journal_.Add("preference " + domain + " " + key + "=" + Text(value));
}

void FakeFnMode::PostStateNotification(const std::string& name, bool state) {
  journal_.Add("notify " + name + " state=" + Text(state));
}

}  // namespace orbion_platform::fnmode
