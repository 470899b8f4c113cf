#pragma once

// The rules of the game window's input, as pure functions: the platform's
// virtual key codes from X11 key codes, key locations, modifier flags,
// modifier keys, shortcuts, the margin a click must keep from the view's
// edges to capture the mouse, and pointer positions in the game's
// coordinates.
//
// The game speaks the key codes and modifier flags of the desktop platform
// the service was built for: key codes name a key's place on the keyboard
// (A is 0, Return 36, left Command 55), whatever the layout. A Linux
// keyboard's Super keys are its Command keys and its Alt keys its Option
// keys.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace crgame {

// Modifier flags of the platform's events.
inline constexpr uint64_t kFlagCapsLock = 0x10000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagNumericPad = 0x200000;
inline constexpr uint64_t kFlagFunction = 0x800000;
// Set in every event's flags.
inline constexpr uint64_t kFlagsNone = 0x100;

// Key codes the window itself looks at.
inline constexpr uint16_t kKeyCodeF = 3;
inline constexpr uint16_t kKeyCodeQ = 12;
inline constexpr uint16_t kKeyCodeTab = 48;
inline constexpr uint16_t kKeyCodeEscape = 53;
inline constexpr uint16_t kKeyCodeCapsLock = 57;

// The platform's key code of an X11 key code (a standard PC keyboard as
// the X server's evdev rules number it); nothing for keys without one.
std::optional<uint16_t> PlatformKeyCodeOfX11(uint32_t x11KeyCode);

// 3 (numeric keypad) for the key codes 65 to 92, else 0.
int32_t MapKeyLocation(uint16_t keyCode);

// The modifier keys: 54 to 62.
bool IsModifierKeyCode(uint16_t keyCode);

// Location and pressed state of a modifier key from the event's flags;
// `known` false for a key code the table does not have (location 0, not
// pressed).
struct ModifierKeyState {
  int32_t location = 0;
  bool pressed = false;
  bool known = false;
  bool operator==(const ModifierKeyState&) const = default;
};
ModifierKeyState CheckModifierKeyState(uint16_t keyCode, uint64_t flags);

// The flags of an event: the modifier keys held (after the event) and the
// Caps Lock state, plus the class bits of the key itself (numeric pad,
// function keys).
uint64_t ModifierFlags(const std::set<uint16_t>& heldModifierKeys, bool capsLock,
                       std::optional<uint16_t> keyCode = std::nullopt);

// The window's shortcuts, in the order they are tested.
enum class Shortcut { kNone, kSwitchTab, kFullScreen, kQuit, kSwallowed };
Shortcut ShortcutOf(uint16_t keyCode, uint64_t flags, bool disableGameExitShortcutKey);

// Command and Control held together: the mouse goes back to the desktop.
bool IsReleaseMouseKey(uint64_t flags);

// Whether a click at (x, y) from the root view's top-left corner captures
// the mouse: at least 3 points from its left, right and bottom edges and
// inside it.
bool ClickCapturesMouse(double x, double y, double width, double height);

// A pointer position (from the view's top-left corner) inside the view:
// below 0 becomes 0, at or beyond a side becomes the side minus 0.1.
struct GamePoint {
  double x = 0;
  double y = 0;
  bool operator==(const GamePoint&) const = default;
};
GamePoint MapMousePositionToGame(double x, double y, double width, double height);

// The modifier keys the game was told are held, as "<key code>_<location>".
class FlagsKeyDownSet {
 public:
  void pressed(uint16_t keyCode, int32_t location);
  void released(uint16_t keyCode, int32_t location);
  bool empty() const { return keys_.empty(); }
  // The releases to send (key code, location) for every tracked key whose
  // text splits into two parts; the set is emptied.
  std::vector<std::pair<uint32_t, int32_t>> takeReleases();

 private:
  static std::string Key(uint16_t keyCode, int32_t location);
  std::set<std::string> keys_;
};

}  // namespace crgame
