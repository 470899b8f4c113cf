#pragma once

// Application bundles as plain folders: Name.app/Contents/MacOS/Name and
// Name.app/Contents/Info.plist.

#include <map>
#include <string>

namespace orbion_platform {

// The ".app" folder of an executable laid out as
// <bundle>.app/Contents/MacOS/<file>; empty when the path is not inside one.
std::string BundlePathOfExecutable(const std::string& executable_path);

// The top-level string values of <bundle>/Contents/Info.plist, by key.
// Empty when the file is missing or is not a property-list dictionary.
std::map<std::string, std::string> ReadInfoPlistStrings(const std::string& bundle_path);

}  // namespace orbion_platform
