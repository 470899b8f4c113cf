#pragma once

// A module descriptor of the SDK manager and the table of module factories.
// A module class is reached by its name: its file registers the factory
// that returns its process-wide instance (the construction operation); a
// class without a registered factory is not part of this program and is
// left out of the start (the two basic modules are always registered).
//
// A factory registered from a static object must survive the link: build
// that module's code as an OBJECT library or link it whole-archive.
//
// Threads: any thread; the table has its own lock.

#include <memory>
#include <string>

#include "kravik/krv_abstract_module.h"

namespace kravik {

using KRVModuleFactory = KRVAbstractModule* (*)();

class KRVModule {
 public:
  explicit KRVModule(std::string className) : className_(std::move(className)) {}
  static std::shared_ptr<KRVModule> initWithClass(const std::string& className) {
    return std::make_shared<KRVModule>(className);
  }

  const std::string& className() const { return className_; }
  const std::string& moduleName() const { return className_; }
  // "<module name> <class name>".
  std::string description() const { return moduleName() + " " + className_; }
  // The module's process-wide instance, or nullptr when the class has no factory.
  KRVAbstractModule* instance() const;

  // Descriptors are equal only when they are the same object (compare the
  // shared pointers).

  static void registerFactory(const std::string& className, KRVModuleFactory factory);
  static KRVModuleFactory factoryFor(const std::string& className);

 private:
  std::string className_;
};

// Puts session analytics, page tracking, the memory sampler and unexpected-exit
// detection in the table. A program calls it
// before the start; a process that never does (a test that starts the
// manager in itself) leaves no start-up report of theirs in flight at its exit.
void KRVRegisterSessionModules();

// Registers a factory before main: `static KRVModuleRegistrar r("KRVX", &KRVX::shared);`.
struct KRVModuleRegistrar {
  KRVModuleRegistrar(const char* className, KRVModuleFactory factory) {
    KRVModule::registerFactory(className, factory);
  }
};

}  // namespace kravik
