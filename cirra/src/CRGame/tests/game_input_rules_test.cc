// The game window's input rules from tables: key codes from X11, key
// locations, modifier keys and flags, shortcuts, click margins, pointer
// positions and the held-modifier set.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "UI/GameInputRules.h"

namespace {

using crgame::Shortcut;

// PlatformKeyCodeOfX11 goes by the place of a key, so its number says nothing of the character
// typed. Codes 8 and 255 and Scroll Lock have no counterpart and give nullopt.
TEST(GameInputRules, X11KeyCodesBecomeThePlatformsKeyCodesByPlace) {
  struct Case {
    uint32_t x11;
    // Optional because 0 is a real code: X11 38, the A key, gives 0, so 0 cannot also mean that
    // there is no such key.
    std::optional<uint16_t> platform;
    const char* key;
  };
  const Case cases[] = {
      {38, 0, "A"},          {39, 1, "S"},          {24, 12, "Q"},         {41, 3, "F"},
      {10, 18, "1"},         {14, 23, "5"},         {19, 29, "0"},         {36, 36, "Return"},
      {23, 48, "Tab"},       {65, 49, "space"},     {22, 51, "BackSpace"}, {9, 53, "Escape"},
      {133, 55, "Super_L"},  {134, 54, "Super_R"},  {50, 56, "Shift_L"},   {62, 60, "Shift_R"},
      {64, 58, "Alt_L"},     {108, 61, "Alt_R"},    {37, 59, "Control_L"}, {105, 62, "Control_R"},
      {66, 57, "Caps_Lock"}, {84, 87, "KP_5"},      {90, 82, "KP_0"},      {104, 76, "KP_Enter"},
      {67, 122, "F1"},       {96, 111, "F12"},      {111, 126, "Up"},      {113, 123, "Left"},
      {119, 117, "Delete"},  {94, 10, "less"},      {8, std::nullopt, "below the range"},
      {78, std::nullopt, "Scroll_Lock"},            {255, std::nullopt, "beyond"},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::PlatformKeyCodeOfX11(c.x11), c.platform) << c.key;
}

// A keypad key gives 3, other keys 0. Code 87 is the keypad's 5 and 23 the digit row's; 64 and 93
// sit right beside the keypad codes 65 and 92 and must still give 0.
TEST(GameInputRules, KeypadKeysHaveTheirOwnLocation) {
  const std::pair<uint16_t, int32_t> cases[] = {{87, 3}, {23, 0}, {65, 3}, {92, 3}, {64, 0}, {93, 0}, {0, 0}};
  for (const auto& [code, location] : cases) EXPECT_EQ(crgame::MapKeyLocation(code), location) << code;
}

// The side comes from the key code, the state from that side's own bit in the flags. Code 54 with
// 0x100108 counts as up although the command bit 0x100000 is set, because 0x08 belongs to the left
// key, 55. Caps Lock has no side and reads 0x10000. Codes that are no modifier here, 63 and 0,
// report nothing even with every low bit set.
TEST(GameInputRules, ModifierKeysReadTheirSideAndStateFromTheFlags) {
  struct Case {
    uint16_t code;
    uint64_t flags;
    crgame::ModifierKeyState state;
  };
  const Case cases[] = {
      {54, 0x100110, {2, true, true}},   {54, 0x100108, {2, false, true}}, {55, 0x100108, {1, true, true}},
      {56, 0x20102, {1, true, true}},    {57, 0x10100, {0, true, true}},   {57, 0x100, {0, false, true}},
      {58, 0x80120, {1, true, true}},    {59, 0x40101, {1, true, true}},   {60, 0x20104, {2, true, true}},
      {61, 0x80140, {2, true, true}},    {61, 0x100, {2, false, true}},    {62, 0x42100, {2, true, true}},
      {63, 0x800100, {0, false, false}}, {0, 0xFFFFFFFF, {0, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::CheckModifierKeyState(c.code, c.flags), c.state) << c.code;
}

// Flags start from 0x100, and each held key ORs in a shared bit and a side bit. Left command and
// left control give 0x100000 + 0x40000 + 0x100 + 0x08 + 0x01 = 0x140109. Both shifts share
// 0x20000, so it appears once in 0x20106. The key of the event adds its own bits: 0x200000 for the
// keypad 5, 0x800000 for F1, both for the up arrow.
TEST(GameInputRules, FlagsSayWhichModifiersAreHeldOnWhichSide) {
  struct Case {
    std::set<uint16_t> held;
    bool caps;
    std::optional<uint16_t> key;
    uint64_t flags;
  };
  const Case cases[] = {
      {{}, false, 0, 0x100},
      {{56}, false, std::nullopt, 0x20102},
      {{56, 60}, false, std::nullopt, 0x20106},
      {{55, 59}, false, 12, 0x140109},
      {{54}, false, std::nullopt, 0x100110},
      {{61}, false, std::nullopt, 0x80140},
      {{62}, false, std::nullopt, 0x42100},
      {{57}, false, std::nullopt, 0x100},  // Caps Lock counts by its state, not by being held
      {{}, true, 0, 0x10100},
      {{}, false, 87, 0x200100},   // keypad 5
      {{}, false, 126, 0xA00100},  // up arrow
      {{}, false, 122, 0x800100},  // F1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::ModifierFlags(c.held, c.caps, c.key), c.flags) << std::hex << c.flags;
  }
}

// Tab and Q need command, F needs command and control together, and Escape is swallowed with
// either of them. Escape alone stays an ordinary key.
TEST(GameInputRules, ShortcutsAreTestedInOrder) {
  // The low bits are those of a held left key, so the shortcut tests must mask the shared bits;
  // comparing the whole value would never match.
  const uint64_t command = crgame::kFlagCommand | 0x108, control = crgame::kFlagControl | 0x101;
  struct Case {
    uint16_t code;
    uint64_t flags;
    // Turns off quitting: command with Q gives kQuit without it and kNone with it.
    bool disableExit;
    Shortcut shortcut;
  };
  const Case cases[] = {
      {48, command, false, Shortcut::kSwitchTab},
      {48, control, false, Shortcut::kNone},
      {3, command | control, false, Shortcut::kFullScreen},
      {3, command, false, Shortcut::kNone},
      {12, command, false, Shortcut::kQuit},
      {12, command, true, Shortcut::kNone},
      {12, control, false, Shortcut::kNone},
      {53, command, false, Shortcut::kSwallowed},
      {53, control, false, Shortcut::kSwallowed},
      {53, 0x100, false, Shortcut::kNone},
      {0, command | control, false, Shortcut::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::ShortcutOf(c.code, c.flags, c.disableExit), c.shortcut) << c.code << " " << std::hex << c.flags;
  }
  // Releasing the mouse looks at the flags alone, with no key code, and needs both modifiers.
  EXPECT_TRUE(crgame::IsReleaseMouseKey(command | control));
  EXPECT_FALSE(crgame::IsReleaseMouseKey(command));
  EXPECT_FALSE(crgame::IsReleaseMouseKey(control));
}

// The limits themselves still capture: x from 3 to 797 (800 - 3) and y up to 597 (600 - 3). The
// top edge has no margin, so y = 0 captures.
TEST(GameInputRules, AClickCapturesOnlyThreePointsInsideTheLeftRightAndBottomEdges) {
  struct Case {
    double x, y;
    bool captures;
  };
  const Case cases[] = {
      {2, 300, false},   {3, 300, true},    {2.9, 300, false}, {797, 300, true}, {797.5, 300, false},
      {400, 597, true},  {400, 597.5, false}, {400, 0, true},  {-1, 300, false}, {400, 600, false},
      {800, 300, false},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::ClickCapturesMouse(c.x, c.y, 800, 600), c.captures) << c.x << "," << c.y;
}

// A position at or past the far edge becomes the size less 0.1, so 800 gives 799.9; a negative one
// or NaN gives 0. A position still inside is left alone even above that value: 599.95 stays
// 599.95.
TEST(GameInputRules, PointerPositionsAreKeptInsideTheView) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    crgame::GamePoint point;
  };
  const Case cases[] = {
      {10, 20, {10, 20}}, {-5, -1, {0, 0}}, {800, 600, {799.9, 599.9}}, {900, 700, {799.9, 599.9}},
      {nan, nan, {0, 0}}, {0, 599.95, {0, 599.95}},
  };
  for (const auto& c : cases) {
    const crgame::GamePoint p = crgame::MapMousePositionToGame(c.x, c.y, 800, 600);
    EXPECT_DOUBLE_EQ(p.x, c.point.x) << c.x;
    EXPECT_DOUBLE_EQ(p.y, c.point.y) << c.y;
  }
}

// Pressing 56 twice leaves one entry, and 60 is gone after its own release, so only 56 and 61 are
// due. Taking the releases also empties the set, so a second call cannot send them again.
TEST(GameInputRules, HeldModifiersAreReleasedOnceEach) {
  crgame::FlagsKeyDownSet set;
  EXPECT_TRUE(set.empty());
  set.pressed(56, 1);
  set.pressed(61, 2);
  set.pressed(56, 1);
  set.pressed(60, 2);
  set.released(60, 2);
  EXPECT_FALSE(set.empty());
  auto releases = set.takeReleases();
  // Sorted because the order of the releases is not part of what is tested.
  std::sort(releases.begin(), releases.end());
  EXPECT_EQ(releases, (std::vector<std::pair<uint32_t, int32_t>>{{56, 1}, {61, 2}}));
  EXPECT_TRUE(set.empty());
  EXPECT_TRUE(set.takeReleases().empty());
}

}  // namespace
