#pragma once

// The private state of AssistMgr: the listener list, the three games'
// caches and read states, and the steps of reads and stores.
//
// A read: AsyncQuery<Title>Assist answers from the cache or starts one
// (SendRead; a notice's read within a pause after a failed read waits, and
// Update sends it when the pause ends, while the user's own ask goes at
// once, within a budget of such asks); its reply is checked (OnReadReply), the stored
// text decoded (Decode<Title>Config) and converted into the cache
// (OnRecv<Title>...), which ends the read (EndRead): state, QoS record,
// listeners. A store: StartStore encodes the settings (Encode<Title>Store)
// and sends them at once, or has them wait behind the game's store in
// flight (only the latest wait); an acknowledged store replaces the cache
// (OnStoreReply), and whatever the reply, the store that waited goes next
// (SendWaitingStore).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assist_mgr.h"
#include "game_action_qos.h"
#include "game_slot.h"
#include "http_request_utils.h"
#include "peer_budget.h"
#include "profile_client.h"

namespace orbion_mac::modules {

class AssistMgr::Pimpl : public std::enable_shared_from_this<AssistMgr::Pimpl> {
 public:
  explicit Pimpl(Services services);

  bool AddListener(std::weak_ptr<IAssistMgrListener> listener);
  bool AsyncQueryGameAssist(uint64_t game_id, bool query_directly);
  bool AsyncReportGameAssist(const orbion_data::ob_ui::OrbionMessage& message, uint64_t game_id);
  // Main thread, every tick: sends the reads whose pause after a failed
  // read has ended.
  void Update();
  void Uninitialize();

 private:
  template <class Info>
  struct Game {
    Game(uint64_t id, const char* query_name, const char* report_name, base::CommonInfoQosActionType read_action,
         base::CommonInfoQosActionType store_action, void (IAssistMgrListener::*answer)(const Info&, bool),
         std::optional<std::string> (Pimpl::*encode)(const Info&), bool logs_cache_answers)
        : id(id),
          query_name(query_name),
          report_name(report_name),
          read_action(read_action),
          store_action(store_action),
          answer(answer),
          encode(encode),
          logs_cache_answers(logs_cache_answers) {}

    const uint64_t id;
    const char* const query_name;   // method names in the log lines
    const char* const report_name;
    const base::CommonInfoQosActionType read_action;
    const base::CommonInfoQosActionType store_action;
    void (IAssistMgrListener::*const answer)(const Info&, bool);
    // The stored text of the settings; nothing when they cannot be stored
    // (refused: its lines and QoS record written).
    std::optional<std::string> (Pimpl::*const encode)(const Info&);
    const bool logs_cache_answers;  // logs the reads it answers without a request
    assist::GameSlot<Info> slot;
  };

  template <class Info>
  using GameMember = Game<Info> Pimpl::*;
  // Turns the stored text of a usable reply (null for any other reply)
  // into the game's settings and ends the read.
  using Decoder = void (Pimpl::*)(const std::string* client_config);

  bool AsyncQueryHBDAssist(bool query_directly);
  bool AsyncQueryMRTAssist(bool query_directly);
  bool AsyncQueryQVRAssist(bool query_directly);
  std::optional<std::string> EncodeHbdStore(const orbion_data::ob_ui::HBDAssistInfo& info);
  std::optional<std::string> EncodeMrtStore(const orbion_data::ob_ui::MRTAssistInfo& info);
  std::optional<std::string> EncodeQvrStore(const orbion_data::ob_ui::QVRAssistInfo& info);

  void DecodeHbdConfig(const std::string* client_config);
  void DecodeMrtConfig(const std::string* client_config);
  void DecodeQvrConfig(const std::string* client_config);
  bool ParseEncodedJson(const char* data, size_t length, std::string* out);
  void OnRecvHbdJson(const std::string& json);
  void OnRecvMrtJson(const std::string& json);
  void OnRecvQvrBytes(const uint8_t* data, uint32_t length);

  // `query_directly`: a notice's ask (a user signed in), which may wait for
  // the pause after a failed read; otherwise the user's own ask.
  template <class Info>
  bool StartRead(GameMember<Info> member, bool query_directly, Decoder decode);
  // Whether one more of the user's own asks may skip the pause after a
  // failed read.
  bool TakeUsersAsk();
  // Sends read number `read` of the game, begun by StartRead.
  template <class Info>
  bool SendRead(GameMember<Info> member, uint64_t read, Decoder decode);
  // The game's read that waited, once its pause has ended.
  template <class Info>
  void SendDueRead(GameMember<Info> member, Decoder decode);
  template <class Info>
  void OnReadReply(GameMember<Info> member, uint64_t read, base::QueryProtoResult* result, Decoder decode);
  template <class Info>
  void EndRead(Game<Info>& game, bool ok);
  // The game's cached settings to every live listener, under the listener lock.
  template <class Info>
  void Answer(Game<Info>& game, bool ok);
  // `settings` to every live listener, under the listener lock.
  template <class Info>
  void Notify(Game<Info>& game, const Info& settings, bool ok);
  // Encodes the settings once, then sends the store now or has it wait for
  // the store in flight. Settings that cannot be stored are refused at
  // once, never left waiting.
  template <class Info>
  bool StartStore(GameMember<Info> member, const Info& info);
  // One store of `client_config`, which encodes `info`.
  template <class Info>
  bool SendStore(GameMember<Info> member, const Info& info, std::string client_config);
  template <class Info>
  void OnStoreReply(GameMember<Info> member, const Info& sent, base::QueryProtoResult* result);
  // Ends the store in flight: the store that waited behind it is sent.
  template <class Info>
  void SendWaitingStore(GameMember<Info> member);

  void ReportQos(base::CommonInfoQosActionType action, base::CommonInfoQosResult result, const std::string& text);

  const std::shared_ptr<assist::ProfileClient> profile_;
  common::QosReporter* const qos_;
  const std::function<std::chrono::steady_clock::time_point()> now_;

  // The user's own asks that skip the pause after a failed read: a person
  // retrying never meets the bound, while a UI that asks without end
  // against a failing service starts no more reads than the pause lets
  // notices start.
  std::mutex users_asks_lock_;
  orbion_platform::PeerBudget users_asks_;
  // What the pause after a failed read held, told at Uninitialize.
  assist::PauseHolds holds_;

  std::mutex listener_lock_;
  std::vector<std::weak_ptr<IAssistMgrListener>> listeners_;

  Game<orbion_data::ob_ui::HBDAssistInfo> hbd_;
  Game<orbion_data::ob_ui::MRTAssistInfo> mrt_;
  Game<orbion_data::ob_ui::QVRAssistInfo> qvr_;
};

}  // namespace orbion_mac::modules
