#pragma once

// The crash upload job: merges a new report record (or none) with the
// reports waiting in the store, adds the device, application and session
// facts and the attachments, stores the package and sends it as command
// 631. A job without a record sends what is stored.
//
// The merge reads and writes the stored package under the store's lock, so
// two programs of the user storing reports at once lose none; what is sent
// is exactly what was written, so the stored file is deleted only while it
// still holds that.
//
// Threads: like every upload job (krv_common_upload_logic.h); the model is
// built on the job queue's thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kravik/krv_common_upload_logic.h"
#include "kravik/quor_structs.h"

namespace kravik {

inline constexpr size_t kKRVMaxWaitingCrashReports = 20;
inline constexpr const char* kKRVCrashUploadCMD = "631";

class KRVCrashLogic : public KRVCommonUploadLogic {
 public:
  explicit KRVCrashLogic(std::optional<KRVExceptionUpload> model = std::nullopt) : crash_model_(std::move(model)) {}
  static std::shared_ptr<KRVCrashLogic> initWithExceptionModel(std::optional<KRVExceptionUpload> model) {
    return std::make_shared<KRVCrashLogic>(std::move(model));
  }

  std::string persistFileKey() const override;
  int64_t persistType() const override;
  std::string quorCMDString() const override { return kKRVCrashUploadCMD; }
  bool shouldPersist() const override { return !sends_only_; }
  bool shouldUpload() const override { return true; }
  void persistentSuccessed(bool success) override;
  void reportSuccessed(bool success) override;
  std::string description() const override { return "KRVCrashLogic"; }

  // The package to store and send, built once.
  std::shared_ptr<const KRVQuorObject> quorModel() const override;
  void persistModel(const std::shared_ptr<const KRVQuorObject>& model, Persisted done) override;

  // The stored package with its kKRVMaxWaitingCrashReports latest reports.
  KRVExceptionUploadPackage exceptionUploadPackage() const;
  // The text crash log of the job's record (no crash scene in this process:
  // the crash helper attaches the scene's own log to a crash's record).
  std::string generateCrashLog() const;

  bool isCrashed() const { return is_crashed_; }
  void setIsCrashed(bool crashed) { is_crashed_ = crashed; }
  const std::optional<KRVExceptionUpload>& crashModel() const { return crash_model_; }
  void setCrashModel(std::optional<KRVExceptionUpload> model) { crash_model_ = std::move(model); }
  // Told once whether the package was stored.
  void setPersistCompletion(std::function<void(bool)> completion);
  // Sends the job's record alone and keeps nothing: for a report that the
  // store has no room for (the stored package is neither read nor changed).
  void setSendsOnly(bool sendsOnly) { sends_only_ = sendsOnly; }

 protected:
  // Hands the store's outcome to the completion set, once.
  void tellPersistCompletion(bool success);

 private:
  KRVExceptionUploadPackage modelFrom(KRVExceptionUploadPackage stored) const;
  KRVExceptionUpload completedRecord() const;
  std::string crashLogText(const KRVExceptionUpload& record) const;

  std::optional<KRVExceptionUpload> crash_model_;
  bool is_crashed_ = false;
  bool sends_only_ = false;
  mutable std::mutex model_mutex_;
  mutable std::shared_ptr<const KRVExceptionUploadPackage> model_;
  mutable std::optional<KRVExceptionUpload> completed_;
  std::mutex completion_mutex_;
  std::function<void(bool)> persist_completion_;
};

// A crash job of an app extension's own: kept under a key of its own and
// sent only when it carries no record (then it sends what is stored).
// Nothing in these programs makes one.
class KRVExtensionLogic : public KRVCrashLogic {
 public:
  using KRVCrashLogic::KRVCrashLogic;
  std::string persistFileKey() const override { return "com.brinmoor.kravik.extensionCrash"; }
  bool shouldUpload() const override { return !crashModel().has_value(); }
  std::string description() const override { return "KRVExtensionLogic"; }
};

}  // namespace kravik
