#pragma once

// The pure rules of the updater: which offered item to take (by the order
// of version_order.h), where its signature and files lie.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update_item.h"
#include "version_order.h"

namespace orbion_platform::updater {

// Why a staged bundle of version `staged` may not replace the running one
// when `offered` was offered: its own version must be the offered one and
// above the running one (the signature covers the archive's bytes, not the
// offer, so an older signed bundle could be offered under a newer number).
// Versions the order cannot read are refused. Empty when it may.
std::string StagedVersionRefusal(const std::string& staged, const std::string& offered, const std::string& running);

struct ItemChoice {
  std::optional<UpdateItem> item;  // the item to install; none: nothing newer
  std::string refusal;             // why the offer is refused; empty when it is not
};

// The newest offered item above both the running version and the staged
// one (an update waiting to be installed at quit), if any. A running or an
// offered version the order cannot read refuses the whole offer: nothing
// is guessed.
ItemChoice ChooseItem(const std::vector<UpdateItem>& items, const std::string& running,
                      const std::optional<std::string>& staged);

// Whether a download that has run `elapsed_seconds` is past the time its
// size allows: `base_seconds` plus a second for every `bytes_per_second`
// of its size, which is the length the server announced (`announced`, 0
// when it announced none) or else what it sent so far (`received`). A
// size limit alone lets a peer that sends just over the speed floor hold
// a download of the largest allowed size for days; a fixed total time
// would cut a large archive on a slow line. `bytes_per_second` 0: no
// such limit.
bool IsPastSizeTimeLimit(double elapsed_seconds, uint64_t announced, uint64_t received, long base_seconds,
                         long bytes_per_second);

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
