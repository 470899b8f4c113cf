#pragma once

// The keyboard's fn-key mode (the HID system's "HIDFKeyMode").

#include <cstdint>

// Reads the mode and, for a setting of 0 or 1, writes the setting; the mode
// read before the write, or -1 when a step failed. A setting above 1 only reads.
int32_t macosx_ibook_fnswitch(uint32_t setting);
// Mode 1 (or 0), then, only when that change succeeded, the keyboard
// preference "fnState" and the notification "com.apple.keyboard.fnstatedidchange".
// The previous mode, or -1.
int32_t fnswitch_enable();
int32_t fnswitch_disable();
// The current mode; -1 when it cannot be read.
int32_t fnswitch_state();
