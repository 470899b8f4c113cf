#include "bundle_info.h"

#include <fstream>

#include "plist_io.h"

namespace orbion_platform {
namespace {

// A property list that is larger than this is not an Info.plist.
constexpr size_t kMaxPlistBytes = 4 << 20;

std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BundlePathOfExecutable(const std::string& executable_path) {
  std::string macos = ParentOf(executable_path);
  std::string contents = ParentOf(macos);
  std::string bundle = ParentOf(contents);
  std::string bundle_name = NameOf(bundle);
  if (NameOf(executable_path).empty() || NameOf(macos) != "MacOS" || NameOf(contents) != "Contents" ||
      bundle_name.size() <= 4 || bundle_name.compare(bundle_name.size() - 4, 4, ".app") != 0) {
    return {};
  }
  return bundle;
}

std::map<std::string, std::string> ReadInfoPlistStrings(const std::string& bundle_path) {
  std::map<std::string, std::string> values;
  std::ifstream in(bundle_path + "/Contents/Info.plist", std::ios::binary);
  if (!in) return values;
  std::string bytes;
  char buf[8192];
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxPlistBytes) return values;
  }
  if (bytes.empty()) return values;

  // Read with the bounds of every reader, and the values of its bound of
  // bytes: a bundle of another program of this user could hold a list
  // nested deep enough to overflow the stack of a reader without them, or
  // 4 MiB of the smallest values.
  auto root = plist::Read(bytes, nullptr, kMaxPlistBytes);
  if (!root || root->AsDictionary() == nullptr) return values;
  for (const auto& [key, item] : *root->AsDictionary()) {
    if (const std::string* text = item.AsString()) values[key] = *text;
  }
  return values;
}

}  // namespace orbion_platform
