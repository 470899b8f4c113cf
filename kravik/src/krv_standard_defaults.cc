#include "krv_standard_defaults.h"

#include <memory>
#include <string>

#include "kravik/krv_console_store.h"
#include "kravik/krv_helper.h"

namespace kravik {

orbion_platform::UserDefaults* KRVStandardUserDefaults() {
  static orbion_platform::UserDefaults* defaults = [] {
    std::string suite = KRVBundle::currentBundle().bundleIdentifier();
    if (suite.empty()) suite = KRVBundle::currentBundle().processName();
    std::string error;
    std::unique_ptr<orbion_platform::UserDefaults> opened = orbion_platform::UserDefaults::Open(suite, &error);
    if (!opened) KRVPrint("[Kravik][Error] no user defaults for " + suite + ": " + error);
    return opened.release();
  }();
  return defaults;
}

}  // namespace kravik
