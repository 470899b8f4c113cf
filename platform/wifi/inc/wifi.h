#pragma once

// The Wi-Fi client of the desktop (the shared Wi-Fi interface, its current
// channel and network name), read from NetworkManager over the system D-Bus.
// Where there is no NetworkManager (or no system bus) there is no Wi-Fi: no
// device, no channel, no name. Calls block for at most a short bounded time.

#include <cstdint>
#include <optional>
#include <string>

namespace orbion_platform::wifi {

// The platform's channel band codes.
constexpr int64_t kBandUnknown = 0;
constexpr int64_t kBand2GHz = 1;
constexpr int64_t kBand5GHz = 2;
constexpr int64_t kBand6GHz = 3;

struct Channel {
  int64_t band = kBandUnknown;
  uint32_t frequency_mhz = 0;
};

// The band of a channel frequency in MHz.
int64_t BandOfFrequency(uint32_t mhz);

// The current channel of the first Wi-Fi device that has an active access
// point; none when there is no such device or NetworkManager is absent.
std::optional<Channel> CurrentChannel();

struct Network {
  bool wifi_device = false;         // NetworkManager knows a Wi-Fi device
  std::optional<std::string> name;  // the network name (SSID) as UTF-8 text
};

// Whether there is a Wi-Fi device, and the name of the network of the first
// Wi-Fi device that has an active access point with a name; no name without
// such a device or access point, for a hidden (empty) name, or when
// NetworkManager is absent.
Network CurrentNetwork();

}  // namespace orbion_platform::wifi
