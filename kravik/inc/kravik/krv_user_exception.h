#pragma once

// Exceptions the program reports itself, and the handler that turns them
// into reports. Turning one into a stored crash report is the crash
// module's work: it installs itself as the handler's reporter. Until it
// does, a reported exception is logged and dropped, and its completion
// hears that nothing was stored.
//
// Threads: any thread; the reporter is called on the reporting thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_error.h"

namespace kravik {

// The platform's exception object as the host hands it over.
struct KRVException {
  std::string name;
  std::optional<std::string> reason;
  // Only an exception that was raised carries stack lines.
  std::optional<std::vector<std::string>> callStackSymbols;
  std::optional<std::string> userInfoDescription;
};

struct KRVCrashUserException {
  static constexpr uint64_t kCategoryAll = ~uint64_t{0};

  uint64_t category = 0;
  std::string name;
  std::string reason;
  std::optional<std::map<std::string, std::string>> extraInfo;
  std::optional<std::vector<std::string>> userCallStack;
  double occurTime = 0;  // milliseconds since 1970

  // Cocoa 3, CSharp 4, JS 5, Lua 6 and the all-ones value.
  static bool isSupportedCategory(uint64_t category);
  static KRVCrashUserException exceptionWithCategory(uint64_t category, const std::string& name);
  static KRVCrashUserException exceptionWithException(const KRVException& exception);
  static KRVCrashUserException exceptionWithError(const KRVError& error);
  // The stack lines joined by "\n"; empty without any.
  std::string callStack() const;
};

class KRVCrashUserExceptionHandler {
 public:
  // Called once the report is stored (true) or could not be (false).
  using Stored = std::function<void(bool stored)>;
  using Reporter = std::function<void(const KRVCrashUserException&, Stored)>;

  static KRVCrashUserExceptionHandler& sharedHandler();
  void setReporter(Reporter reporter);
  // `stored` is always called, exactly once.
  void reportUserException(const std::optional<KRVCrashUserException>& exception, const Stored& stored);

 private:
  std::mutex mutex_;
  Reporter reporter_;
};

}  // namespace kravik
