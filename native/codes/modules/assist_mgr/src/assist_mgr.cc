/*
 * Forwards the component's calls to a Pimpl that holds the listeners, caches and read states, and
 * registers the class.
 */
#include "assist_mgr.h"

#include "assist_mgr_pimpl.h"

namespace orbion_mac::modules {

AssistMgr::AssistMgr() : AssistMgr(Services{}) {}
// Shared ownership is required: reply callbacks hold the Pimpl through weak_from_this(), and would
// otherwise find it expired and drop the reply.
AssistMgr::AssistMgr(Services services) : pimpl_(std::make_shared<Pimpl>(std::move(services))) {}
AssistMgr::~AssistMgr() = default;

bool AssistMgr::Init() { return pimpl_ != nullptr; }

void AssistMgr::Uninitialize() {
  if (pimpl_) pimpl_->Uninitialize();
}

// The tick length is ignored, since pauses are measured on the Services clock.
void AssistMgr::Update(double) {
  if (pimpl_) pimpl_->Update();
}

bool AssistMgr::AddListener(std::weak_ptr<IAssistMgrListener> listener) {
  return pimpl_ && pimpl_->AddListener(std::move(listener));
}

bool AssistMgr::AsyncQueryGameAssist(uint64_t game_id, bool query_directly) {
  return pimpl_ && pimpl_->AsyncQueryGameAssist(game_id, query_directly);
}

bool AssistMgr::AsyncReportGameAssist(const orbion_data::ob_ui::OrbionMessage& message, uint64_t game_id) {
  return pimpl_ && pimpl_->AsyncReportGameAssist(message, game_id);
}

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::AssistMgr)
