/*
 * Keeps the folders for games and logs under the user's Documents folder, and stores game icons
 * there as PNG files named by version, in an "icon" folder for each game. Game ids and versions
 * must pass IsSafePathPart before they become part of a path. Folders are made on the way to a
 * file, for reading as well as for writing.
 */
#include "CRFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "CRLog.h"
#include "CRMainBundle.h"
#include "kept_file.h"
#include "scoped_fd.h"

namespace {

using orbion_platform::ScopedFd;

// Folders the system makes in the user's folders are private to the user.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// write() may take fewer bytes than asked, so this goes on from where it stopped. Empty data
// succeeds without a call.
bool WriteAll(int fd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a write that makes no progress could keep the loop running
    // for ever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CRFileManager& CRFileManager::sharedInstance() {
  static CRFileManager* manager = new CRFileManager(CRMainBundle::HomeFolder() + "/Documents");
  return *manager;
}

CRFileManager::CRFileManager(const std::string& documents)
    : _gamesFolderPath(documents + "/Games"), _logFolderPath(documents + "/Logs") {
  ensureFolderExists(_gamesFolderPath);
  ensureFolderExists(_logFolderPath);
}

// Keeps a name to one level inside its folder. A zero byte is refused because c_str() paths end
// there, which would cut off the rest of the name.
bool CRFileManager::IsSafePathPart(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

void CRFileManager::ensureFolderExists(const std::string& path) const {
  struct stat st;
  // lstat() does not follow links, so whatever has this name counts as present, even a plain file
  // or a dangling link.
  if (::lstat(path.c_str(), &st) == 0) return;
  ::mkdir(path.c_str(), kFolderMode);
}

std::string CRFileManager::getGameFolderPathById(const std::string& gameId) const {
  if (!IsSafePathPart(gameId)) {
    CR_LOG_ERRO("refused game id as a folder name (%zu bytes)", gameId.size());
    return "";
  }
  std::string folder = _gamesFolderPath + "/" + gameId;
  ensureFolderExists(folder);
  return folder;
}

std::string CRFileManager::IconFolder(const std::string& gameId) const {
  std::string game = getGameFolderPathById(gameId);
  if (game.empty()) return "";
  std::string icons = game + "/icon";
  ensureFolderExists(icons);
  return icons;
}

std::optional<std::vector<uint8_t>> CRFileManager::readGameIconFileData(const std::string& gameId,
                                                                        const std::string& version) const {
  // Checked before IconFolder(), so a refused version creates no folders.
  if (!IsSafePathPart(version)) {
    CR_LOG_ERRO("refused game version as a file name (%zu bytes)", version.size());
    return std::nullopt;
  }
  std::string folder = IconFolder(gameId);
  if (folder.empty()) return std::nullopt;
  // Never waited on (a FIFO) nor read past the bound (a device).
  std::string bytes;
  if (orbion_platform::ReadKeptFile(folder + "/" + version + ".png", kMaxIconBytes, &bytes) !=
      orbion_platform::KeptFileState::kOk) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool CRFileManager::writeGameIconFileData(const std::string& gameId, const std::string& version,
                                          const std::vector<uint8_t>& data) const {
  if (!IsSafePathPart(version)) {
    CR_LOG_ERRO("refused game version as a file name (%zu bytes)", version.size());
    return false;
  }
  if (data.size() > kMaxIconBytes) return false;  // its reader would refuse it
  std::string folder = IconFolder(gameId);
  if (folder.empty()) return false;
  std::string path = folder + "/" + version + ".png";
  // A unique temporary name beside the file, renamed over it when whole.
  std::string temp = folder + "/.icon-XXXXXX";
  // mkostemp() writes the chosen name into temp itself, so the rename and unlink below act on the
  // real file.
  ScopedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  // The order matters: the data is flushed and the file closed before the rename, so a failure in
  // any step leaves the previous icon in place.
  bool ok = ::fchmod(fd.get(), kFileMode) == 0 && WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0 && fd.Close() &&
            ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
