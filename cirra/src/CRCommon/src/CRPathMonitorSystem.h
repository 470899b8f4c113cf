#pragma once

// The path monitor of the running system: the interface kind of the
// default route, followed through rtnetlink (platform/netmonitor) on the
// monitor's own thread.

#include <memory>

#include "CRNetworkCheck.h"
#include "network_monitor.h"

std::unique_ptr<CRPathMonitor> MakeSystemPathMonitor();
// The kinds of interface a path of the system's monitor uses.
CRNetworkPath PathOfNetworkPath(const orbion_platform::NetworkPath& path);
