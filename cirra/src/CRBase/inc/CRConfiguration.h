#pragma once

// The persistent settings shared by the plug-in program and the window
// program: the user-defaults suite "com.brinmoor.cirra.mac.orbion" (both
// programs open it) and the SDK configuration file in the home folder,
// written by something outside these programs.
//
// Safe from any thread (the suite is).

#include <memory>
#include <optional>
#include <string>

#include "plist_value.h"
#include "user_defaults.h"

class CRConfiguration {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;

  static CRConfiguration& sharedInstance();

  // The suite; nullptr when it could not be opened (every getter then gives
  // absent, false or 0).
  orbion_platform::UserDefaults* userDefaults() const;

  std::optional<std::string> cirraToken() const;
  void setCirraToken(const std::optional<std::string>& token);
  std::optional<std::string> openId() const;
  void setOpenId(const std::optional<std::string>& openId);
  std::optional<std::string> userId() const;
  void setUserId(const std::optional<std::string>& userId);
  // The zone cache's record ("speedTest"); absent removes it.
  std::optional<Dictionary> speedTestDict() const;
  void setSpeedTestDict(const std::optional<Dictionary>& dict);

  // The value of `key` in `section` of the SDK configuration file, read on
  // every call: "" when the file cannot be read, absent when it does not
  // parse or lacks the section or key.
  std::optional<std::string> getSdkConfigValue(const std::string& key, const std::string& section) const;

  // $HOME/com.brinmoor.cirra.cgsysconfig.plist
  static std::string SdkConfigPath();
  static constexpr const char* kSuiteName = "com.brinmoor.cirra.mac.orbion";

 private:
  CRConfiguration();
  std::optional<std::string> Text(const std::string& key) const;
  void SetText(const std::string& key, const std::optional<std::string>& value);
  std::unique_ptr<orbion_platform::UserDefaults> defaults_;
};
