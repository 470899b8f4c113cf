#pragma once

// The pure rules of the updater: version order, which offered item to take,
// where its signature and files lie.

#include <optional>
#include <string>
#include <vector>

#include "update_item.h"

namespace orbion_platform::updater {

// Compares dotted versions part by part: numeric parts as numbers, others
// as text, a missing part as 0 ("1.2" == "1.2.0"). <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

// Why a staged bundle of version `staged` may not replace the running one
// when `offered` was offered: its own version must be the offered one and
// above the running one (the signature covers the archive's bytes, not the
// offer, so an older signed bundle could be offered under a newer number).
// Empty when it may.
std::string StagedVersionRefusal(const std::string& staged, const std::string& offered, const std::string& running);

// The newest item whose version is above `running`; none when no item is.
std::optional<UpdateItem> NewestItemAbove(const std::vector<UpdateItem>& items, const std::string& running);

// Only HTTPS addresses with a host are fetched: downloaded code must come
// over a verified channel (the signature is checked too).
bool IsSecureDownloadURL(const std::string& url);

// The detached signature lies beside the archive: its address + ".sig"
// (before any query).
std::string SignatureURLOf(const std::string& archive_url);

// The staging folder of a bundle: a hidden folder beside it, on the same
// file system, so that the new bundle is swapped in by a rename.
std::string StagingFolderOf(const std::string& bundle_path);

// The archive's local file name for a version: "update-<version>.tar.gz",
// with anything but [A-Za-z0-9._-] in the version replaced by "_".
std::string ArchiveFileNameFor(const std::string& version);

}  // namespace orbion_platform::updater
