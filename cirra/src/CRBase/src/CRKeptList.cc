/*
 * Reads and writes property list files within a size bound and logs those that do not read. A
 * missing file is not logged on reading, and a bad one is logged once for each change of its
 * stamp.
 */
#include "CRKeptList.h"

#include <map>
#include <mutex>
#include <optional>

#include "CRLog.h"
#include "kept_file.h"

namespace CRKeptList {
namespace {

using orbion_platform::KeptFileStamp;
using orbion_platform::plist::FileState;

// The file last said not to read at each path: a file read again and again
// (the SDK configuration is read at every call) is said once.
bool FirstTimeSaid(const std::string& path, const std::optional<KeptFileStamp>& stamp) {
  static std::mutex mutex;
  static auto* said = new std::map<std::string, std::optional<KeptFileStamp>>;  // lives for the process
  std::lock_guard<std::mutex> lock(mutex);
  auto it = said->find(path);
  // Only the last stamp of each path is kept: failures with stamps A, A, B, A are said at the
  // first, third and fourth.
  if (it != said->end() && it->second == stamp) return false;
  said->insert_or_assign(path, stamp);
  return true;
}

}  // namespace

orbion_platform::plist::FileRead read(const std::string& path, std::size_t max_bytes, const char* what,
                                      orbion_platform::KeptLinks links) {
  // Taken before the read: if the file is replaced in between, the older stamp is recorded, and a
  // failure of the new file is still said.
  const std::optional<KeptFileStamp> stamp = orbion_platform::StampAt(path, links);
  orbion_platform::plist::FileRead read = orbion_platform::plist::ReadListFile(path, max_bytes, links);
  // FirstTimeSaid records the stamp as it answers, so it must come last, after the read is known
  // to have failed.
  if (!read.ok() && read.state != FileState::kMissing && FirstTimeSaid(path, stamp)) {
    CR_LOG_ERRO("%s does not read: %s", what, read.reason.c_str());
  }
  return read;
}

bool write(const std::string& path, const orbion_platform::plist::Value& value, std::size_t max_bytes,
           const char* what, std::string* error) {
  orbion_platform::plist::WriteOptions options;
  options.max_bytes = max_bytes;
  options.existing = orbion_platform::plist::Existing::kMoveAsideIfUnread;
  std::string moved_to;
  options.moved_to = &moved_to;
  if (!orbion_platform::plist::WriteFile(path, value, orbion_platform::plist::Format::kXml, options, error)) {
    return false;
  }
  if (!moved_to.empty()) CR_LOG_WARN("%s %s did not read: moved aside to %s", what, path.c_str(), moved_to.c_str());
  return true;
}

}  // namespace CRKeptList
