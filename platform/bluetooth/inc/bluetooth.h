#pragma once

// The default Bluetooth host controller's power state, read from BlueZ
// over the system D-Bus; with no BlueZ (or no system bus) there is no
// controller, which reads as off.

#include <cstdint>

namespace orbion_platform::bluetooth {

constexpr int32_t kPowerOff = 0;
constexpr int32_t kPowerOn = 1;

// The first adapter's "Powered" state (adapters in object-path order);
// kPowerOff when there is none.
int32_t DefaultControllerPowerState();

}  // namespace orbion_platform::bluetooth
