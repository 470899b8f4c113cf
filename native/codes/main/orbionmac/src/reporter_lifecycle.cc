/*
 * Tells the reporter's shared environment object of launch, activation and termination once each;
 * the flags are set before the calls, so a repeated tick or shut-down does nothing.
 */
#include "reporter_lifecycle.h"

#include "kravik/krv_environment_info.h"

namespace orbion_mac {

void ReporterLifecycle::OnTick() {
  if (launched_) return;
  launched_ = true;
  auto environment = kravik::KRVEnvironmentInfo::sharedInfo();
  environment->applicationDidFinishLaunchingHandler();
  environment->applicationDidBecomeActiveHandler();
}

void ReporterLifecycle::OnShutDown() {
  if (terminated_) return;
  terminated_ = true;
  kravik::KRVEnvironmentInfo::sharedInfo()->applicationWillTerminateHandler();
}

}  // namespace orbion_mac
