#pragma once

// Starting the reporter in a Qt program, in one call: the report service of
// the deployment settings, the main-thread executor (a queued call on the
// application object unless the program gives its own), the main loop's
// activities, the application's life-cycle events and its windows' page
// views, then the reporter's
// start with the program's id and its version.
//
// Main thread, once, with the application object made (without one the
// reporter still starts, says so, and runs its main-thread work on the
// calling thread). The program's bundle (identifier, version, per-program
// values) is the one its executable lies in (Contents/Info.plist), as for
// every reporter host. With the deployment's switch off
// (ORBION_CRASH_REPORTER=off) it does nothing but say so.

#include <memory>
#include <string>

#include "kravik/krv_config.h"
#include "kravik/krv_host.h"

namespace kravik {

struct KRVQtReporterStart {
  std::string appId;
  // Handed to updateAppVersion right after the start.
  std::string version;
  KravikConfig config;
  // Empty: KRVQtMainThreadExecutor::application().
  std::shared_ptr<KRVMainThreadExecutor> executor;
};

void KRVQtStartReporter(const KRVQtReporterStart& start);

}  // namespace kravik
