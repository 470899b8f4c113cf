#pragma once

// Opening one plug-in bundle: the ownership checks and the shared object's
// factory. Everything is reached through file descriptors opened without
// following links, so what was checked is what gets loaded.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "CRPluginProtocol.h"

namespace crbase {

// Why a file or folder of a plug-in bundle must not be loaded: "" when it
// belongs to us (or to root) and nobody else may write it.
std::string OwnershipRefusal(const struct stat& st, uid_t me);

struct PluginBundleResult {
  // kUnopenable: the bundle folder itself does not open (skipped without
  // a log line); kInvalidClass: it opens but gives no usable principal
  // class, from a missing Contents folder or Info.plist on.
  enum Outcome { kLoaded, kUnopenable, kRefused, kInvalidClass } outcome = kUnopenable;
  std::string reason;  // for kRefused and kInvalidClass
  std::unique_ptr<CRPluginProtocol> instance;
};

// Opens the bundle at `path`, checks it, loads its shared object (kept
// loaded for the life of the process: plug-ins may leave callbacks into
// their code behind) and makes an instance of its principal class.
PluginBundleResult LoadPluginBundle(const std::string& path);

}  // namespace crbase
