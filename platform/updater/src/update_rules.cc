#include "update_rules.h"

#include <cctype>

namespace orbion_platform::updater {

std::string StagedVersionRefusal(const std::string& staged, const std::string& offered, const std::string& running) {
  if (staged.empty()) return "the archive's bundle has no version";
  const std::optional<int> to_offered = CompareVersions(staged, offered);
  const std::optional<int> to_running = CompareVersions(staged, running);
  if (!to_offered || !to_running) {
    return "cannot order the archive's bundle version \"" + staged + "\" against the offered \"" + offered +
           "\" and the running \"" + running + "\" (a version is " + kVersionForm + ")";
  }
  if (*to_offered != 0) {
    return "the archive's bundle is version " + staged + ", not the offered " + offered;
  }
  if (*to_running <= 0) {
    return "the archive's bundle version " + staged + " is not newer than the running " + running;
  }
  return {};
}

bool IsPastSizeTimeLimit(double elapsed_seconds, uint64_t announced, uint64_t received, long base_seconds,
                         long bytes_per_second) {
  if (bytes_per_second <= 0) return false;
  const uint64_t size = announced > 0 ? announced : received;
  return elapsed_seconds >
         static_cast<double>(base_seconds) + static_cast<double>(size) / static_cast<double>(bytes_per_second);
}

ItemChoice ChooseItem(const std::vector<UpdateItem>& items, const std::string& running,
                      const std::optional<std::string>& staged) {
  ItemChoice choice;
  if (items.empty()) return choice;
  // A running version without a place in the order (an empty one too) is
  // not counted as 0: that would let any signed bundle, the oldest one
  // included, replace it.
  if (!IsReadableVersion(running)) {
    choice.refusal = "cannot tell whether an offer is newer than the running version \"" + running +
                     "\": it is not a version (a version is " + std::string(kVersionForm) + ")";
    return choice;
  }
  for (const UpdateItem& item : items) {
    if (!IsReadableVersion(item.versionString())) {
      choice.refusal = "refused the offered version \"" + item.versionString() +
                       "\": it is not a version (a version is " + std::string(kVersionForm) + ")";
      return choice;
    }
  }
  // A staged update is installed at quit: an offer must also be newer
  // than it, or a later check could replace it with an older one.
  // (A staged version was offered and chosen, so it is above the running one.)
  const std::string floor = staged.value_or(running);
  for (const UpdateItem& item : items) {
    const std::optional<int> above = CompareVersions(item.versionString(), floor);
    if (!above || *above <= 0) continue;
    if (!choice.item || *CompareVersions(item.versionString(), choice.item->versionString()) > 0) choice.item = item;
  }
  return choice;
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
