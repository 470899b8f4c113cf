#include "bundle_info.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace orbion_platform {
namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CharFree {
  void operator()(char* p) const { std::free(p); }
};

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

  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return values;

  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root.get(), &it);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(root.get(), it, &key, &item);
    std::unique_ptr<char, CharFree> key_owner(key);
    if (item == nullptr) break;
    if (key == nullptr || plist_get_node_type(item) != PLIST_STRING) continue;
    char* value = nullptr;
    plist_get_string_val(item, &value);
    std::unique_ptr<char, CharFree> value_owner(value);
    values[key] = value ? value : "";
  }
  std::free(it);
  return values;
}

}  // namespace orbion_platform
