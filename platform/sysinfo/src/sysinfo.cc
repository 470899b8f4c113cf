/*
 * Each lookup joins a relative path to `root`, reads the whole file into memory and trims or
 * searches that text, so a folder laid out like a system can stand in for "/". Nothing is cached:
 * every call reads the files again and no state is shared between calls. A file that opens but
 * lacks the wanted key is mostly reported the same way as one that cannot be opened.
 */
#include "sysinfo.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace orbion_platform::sysinfo {
namespace {

std::string Join(const std::string& root, const std::string& rel) {
  if (root.empty() || root.back() == '/') return root + rel;
  return root + "/" + rel;
}

// An empty file gives an empty string, not std::nullopt, which is kept for a file that does not
// open.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Value of "key<sep>value" lines, first match.
std::optional<std::string> LineValue(const std::string& text, const std::string& key, char sep) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first separator only, so a value may itself contain `sep`. Trimming both sides
    // lets "model name\t: X" match the key "model name".
    size_t at = line.find(sep);
    if (at == std::string::npos) continue;
    if (Trim(line.substr(0, at)) == key) return Trim(line.substr(at + 1));
  }
  return std::nullopt;
}

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

// Accepts "card0" but not a bare "card" or a connector entry such as "card0-HDMI-A-1".
bool IsCardName(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string OsVersion(const std::string& root) {
  auto text = ReadText(Join(root, "etc/os-release"));
  if (!text) return {};
  auto value = LineValue(*text, "VERSION_ID", '=');
  if (!value) return {};
  std::string v = *value;
  // The size check keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

std::optional<uint64_t> MemoryBytes(const std::string& root) {
  auto text = ReadText(Join(root, "proc/meminfo"));
  if (!text) return std::nullopt;
  auto value = LineValue(*text, "MemTotal", ':');
  if (!value) return std::nullopt;
  std::istringstream in(*value);
  uint64_t kib = 0;
  // Extraction stops at the unit: "16384 kB" reads as 16384 and returns 16777216.
  if (!(in >> kib) || kib == 0) return std::nullopt;
  return kib * 1024;
}

std::optional<std::string> CpuBrand(const std::string& root) {
  auto text = ReadText(Join(root, "proc/cpuinfo"));
  if (!text) return std::nullopt;
  auto value = LineValue(*text, "model name", ':');
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

std::optional<std::string> GraphicsChipset(const std::string& root) {
  std::string drm = Join(root, "sys/class/drm");
  std::unique_ptr<DIR, DirClose> dir(opendir(drm.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> cards;
  while (dirent* entry = readdir(dir.get())) {
    if (IsCardName(entry->d_name)) cards.push_back(entry->d_name);
  }
  // Shorter names sort first, so "card2" comes before "card10" and the last card is the
  // highest-numbered one.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::string last;
  for (const std::string& card : cards) {
    auto uevent = ReadText(drm + "/" + card + "/device/uevent");
    if (!uevent) continue;
    std::string driver = LineValue(*uevent, "DRIVER", '=').value_or("");
    std::string pci = LineValue(*uevent, "PCI_ID", '=').value_or("");
    std::string text = driver;
    if (!pci.empty()) text += (text.empty() ? "" : " ") + ("(" + pci + ")");
    // A card with neither driver nor PCI id leaves the previous card's text in place.
    if (!text.empty()) last = text;
  }
  return last;
}

std::optional<std::string> ModelName(const std::string& root) {
  auto text = ReadText(Join(root, "sys/devices/virtual/dmi/id/product_name"));
  if (!text) return std::nullopt;
  return Trim(*text);
}

}  // namespace orbion_platform::sysinfo
