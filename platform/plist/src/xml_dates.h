#pragma once

// Dates as XML property lists write them: "YYYY-MM-DDTHH:MM:SSZ", UTC,
// whole seconds.

#include <optional>
#include <string>
#include <string_view>

namespace orbion_platform::plist {

// Seconds since 2001-01-01 00:00:00 UTC of a date in that form; nullopt for
// any other text or a field out of its range.
std::optional<double> ParseXmlDate(std::string_view text);

// The form of the whole second at or before `seconds_since_2001` (years
// 0000 to 9999).
std::string FormatXmlDate(double seconds_since_2001);

}  // namespace orbion_platform::plist
