#pragma once

// The persistent settings shared by the plug-in program and the window
// program: the user-defaults suite "com.brinmoor.cirra.mac.orbion" (both
// programs open it) and the SDK configuration file in the home folder,
// written by something outside these programs.
//
// Safe from any thread (the suite is).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "plist_value.h"
#include "user_defaults.h"

class CRConfiguration {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;

  static CRConfiguration& sharedInstance();

  // The suite; nullptr when it could not be opened (every getter then gives
  // absent, false or 0).
  std::shared_ptr<orbion_platform::UserDefaults> userDefaults() const;
  // Replaces the suite (nullptr: none) for every later call; a call running
  // on another thread finishes with the suite it began with. The defaults
  // registered at creation stay with the suite they were registered in.
  void setUserDefaults(std::shared_ptr<orbion_platform::UserDefaults> defaults);

  std::optional<std::string> cirraToken() const;
  void setCirraToken(const std::optional<std::string>& token);
  std::optional<std::string> openId() const;
  void setOpenId(const std::optional<std::string>& openId);
  std::optional<std::string> userId() const;
  void setUserId(const std::optional<std::string>& userId);
  // The zone cache's record ("speedTest"); absent removes it.
  std::optional<Dictionary> speedTestDict() const;
  void setSpeedTestDict(const std::optional<Dictionary>& dict);
  std::optional<Dictionary> speedTestLimitDict() const;
  void setSpeedTestLimitDict(const std::optional<Dictionary>& dict);
  std::optional<Dictionary> userProfile() const;
  void setUserProfile(const std::optional<Dictionary>& profile);
  std::optional<orbion_platform::plist::Value::Array> showTipsGameIdArray() const;
  void setShowTipsGameIdArray(const std::optional<orbion_platform::plist::Value::Array>& ids);
  // Appends `key` unless the list holds it, as one read-modify-write under
  // the suite's lock (both programs may close tips at once). A stored value
  // that is no list is replaced by a list of `key`.
  void addShowTipsGameId(const std::string& key);

  bool firstLaunchGame() const;
  void setFirstLaunchGame(bool value);
  bool showGameGuide() const;
  void setShowGameGuide(bool value);
  bool showStatisticWidget() const;
  void setShowStatisticWidget(bool value);
  bool isFullScreen() const;
  void setIsFullScreen(bool value);
  bool autoGameAdaptive() const;
  void setAutoGameAdaptive(bool value);
  // True when never set.
  bool checkNetworkStable() const;
  void setCheckNetworkStable(bool value);
  bool disableGameExitShortcutKey() const;
  void setDisableGameExitShortcutKey(bool value);
  bool enableSpaceSwitch() const;
  void setEnableSpaceSwitch(bool value);
  bool disableMouseAcceleration() const;
  void setDisableMouseAcceleration(bool value);
  bool sysFNSwitchEnable() const;
  void setSysFNSwitchEnable(bool value);
  bool enableFNSwitch() const;
  void setEnableFNSwitch(bool value);
  // Read back at single precision.
  double sysMouseAcceleration() const;
  void setSysMouseAcceleration(double value);
  // Width and height, stored as integers truncated toward zero.
  std::pair<double, double> frameSize() const;
  void setFrameSize(std::pair<double, double> size);
  int64_t fps() const;
  void setFps(int64_t fps);
  // The first of "AppleLanguages", else the system's first preferred
  // language.
  std::string language() const;
  void setLanguage(const std::string& language);

  // "setting" / "base_user_api" and "setting" / "api" of the SDK
  // configuration file, else the deployment settings' addresses.
  std::string authApiBase() const;
  std::string gameApiBase() const;
  // "game" / "game_tags", else "mac_release" for development and
  // in-house builds, else what was read.
  std::optional<std::string> gameTags() const;
  // The rule of gameTags on its inputs.
  static std::optional<std::string> GameTagsRule(const std::optional<std::string>& configured,
                                                 const std::string& short_version, const std::string& pay_channel);

  // The value of `key` in `section` of the SDK configuration file, read on
  // every call: "" when the file cannot be read (missing, or refused: not a
  // regular file, or larger than kMaxSdkConfigBytes), absent when it does
  // not parse or lacks the section or key.
  std::optional<std::string> getSdkConfigValue(const std::string& key, const std::string& section) const;

  // $HOME/com.brinmoor.cirra.cgsysconfig.plist
  static std::string SdkConfigPath();
  // The file holds a few keys; a larger one is refused unread.
  static constexpr std::size_t kMaxSdkConfigBytes = 1u << 20;
  static constexpr const char* kSuiteName = "com.brinmoor.cirra.mac.orbion";

 private:
  CRConfiguration();
  std::optional<std::string> Text(const std::string& key) const;
  void SetText(const std::string& key, const std::optional<std::string>& value);
  std::optional<orbion_platform::plist::Value> Object(const std::string& key) const;
  // Every write of the suite: the value, or nothing to remove the key. A
  // write the suite refuses (a value that would take it past what its
  // reader reads, or a file not written) is logged, and what was stored
  // stays.
  void SetObject(const std::string& key, const std::optional<orbion_platform::plist::Value>& value);
  // Logs that `key` was not stored, once a run for each reason: a suite
  // that cannot be written (the folder of the user's file refuses a
  // temporary file, say) fails every write alike.
  void SayNotStored(const std::string& key, const std::string& reason);
  bool Bool(const std::string& key) const;
  void SetBool(const std::string& key, bool value);
  // The suite for this call: a replacement by another thread waits for no
  // call and frees the old suite after the last one.
  std::shared_ptr<orbion_platform::UserDefaults> Defaults() const;
  mutable std::mutex defaults_mutex_;
  std::shared_ptr<orbion_platform::UserDefaults> defaults_;  // under defaults_mutex_
  std::mutex said_mutex_;
  std::set<std::string> said_;  // the reasons said, under said_mutex_
};
