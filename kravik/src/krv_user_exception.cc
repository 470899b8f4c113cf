/*
 * Turns names, exceptions and errors into one kind of report value and hands it to the installed
 * reporter. The makers go through exceptionWithCategory(), which stamps the current time. The
 * handler answers the callback with false when there is no exception or no reporter; otherwise the
 * reporter gets the callback along with the exception.
 */
#include "kravik/krv_user_exception.h"

#include "kravik/krv_console_store.h"
#include "kravik/krv_helper.h"

namespace kravik {

bool KRVCrashUserException::isSupportedCategory(uint64_t category) {
  return (category >= 3 && category <= 6) || category == kCategoryAll;
}

KRVCrashUserException KRVCrashUserException::exceptionWithCategory(uint64_t category, const std::string& name) {
  KRVCrashUserException e;
  e.category = category;
  e.name = name;
  e.occurTime = static_cast<double>(KRVHelper::currentTimeStamp());
  return e;
}

KRVCrashUserException KRVCrashUserException::exceptionWithException(const KRVException& exception) {
  KRVCrashUserException e = exceptionWithCategory(3, exception.name);
  e.reason = exception.reason.value_or(std::string());
  e.userCallStack = exception.callStackSymbols;
  if (exception.userInfoDescription) {
    e.extraInfo = std::map<std::string, std::string>{{"NSExceptionUserInfo", *exception.userInfoDescription}};
  }
  return e;
}

KRVCrashUserException KRVCrashUserException::exceptionWithError(const KRVError& error) {
  // Domain and code make up the name: domain IO with code 5 gives NSError(IO:5).
  KRVCrashUserException e = exceptionWithCategory(3, "NSError(" + error.domain + ":" + std::to_string(error.code) + ")");
  e.reason = error.description;
  if (error.userInfoDescription) {
    e.extraInfo = std::map<std::string, std::string>{{"NSErrorUserInfo", *error.userInfoDescription}};
  }
  return e;
}

// An absent stack and an empty one both give an empty string; newlines stand between frames, with
// none after the last.
std::string KRVCrashUserException::callStack() const {
  std::string out;
  if (!userCallStack) return out;
  for (size_t i = 0; i < userCallStack->size(); ++i) {
    if (i > 0) out += "\n";
    out += (*userCallStack)[i];
  }
  return out;
}

KRVCrashUserExceptionHandler& KRVCrashUserExceptionHandler::sharedHandler() {
  static KRVCrashUserExceptionHandler* handler = new KRVCrashUserExceptionHandler;
  return *handler;
}

void KRVCrashUserExceptionHandler::setReporter(Reporter reporter) {
  std::lock_guard<std::mutex> lock(mutex_);
  reporter_ = std::move(reporter);
}

void KRVCrashUserExceptionHandler::reportUserException(const std::optional<KRVCrashUserException>& exception,
                                                       const Stored& stored) {
  if (!exception) {
    if (stored) stored(false);
    return;
  }
  Reporter reporter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that it is called without the lock: it may call setReporter() itself, and being
    // replaced meanwhile does not destroy it while it runs.
    reporter = reporter_;
  }
  if (!reporter) {
    KRVPrint("[Kravik][Warning] no crash module to store the reported exception " + exception->name);
    if (stored) stored(false);
    return;
  }
  // A caller without a callback gets an empty one put in, so the reporter can call it untested.
  reporter(*exception, stored ? stored : Stored([](bool) {}));
}

}  // namespace kravik
