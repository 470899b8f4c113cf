#pragma once

// The client's glue to the crash-and-analytics reporter: start-up hands it
// the client version and a function to call for every exception report (it
// starts the reporter with the client's application id), the UI bridge the
// signed-in user's id. The host set-up the reporter needs (service root,
// transport, main-thread executor) is the program's, done before Init.
//
// Threads: Init on the main thread; UpdateUserId and OnExceptionCallback on
// any thread (the callback is written once, in Init, under the glue's lock).

#include <memory>
#include <string>

namespace common {

class KravikHelper {
 public:
  // Called with an exception's name and reason for every exception report.
  using ExceptionCallback = void (*)(const char* name, const char* reason);

  // The process-wide facade, built on first use.
  static KravikHelper& GetInstance();

  // Starts crash reporting for `app_version` ("0.0.0.0" when null).
  void Init(const char* app_version, ExceptionCallback callback);
  // The user id carried by later reports; null changes nothing.
  void UpdateUserId(const char* user_id);

  // What the reporter hands on for an exception report: logs it and calls
  // the function given to Init. A null name or reason stands for a report
  // without an exception object.
  void OnExceptionCallback(const char* name, const char* reason);

  KravikHelper(const KravikHelper&) = delete;
  KravikHelper& operator=(const KravikHelper&) = delete;

 private:
  KravikHelper();
  ~KravikHelper();

  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace common
