#pragma once

// The report service as the deployment settings name it, for every program
// that carries the reporter: the service root from ORBION_CRASH_URL and the
// transfers over the client's HTTP client (TLS verified, ORBION_CA_FILE).

namespace kravik {

// Once, before the reporter's start call.
void KRVUseDeployedService();

}  // namespace kravik
