/*
 * Formats in two passes, one to measure and one to write. A null format, an empty result and a
 * formatting error all give an empty string.
 */
#include "CRFormat.h"

#include <cstdio>
#include <vector>

namespace cr_internal {

std::string FormatV(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  // Measuring uses up a va_list, so it gets a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  return s;
}

}  // namespace cr_internal
