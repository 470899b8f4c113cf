#pragma once

// The registry folder that stands in for service discovery: one file per
// offered protocol identifier, holding the server's loopback address and
// the link key its clients must present:
//
//   127.0.0.1:<port>
//   <128 lowercase hex digits: 64 random bytes>
//
// The key is what proves a peer is this user's (only this user can read the
// 0600 entry in the 0700 folder): a client sends the key's first 32 bytes
// as the first bytes of the connection, and the server answers with the
// last 32 before anything else. A live server holds a lock on its entry.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {

constexpr std::size_t kLinkKeyBytes = 64;
constexpr std::size_t kKeyHalfBytes = kLinkKeyBytes / 2;

// Where the registry lives and, when the usual place was refused, why
// another was taken.
struct FolderChoice {
  std::string folder;
  std::string note;
};

// $XDG_RUNTIME_DIR/cirraipc when the variable is set and not empty (refused
// outright when unsafe: that folder is the user's own). Else
// <home>/.cache/cirraipc when it exists (refused outright when unsafe);
// else <tmp_root>/cirraipc-<uid>, unless that name is taken by something
// that is no private folder of this user (another user may create it first
// in a shared /tmp): then <home>/.cache/cirraipc, made now and taken from
// then on. The chosen folder is created (0700) and checked; nullopt (reason
// in *error) when it is refused.
std::optional<FolderChoice> ResolveRegistryFolder(const char* xdg_runtime_dir, const char* home, uid_t uid,
                                                  const std::string& tmp_root, std::string* error);

// A protocol identifier names a file in the folder: not empty, no '/', no
// NUL, not "." or "..", not a temporary name of ours, at most 200 bytes.
bool ValidProtocolId(std::string_view id);

// Creates the folder (0700) when missing, then checks it: a real folder
// (no symbolic link), owned by this user, no access for group or others.
bool EnsureRegistryFolder(const std::string& folder, std::string* error);

struct RegistryEntry {
  int port = 0;
  std::string key;  // kLinkKeyBytes raw bytes
};

// A fresh random link key (kLinkKeyBytes bytes); empty when the system has
// no randomness to give.
std::string NewLinkKey();

// The entry's text.
std::string RegistryText(const RegistryEntry& entry);
// The entry of a registry file's text (the last newline optional); nullopt
// for any other host, a malformed port or a missing or malformed key.
std::optional<RegistryEntry> ParseRegistryText(std::string_view text);

// Writes the entry to a temporary name (0600), syncs it, locks it and
// renames it into place. The returned descriptor holds the lock: keep it
// open while the server lives. Invalid (reason in *error) on failure.
ScopedFd WriteRegistryEntry(const std::string& folder, const std::string& id, const RegistryEntry& entry,
                            std::string* error);
// The entry; nullopt (reason in *error) when it is missing, unreadable or
// malformed.
std::optional<RegistryEntry> ReadRegistryEntry(const std::string& folder, const std::string& id, std::string* error);
// Removes the entry when it still names `port` (a newer server may have
// replaced it).
void RemoveRegistryEntry(const std::string& folder, const std::string& id, int port);

// Removes what servers killed before their stop left behind: entries named
// "cirraipc<pid>" whose process is gone and whose lock nobody holds, and
// temporary files of writers that are gone. The names removed.
std::vector<std::string> RemoveDeadEntries(const std::string& folder);

}  // namespace orbion_platform::cirraipc::internal
