#pragma once

// The freeze-report job: the crash job (command 631) with a store file of
// its own (type 4, its name kept under "com.brinmoor.kravik.blocks"). A job
// carrying a freeze report only adds it to that file (the 20 latest kept
// beside it); a job without one sends what is stored, so freezes of a run
// leave with the next run's pending job.
//
// Threads: like the crash job, on the job queue.

#include <memory>
#include <optional>
#include <string>

#include "kravik/krv_crash_logic.h"

namespace kravik {

inline constexpr const char* kKRVPersistentBlockExceptionUploadFileName = "com.brinmoor.kravik.blocks";

class KRVBlockLogic : public KRVCrashLogic {
 public:
  using KRVCrashLogic::KRVCrashLogic;
  static std::shared_ptr<KRVBlockLogic> initWithExceptionModel(std::optional<KRVExceptionUpload> model) {
    return std::make_shared<KRVBlockLogic>(std::move(model));
  }

  std::string persistFileKey() const override { return kKRVPersistentBlockExceptionUploadFileName; }
  int64_t persistType() const override;
  bool shouldUpload() const override;
  void persistentSuccessed(bool success) override;
  void reportSuccessed(bool success) override;
  std::string description() const override { return "KRVBlockLogic"; }
};

}  // namespace kravik
