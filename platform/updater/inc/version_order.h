#pragma once

// The order of update versions: Semantic Versioning's precedence, with any
// number of release numbers (the README's "Version order" gives the exact
// form). A text outside that form has no place in the order: it is refused,
// never guessed, since a guess could install an older bundle over a newer
// one.

#include <optional>
#include <string>
#include <string_view>

namespace orbion_platform::updater {

// How a readable version looks, for refusal messages.
inline constexpr const char* kVersionForm =
    "numbers separated by dots, optionally followed by \"-\" and a pre-release label, "
    "as 1.10, 2.0.1 or 2.0.1-rc.1";

bool IsReadableVersion(std::string_view text);

// <0, 0 or >0 as `a` sorts below, with or above `b`; none when either
// cannot be read.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace orbion_platform::updater
