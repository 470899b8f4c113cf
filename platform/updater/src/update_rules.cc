#include "update_rules.h"

#include <cctype>

namespace orbion_platform::updater {

namespace {

std::vector<std::string> Parts(const std::string& version) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : version) {
    if (c == '.') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// Numbers of any length, without converting (no overflow).
int CompareNumbers(const std::string& a, const std::string& b) {
  auto strip = [](const std::string& s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? std::string() : s.substr(i);
  };
  const std::string x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  const auto pa = Parts(a), pb = Parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // A missing or empty part counts as 0.
    const std::string x = i < pa.size() && !pa[i].empty() ? pa[i] : "0";
    const std::string y = i < pb.size() && !pb[i].empty() ? pb[i] : "0";
    int c = 0;
    if (IsNumber(x) && IsNumber(y)) {
      c = CompareNumbers(x, y);
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c != 0) return c;
  }
  return 0;
}

std::string StagedVersionRefusal(const std::string& staged, const std::string& offered, const std::string& running) {
  if (staged.empty()) return "the archive's bundle has no version";
  if (CompareVersions(staged, offered) != 0) {
    return "the archive's bundle is version " + staged + ", not the offered " + offered;
  }
  if (CompareVersions(staged, running) <= 0) {
    return "the archive's bundle version " + staged + " is not newer than the running " + running;
  }
  return {};
}

std::optional<UpdateItem> NewestItemAbove(const std::vector<UpdateItem>& items, const std::string& running) {
  std::optional<UpdateItem> best;
  for (const UpdateItem& item : items) {
    if (CompareVersions(item.versionString(), running) <= 0) continue;
    if (!best || CompareVersions(item.versionString(), best->versionString()) > 0) best = item;
  }
  return best;
}

bool IsSecureDownloadURL(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  const char first = url[kScheme.size()];
  if (first == '/' || first == '?' || first == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string SignatureURLOf(const std::string& archive_url) {
  const size_t end = archive_url.find_first_of("?#");
  if (end == std::string::npos) return archive_url + ".sig";
  return archive_url.substr(0, end) + ".sig" + archive_url.substr(end);
}

std::string StagingFolderOf(const std::string& bundle_path) {
  std::string path = bundle_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return parent + "/." + name + ".update";
}

std::string ArchiveFileNameFor(const std::string& version) {
  std::string safe;
  for (unsigned char c : version) {
    safe += (std::isalnum(c) || c == '.' || c == '_' || c == '-') ? static_cast<char>(c) : '_';
  }
  // Never "." or ".." as a whole, nor a hidden name.
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  return "update-" + safe + ".tar.gz";
}

}  // namespace orbion_platform::updater
