/*
 * Forwards the component's lifecycle calls to one Pimpl, held by a shared_ptr because its Init
 * hands weak_from_this() to other components as their listener, which works only for an object so
 * owned.
 */
#include "electron_mgr.h"

#include "electron_mgr_pimpl.h"

namespace orbion_mac::modules {

ElectronMgr::ElectronMgr() : pimpl_(std::make_shared<Pimpl>()) {}

ElectronMgr::~ElectronMgr() = default;

bool ElectronMgr::Init() { return pimpl_ ? pimpl_->Init() : false; }

void ElectronMgr::Inited() {}

void ElectronMgr::Uninitialize() {
  if (pimpl_) pimpl_->Uninitialize();
}

void ElectronMgr::Update(double) {
  if (pimpl_) pimpl_->Update();
}

void ElectronMgr::SetAppExit(std::shared_ptr<IAppExit> app_exit) {
  if (pimpl_) pimpl_->SetAppExit(std::move(app_exit));
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::ElectronMgr)
