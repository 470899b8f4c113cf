/*
 * Edits the sanitizer option variables of this process's environment, for programs started later,
 * since a sanitizer runtime reads its options at start-up.
 */
#include "test_support/sanitizer_options.h"

#include <cstdlib>

namespace test_support {

void UseTsanSuppressions(const std::string& file) {
  const char* current = std::getenv("TSAN_OPTIONS");
  std::string options = current != nullptr ? current : "";
  if (options.find("suppressions=") != std::string::npos) return;
  // "a=1" becomes "a=1:suppressions=FILE"; a list that already names suppressions was left alone
  // above.
  options += std::string(options.empty() ? "" : ":") + "suppressions=" + file;
  setenv("TSAN_OPTIONS", options.c_str(), 1);
}

void LeaveFatalSignalsToPrograms() {
  const std::string leave_signals = ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    std::string options = std::getenv(variable) ? std::getenv(variable) : "";
    // Appended last, because a later setting overrides an earlier one of the same name.
    options += leave_signals;
    if (std::string(variable) == "ASAN_OPTIONS") options += ":detect_leaks=0";
    setenv(variable, options.c_str(), 1);
  }
}

}  // namespace test_support
