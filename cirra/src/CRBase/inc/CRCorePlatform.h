#pragma once

// Loads the plug-in bundles of the program, starts them, announces
// CIRRA_EVENT_APP_STARTED and later stops them. Main thread only.
//
// Code loaded into the program must be ours: a bundle owned by another
// user, or writable by one (its folders, Info.plist or shared object), is
// refused with an ERRO line; the shared object is checked and loaded
// through one open file, so it cannot be swapped in between.

#include <memory>
#include <string>
#include <vector>

#include "CRPluginProtocol.h"

class CRCorePlatform {
 public:
  // Bundles from the running program's Contents/PlugIns.
  CRCorePlatform();
  // Bundles from `plugins_folder`.
  explicit CRCorePlatform(std::string plugins_folder);
  ~CRCorePlatform();
  CRCorePlatform(const CRCorePlatform&) = delete;
  CRCorePlatform& operator=(const CRCorePlatform&) = delete;

  // Loads and starts every plug-in, then posts CIRRA_EVENT_APP_STARTED.
  // Always true. A second call only logs a warning.
  bool start();
  // Stops every plug-in (stop, then uninitialize), in load order.
  void stop();

  void loadAllPlugins();
  void startAllPlugins();
  void stopAllPlugins();
  // The "<name>.crpl" entries of the plug-ins folder, sorted by name.
  std::vector<std::string> allPluginPaths() const;
  // Whether a bundle's principal class implements CRPluginProtocol: it has
  // a name and its shared object exports the factory of the protocol's
  // instances. Whether the shared object has a class of that name shows
  // only when the factory is asked for an instance.
  static bool validatePluginClass(const CRPluginClass& pluginClass);

  // Whether a folder entry's name is a plug-in bundle's: a non-empty name
  // whose last extension is exactly "crpl".
  static bool IsPluginBundleName(const std::string& entry_name);
  // The plug-ins folder of the running program ("" outside a bundle).
  static std::string MainBundlePluginsFolder();

 private:
  struct Pimpl;
  std::unique_ptr<Pimpl> pimpl_;
};
