#pragma once

// Where the plug-in program lies: its bundle "<name>.app" in the folder
// "CloudPlugin" beside the client's executable, its name being the part of
// the bundle identifier after the last dot.

#include <string>

namespace orbion_mac::modules {

// "com.brinmoor.cirra.mac.orbion.Cirra4Orbion" gives "Cirra4Orbion".
std::string PluginProgramName(const std::string& bundle_id);
// "{folder}/CloudPlugin/{name}.app/Contents/MacOS/{name}".
std::string PluginExecutablePath(const std::string& client_folder, const std::string& bundle_id);

}  // namespace orbion_mac::modules
