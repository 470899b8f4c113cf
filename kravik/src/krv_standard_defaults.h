#pragma once

// The host program's own user defaults (the desktop's standard defaults):
// the suite named after the program's bundle identifier, or after its
// process name when it runs outside a bundle. Values kept here belong to
// this program alone (its start-up crash counter, its self-protection
// marker, its component list).

#include <string>

#include "user_defaults.h"

namespace kravik {

// Opened on first use; nullptr when there is no home folder.
orbion_platform::UserDefaults* KRVStandardUserDefaults();
// Writes `changes` (each key set, or removed when it holds nothing) in one
// write; one line says a write that failed, with its reason.
bool KRVStoreStandardDefaults(const orbion_platform::UserDefaults::Changes& changes);
// The component list stored under "KravikSDKInfos", as the reports carry it.
std::string KRVStoredComponentInfos();

}  // namespace kravik
