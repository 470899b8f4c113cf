#pragma once

// The game manager component (see game_mgr_interface.h).
// Registered as "orbion_mac::modules::GameMgr".

#include <memory>

#include "game_mgr_interface.h"

namespace orbion_mac::modules {

class GameMgr : public common::ComponentImpl<IGameMgr, GameMgr>, public std::enable_shared_from_this<GameMgr> {
 public:
  class Pimpl;

  GameMgr();
  ~GameMgr() override;

  // Registers with the plug-in endpoint, then opens the plug-in socket.
  bool Init() override;
  void Uninitialize() override;
  void Update(double dt) override;

  bool AddListener(std::weak_ptr<IGameMgrListener> listener) override;
  int LaunchGame(const orbion_data::ob_ui::UI2OBLaunchGameReq& request) override;
  int StopGame(uint64_t game_id) override;
  bool UpdateZnlTicket(std::string ticket) override;
  void GetGameInfo(GameInfo* info) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
