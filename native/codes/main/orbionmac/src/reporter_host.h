#pragma once

// What the client hands the crash-and-analytics reporter before starting
// it: the service root (ORBION_CRASH_URL), the transport over the client's
// HTTP client (TLS verified, ORBION_CA_FILE), its main-thread queue (the
// thread pool's, run by the 100 ms loop) and that loop's passes, which the
// freeze monitor watches.

#include "kravik/krv_loop_activity_feed.h"

namespace orbion_mac {

// Main thread, once, before common::KravikHelper::Init.
void InstallReporterHost();
// The loop tells it where each pass begins and ends (main thread).
kravik::KRVLoopActivityFeed& ReporterLoopFeed();

}  // namespace orbion_mac
