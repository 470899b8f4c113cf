#pragma once

// A property-list file the cloud-gaming programs keep in the user's folders
// (the SDK configuration, the update information, the game tips): read as
// every kept file is, without waiting on a FIFO or a device, without
// following a link (but for a file the user keeps, which may be a link to
// a regular file), and only when it is a regular file within its bound; a
// file that does not read is said in one log line, once for each file
// found there. Written whole under the same bound, a file there that did
// not read moved aside first (to "<name>.corrupt-<n>"), said in one line
// naming both names.
//
// Safe from any thread.

#include <cstddef>
#include <string>

#include "plist_io.h"

namespace CRKeptList {

// What reading the list at `path` (at most `max_bytes`) found; `what` names
// it in the log line. KeptLinks::kFollowed for a file the user keeps (the
// SDK configuration).
orbion_platform::plist::FileRead read(const std::string& path, std::size_t max_bytes, const char* what,
                                      orbion_platform::KeptLinks links = orbion_platform::KeptLinks::kRefused);

// Writes `value` to `path` (XML, 0600) whole or not at all; false (reason in
// *error) when it is not written, past `max_bytes` too, and then whatever
// stood there is as it was.
bool write(const std::string& path, const orbion_platform::plist::Value& value, std::size_t max_bytes,
           const char* what, std::string* error = nullptr);

}  // namespace CRKeptList
