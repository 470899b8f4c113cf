#include "fnswitch.h"

#include "fn_mode.h"

namespace {

namespace fm = orbion_platform::fnmode;

int32_t SwitchAndTell(uint32_t setting) {
  int32_t previous = macosx_ibook_fnswitch(setting);
  // A mode that did not change is not announced: the preference and the
  // other programs would otherwise believe a state the keyboard is not in.
  if (previous == -1) return -1;
  const bool state = setting == 1;
  auto fn = fm::SystemFnMode();
  fn->SetPreference("com.apple.keyboard", "fnState", state);
  fn->PostStateNotification("com.apple.keyboard.fnstatedidchange", state);
  return previous;
}

}  // namespace

int32_t macosx_ibook_fnswitch(uint32_t setting) {
  auto fn = fm::SystemFnMode();
  uint32_t mode = 0;
  if (!fn->ReadFKeyMode(&mode)) return -1;
  if (setting <= 1 && !fn->WriteFKeyMode(setting)) return -1;
  return static_cast<int32_t>(mode);
}

int32_t fnswitch_enable() { return SwitchAndTell(1); }

int32_t fnswitch_disable() { return SwitchAndTell(0); }

int32_t fnswitch_state() { return macosx_ibook_fnswitch(2); }
