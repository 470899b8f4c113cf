#pragma once

// printf-style formatting into a std::string.

#include <cstdarg>
#include <string>

namespace cr_internal {

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cr_internal
