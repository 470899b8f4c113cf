#pragma once

// The game manager "com_game_mgr": the client's side of a cloud game. It
// serves the plug-in side through the plug-in endpoint, keeps the one game
// state of the client and tells its listeners (the UI bridge) about launch
// outcomes, cloud-time consumption and the end of a game.
//
// Threads: listener calls are made with the game manager's listener lock
// held; a listener must not call back into the game manager from inside
// them.

#include <cstdint>
#include <memory>
#include <string>

#include "component.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

class IGameMgrListener {
 public:
  // The plug-in side started consuming cloud time for the game.
  virtual void OnGameTimeConsumingStart(uint64_t game_id) = 0;
  // It stopped consuming cloud time.
  virtual void OnGameTimeConsumingEnd(uint64_t game_id) = 0;
  // A launch has an outcome: the complete launch answer for the UI
  // (command 10); valid only during the call.
  virtual void OnLaunchGameFinished(const orbion_data::ob_ui::OrbionMessage& message) = 0;
  // The plug-in side is gone; the game is over.
  virtual void OnGameStopped(uint64_t game_id) = 0;

 protected:
  ~IGameMgrListener() = default;
};

struct GameInfo {
  uint64_t game_id = 0;
  int32_t status = 0;  // a GameStatus value
};

class IGameMgr : public common::IComponent {
 public:
  virtual bool AddListener(std::weak_ptr<IGameMgrListener> listener) = 0;
  // 0 when the launch chain has started, else a launch error code.
  virtual int LaunchGame(const orbion_data::ob_ui::UI2OBLaunchGameReq& request) = 0;
  // 0 when the stop request went to the plug-in side, else a stop error code.
  virtual int StopGame(uint64_t game_id) = 0;
  virtual bool UpdateZnlTicket(std::string ticket) = 0;
  // The current game id and state; nothing for a null record.
  virtual void GetGameInfo(GameInfo* info) = 0;
};

}  // namespace orbion_mac::modules
