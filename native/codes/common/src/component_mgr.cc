#include "component_mgr.h"

#include "component.h"

namespace common {

ComponentMgr& ComponentMgr::Instance() {
  static ComponentMgr instance;
  return instance;
}

ComponentMgr::ComponentMgr() = default;

ComponentMgr::~ComponentMgr() {
  factories_.clear();
  ReleaseAllComponents();
}

bool ComponentMgr::SetFactory(const std::string& name, ComponentFactory factory) {
  return factories_.emplace(name, std::move(factory)).second;
}

ComponentFactory ComponentMgr::GetFactory(const std::string& name) const {
  auto it = factories_.find(name);
  return it == factories_.end() ? ComponentFactory() : it->second;
}

std::shared_ptr<IComponent> ComponentMgr::GenComponent(const std::string& name) {
  auto it = factories_.find(name);
  if (it == factories_.end() || !it->second) return nullptr;
  std::shared_ptr<IComponent> component = it->second();
  components_.push_back(component);
  return component;
}

std::weak_ptr<IComponent> ComponentMgr::FindComponent(const std::string& name) const {
  for (const auto& component : components_) {
    if (component && component->GetName() == name) return component;
  }
  return {};
}

// The fan-outs walk by index and hold each component while calling it, so a
// component that creates another one meanwhile (which appends to the list)
// cannot invalidate the walk.
bool ComponentMgr::Init() {
  bool result = true;
  for (std::size_t i = 0; result && i < components_.size(); ++i) {
    std::shared_ptr<IComponent> component = components_[i];
    if (component) result = component->Init();
  }
  return result;
}

void ComponentMgr::Inited() {
  for (std::size_t i = 0; i < components_.size(); ++i) {
    std::shared_ptr<IComponent> component = components_[i];
    if (component) component->Inited();
  }
}

void ComponentMgr::Tick(double dt) {
  for (std::size_t i = 0; i < components_.size(); ++i) {
    std::shared_ptr<IComponent> component = components_[i];
    if (component) component->Tick(dt);
  }
}

void ComponentMgr::Uninitialize() {
  for (std::size_t i = 0; i < components_.size(); ++i) {
    std::shared_ptr<IComponent> component = components_[i];
    if (component) component->Uninitialize();
  }
}

void ComponentMgr::ReleaseAllComponents() {
  // Last created first: later components may use earlier ones until they go.
  // Each is taken off the list before it is released, so a destructor that
  // looks into the registry sees a consistent list.
  while (!components_.empty()) {
    std::shared_ptr<IComponent> last = std::move(components_.back());
    components_.pop_back();
  }
}

}  // namespace common
