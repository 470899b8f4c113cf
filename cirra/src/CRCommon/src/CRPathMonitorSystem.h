#pragma once

// The path monitor of the running system: the interface kind of the
// default route, followed through rtnetlink (platform/netmonitor) on the
// monitor's own thread, named after the queue "com.cirra.network.monitor"
// ("network.monitor": the end that fits a Linux thread name).

#include <memory>
#include <string>

#include "CRNetworkCheck.h"
#include "network_monitor.h"

std::unique_ptr<CRPathMonitor> MakeSystemPathMonitor();
// The kinds of interface a path of the system's monitor uses.
CRNetworkPath PathOfNetworkPath(const orbion_platform::NetworkPath& path);
// A queue label as a Linux thread name: its last 15 characters.
std::string ThreadNameOfQueue(const std::string& label);
