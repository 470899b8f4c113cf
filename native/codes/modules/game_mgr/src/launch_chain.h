#pragma once

// One launch: a chain of six steps on a common::Promise that turns a
// launch request of the UI into a started plug-in program, or into one
// refusal. Exactly one launch answer leaves each chain.
//
// Threads: every step runs on the main thread (the pool's main-thread
// queue); web answers arrive on pool workers, with the web client's table
// lock held, and either queue the next step or fail the chain there. The
// answer envelope and the values the steps share are written only by the
// running step or its web answer, which never overlap.
//
// Ownership: the steps and web callbacks hold the chain; the chain refers
// to the game manager without owning it.

#include <cstdint>
#include <memory>
#include <string>

#include "game_mgr_pimpl.h"
#include "http_request_utils.h"
#include "promise/promise.h"

namespace orbion_mac::modules {

class LaunchChain : public std::enable_shared_from_this<LaunchChain> {
 public:
  LaunchChain(std::weak_ptr<GameMgr::Pimpl> manager, const orbion_data::ob_ui::UI2OBLaunchGameReq& request);

  // Appends the six steps and the failure handler; the first step starts at
  // the next main-thread update.
  void Start();

 private:
  void CheckParams();
  void OnThirdId(base::QueryProtoResult* result);
  void RefreshLoginTicket();
  void OnLoginTicket(base::QueryProtoResult* result);
  void JudgeLogin();
  void OnJudgeLogin(base::QueryProtoResult* result);
  void QueryAvailStatus();
  void OnAvailStatus(base::QueryProtoResult* result);
  void JudgeAvailability();
  void OnFreeTime(base::QueryProtoResult* result);
  void StartPlugin();

  // Records the failure in the answer and the QoS record and fails the chain.
  void Fail(int32_t code, int32_t sub_code, base::CommonInfoQosResult qos_result, const std::string& extra = "");
  // The failure handler: the answer, with its ok flag false, to the listeners.
  void OnFailed();
  // The launch is over: later launches are accepted again.
  void Finish(GameMgr::Pimpl& manager);

  const std::weak_ptr<GameMgr::Pimpl> manager_;
  const orbion_data::ob_ui::UI2OBLaunchGameReq request_;
  std::shared_ptr<common::Promise> chain_;
  orbion_data::ob_ui::OrbionMessage answer_;
  std::string third_id_;
  uint32_t channel_status_ = 0;
  bool need_apply_free_time_ = false;
};

}  // namespace orbion_mac::modules
