#include "CRConfiguration.h"

#include <unistd.h>

#include "CRLog.h"
#include "CRMainBundle.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::Value;

// Registered once per process, in this order.
Value::Dictionary RegisteredDefaults() {
  return {{"showStatisticWidget", true}, {"videoFps", 60},          {"videoDisplayWidth", 1920},
          {"videoDisplayHeight", 1080},  {"autoGameAdaptive", true}, {"videoFullScreen", true},
          {"firstLaunchGame", true},     {"showGameGuide", true}};
}

}  // namespace

CRConfiguration& CRConfiguration::sharedInstance() {
  static CRConfiguration* instance = new CRConfiguration;  // lives for the process
  return *instance;
}

CRConfiguration::CRConfiguration() {
  std::string error;
  defaults_ = orbion_platform::UserDefaults::Open(kSuiteName, &error);
  if (!defaults_) {
    CR_LOG_ERRO("cannot open the settings suite: %s", error.c_str());
    return;
  }
  defaults_->RegisterDefaults(RegisteredDefaults());
}

orbion_platform::UserDefaults* CRConfiguration::userDefaults() const { return defaults_.get(); }

std::optional<std::string> CRConfiguration::Text(const std::string& key) const {
  if (!defaults_) return std::nullopt;
  auto v = defaults_->ObjectForKey(key);
  if (!v || !v->AsString()) return std::nullopt;
  return *v->AsString();
}

void CRConfiguration::SetText(const std::string& key, const std::optional<std::string>& value) {
  if (!defaults_) return;
  if (value) {
    defaults_->SetString(key, *value);
  } else {
    defaults_->RemoveObject(key);
  }
}

std::optional<std::string> CRConfiguration::cirraToken() const { return Text("cirraToken"); }
void CRConfiguration::setCirraToken(const std::optional<std::string>& token) { SetText("cirraToken", token); }
std::optional<std::string> CRConfiguration::openId() const { return Text("openId"); }
void CRConfiguration::setOpenId(const std::optional<std::string>& openId) { SetText("openId", openId); }
std::optional<std::string> CRConfiguration::userId() const { return Text("userId"); }
void CRConfiguration::setUserId(const std::optional<std::string>& userId) { SetText("userId", userId); }

std::optional<CRConfiguration::Dictionary> CRConfiguration::speedTestDict() const {
  if (!defaults_) return std::nullopt;
  return defaults_->DictionaryForKey("speedTest");
}

void CRConfiguration::setSpeedTestDict(const std::optional<Dictionary>& dict) {
  if (!defaults_) return;
  if (dict) {
    defaults_->SetDictionary("speedTest", *dict);
  } else {
    defaults_->RemoveObject("speedTest");
  }
}

std::string CRConfiguration::SdkConfigPath() {
  return CRMainBundle::HomeFolder() + "/com.brinmoor.cirra.cgsysconfig.plist";
}

std::optional<std::string> CRConfiguration::getSdkConfigValue(const std::string& key,
                                                              const std::string& section) const {
  std::string error;
  auto root = orbion_platform::plist::ReadFile(SdkConfigPath(), &error);
  if (!root) {
    // Unreadable reads as "", unparsable as absent.
    if (::access(SdkConfigPath().c_str(), R_OK) != 0) return std::string();
    return std::nullopt;
  }
  const Value* s = root->Find(section);
  if (s == nullptr) return std::nullopt;
  const Value* v = s->Find(key);
  if (v == nullptr || !v->AsString()) return std::nullopt;
  return *v->AsString();
}
