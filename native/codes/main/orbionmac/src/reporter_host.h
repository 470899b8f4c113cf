#pragma once

// What the client hands the crash-and-analytics reporter before starting
// it: the service root (ORBION_CRASH_URL), the transport over the client's
// HTTP client (TLS verified, ORBION_CA_FILE) and its main-thread queue (the
// thread pool's, run by the 100 ms loop).

namespace orbion_mac {

// Main thread, once, before common::KravikHelper::Init.
void InstallReporterHost();

}  // namespace orbion_mac
