#pragma once

// The path monitor of the running system: the interface kind of the
// default route, followed through rtnetlink on the thread
// "com.cirra.network.monitor".

#include <memory>

#include "CRNetworkCheck.h"

std::unique_ptr<CRPathMonitor> MakeSystemPathMonitor();
