#pragma once

// The private part of the UI bridge. Its work is split by role:
// electron_mgr_pimpl.cc (start, the UI connection, the timed game-state
// report), ui_commands.cc (the UI's commands to the components) and
// component_events.cc (the components' events to the UI); the envelopes
// themselves are built by ui_messages.h.
//
// Threads: the UI commands and the UI connection's end arrive on the UI
// socket's receive thread, the game manager's events on the plug-in
// thread, pool workers or the main thread, assistant answers on the thread
// that completes them; Init, Update and SetAppExit run on the main thread.
// The component references are written by Init only, before any listener
// is registered; `app_exit_` has a lock of its own. Sends to the UI may
// come from several threads at once (the UI endpoint serialises frames).

#include <memory>
#include <mutex>

#include "assist_asks.h"
#include "assist_mgr_interface.h"
#include "delayed_once.h"
#include "electron_mgr.h"
#include "game_mgr_interface.h"
#include "idownload_mgr.h"
#include "ipc_electron_ui_interface.h"
#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules {

class ElectronMgr::Pimpl final : public IIpcElectronUiListener,
                                 public std::enable_shared_from_this<ElectronMgr::Pimpl>,
                                 public IGameMgrListener,
                                 public IDownloadMgrListener,
                                 public IAssistMgrListener {
 public:
  Pimpl();

  bool Init();
  void Uninitialize();
  // Main thread only.
  void Update();
  void SetAppExit(std::shared_ptr<IAppExit> app_exit);

  // IIpcElectronUiListener
  void OnUIData(orbion_data::ob_ui::OrbionMessage& message) override;
  void OnConnectedUI() override;
  void OnDisConnectedUI() override;

  // IGameMgrListener
  void OnGameTimeConsumingStart(uint64_t game_id) override;
  void OnGameTimeConsumingEnd(uint64_t game_id) override;
  void OnLaunchGameFinished(const orbion_data::ob_ui::OrbionMessage& message) override;
  void OnGameStopped(uint64_t game_id) override;

  // IDownloadMgrListener: logged, nothing reaches the UI.
  void OnDownloadProgress(uint32_t task_id, uint32_t user_data, uint64_t now, uint64_t total,
                          uint32_t reserved) override;
  void OnDownloadResult(uint32_t task_id, uint32_t user_data, uint32_t result) override;

  // IAssistMgrListener
  void OnHbdAssistRecv(const orbion_data::ob_ui::HBDAssistInfo& info, bool ok) override;
  void OnMrtAssistRecv(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) override;
  void OnQvrAssistRecv(const orbion_data::ob_ui::QVRAssistInfo& info, bool ok) override;

 private:
  // One handler per UI command; each takes the whole envelope.
  void OnRecvUILaunchGameReq(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIStopGameReq(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIUpdateZnlTicketNotify(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIGameInfoReq(const orbion_data::ob_ui::OrbionMessage& request);
  void OnRecvUITicketInitNotify(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIGameAssistReq(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIGameAssistSetReq(const orbion_data::ob_ui::OrbionMessage& message);
  void OnRecvUIUploadLogReq(const orbion_data::ob_ui::OrbionMessage& message);

  // Registers with the assistant and download managers when they exist.
  void JoinOptionalComponents();
  // The envelope to the UI, when the UI endpoint is known; its result is
  // not examined (a lost connection ends the client anyway).
  void SendToUi(const orbion_data::ob_ui::OrbionMessage& message);
  // The game's settings answer to the UI, once per ask; `fill` adds the
  // settings to the answer's payload.
  template <class Fill>
  void SendAssistAnswer(uint64_t game_id, bool ok, Fill&& fill);

  std::shared_ptr<IIpcElectronUi> ui_ipc_;        // required
  std::shared_ptr<IGameMgr> game_mgr_;            // required
  std::shared_ptr<IDownloadMgr> download_mgr_;    // optional
  std::shared_ptr<IAssistMgr> assist_mgr_;        // optional
  AssistAsks assist_asks_;
  // The game state the UI is told once, unasked, soon after start.
  DelayedOnce game_info_report_;
  std::mutex app_exit_lock_;
  std::shared_ptr<IAppExit> app_exit_;
};

}  // namespace orbion_mac::modules
