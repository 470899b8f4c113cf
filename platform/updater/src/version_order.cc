#include "version_order.h"

#include <algorithm>
#include <vector>

namespace orbion_platform::updater {

namespace {

struct ParsedVersion {
  std::vector<std::string_view> release;     // numbers
  std::vector<std::string_view> prerelease;  // identifiers; none: a release
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return !s.empty();
}

// A number has no leading zero, so that each number has one spelling.
bool IsNumber(std::string_view s) { return IsAllDigits(s) && (s.size() == 1 || s[0] != '0'); }

bool IsPrereleaseIdentifier(std::string_view s) {
  if (s.empty()) return false;
  if (IsAllDigits(s)) return IsNumber(s);
  for (char c : s) {
    const bool allowed = IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::vector<std::string_view> SplitAtDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t dot = s.find('.', begin);
    parts.push_back(s.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return parts;
    begin = dot + 1;
  }
}

std::optional<ParsedVersion> Parse(std::string_view text) {
  ParsedVersion v;
  const size_t dash = text.find('-');
  v.release = SplitAtDots(text.substr(0, dash));
  for (std::string_view n : v.release) {
    if (!IsNumber(n)) return std::nullopt;
  }
  if (dash != std::string_view::npos) {
    v.prerelease = SplitAtDots(text.substr(dash + 1));
    for (std::string_view id : v.prerelease) {
      if (!IsPrereleaseIdentifier(id)) return std::nullopt;
    }
  }
  return v;
}

int Sign(int c) { return (c > 0) - (c < 0); }

// Numbers of any length, without converting (no overflow); neither has a
// leading zero, so the longer is the larger.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

int CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool a_number = IsAllDigits(a), b_number = IsAllDigits(b);
  if (a_number && b_number) return CompareNumbers(a, b);
  if (a_number != b_number) return a_number ? -1 : 1;
  return Sign(a.compare(b));
}

int Compare(const ParsedVersion& a, const ParsedVersion& b) {
  // A missing release number counts as 0: "1.2" is "1.2.0".
  for (size_t i = 0; i < std::max(a.release.size(), b.release.size()); ++i) {
    const std::string_view x = i < a.release.size() ? a.release[i] : "0";
    const std::string_view y = i < b.release.size() ? b.release[i] : "0";
    if (int c = CompareNumbers(x, y); c != 0) return c;
  }
  // A pre-release sorts below its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    if (int c = CompareIdentifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // Equal as far as both go: the longer list of labels sorts above.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace

bool IsReadableVersion(std::string_view text) { return Parse(text).has_value(); }

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = Parse(a), pb = Parse(b);
  if (!pa || !pb) return std::nullopt;
  return Compare(*pa, *pb);
}

}  // namespace orbion_platform::updater
