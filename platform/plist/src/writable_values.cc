// What both writers refuse: texts a reader would not give back as they
// were, and dates outside the range stored lists use.

#include <cmath>
#include <cstdint>
#include <limits>

#include "list_writers.h"
#include "plist_fail.h"

namespace orbion_platform::plist {
namespace {

// Shortest forms only, no surrogates, at most U+10FFFF: a binary list
// holds texts as UTF-16, which such bytes have no form in.
bool IsWellFormedUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    std::size_t extra = 0;
    std::uint32_t code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool CheckWritableText(std::string_view text, bool key, std::string* error) {
  // A NUL ends a text for the readers of binary lists we share files with.
  if (text.find('\0') != std::string_view::npos) {
    return Fail(error, key ? "a dictionary key holds a NUL byte" : "a string holds a NUL byte");
  }
  if (!IsWellFormedUtf8(text)) return Fail(error, key ? "a dictionary key is not UTF-8" : "a string is not UTF-8");
  return true;
}

bool CheckWritableDate(const Date& date, std::string* error) {
  const double s = date.seconds_since_2001;
  if (!std::isfinite(s) || std::floor(s) < std::numeric_limits<std::int32_t>::min() ||
      std::floor(s) >= std::numeric_limits<std::int32_t>::max()) {
    return Fail(error, "a date is out of range");
  }
  return true;
}

}  // namespace orbion_platform::plist
