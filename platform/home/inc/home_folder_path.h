#pragma once

#include <string>

namespace orbion_platform {

// $HOME, else the user database's home of the real user id; empty when
// neither is known.
std::string HomeFolder();

}  // namespace orbion_platform
