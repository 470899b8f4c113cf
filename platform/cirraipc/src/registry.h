#pragma once

// The registry folder that stands in for service discovery: one file per
// offered protocol identifier, holding "127.0.0.1:<port>\n".

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orbion_platform::cirraipc::internal {

// $XDG_RUNTIME_DIR/cirraipc when the variable is set and not empty, else
// /tmp/cirraipc-<uid>.
std::string RegistryFolderFor(const char* xdg_runtime_dir, uid_t uid);

// A protocol identifier names a file in the folder: not empty, no '/', no
// NUL, not "." or "..", not a temporary name of ours, at most 200 bytes.
bool ValidProtocolId(std::string_view id);

// Creates the folder (0700) when missing, then checks it: a real folder
// (no symbolic link), owned by this user, no access for group or others.
bool EnsureRegistryFolder(const std::string& folder, std::string* error);

// "127.0.0.1:<port>\n"
std::string RegistryLine(int port);
// The port of a registry line (trailing newline optional); nullopt for any
// other host or a malformed port.
std::optional<int> ParseRegistryLine(std::string_view text);

// Writes the entry to a temporary name (0600), syncs it and renames it
// into place.
bool WriteRegistryEntry(const std::string& folder, const std::string& id, int port, std::string* error);
// The port in the entry; nullopt (reason in *error) when it is missing,
// unreadable or malformed.
std::optional<int> ReadRegistryEntry(const std::string& folder, const std::string& id, std::string* error);
// Removes the entry when it still names `port` (a newer server may have
// replaced it).
void RemoveRegistryEntry(const std::string& folder, const std::string& id, int port);

}  // namespace orbion_platform::cirraipc::internal
