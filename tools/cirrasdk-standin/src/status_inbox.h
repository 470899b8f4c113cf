#pragma once

// Statuses a test hands the playing game at a moment of its choosing: JSON
// files dropped into the folder named by CIRRASDK_STATUS_INBOX. Each file
// named "*.json" holds a status list in the scenario's form; the render
// thread takes the files on each frame of play, in name order, deletes
// them and reports their statuses to the play listener. Other names (a
// file being written under a temporary name) are left alone, so a writer
// renames a finished file into place.

#include <memory>
#include <string>

#include "scenario.h"

namespace cirrasdk_standin {

class StatusInbox {
 public:
  explicit StatusInbox(std::string folder) : folder_(std::move(folder)) {}

  // The inbox of CIRRASDK_STATUS_INBOX; nullptr when it is not set.
  static std::shared_ptr<StatusInbox> FromEnvironment();

  // The statuses of the files there now (at most a few files a call, each
  // of bounded size); a file that cannot be read or parsed is reported on
  // standard error and deleted.
  StatusScript Take();

 private:
  const std::string folder_;
};

}  // namespace cirrasdk_standin
