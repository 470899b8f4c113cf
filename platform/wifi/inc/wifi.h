#pragma once

// The Wi-Fi client of the desktop (the shared Wi-Fi interface and its
// current channel), read from NetworkManager over the system D-Bus. Where
// there is no NetworkManager (or no system bus) there is no Wi-Fi: no
// channel. Calls block for at most a short bounded time.

#include <cstdint>
#include <optional>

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

}  // namespace orbion_platform::wifi
