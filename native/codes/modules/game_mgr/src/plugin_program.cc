/*
 * Turns a bundle identifier into the path of the plug-in executable by string work alone; nothing
 * here looks at the disk.
 */
#include "plugin_program.h"

#include <fmt/format.h>

namespace orbion_mac::modules {

std::string PluginProgramName(const std::string& bundle_id) {
  std::string::size_type dot = bundle_id.rfind('.');
  // An identifier ending in a dot gives an empty name.
  return dot == std::string::npos ? bundle_id : bundle_id.substr(dot + 1);
}

std::string PluginExecutablePath(const std::string& client_folder, const std::string& bundle_id) {
  const std::string name = PluginProgramName(bundle_id);
  return fmt::format("{}/CloudPlugin/{}.app/Contents/MacOS/{}", client_folder, name, name);
}

}  // namespace orbion_mac::modules
