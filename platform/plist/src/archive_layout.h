#pragma once

// Names of the keyed archive's layout shared by its encoder and decoder.

#include <cstdint>

namespace orbion_platform::plist {

inline constexpr const char* kArchiveArchiver = "NSKeyedArchiver";
inline constexpr std::int64_t kArchiveVersion = 100000;
inline constexpr const char* kArchiveNull = "$null";

}  // namespace orbion_platform::plist
