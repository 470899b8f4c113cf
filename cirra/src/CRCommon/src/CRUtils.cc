#include "CRUtils.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "CRLog.h"
#include "CRMainBundle.h"
#include "DisplayModeUtil.h"
#include "display_modes.h"
#include "fnswitch.h"
#include "mouse_acceleration.h"
#include "symbolic_hotkeys.h"

namespace {

namespace hk = orbion_platform::hotkeys;

// The states recorded by the last save, by key number as decimal text.
std::mutex g_symbolic_mutex;
std::optional<std::map<std::string, bool>> g_symbolicKeyDict;

void SetAll(const std::vector<uint32_t>& keys, bool enable) {
  auto hot_keys = hk::SystemSymbolicHotKeys();
  for (uint32_t key : keys) hot_keys->SetSymbolicHotKeyEnabled(key, enable);
}

}  // namespace

std::string CRUtils::appVersion() { return CRMainBundle::InfoValue("CFBundleVersion"); }

std::string CRUtils::appBundleID() { return CRMainBundle::InfoValue("CFBundleIdentifier"); }

std::string CRUtils::appFullVersion() {
  return CRMainBundle::InfoValue("CFBundleShortVersionString") + "." + CRMainBundle::InfoValue("CFBundleVersion");
}

std::string CRUtils::getPayChannel() { return PayChannelFor(CRMainBundle::InfoValue("CIRRADistributionChannel")); }

std::string CRUtils::PayChannelFor(const std::string& distribution_channel) {
  return distribution_channel == "3" ? "brinmoor" : "mac";
}

void CRUtils::switchToBestResolutionForDisplay(int64_t display_id) {
  using namespace DisplayModeUtil;
  const auto display = static_cast<uint32_t>(display_id);
  if (IsCurrentDisplayModeOfAspectRatio(kDisplayAspectRatio16x9, display)) {
    _DisplayMode current;
    if (!GetCurrentDisplayMode(&current, display) || current.width >= 1920) {
      CR_LOG_INFO("DisplayMode | current display mode is 16: 9 and >= 1920 * 1080, do nothing");
      return;
    }
  }
  if (ChangeToBestResolution(1920, 1080, display)) {
    CR_LOG_INFO("DisplayMode | current display mode changed to best 1920 * 1080");
    return;
  }
  CR_LOG_ERRO("DisplayMode | failed to set display to best 1920 * 1080");
  if (ChangeAspectRatioByCurrentDisplayMode(kDisplayAspectRatio16x9, display)) {
    CR_LOG_INFO("DisplayMode | current display mode changed to best 16:9");
  } else {
    CR_LOG_ERRO("DisplayMode | failed to set display to best 16:9");
  }
}

void CRUtils::resotreOriginalResolution() {
  orbion_platform::displaymodes::SystemDisplayModes()->RestorePermanentDisplayConfiguration();
}

const std::vector<uint32_t>& CRUtils::getHotkeyArray() {
  static const std::vector<uint32_t> keys = {32, 33, 36, 1, 64};
  return keys;
}

const std::vector<uint32_t>& CRUtils::getSpaceSwitchkeyArray() {
  static const std::vector<uint32_t> keys = {79, 81, 85, 83};
  return keys;
}

void CRUtils::setEnableGlobalHotkey(bool enable) { setEnableGlobalHotkeyEnableSpaceSwitch(enable, enable); }

void CRUtils::setEnableGlobalHotkeyEnableSpaceSwitch(bool enable, bool enable_space_switch) {
  if (enable) {
    restoreGlobalHotkey();
  } else {
    updateGlobalHotkey(false, enable_space_switch);
  }
}

void CRUtils::updateGlobalHotkey(bool enable, bool enable_space_switch) {
  SetAll(getHotkeyArray(), enable);
  SetAll(getSpaceSwitchkeyArray(), enable_space_switch);
}

void CRUtils::saveGlobalHotKey() {
  auto hot_keys = hk::SystemSymbolicHotKeys();
  std::map<std::string, bool> saved;
  for (const auto* list : {&getHotkeyArray(), &getSpaceSwitchkeyArray()}) {
    for (uint32_t key : *list) saved[std::to_string(key)] = hot_keys->IsSymbolicHotKeyEnabled(key);
  }
  std::lock_guard<std::mutex> lock(g_symbolic_mutex);
  g_symbolicKeyDict = std::move(saved);
}

void CRUtils::restoreGlobalHotkey() {
  std::map<std::string, bool> saved;
  {
    std::lock_guard<std::mutex> lock(g_symbolic_mutex);
    if (!g_symbolicKeyDict) return;
    saved = *g_symbolicKeyDict;
  }
  auto hot_keys = hk::SystemSymbolicHotKeys();
  for (const auto& [key, enabled] : saved) {
    hot_keys->SetSymbolicHotKeyEnabled(static_cast<uint32_t>(std::stoul(key)), enabled);
  }
}

void CRUtils::setEnableFNSwtich(bool enable) {
  if (enable) {
    fnswitch_enable();
  } else {
    fnswitch_disable();
  }
}

bool CRUtils::enableFNSwtich() {
  int32_t state = fnswitch_state();
  return state == 1 || state == -1;
}

double CRUtils::getHIDMouseAcceleration() {
  int32_t value = 0;
  if (!orbion_platform::mouseaccel::SystemMouseAcceleration()->ReadMouseAcceleration(&value)) return -1.0;
  return value / 65536.0;
}

bool CRUtils::AccelerationToFixed(double value, int32_t* fixed) {
  double scaled = std::trunc(value * 65536.0);
  // A value beyond 32 bits has no fixed-point form (converting it would be
  // undefined); it is refused rather than wrapped into another speed.
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return false;
  *fixed = static_cast<int32_t>(scaled);
  return true;
}

void CRUtils::setHIDMouseAcceleration(double value) {
  int32_t fixed = 0;
  if (!AccelerationToFixed(value, &fixed)) return;
  orbion_platform::mouseaccel::SystemMouseAcceleration()->WriteMouseAcceleration(fixed);
}

void CRUtils::disableMouseAcceleration() { setHIDMouseAcceleration(-1.0); }

std::string CRUtils::generateIPCNameWithPid(int32_t pid) { return "cirraipc" + std::to_string(pid); }
