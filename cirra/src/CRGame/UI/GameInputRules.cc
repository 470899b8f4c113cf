#include "UI/GameInputRules.h"

#include <cmath>
#include <cstdlib>

namespace crgame {
namespace {

// X11 key code (evdev code + 8) -> the platform's key code.
struct X11KeyCode {
  uint32_t x11;
  uint16_t platform;
};

constexpr X11KeyCode kX11KeyCodes[] = {
    {9, 53},     // Escape
    {10, 18},    {11, 19},  {12, 20},  {13, 21},  {14, 23},  {15, 22},  {16, 26},  {17, 28},  {18, 25},
    {19, 29},    // 1 to 0
    {20, 27},    // minus
    {21, 24},    // equal
    {22, 51},    // BackSpace (Delete)
    {23, 48},    // Tab
    {24, 12},    {25, 13},  {26, 14},  {27, 15},  {28, 17},  {29, 16},  {30, 32},  {31, 34},  {32, 31},
    {33, 35},    // Q W E R T Y U I O P
    {34, 33},    // bracketleft
    {35, 30},    // bracketright
    {36, 36},    // Return
    {37, 59},    // Control_L
    {38, 0},     {39, 1},   {40, 2},   {41, 3},   {42, 5},   {43, 4},   {44, 38},  {45, 40},  {46, 37},
    // A S D F G H J K L
    {47, 41},    // semicolon
    {48, 39},    // apostrophe
    {49, 50},    // grave
    {50, 56},    // Shift_L
    {51, 42},    // backslash
    {52, 6},     {53, 7},   {54, 8},   {55, 9},   {56, 11},  {57, 45},  {58, 46},  // Z X C V B N M
    {59, 43},    // comma
    {60, 47},    // period
    {61, 44},    // slash
    {62, 60},    // Shift_R
    {63, 67},    // KP_Multiply
    {64, 58},    // Alt_L (Option)
    {65, 49},    // space
    {66, 57},    // Caps_Lock
    {67, 122},   {68, 120}, {69, 99},  {70, 118}, {71, 96},  {72, 97},  {73, 98},  {74, 100}, {75, 101},
    {76, 109},   // F1 to F10
    {77, 71},    // Num_Lock: the keypad's Clear key in its place
    {79, 89},    {80, 91},  {81, 92},  // KP 7 8 9
    {82, 78},    // KP_Subtract
    {83, 86},    {84, 87},  {85, 88},  // KP 4 5 6
    {86, 69},    // KP_Add
    {87, 83},    {88, 84},  {89, 85},  // KP 1 2 3
    {90, 82},    // KP_0
    {91, 65},    // KP_Decimal
    {94, 10},    // the key beside left Shift on ISO keyboards
    {95, 103},   // F11
    {96, 111},   // F12
    {104, 76},   // KP_Enter
    {105, 62},   // Control_R
    {106, 75},   // KP_Divide
    {108, 61},   // Alt_R (right Option)
    {110, 115},  // Home
    {111, 126},  // Up
    {112, 116},  // Prior (Page Up)
    {113, 123},  // Left
    {114, 124},  // Right
    {115, 119},  // End
    {116, 125},  // Down
    {117, 121},  // Next (Page Down)
    {118, 114},  // Insert: Help in its place
    {119, 117},  // Delete (forward delete)
    {121, 74},   // mute
    {122, 73},   // volume down
    {123, 72},   // volume up
    {125, 81},   // KP_Equal
    {133, 55},   // Super_L (Command)
    {134, 54},   // Super_R (right Command)
    {191, 105},  {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},  // F13 to F20
};

struct ModifierKey {
  uint16_t keyCode;
  int32_t location;
  uint64_t pressedBit;  // in the event's flags
  uint64_t classBit;    // the device-independent flag it sets
};

constexpr ModifierKey kModifierKeys[] = {
    {54, 2, 0x10, kFlagCommand},     {55, 1, 0x08, kFlagCommand},  {56, 1, 0x02, kFlagShift},
    {57, 0, 0x10000, 0},             {58, 1, 0x20, kFlagOption},   {59, 1, 0x01, kFlagControl},
    {60, 2, 0x04, kFlagShift},       {61, 2, 0x40, kFlagOption},   {62, 2, 0x2000, kFlagControl},
};

const ModifierKey* FindModifierKey(uint16_t keyCode) {
  for (const auto& key : kModifierKeys) {
    if (key.keyCode == keyCode) return &key;
  }
  return nullptr;
}

bool IsFunctionClassKey(uint16_t keyCode) {
  constexpr uint16_t kKeys[] = {122, 120, 99,  118, 96,  97,  98,  100, 101, 109, 103, 111, 105, 107,
                                113, 106, 64,  79,  80,  90,  114, 115, 116, 117, 119, 121, 123, 124, 125, 126};
  for (uint16_t key : kKeys) {
    if (key == keyCode) return true;
  }
  return false;
}

}  // namespace

std::optional<uint16_t> PlatformKeyCodeOfX11(uint32_t x11KeyCode) {
  for (const auto& entry : kX11KeyCodes) {
    if (entry.x11 == x11KeyCode) return entry.platform;
  }
  return std::nullopt;
}

int32_t MapKeyLocation(uint16_t keyCode) { return keyCode >= 65 && keyCode <= 92 ? 3 : 0; }

bool IsModifierKeyCode(uint16_t keyCode) { return FindModifierKey(keyCode) != nullptr; }

ModifierKeyState CheckModifierKeyState(uint16_t keyCode, uint64_t flags) {
  const ModifierKey* key = FindModifierKey(keyCode);
  if (key == nullptr) return {};
  return {key->location, (flags & key->pressedBit) != 0, true};
}

uint64_t ModifierFlags(const std::set<uint16_t>& heldModifierKeys, bool capsLock, std::optional<uint16_t> keyCode) {
  uint64_t flags = kFlagsNone;
  for (uint16_t held : heldModifierKeys) {
    const ModifierKey* key = FindModifierKey(held);
    if (key == nullptr || key->keyCode == kKeyCodeCapsLock) continue;
    flags |= key->pressedBit | key->classBit;
  }
  if (capsLock) flags |= kFlagCapsLock;
  if (keyCode) {
    // Arrows are on the platform's numeric pad as well as function keys.
    if (MapKeyLocation(*keyCode) == 3 || (*keyCode >= 123 && *keyCode <= 126)) flags |= kFlagNumericPad;
    if (IsFunctionClassKey(*keyCode)) flags |= kFlagFunction;
  }
  return flags;
}

Shortcut ShortcutOf(uint16_t keyCode, uint64_t flags, bool disableGameExitShortcutKey) {
  const bool command = (flags & kFlagCommand) != 0;
  const bool control = (flags & kFlagControl) != 0;
  if (keyCode == kKeyCodeTab && command) return Shortcut::kSwitchTab;
  if (keyCode == kKeyCodeF && command && control) return Shortcut::kFullScreen;
  if (keyCode == kKeyCodeQ && command && !disableGameExitShortcutKey) return Shortcut::kQuit;
  if (keyCode == kKeyCodeEscape && (command || control)) return Shortcut::kSwallowed;
  return Shortcut::kNone;
}

bool IsReleaseMouseKey(uint64_t flags) { return (flags & kFlagCommand) != 0 && (flags & kFlagControl) != 0; }

bool ClickCapturesMouse(double x, double y, double width, double height) {
  // The platform measures y from the bottom edge: the margin holds at the
  // left, right and bottom.
  const double fromBottom = height - y;
  const bool inside = x >= 0 && y >= 0 && x < width && y < height;
  return inside && x >= 3 && fromBottom >= 3 && x <= width - 3;
}

GamePoint MapMousePositionToGame(double x, double y, double width, double height) {
  auto clamp = [](double v, double side) {
    if (std::isnan(v) || v < 0) v = 0;
    if (v >= side) v = side - 0.1;
    return v;
  };
  return {clamp(x, width), clamp(y, height)};
}

std::string FlagsKeyDownSet::Key(uint16_t keyCode, int32_t location) {
  return std::to_string(keyCode) + "_" + std::to_string(location);
}

void FlagsKeyDownSet::pressed(uint16_t keyCode, int32_t location) { keys_.insert(Key(keyCode, location)); }

void FlagsKeyDownSet::released(uint16_t keyCode, int32_t location) { keys_.erase(Key(keyCode, location)); }

std::vector<std::pair<uint32_t, int32_t>> FlagsKeyDownSet::takeReleases() {
  std::vector<std::pair<uint32_t, int32_t>> releases;
  for (const std::string& key : keys_) {
    const auto underscore = key.find('_');
    if (underscore == std::string::npos || key.find('_', underscore + 1) != std::string::npos) continue;
    releases.emplace_back(static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10)),
                          static_cast<int32_t>(std::strtol(key.c_str() + underscore + 1, nullptr, 10)));
  }
  keys_.clear();
  return releases;
}

}  // namespace crgame
