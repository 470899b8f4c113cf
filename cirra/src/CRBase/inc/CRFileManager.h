#pragma once

// Two folders in the user's Documents folder: "Games" (one folder per game
// id, its icons in "icon", one "<version>.png" per version) and "Logs".
//
// Game ids and versions become path parts, so each must be one plain part:
// empty, ".", "..", or a text holding "/" or NUL is refused (logged, and
// treated as a missing file or a failed write).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CRFileManager {
 public:
  static CRFileManager& sharedInstance();
  // Folders under `documents` (the shared one: $HOME/Documents).
  explicit CRFileManager(const std::string& documents);

  // When nothing exists at the path, makes the folder (its parent must
  // exist; errors are ignored).
  void ensureFolderExists(const std::string& path) const;
  // The game's folder, made when missing; "" for a refused id.
  std::string getGameFolderPathById(const std::string& gameId) const;
  // An icon is at most this; a larger file is not read, nor written.
  static constexpr std::size_t kMaxIconBytes = 8u << 20;
  // The version's icon, absent when there is none, a part is refused, or
  // what stands there is no regular file within kMaxIconBytes (never
  // waited on, never followed as a link).
  std::optional<std::vector<uint8_t>> readGameIconFileData(const std::string& gameId,
                                                           const std::string& version) const;
  // Writes the icon whole or not at all; false when it failed, a part is
  // refused or it is larger than kMaxIconBytes.
  bool writeGameIconFileData(const std::string& gameId, const std::string& version,
                             const std::vector<uint8_t>& data) const;
  const std::string& getLogFolder() const { return _logFolderPath; }
  const std::string& gamesFolder() const { return _gamesFolderPath; }

  // Whether a text may be used as one path part.
  static bool IsSafePathPart(const std::string& part);

 private:
  // The game's icon folder (made when missing); "" for a refused id.
  std::string IconFolder(const std::string& gameId) const;
  std::string _gamesFolderPath;
  std::string _logFolderPath;
};
