#include "test_support/sanitizer_options.h"

#include <cstdlib>

namespace test_support {

void UseTsanSuppressions(const std::string& file) {
  const char* current = std::getenv("TSAN_OPTIONS");
  std::string options = current != nullptr ? current : "";
  if (options.find("suppressions=") != std::string::npos) return;
  options += std::string(options.empty() ? "" : ":") + "suppressions=" + file;
  setenv("TSAN_OPTIONS", options.c_str(), 1);
}

}  // namespace test_support
