#pragma once

// The Wi-Fi link's noise and received signal strength (dBm) of the first
// wireless interface the kernel lists in /proc/net/wireless.

#include <cstdint>
#include <optional>
#include <string>

struct CRWifiSignal {
  int64_t noiseMeasurement = 0;
  int64_t rssiValue = 0;
};

// The first interface's figures in the text of /proc/net/wireless; none
// when it lists no interface.
std::optional<CRWifiSignal> ParseWirelessFigures(const std::string& proc_net_wireless);
// The machine's figures; zeros without a Wi-Fi interface.
CRWifiSignal CurrentWifiSignal();
