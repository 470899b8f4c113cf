#pragma once

// The component registry: factories registered by qualified class name
// before main runs, and the components created from them, kept in creation
// order for the whole process.
//
// Threads: registration happens during static initialisation; every other
// operation, including QueryComInterface, runs on the main thread. The
// registry has no lock. Exceptions thrown by components are not caught here.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace common {

class IComponent;

// Makes a new component, owned by the returned pointer.
using ComponentFactory = std::function<std::shared_ptr<IComponent>()>;

class ComponentMgr {
 public:
  // The process-wide registry, built on first use and destroyed at exit.
  static ComponentMgr& Instance();

  ComponentMgr(const ComponentMgr&) = delete;
  ComponentMgr& operator=(const ComponentMgr&) = delete;

  // False (and the first factory kept) when the name is registered already.
  bool SetFactory(const std::string& name, ComponentFactory factory);
  // Empty when nothing is registered under the name.
  ComponentFactory GetFactory(const std::string& name) const;

  // Creates a component with the factory registered under `name` and
  // appends it to the list; empty when no factory is registered.
  std::shared_ptr<IComponent> GenComponent(const std::string& name);
  // The first created component whose GetName() equals `name`.
  std::weak_ptr<IComponent> FindComponent(const std::string& name) const;

  // Init of each component in creation order until the first false; the
  // result is false when any Init returned false.
  bool Init();
  // Inited of every component, whatever Init returned.
  void Inited();
  void Tick(double dt);
  void Uninitialize();
  // Drops the registry's references, last created first.
  void ReleaseAllComponents();

 private:
  ComponentMgr();
  ~ComponentMgr();

  std::vector<std::shared_ptr<IComponent>> components_;
  std::map<std::string, ComponentFactory> factories_;
};

// Finds the component named `name` and casts it to the interface I.
// Not found: false, `result` untouched. Found but not an I: false, `result`
// emptied. Otherwise true, with `result` sharing ownership of the component.
template <class I>
bool QueryComInterface(const std::string& name, std::shared_ptr<I>& result) {
  std::weak_ptr<IComponent> found = ComponentMgr::Instance().FindComponent(name);
  std::shared_ptr<IComponent> component = found.lock();
  if (!component) return false;
  result = std::dynamic_pointer_cast<I>(component);
  return result != nullptr;
}

}  // namespace common
