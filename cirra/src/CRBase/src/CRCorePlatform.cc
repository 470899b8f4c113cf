/*
 * Finds plug-in bundles in one folder, creates an instance from each and runs them through their
 * life cycle. The folder is fixed at construction and defaults to one inside the running
 * executable's bundle. start() loads the bundles, starts the instances and then posts the
 * application-started event. The instances live in Pimpl, where the load, start and stop passes
 * share them. A bundle that does not load is passed over, so the others still run.
 */
#include "CRCorePlatform.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "CREventCenter.h"
#include "CRLog.h"
#include "CRPluginBundle.h"
#include "bundle_info.h"

struct CRCorePlatform::Pimpl {
  std::string plugins_folder;
  bool started = false;
  std::vector<std::unique_ptr<CRPluginProtocol>> _pluginInstances;
};

CRCorePlatform::CRCorePlatform() : CRCorePlatform(MainBundlePluginsFolder()) {}

CRCorePlatform::CRCorePlatform(std::string plugins_folder) : pimpl_(std::make_unique<Pimpl>()) {
  pimpl_->plugins_folder = std::move(plugins_folder);
}

CRCorePlatform::~CRCorePlatform() = default;

std::string CRCorePlatform::MainBundlePluginsFolder() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // read or an empty bundle path gives "", for which allPluginPaths() finds no plug-ins.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string bundle = orbion_platform::BundlePathOfExecutable(std::string(buf.data(), static_cast<size_t>(n)));
  return bundle.empty() ? "" : bundle + "/Contents/PlugIns";
}

bool CRCorePlatform::IsPluginBundleName(const std::string& entry_name) {
  constexpr std::string_view kSuffix = ".crpl";
  // "X.crpl" only: not ".crpl" (a hidden name without extension), not
  // "X.CRPL", not "X.crpl.bak".
  return entry_name.size() > kSuffix.size() && entry_name.ends_with(kSuffix);
}

std::vector<std::string> CRCorePlatform::allPluginPaths() const {
  std::vector<std::string> names;
  if (pimpl_->plugins_folder.empty()) return names;
  DIR* dir = ::opendir(pimpl_->plugins_folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    // The name is copied at once, because the next readdir() may overwrite the entry.
    if (IsPluginBundleName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Name order, so the load order does not depend on the file system.
  std::sort(names.begin(), names.end());
  for (auto& name : names) name = pimpl_->plugins_folder + "/" + name;
  return names;
}

bool CRCorePlatform::validatePluginClass(const CRPluginClass& pluginClass) {
  return !pluginClass.name.empty() && pluginClass.factory != nullptr;
}

void CRCorePlatform::loadAllPlugins() {
  for (const auto& path : allPluginPaths()) {
    auto result = crbase::LoadPluginBundle(path);
    switch (result.outcome) {
      case crbase::PluginBundleResult::kUnopenable: break;
      case crbase::PluginBundleResult::kRefused:
        CR_LOG_ERRO("refused plugin bundle %s: %s", path.c_str(), result.reason.c_str());
        break;
      case crbase::PluginBundleResult::kInvalidClass:
        CR_LOG_ERRO("invalid plugin class");
        CR_LOG_CONSOLE(CRLog::kDebg, "plugin bundle %s: %s", path.c_str(), result.reason.c_str());
        break;
      // The vector takes ownership, and its order is the order in which plug-ins are later started
      // and stopped.
      case crbase::PluginBundleResult::kLoaded: pimpl_->_pluginInstances.push_back(std::move(result.instance)); break;
    }
  }
}

void CRCorePlatform::startAllPlugins() {
  for (auto& plugin : pimpl_->_pluginInstances) {
    if (!plugin->initialize()) CR_LOG_ERRO("failed to initialize plugin: %s", plugin->name().c_str());
    if (!plugin->start()) CR_LOG_ERRO("failed to initialize plugin: %s", plugin->name().c_str());
  }
}

void CRCorePlatform::stopAllPlugins() {
  for (auto& plugin : pimpl_->_pluginInstances) {
    plugin->stop();
    plugin->uninitialize();
  }
}

bool CRCorePlatform::start() {
  if (pimpl_->started) {
    // Loading again would start a second instance of every plug-in.
    CR_LOG_WARN("plugins already started: start ignored");
    return true;
  }
  // Set before loading, so a start() call made by a plug-in during its own loading or
  // initialization ends at the check above.
  pimpl_->started = true;
  loadAllPlugins();
  startAllPlugins();
  // Posted last, so that observers registered by plug-ins while they start are already in place.
  CREventCenter::sharedInstance().postEventName(CIRRA_EVENT_APP_STARTED, nullptr);
  return true;
}

void CRCorePlatform::stop() { stopAllPlugins(); }
