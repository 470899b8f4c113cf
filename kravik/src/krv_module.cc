#include "kravik/krv_module.h"

#include <map>
#include <mutex>

#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_main_runloop_monitor.h"
#include "kravik/krv_memory_monitor_manager.h"
#include "kravik/krv_orrery_tracker.h"
#include "kravik/krv_reachability.h"
#include "kravik/krv_sdk_rules.h"
#include "kravik/krv_unexpected_exit_manager.h"

namespace kravik {

namespace {

struct FactoryTable {
  std::mutex mutex;
  std::map<std::string, KRVModuleFactory> factories;
};

KRVAbstractModule* Reachability() { return &KRVReachability::sharedReachability(); }
KRVAbstractModule* EnvironmentInfo() { return KRVEnvironmentInfo::sharedInfo().get(); }
KRVAbstractModule* Analytics() { return &KRVAnalyticsManager::sharedManager(); }
KRVAbstractModule* Orrery() { return &KRVOrreryTracker::sharedTracker(); }

// The basic modules, the crash module and the freeze monitor are part of the core, so they are
// in the table from the start instead of depending on a static registrar
// surviving the link.
FactoryTable& Table() {
  static FactoryTable* table = [] {
    auto* t = new FactoryTable;
    t->factories[kKRVReachabilityModule] = &Reachability;
    t->factories[kKRVEnvironmentInfoModule] = &EnvironmentInfo;
    t->factories[kKRVCrashModule] = &KRVCrashManager::constructSelector;
    t->factories[kKRVFreezeModule] = &KRVMainRunloopMonitorManager::constructSelector;
    return t;
  }();
  return *table;
}

}  // namespace

void KRVModule::registerFactory(const std::string& className, KRVModuleFactory factory) {
  FactoryTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.factories[className] = factory;
}

KRVModuleFactory KRVModule::factoryFor(const std::string& className) {
  FactoryTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.factories.find(className);
  return it == table.factories.end() ? nullptr : it->second;
}

void KRVRegisterSessionModules() {
  KRVModule::registerFactory(kKRVAnalyticsModule, &Analytics);
  KRVModule::registerFactory(kKRVOrreryModule, &Orrery);
  // Off unless a program's configuration switches unexpected-exit detection on.
  KRVModule::registerFactory(kKRVMemoryModule, &KRVMemoryMonitorManager::constructInstance);
  KRVModule::registerFactory(kKRVUnexpectedExitModule, &KRVUnexpectedExitManager::constructInstance);
}

KRVAbstractModule* KRVModule::instance() const {
  KRVModuleFactory factory = factoryFor(className_);
  return factory != nullptr ? factory() : nullptr;
}

}  // namespace kravik
