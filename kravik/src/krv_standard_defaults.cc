/*
 * Opens the program's own user defaults once per process; the writer and the component list reader
 * below both go through that one cached pointer and take a null as nothing to write to or read
 * from.
 */
#include "krv_standard_defaults.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kravik/krv_console_store.h"
#include "kravik/krv_helper.h"
#include "kravik/kravik.h"

namespace kravik {

orbion_platform::UserDefaults* KRVStandardUserDefaults() {
  // The lambda runs once, at the first call, and its result is kept even when the open failed:
  // later calls then return null without another try or log line.
  static orbion_platform::UserDefaults* defaults = [] {
    std::string suite = KRVBundle::currentBundle().bundleIdentifier();
    if (suite.empty()) suite = KRVBundle::currentBundle().processName();
    std::string error;
    std::unique_ptr<orbion_platform::UserDefaults> opened = orbion_platform::UserDefaults::Open(suite, &error);
    if (!opened) KRVPrint("[Kravik][Error] no user defaults for " + suite + ": " + error);
    // Ownership is given up here, so the object stays valid until the process ends.
    return opened.release();
  }();
  return defaults;
}

bool KRVStoreStandardDefaults(const orbion_platform::UserDefaults::Changes& changes) {
  orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults();
  if (defaults == nullptr) return false;
  std::string error;
  if (defaults->SetObjects(changes, &error)) return true;
  std::string keys;
  for (const auto& change : changes) keys += (keys.empty() ? "" : ", ") + change.first;
  KRVPrint("[Kravik][Error] " + keys + " not stored: " + error);
  return false;
}

std::string KRVStoredComponentInfos() {
  std::vector<std::pair<std::string, std::string>> infos;
  if (orbion_platform::UserDefaults* defaults = KRVStandardUserDefaults()) {
    for (const auto& [identifier, version] :
         defaults->DictionaryForKey(kKravikSDKInfosKey).value_or(orbion_platform::plist::Value::Dictionary())) {
      // An entry whose version is not a string is left out.
      if (const std::string* text = version.AsString()) infos.emplace_back(identifier, *text);
    }
  }
  return KRVHelper::componentInfos(infos);
}

}  // namespace kravik
