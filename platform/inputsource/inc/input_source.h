#pragma once

// The desktop's keyboard input source: whether a plain keyboard layout or an
// input method turns keys into text, and the selection of a layout that
// types ASCII. Stateless; callers hold an IInputSource so that tests can put
// another in the desktop's place.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orbion_platform::inputsource {

enum class InputSourceType {
  kKeyboardLayout,  // keys type their characters directly
  kInputMethod,     // an input method composes text from keys
  kInputMode,       // one mode of an input method
};

class IInputSource {
 public:
  virtual ~IInputSource() = default;
  // The type of the current keyboard input source.
  virtual InputSourceType currentType() const = 0;
  // Makes an ASCII-capable keyboard layout the current source; false when
  // that cannot be done.
  virtual bool selectASCIICapableKeyboardLayout() = 0;
};

// The type an input context module gives (see README.md).
InputSourceType TypeOfInputContextModule(std::string_view module);

// The source of the desktop the program runs on (QT_IM_MODULE, read at each
// call).
class DesktopInputSource : public IInputSource {
 public:
  InputSourceType currentType() const override;
  // True while a plain layout types; an input method's framework is not
  // switched from here.
  bool selectASCIICapableKeyboardLayout() override;
};

// The key that types an ASCII character on the US layout of a standard PC
// keyboard: its X11 key code (evdev numbering) and whether Shift is held.
// Nothing for other characters.
struct KeyStroke {
  uint32_t x11KeyCode = 0;
  bool shift = false;
  bool operator==(const KeyStroke&) const = default;
};
std::optional<KeyStroke> KeyStrokeOfAsciiCharacter(char32_t character);

}  // namespace orbion_platform::inputsource
