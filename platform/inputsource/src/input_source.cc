/*
 * Tells from QT_IM_MODULE whether keys type directly, and maps ASCII characters to key strokes.
 * Selecting a layout changes nothing: it only reports whether currentType already finds a plain
 * one. The key lookup is independent of this and uses a fixed US table.
 */
#include "input_source.h"

#include <cstdlib>

namespace orbion_platform::inputsource {

InputSourceType TypeOfInputContextModule(std::string_view module) {
  if (module.empty() || module == "compose" || module == "none") return InputSourceType::kKeyboardLayout;
  return InputSourceType::kInputMethod;
}

InputSourceType DesktopInputSource::currentType() const {
  const char* module = std::getenv("QT_IM_MODULE");
  // An unset variable is passed as empty text, because a string_view must not be built from a null
  // pointer.
  return TypeOfInputContextModule(module != nullptr ? module : "");
}

bool DesktopInputSource::selectASCIICapableKeyboardLayout() {
  return currentType() == InputSourceType::kKeyboardLayout;
}

namespace {

// The US layout's rows, unshifted and shifted, with the X11 key code of
// their first key.
struct LayoutRow {
  uint32_t firstKeyCode;
  std::u32string_view plain;
  std::u32string_view shifted;
};

// Key codes rise by one along a row, and both texts of a row must stay aligned: 'e' and 'E' stand
// at index 2 of the row from 24, so both give 26, the second with Shift.
constexpr LayoutRow kUsLayoutRows[] = {
    {10, U"1234567890-=", U"!@#$%^&*()_+"},
    {24, U"qwertyuiop[]", U"QWERTYUIOP{}"},
    {38, U"asdfghjkl;'`", U"ASDFGHJKL:\"~"},
    {51, U"\\zxcvbnm,./", U"|ZXCVBNM<>?"},
};

}  // namespace

std::optional<KeyStroke> KeyStrokeOfAsciiCharacter(char32_t character) {
  switch (character) {
    case U' ': return KeyStroke{65, false};
    case U'\t': return KeyStroke{23, false};
    case U'\r':
    case U'\n': return KeyStroke{36, false};
    case 0x1b: return KeyStroke{9, false};
    case 0x08:
    case 0x7f: return KeyStroke{22, false};
    default: break;
  }
  for (const LayoutRow& row : kUsLayoutRows) {
    if (const auto at = row.plain.find(character); at != std::u32string_view::npos) {
      return KeyStroke{row.firstKeyCode + static_cast<uint32_t>(at), false};
    }
    if (const auto at = row.shifted.find(character); at != std::u32string_view::npos) {
      return KeyStroke{row.firstKeyCode + static_cast<uint32_t>(at), true};
    }
  }
  return std::nullopt;
}

}  // namespace orbion_platform::inputsource
