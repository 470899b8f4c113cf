#pragma once

// The running program's bundle: the .app folder that encloses its
// executable, and the string values of its Info.plist.

#include <map>
#include <string>

namespace CRMainBundle {

// The Info.plist strings, read once; empty when the program is not in a bundle.
const std::map<std::string, std::string>& InfoDictionary();
// One value; empty when missing.
std::string InfoValue(const std::string& key);
// The user's home folder: $HOME, else the user database's entry.
std::string HomeFolder();

}  // namespace CRMainBundle
