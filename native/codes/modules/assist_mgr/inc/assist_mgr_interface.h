#pragma once

// The assistant settings component "com_assist_mgr": the per-game assistant
// settings of games 1 (HBD), 2 (MRT) and 26 (QVR), read from and stored on
// the web profile service, converted to and from the UI's settings messages
// and cached. Every other game id is refused.
//
// Threads: answers reach the listeners under the component's listener
// lock, either inside AsyncQueryGameAssist on the calling thread (cached
// settings) or later on a worker thread of the web client. A caller of
// AsyncQueryGameAssist must therefore not hold a lock that its listener
// takes. A listener must not call the component from inside a listener
// call.

#include <array>
#include <cstdint>
#include <memory>

#include "component.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

// The games with assistant settings, each with a settings message of its
// own (HBDAssistInfo, MRTAssistInfo, QVRAssistInfo).
inline constexpr uint64_t kAssistGameHbd = 1;
inline constexpr uint64_t kAssistGameMrt = 2;
inline constexpr uint64_t kAssistGameQvr = 26;
inline constexpr std::array<uint64_t, 3> kAssistGames = {kAssistGameHbd, kAssistGameMrt, kAssistGameQvr};

constexpr bool IsAssistGame(uint64_t game_id) {
  return game_id == kAssistGameHbd || game_id == kAssistGameMrt || game_id == kAssistGameQvr;
}

class IAssistMgrListener {
 public:
  // The answer of a settings read of game 1, 2 or 26: `ok` is true when
  // `info` holds settings that were read (or replayed from the cache),
  // false when the read failed. `info` is valid only during the call.
  virtual void OnHbdAssistRecv(const orbion_data::ob_ui::HBDAssistInfo& info, bool ok) = 0;
  virtual void OnMrtAssistRecv(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) = 0;
  virtual void OnQvrAssistRecv(const orbion_data::ob_ui::QVRAssistInfo& info, bool ok) = 0;

 protected:
  ~IAssistMgrListener() = default;
};

class IAssistMgr : public common::IComponent {
 public:
  // Registers a listener (held weakly, in registration order, duplicates
  // kept). Always true.
  virtual bool AddListener(std::weak_ptr<IAssistMgrListener> listener) = 0;
  // Asks for a game's settings. With `query_directly` false, settings that
  // were read before are answered at once from the cache, inside this
  // call, and a read under way is not started again; otherwise the
  // settings are read from the profile service and answered later. False
  // for an unsupported game id or a read request that could not be sent.
  virtual bool AsyncQueryGameAssist(uint64_t game_id, bool query_directly) = 0;
  // Stores the settings that the set request in `message` carries for the
  // game. No listener call follows. One store of a game is in flight at a
  // time: settings asked for meanwhile wait for its reply, and only the
  // latest of them are then stored (true). False for an unsupported game
  // id, a message without that game's settings, settings too large to
  // store, or a store request that could not be sent.
  virtual bool AsyncReportGameAssist(const orbion_data::ob_ui::OrbionMessage& message, uint64_t game_id) = 0;
};

}  // namespace orbion_mac::modules
