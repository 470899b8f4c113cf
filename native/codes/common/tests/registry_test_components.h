#pragma once

// Small components of the registry tests' own, built as an OBJECT library
// the way the client's components are, so that their registrars survive
// linking.

#include <memory>
#include <string>
#include <vector>

#include "component.h"

namespace registry_test {

// What the probes did, in order ("Init A", "Update B 0.5", "~C", ...).
// Main thread only, like the registry.
std::vector<std::string>& Journal();

class IProbe : public common::IComponent {
 public:
  virtual void Configure(const std::string& label, bool init_result, bool before_result) = 0;
};

// Records every life-cycle call in the journal under its label.
class Probe : public common::ComponentImpl<IProbe, Probe>, public std::enable_shared_from_this<Probe> {
 public:
  Probe();
  ~Probe() override;

  void Configure(const std::string& label, bool init_result, bool before_result) override;
  bool Init() override;
  void Inited() override;
  void Uninitialize() override;
  bool Before() override;
  void Update(double dt) override;

 private:
  std::string label_ = "?";
  bool init_result_ = true;
  bool before_result_ = true;
};

class IWidget : public common::IComponent {
 public:
  virtual int Answer() const = 0;
};

// Keeps every default of ComponentImpl.
class Widget : public common::ComponentImpl<IWidget, Widget>, public std::enable_shared_from_this<Widget> {
 public:
  int Answer() const override { return 42; }
};

// Derives like a component but declares no registrar.
class Unregistered : public common::ComponentImpl<IWidget, Unregistered>,
                     public std::enable_shared_from_this<Unregistered> {
 public:
  int Answer() const override { return 0; }
};

namespace nested {

class IGadget : public common::IComponent {};

class Gadget : public common::ComponentImpl<IGadget, Gadget>, public std::enable_shared_from_this<Gadget> {};

}  // namespace nested

}  // namespace registry_test
