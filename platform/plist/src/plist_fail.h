#pragma once

#include <string>
#include <utility>

namespace orbion_platform::plist {

// Sets *error (when asked for) and gives false, the readers' way to stop.
inline bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace orbion_platform::plist
