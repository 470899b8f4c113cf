#pragma once

#include <string>

namespace common {

// The user's home folder: $HOME (the client's macOS-style folders are kept
// under it), else the user database's entry for the real user id; empty
// when neither is known.
std::string HomeFolder();

}  // namespace common
