#pragma once

// The UI bridge in this test process with the components it really talks
// to: the UI endpoint (the test serves "ob_ui.socket" and is the UI), the
// plug-in endpoint on "ob_gs.socket" (both in this test process's socket
// folder) and the game manager; with or without an assistant component.
//
// The UI connection is made once per process (the UI endpoint never
// connects again) and the components live in the process-wide registry.
// So the components and the UI's end are made once per process, on first
// use, and live until it ends. No exit is handed to the bridge: when the UI
// leaves, the bridge only logs it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "assist_mgr_interface.h"
#include "common_info.h"
#include "orbion_data_ob_gs.pb.h"
#include "orbion_data_ob_ui.pb.h"
#include "test_support/local_socket.h"
#include "test_support/log_capture.h"

namespace bridge_test {

using orbion_data::ob_ui::OrbionMessage;

// The assistant component's place, for the bridge's side of the contract
// until the component itself is part of the program: it records the
// bridge's calls and answers when the test says so, as the component
// would, on the thread that asks it to.
class AssistantStandin : public common::ComponentImpl<orbion_mac::modules::IAssistMgr, AssistantStandin>,
                         public std::enable_shared_from_this<AssistantStandin> {
 public:
  struct Call {
    uint64_t game_id;
    bool query_directly;  // for queries
    bool report;          // a store of settings
  };

  bool AddListener(std::weak_ptr<orbion_mac::modules::IAssistMgrListener> listener) override;
  bool AsyncQueryGameAssist(uint64_t game_id, bool query_directly) override;
  bool AsyncReportGameAssist(const OrbionMessage& message, uint64_t game_id) override;

  std::vector<Call> Calls();
  // Answers inside the next query call instead of later, as the component
  // does from its cache.
  void AnswerFromCache(bool yes) { from_cache_ = yes; }
  // The answers of the three games to every listener.
  void AnswerHbd(bool ok);
  void AnswerMrt(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok);
  void AnswerQvr(bool ok);

 private:
  void Walk(const std::function<void(orbion_mac::modules::IAssistMgrListener&)>& call);
  std::mutex mutex_;
  std::vector<std::weak_ptr<orbion_mac::modules::IAssistMgrListener>> listeners_;
  std::vector<Call> calls_;
  bool from_cache_ = false;
  orbion_data::ob_ui::MRTAssistInfo cached_mrt_;
};

struct BridgeEnvironment {
  explicit BridgeEnvironment(bool with_assistant);
  std::unique_ptr<test_support::LogCapture> log;
  std::unique_ptr<test_support::LocalListener> ui_listener;
  test_support::LocalConnection ui;
  OrbionMessage first_message;  // what the bridge sent first
  std::shared_ptr<AssistantStandin> assistant;
};

// The process's environment, made by the first call.
BridgeEnvironment& Env(bool with_assistant);

class BridgeTest : public ::testing::Test {
 protected:
  virtual bool WithAssistant() const { return false; }
  BridgeEnvironment& env() { return Env(WithAssistant()); }
  orbion_mac::base::CommonInfo& store();

  void SendFromUi(const OrbionMessage& message);
  OrbionMessage ReadAtUi();
  // Sends a game-info request and reads frames until its answer: proof that
  // nothing else was sent before it.
  void ExpectNothingElseSent();
  // The plug-in side, connected and seen by the game manager.
  test_support::LocalConnection ConnectPlugin();
};

OrbionMessage Command(orbion_data::ob_ui::OrbionCmd cmd, uint64_t req_seq = 0);

}  // namespace bridge_test
