/*
 * Probes append their life-cycle steps as text to one shared journal, in call order, so that
 * registry tests can compare whole sequences; the macros at the end register the components.
 */
#include "registry_test_components.h"

#include <fmt/format.h>

namespace registry_test {

std::vector<std::string>& Journal() {
  // Never destroyed: the registry, built before it, releases its probes at
  // exit, and their destructors still write here.
  static auto* journal = new std::vector<std::string>();
  return *journal;
}

Probe::Probe() = default;

Probe::~Probe() { Journal().push_back("~" + label_); }

void Probe::Configure(const std::string& label, bool init_result, bool before_result) {
  label_ = label;
  init_result_ = init_result;
  before_result_ = before_result;
}

bool Probe::Init() {
  Journal().push_back("Init " + label_);
  return init_result_;
}

void Probe::Inited() { Journal().push_back("Inited " + label_); }

void Probe::Uninitialize() { Journal().push_back("Uninitialize " + label_); }

// Leaves no journal entry, unlike Init, Inited, Update and Uninitialize; a test sees it only
// through what the configured result causes.
bool Probe::Before() { return before_result_; }

void Probe::Update(double dt) { Journal().push_back(fmt::format("Update {} {}", label_, dt)); }

}  // namespace registry_test

ORBION_REGISTER_COMPONENT(registry_test::Probe)
ORBION_REGISTER_COMPONENT(registry_test::Widget)
ORBION_REGISTER_COMPONENT(registry_test::nested::Gadget)
