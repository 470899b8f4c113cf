#pragma once

// The report service as the deployment settings name it, for every program
// that carries the reporter: the service root from ORBION_CRASH_URL and the
// transfers over the client's HTTP client (TLS verified, ORBION_CA_FILE);
// and whether the reporter runs at all (ORBION_CRASH_REPORTER, on unless
// "off").

namespace kravik {

// Once, before the reporter's start call.
void KRVUseDeployedService();

// False when the deployment switched the reporter off: the program then
// starts none of it (no handlers, threads, files or uploads).
bool KRVDeployedReporterOn();

}  // namespace kravik
