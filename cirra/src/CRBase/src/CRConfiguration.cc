/*
 * Keeps the programs' settings in one UserDefaults suite and lets a separate SDK configuration
 * file override a few of them. The accessors fetch the store through Defaults(), which copies a
 * shared pointer under a lock, so setUserDefaults may swap the store while a call is still using
 * the old one. Typed getters read a value of the wrong type as absent, and setters given an absent
 * value remove the key. Failed writes are not returned to the caller but end in SayNotStored,
 * which logs them. Without a store, setters do nothing and getters give an absent, false or zero
 * value, except language(), which still asks the system.
 */
#include "CRConfiguration.h"

#include <QLocale>

#include <cmath>

#include "CRDeploySettings.h"
#include "CRKeptList.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "CRMainBundle.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::Value;

// Registered once per process, in this order.
Value::Dictionary RegisteredDefaults() {
  // Bool gives false without a store, so a switch that should start as true has to be listed here.
  // checkNetworkStable is not listed: its getter supplies the true itself.
  return {{"showStatisticWidget", true}, {"videoFps", 60},          {"videoDisplayWidth", 1920},
          {"videoDisplayHeight", 1080},  {"autoGameAdaptive", true}, {"videoFullScreen", true},
          {"firstLaunchGame", true},     {"showGameGuide", true}};
}

}  // namespace

// The object is never deleted, so references to it stay valid even while other static objects are
// destroyed at exit. The language makes the first call's construction thread-safe.
CRConfiguration& CRConfiguration::sharedInstance() {
  static CRConfiguration* instance = new CRConfiguration;  // lives for the process
  return *instance;
}

CRConfiguration::CRConfiguration() {
  std::string error;
  // The user's own settings: kept, by some, as a link into a folder of theirs.
  std::shared_ptr<orbion_platform::UserDefaults> defaults =
      orbion_platform::UserDefaults::Open(kSuiteName, &error, orbion_platform::KeptLinks::kFollowed);
  // A failed open leaves defaults_ null and the object still usable, because each accessor checks
  // for a missing store. setUserDefaults can supply one later.
  if (!defaults) {
    CR_LOG_ERRO("cannot open the settings suite: %s", error.c_str());
    return;
  }
  // The defaults are registered before the store is put in defaults_. A store handed to
  // setUserDefaults does not pass through here, so its caller registers whatever defaults it
  // needs.
  defaults->RegisterDefaults(RegisteredDefaults());
  std::lock_guard<std::mutex> lock(defaults_mutex_);
  defaults_ = std::move(defaults);
}

std::shared_ptr<orbion_platform::UserDefaults> CRConfiguration::userDefaults() const { return Defaults(); }

// Returns a reference of the caller's own. The lock covers only the copy of the pointer, so no
// read or write of the store runs under defaults_mutex_.
std::shared_ptr<orbion_platform::UserDefaults> CRConfiguration::Defaults() const {
  std::lock_guard<std::mutex> lock(defaults_mutex_);
  return defaults_;
}

// Null is accepted and puts the object in its state without a store. The previous store lives
// until the last call still holding a copy of it returns.
void CRConfiguration::setUserDefaults(std::shared_ptr<orbion_platform::UserDefaults> defaults) {
  std::lock_guard<std::mutex> lock(defaults_mutex_);
  defaults_ = std::move(defaults);
}

// A number, array or other non-text value under the key reads as absent; nothing is converted to
// text.
std::optional<std::string> CRConfiguration::Text(const std::string& key) const {
  const auto defaults = Defaults();
  if (!defaults) return std::nullopt;
  auto v = defaults->ObjectForKey(key);
  if (!v || !v->AsString()) return std::nullopt;
  return *v->AsString();
}

// An absent value removes the key, while an empty string is stored as a value.
void CRConfiguration::SetText(const std::string& key, const std::optional<std::string>& value) {
  SetObject(key, value ? std::optional<Value>(*value) : std::nullopt);
}

std::optional<std::string> CRConfiguration::cirraToken() const { return Text("cirraToken"); }
void CRConfiguration::setCirraToken(const std::optional<std::string>& token) { SetText("cirraToken", token); }
std::optional<std::string> CRConfiguration::openId() const { return Text("openId"); }
void CRConfiguration::setOpenId(const std::optional<std::string>& openId) { SetText("openId", openId); }
std::optional<std::string> CRConfiguration::userId() const { return Text("userId"); }
void CRConfiguration::setUserId(const std::optional<std::string>& userId) { SetText("userId", userId); }

std::optional<Value> CRConfiguration::Object(const std::string& key) const {
  const auto defaults = Defaults();
  if (!defaults) return std::nullopt;
  return defaults->ObjectForKey(key);
}

void CRConfiguration::SetObject(const std::string& key, const std::optional<Value>& value) {
  const auto defaults = Defaults();
  if (!defaults) return;
  std::string error;
  // One condition covers both operations: a present value is stored, an absent one removes the
  // key, and either failure leaves its reason in error.
  if (!(value ? defaults->SetObject(key, *value, &error) : defaults->RemoveObject(key, &error))) {
    SayNotStored(key, error);
  }
}

// Repeats are recognised by the reason, not by the key. If "userId" and then "openId" fail with
// the same reason, one line is logged and it names only "userId". The inner block releases
// said_mutex_ before logging, so a slow log does not hold up other threads that report failures.
void CRConfiguration::SayNotStored(const std::string& key, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(said_mutex_);
    // A bound on what is kept: past it, each failure is said again.
    constexpr std::size_t kMostReasonsKept = 64;
    if (said_.count(reason) != 0) return;
    if (said_.size() < kMostReasonsKept) said_.insert(reason);
  }
  CR_LOG_ERRO("setting %s not stored: %s", key.c_str(), reason.c_str());
}

bool CRConfiguration::Bool(const std::string& key) const {
  const auto defaults = Defaults();
  return defaults && defaults->BoolForKey(key);
}
void CRConfiguration::SetBool(const std::string& key, bool value) { SetObject(key, Value(value)); }

namespace {

// The getter is a member such as &Value::AsDictionary that returns null for another type. Its
// pointer leads into v, which is a temporary in the calls below, so the result has to be a copy.
template <typename T>
std::optional<T> As(const std::optional<Value>& v, const T* (Value::*getter)() const) {
  if (!v) return std::nullopt;
  const T* p = ((*v).*getter)();
  if (p == nullptr) return std::nullopt;
  return *p;
}

// Absent stays absent, which makes SetObject remove the key. An empty dictionary or array is a
// value and is stored as such.
template <typename T>
std::optional<Value> Wrap(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return Value(*v);
}

}  // namespace

std::optional<CRConfiguration::Dictionary> CRConfiguration::speedTestDict() const {
  return As(Object("speedTest"), &Value::AsDictionary);
}
void CRConfiguration::setSpeedTestDict(const std::optional<Dictionary>& dict) { SetObject("speedTest", Wrap(dict)); }
std::optional<CRConfiguration::Dictionary> CRConfiguration::speedTestLimitDict() const {
  return As(Object("speedTestLimitDict"), &Value::AsDictionary);
}
void CRConfiguration::setSpeedTestLimitDict(const std::optional<Dictionary>& dict) {
  SetObject("speedTestLimitDict", Wrap(dict));
}
std::optional<CRConfiguration::Dictionary> CRConfiguration::userProfile() const {
  return As(Object("userProfile"), &Value::AsDictionary);
}
// Property-list values have no null, so there are no null entries to leave
// out: the dictionary is stored as given.
void CRConfiguration::setUserProfile(const std::optional<Dictionary>& profile) {
  SetObject("userProfile", Wrap(profile));
}
std::optional<Value::Array> CRConfiguration::showTipsGameIdArray() const {
  return As(Object("showTipsGameIdArray"), &Value::AsArray);
}
void CRConfiguration::setShowTipsGameIdArray(const std::optional<Value::Array>& ids) {
  SetObject("showTipsGameIdArray", Wrap(ids));
}
// The new list is worked out inside the UpdateObject callback from the value passed to it. Calling
// the getter and then the setter instead would lose an id added between the two calls.
void CRConfiguration::addShowTipsGameId(const std::string& key) {
  const auto defaults = Defaults();
  if (!defaults) return;
  std::string error;
  const bool stored = defaults->UpdateObject("showTipsGameIdArray", [&key](const std::optional<Value>& current) {
    Value::Array list;
    // A missing value, or one that is no array, starts an empty list, so the latter is replaced.
    // With "a" and "b" stored, adding "c" gives "a", "b", "c".
    if (current && current->AsArray() != nullptr) list = *current->AsArray();
    for (const Value& entry : list) {
      // An id already present returns the list unchanged, so ids added here do not repeat. Entries
      // that are not text never match and are kept.
      if (entry.AsString() != nullptr && *entry.AsString() == key) return std::optional<Value>(Value(list));
    }
    list.emplace_back(key);
    return std::optional<Value>(Value(std::move(list)));
  }, &error);
  if (!stored) SayNotStored("showTipsGameIdArray", error);
}

bool CRConfiguration::firstLaunchGame() const { return Bool("firstLaunchGame"); }
void CRConfiguration::setFirstLaunchGame(bool value) { SetBool("firstLaunchGame", value); }
bool CRConfiguration::showGameGuide() const { return Bool("showGameGuide"); }
void CRConfiguration::setShowGameGuide(bool value) { SetBool("showGameGuide", value); }
bool CRConfiguration::showStatisticWidget() const { return Bool("showStatisticWidget"); }
void CRConfiguration::setShowStatisticWidget(bool value) { SetBool("showStatisticWidget", value); }
bool CRConfiguration::isFullScreen() const { return Bool("videoFullScreen"); }
void CRConfiguration::setIsFullScreen(bool value) { SetBool("videoFullScreen", value); }
bool CRConfiguration::autoGameAdaptive() const { return Bool("autoGameAdaptive"); }
void CRConfiguration::setAutoGameAdaptive(bool value) { SetBool("autoGameAdaptive", value); }
// A key that was never stored counts as true, and only a stored value can turn the check off.
// Without a store the answer is false, not true.
bool CRConfiguration::checkNetworkStable() const {
  const auto defaults = Defaults();
  if (!defaults) return false;
  return !Object("checkNetworkStable") || Bool("checkNetworkStable");
}
void CRConfiguration::setCheckNetworkStable(bool value) { SetBool("checkNetworkStable", value); }
bool CRConfiguration::disableGameExitShortcutKey() const { return Bool("disableGameExitShortcutKey"); }
void CRConfiguration::setDisableGameExitShortcutKey(bool value) { SetBool("disableGameExitShortcutKey", value); }
bool CRConfiguration::enableSpaceSwitch() const { return Bool("enableSpaceSwitch"); }
void CRConfiguration::setEnableSpaceSwitch(bool value) { SetBool("enableSpaceSwitch", value); }
bool CRConfiguration::disableMouseAcceleration() const { return Bool("disableMouseAcceleration"); }
void CRConfiguration::setDisableMouseAcceleration(bool value) { SetBool("disableMouseAcceleration", value); }
bool CRConfiguration::sysFNSwitchEnable() const { return Bool("sysFNSwitchEnable"); }
void CRConfiguration::setSysFNSwitchEnable(bool value) { SetBool("sysFNSwitchEnable", value); }
bool CRConfiguration::enableFNSwitch() const { return Bool("enableFNSwitch"); }
void CRConfiguration::setEnableFNSwitch(bool value) { SetBool("enableFNSwitch", value); }

double CRConfiguration::sysMouseAcceleration() const {
  const auto defaults = Defaults();
  if (!defaults) return 0;
  // Going through float rounds to single precision: a stored 0.1 comes back as about 0.100000001,
  // while 0.5 comes back exactly. The setter stores the full double, so compare a value read here
  // with a tolerance.
  return static_cast<double>(static_cast<float>(defaults->DoubleForKey("sysMouseAcceleration")));
}
void CRConfiguration::setSysMouseAcceleration(double value) { SetObject("sysMouseAcceleration", Value(value)); }

std::pair<double, double> CRConfiguration::frameSize() const {
  const auto defaults = Defaults();
  if (!defaults) return {0, 0};
  return {static_cast<double>(defaults->IntegerForKey("videoDisplayWidth")),
          static_cast<double>(defaults->IntegerForKey("videoDisplayHeight"))};
}
void CRConfiguration::setFrameSize(std::pair<double, double> size) {
  const auto defaults = Defaults();
  if (!defaults) return;
  // Truncated toward zero; a size no integer can hold is not stored.
  auto whole = [](double v) -> std::optional<int64_t> {
    // The bound lies just below 2^63 (about 9.223e18), beyond which the cast to int64_t would be
    // undefined. NaN and the infinities are refused too, but negative sizes pass. 1280.9 becomes
    // 1280.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(std::trunc(v));
  };
  auto w = whole(size.first);
  auto h = whole(size.second);
  // Both numbers are checked before either is stored, so an unusable height cannot leave a new
  // width beside the old height.
  if (!w || !h) {
    CR_LOG_ERRO("frame size not stored: not a whole number range");
    return;
  }
  SetObject("videoDisplayWidth", Value(*w));
  SetObject("videoDisplayHeight", Value(*h));
}
int64_t CRConfiguration::fps() const {
  const auto defaults = Defaults();
  return defaults ? defaults->IntegerForKey("videoFps") : 0;
}
void CRConfiguration::setFps(int64_t fps) { SetObject("videoFps", Value(fps)); }

// The first entry of the stored list wins if it is text. Otherwise the system's first interface
// language is used, and the result is empty when there is none.
std::string CRConfiguration::language() const {
  auto languages = As(Object("AppleLanguages"), &Value::AsArray);
  if (languages && !languages->empty() && (*languages)[0].AsString()) return *(*languages)[0].AsString();
  const QStringList preferred = QLocale::system().uiLanguages();
  return preferred.isEmpty() ? std::string() : preferred.first().toStdString();
}
// Replaces the whole list with this one entry, which language() then finds at index 0.
void CRConfiguration::setLanguage(const std::string& language) {
  SetObject("AppleLanguages", Value(Value::Array{Value(language)}));
}

// The SDK configuration file goes before the deployment's setting. The test for empty text matters
// because getSdkConfigValue returns "" when the file could not be read, and that must fall back as
// well.
std::string CRConfiguration::authApiBase() const {
  auto v = getSdkConfigValue("base_user_api", "setting");
  return v && !v->empty() ? *v : CRDeploySettings::Get().user_api;
}
std::string CRConfiguration::gameApiBase() const {
  auto v = getSdkConfigValue("api", "setting");
  return v && !v->empty() ? *v : CRDeploySettings::Get().game_api;
}

// Depends only on its arguments. A configured tag that is not empty wins over the version and
// channel tests.
std::optional<std::string> CRConfiguration::GameTagsRule(const std::optional<std::string>& configured,
                                                         const std::string& short_version,
                                                         const std::string& pay_channel) {
  if (configured && !configured->empty()) return configured;
  // ".9999." needs both dots: "1.9999.3" matches, but "1.2.9999" does not. The first version test
  // matches "0.0.1" only as the whole text.
  if (short_version == "0.0.1" || short_version.find(".9999.") != std::string::npos || pay_channel == "brinmoor") {
    return std::string("mac_release");
  }
  // Here the value is absent or empty, and it is passed on as it is, so the caller can still tell
  // the two apart.
  return configured;
}
std::optional<std::string> CRConfiguration::gameTags() const {
  return GameTagsRule(getSdkConfigValue("game_tags", "game"), CRMainBundle::InfoValue("CFBundleShortVersionString"),
                      CRUtils::getPayChannel());
}

std::string CRConfiguration::SdkConfigPath() {
  return CRMainBundle::HomeFolder() + "/com.brinmoor.cirra.cgsysconfig.plist";
}

// Looks up key inside section, so ("api", "setting") finds "api" within "setting". The file is
// asked for on each call and nothing is kept in this object. A missing section, a missing key or a
// value that is not text gives an absent result.
std::optional<std::string> CRConfiguration::getSdkConfigValue(const std::string& key,
                                                              const std::string& section) const {
  const auto read = CRKeptList::read(SdkConfigPath(), kMaxSdkConfigBytes, "the SDK configuration",
                                     orbion_platform::KeptLinks::kFollowed);
  // Unparsable reads as absent, unreadable as "".
  if (read.state == orbion_platform::plist::FileState::kDamaged) return std::nullopt;
  if (!read.ok()) return std::string();
  const Value* s = read.value->Find(section);
  if (s == nullptr) return std::nullopt;
  const Value* v = s->Find(key);
  if (v == nullptr || !v->AsString()) return std::nullopt;
  // The text is copied because s and v point into read, which goes away on return.
  return *v->AsString();
}
