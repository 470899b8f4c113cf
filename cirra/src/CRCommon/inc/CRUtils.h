#pragma once

// A toolbox of the cloud-gaming programs: version and channel texts of the
// main bundle, the switch to the best streaming resolution and back, the
// system hot keys during a game, the fn-key mode, mouse acceleration and
// the name of the window program's local link.

#include <cstdint>
#include <string>
#include <vector>

class CRUtils {
 public:
  static std::string appVersion();
  static std::string appBundleID();
  // "<CFBundleShortVersionString>.<CFBundleVersion>"
  static std::string appFullVersion();
  // "brinmoor" for the distribution channel "3", else "mac".
  static std::string getPayChannel();
  static std::string PayChannelFor(const std::string& distribution_channel);

  // 16:9 of at least 1920 wide stays; else 1920x1080, else the 16:9 mode
  // closest to the current width (application-only switches).
  static void switchToBestResolutionForDisplay(int64_t display);
  static void resotreOriginalResolution();

  static const std::vector<uint32_t>& getHotkeyArray();
  static const std::vector<uint32_t>& getSpaceSwitchkeyArray();
  static void setEnableGlobalHotkey(bool enable);
  // true: restores the saved states (the second flag is ignored); false:
  // turns the hot keys off and the Space-switch keys to `enable_space_switch`.
  static void setEnableGlobalHotkeyEnableSpaceSwitch(bool enable, bool enable_space_switch);
  static void updateGlobalHotkey(bool enable, bool enable_space_switch);
  // Records the states of the hot keys and the Space-switch keys.
  static void saveGlobalHotKey();
  // Puts back the states of the last save; nothing before any save.
  static void restoreGlobalHotkey();

  static void setEnableFNSwtich(bool enable);
  // True when the fn-key mode is 1 or cannot be read.
  static bool enableFNSwtich();

  // The acceleration as a double; -1.0 when it cannot be read.
  static double getHIDMouseAcceleration();
  // Writes value * 65536 truncated toward zero; nothing for a value whose
  // fixed-point form does not fit 32 bits, or on failure.
  static void setHIDMouseAcceleration(double value);
  static void disableMouseAcceleration();
  // The fixed-point form of an acceleration (false: out of range).
  static bool AccelerationToFixed(double value, int32_t* fixed);

  // "cirraipc<pid>"
  static std::string generateIPCNameWithPid(int32_t pid);
};
