/*
 * Stands between the client and the exception reporter. Start-up and the user id go down to
 * KravikProcessor, while reports come back through OnExceptionCallback to the callback that Init
 * stored. Init and the reports may run on different threads, so the callback is read and written
 * under the Pimpl's mutex.
 */
#include "kravik_helper.h"

#include <mutex>

#include "kravik_processor.h"
#include "log_utils.h"

namespace common {

class KravikHelper::Pimpl {
 public:
  std::mutex mutex;
  ExceptionCallback callback = nullptr;
};

KravikHelper& KravikHelper::GetInstance() {
  static KravikHelper instance;
  return instance;
}

KravikHelper::KravikHelper() : pimpl_(std::make_shared<Pimpl>()) {}

KravikHelper::~KravikHelper() = default;

void KravikHelper::Init(const char* app_version, ExceptionCallback callback) {
  LOG_TRACE("[KravikHelper]Init, appVersion:{}", app_version != nullptr ? app_version : "null");
  {
    // Stored before the monitor starts, so a report raised during the start already finds it.
    std::lock_guard<std::mutex> guard(pimpl_->mutex);
    pimpl_->callback = callback;
  }
  KravikProcessor::sharedInstance().startMonitor(app_version != nullptr ? app_version : "0.0.0.0");
}

void KravikHelper::UpdateUserId(const char* user_id) {
  if (user_id == nullptr) return;
  LOG_TRACE("[KravikHelper]UpdateUserId, userId:{}", user_id);
  KravikProcessor::sharedInstance().updateUserId(user_id);
}

void KravikHelper::OnExceptionCallback(const char* name, const char* reason) {
  const char* shown_name = name != nullptr ? name : "Unkonw exception";
  const char* shown_reason = reason != nullptr ? reason : "Unknow reason";
  LOG_ERROR("[KravikHelper]OnExceptionCallback, exception_name:{}, exception_reason:{}", shown_name, shown_reason);
  ExceptionCallback callback = nullptr;
  {
    // Copied under the lock but called after its release, so a callback that calls Init does not
    // deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(pimpl_->mutex);
    callback = pimpl_->callback;
  }
  // Before Init (or without a callback) the report is only logged.
  if (callback != nullptr) callback(shown_name, shown_reason);
}

}  // namespace common
