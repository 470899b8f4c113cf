/*
 * Ties one process-wide object to the reporter in both directions: startMonitor hands it over as
 * delegate inside the configuration, and attachmentForException passes later reports to
 * KravikHelper as two C strings.
 */
#include "kravik_processor.h"

#include "kravik/kravik.h"
#include "kravik/krv_helper.h"
#include "kravik_helper.h"
#include "log_utils.h"

namespace common {

KravikProcessor& KravikProcessor::sharedInstance() {
  // Lives for the process: the reporter keeps it as its delegate.
  static KravikProcessor* instance = new KravikProcessor;
  return *instance;
}

kravik::KravikConfig KravikProcessor::monitorConfig() {
  kravik::KravikConfig config;
  config.delegate = this;
  config.blockMonitorEnable = true;
  config.debugMode = false;
  return config;
}

void KravikProcessor::startMonitor(const std::string& version) {
  kravik::KravikConfig config = monitorConfig();
  kravik::Kravik::startWithAppId(std::string(kOrbionMacKravikAppId), &config);
  kravik::Kravik::updateAppVersion(version);
  // The bundle id is only logged; an empty one does not undo the start above.
  std::string bundle_id = kravik::KRVBundle::currentBundle().bundleIdentifier();
  if (bundle_id.empty()) {
    LOG_ERROR("[KravikHelper]startMonitor, failed to get bundleid");
  } else {
    LOG_TRACE("[KravikHelper]startMonitor, bundleId:{}", bundle_id);
  }
}

void KravikProcessor::updateUserId(const std::string& userId) { kravik::Kravik::setUserIdentifier(userId); }

// Both strings are borrowed. The temporary from value_or lives until OnExceptionCallback returns,
// so a callback that needs the text later must copy it.
std::optional<std::string> KravikProcessor::attachmentForException(const kravik::KRVException* exception) {
  if (exception == nullptr) {
    KravikHelper::GetInstance().OnExceptionCallback("Unkonw exception", "Unknow reason");
  } else {
    // An exception without a reason passes an empty one.
    KravikHelper::GetInstance().OnExceptionCallback(exception->name.c_str(), exception->reason.value_or("").c_str());
  }
  // Nothing is attached to the report; the hook only passes the exception on.
  return std::nullopt;
}

}  // namespace common
