/*
 * Looks up strings of the running program's bundle, found from the path of its executable. The
 * dictionary is read once, at first use, and kept for the life of the process. Outside a bundle it
 * is empty, so InfoValue gives the same empty string as for an unknown key.
 */
#include "CRMainBundle.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "bundle_info.h"
#include "home_folder_path.h"

namespace CRMainBundle {

const std::map<std::string, std::string>& InfoDictionary() {
  static const std::map<std::string, std::string> info = [] {
    std::vector<char> buf(4096);
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::map<std::string, std::string>{};
    std::string bundle = orbion_platform::BundlePathOfExecutable(std::string(buf.data(), static_cast<size_t>(n)));
    if (bundle.empty()) return std::map<std::string, std::string>{};
    return orbion_platform::ReadInfoPlistStrings(bundle);
  }();
  return info;
}

std::string InfoValue(const std::string& key) {
  const auto& info = InfoDictionary();
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

std::string HomeFolder() { return orbion_platform::HomeFolder(); }

}  // namespace CRMainBundle
