#include "CRPathMonitorSystem.h"

std::unique_ptr<CRPathMonitor> MakeSystemPathMonitor() { return nullptr; }
