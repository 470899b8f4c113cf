// The streaming-library stand-in: the exported functions, the two service
// objects and the event queue. The IO thread (gs_link.h) turns the client's
// messages into queued events; VireoFireEvents hands them to the sinks on
// the caller's thread. Every call and every message is journalled.
//
// The queue holds what the program has not pumped yet, in two lanes: the
// client's dispatch notices (its data, which a client may send by the
// million) and everything else (a launch, a stop's exit request, the end of
// the link, the answers to the program's own calls: control, a few at a
// time). A pump hands over the events in the order they came, the
// notices up to a bounded part: a control event goes after the notices that
// came before it as long as they fit in the pump's part, and ahead of the
// rest of them, so a stop or a launch never waits behind a flood of notices
// and never overtakes what the client sent before it at an ordinary pace.
// Each lane has a bound; past it, the IO thread takes no more of
// the client's messages (they wait in the socket, and then in the client)
// until the program pumps. The notices' bound is large and they are held
// packed, so that the IO thread reads on past a flood to what follows it.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "deploy_settings.h"
#include "event_record.h"
#include "gs_link.h"
#include "held_notices.h"
#include "journal_file.h"
#include "scenario.h"
#include "standin_jwt.h"
#include "vireo_gs.h"

namespace streamcore_standin {
namespace {

namespace gs = vireo::gs;
namespace layout = vireo::gs::layout;
using orbion_data::ob_gs::GSOrbionMessage;

// How long VireoFinalize waits for the frames still queued for the client.
constexpr std::chrono::milliseconds kFlushDeadline{2000};
// The longest channel message the stand-in takes (the client's frame bound).
constexpr int32_t kMaxChannelBytes = 16 * 1024 * 1024;
constexpr int64_t kTicketValidSeconds = 3600;
// What the control lane takes from the client at most: events, and bytes
// of their records (one larger launch request still passes alone). Only a
// client repeating its launch or stop requests comes near it; the
// library's own answers to the program's calls are never held back.
constexpr std::size_t kMaxControlEvents = 1024;
constexpr std::size_t kMaxControlBytes = 4u << 20;
// What the notices' lane holds at most (their bytes, and a little for
// each; one larger notice still passes alone): a flood the program takes
// at its budget's pace waits here, so that the IO thread reads on to a
// stop or a launch behind it. 2 MiB of 16-byte notices are 1.6 MiB here.
constexpr std::size_t kMaxHeldNoticeBytes = 16u << 20;
// What one pump hands over of the notices: a pump of that many small
// notices takes the program a few milliseconds; with a quarter of them, a
// flood of small notices took four times as many pumps, and the program's
// own timers ran all that while (a fifth of what the flood cost it). It is
// also the most of what came before a control event that goes ahead of it.
constexpr std::size_t kMaxNoticesPerPump = 4096;
constexpr std::size_t kMaxNoticeBytesPerPump = 4u << 20;

// What a pump has handed over of the notices so far.
struct PumpPart {
  std::size_t notices = 0;
  std::size_t bytes = 0;
};

void Journal(Json::Value line) {
  // Never destroyed: the IO thread may still write while the process exits.
  static standin::JournalFile* journal = new standin::JournalFile("STREAMCORE_JOURNAL");
  journal->Append(line);
}


Json::Value Line(const char* kind, const std::string& name) {
  Json::Value line(Json::objectValue);
  line[kind] = name;
  return line;
}

std::string CommandName(int cmd) {
  return orbion_data::ob_gs::OrbionCmd_IsValid(cmd)
             ? orbion_data::ob_gs::OrbionCmd_Name(static_cast<orbion_data::ob_gs::OrbionCmd>(cmd))
             : std::to_string(cmd);
}

// The launch parameter the program needs and the client's request does not
// carry: the request's plain fields as JSON (never empty). Tickets and
// tokens stay out: the program logs the parameter and hands it to its
// plug-ins.
std::string LaunchParameter(const orbion_data::ob_gs::O2GLaunchGameReq& request) {
  Json::Value p(Json::objectValue);
  p["game_id"] = std::to_string(request.game_id());
  p["game_name"] = request.game_name();
  p["cloud_game_id"] = request.cloud_game_id();
  p["game_type"] = std::to_string(request.game_type());
  p["channel"] = request.channel();
  p["launch_flag"] = request.launch_flag();
  p["launch_option"] = request.launch_option();
  p["service_id"] = request.service_id();
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, p);
}

class Core final : public gs::ITicketService, public gs::IGameService, public gs::IVireoGSFactory {
 public:
  static Core& Get() {
    // Never destroyed: sinks and threads of the program may call in while
    // the process exits.
    static Core* core = new Core;
    return *core;
  }

  int32_t Initialize() {
    Journal(Line("call", "VireoInitialize"));
    std::lock_guard lock(mutex_);
    if (link_) return 0;
    scenario_ = LoadScenarioFromEnvironment();
    journaling_ = std::getenv("STREAMCORE_JOURNAL") != nullptr;
    if (scenario_.initialize != 0) return scenario_.initialize;
    ClearLocked();
    closing_ = false;
    game_id_ = 0;
    platform_ticket_.clear();
    GsLink::Handlers handlers;
    handlers.on_message = [this](GSOrbionMessage& m, std::size_t bytes) { OnMessage(m, bytes); };
    handlers.on_end = [this](const std::string& why) { OnLinkEnded(why); };
    reading_holds_ = std::make_shared<orbion_platform::HoldCount>();
    link_ = std::make_unique<GsLink>(common::DeploySettings::Get().SocketFile("ob_gs.socket"), scenario_.connect_wait,
                                     std::move(handlers), reading_holds_);
    GSOrbionMessage ready;
    ready.set_cmd(orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY);
    ready.mutable_inited_notify()->set_pid(static_cast<uint64_t>(::getpid()));
    SendLocked(ready);
    return 0;
  }

  void Finalize() {
    Journal(Line("call", "VireoFinalize"));
    std::unique_ptr<GsLink> link;
    std::size_t dropped = 0, dropped_bytes = 0;
    {
      std::lock_guard lock(mutex_);
      link = std::move(link_);
      // The notices no pump took go with the library: counted.
      dropped = held_.count();
      dropped_bytes = held_.bytes() - dropped * HeldNotices::kOverhead;
      ClearLocked();
      // The IO thread waiting for room ends its wait: nothing is pumped
      // from now on.
      closing_ = true;
    }
    room_.notify_all();
    if (dropped > 0) {
      WriteToStandardError("[streamcore] " + std::to_string(dropped) + " notices (" + std::to_string(dropped_bytes) +
                           " bytes) not pumped before the end: dropped");
    }
    // Outside the lock: the IO thread may be queueing an event meanwhile.
    // What the program said last (consumption end) still reaches the client.
    if (link) link->Finish(kFlushDeadline);
  }

  void Register(int32_t id, gs::IVireoEvent* sink) {
    if (sink == nullptr) return;
    std::lock_guard lock(mutex_);
    auto& list = sinks_[id];
    if (std::find(list.begin(), list.end(), sink) == list.end()) list.push_back(sink);
    ++sinks_version_;
  }

  void Unregister(int32_t id, gs::IVireoEvent* sink) {
    std::lock_guard lock(mutex_);
    auto& list = sinks_[id];
    list.erase(std::remove(list.begin(), list.end(), sink), list.end());
    ++sinks_version_;
  }

  void Fire() {
    // The events in the order they came, the notices up to a pump's part:
    // each control event after the notices before it that fit in the part,
    // ahead of the rest. The storage of the lists and records serves
    // again: a large allocation each pump made the allocator sort all the
    // small ones freed since, and each message of a flood was two
    // allocations made on the IO thread and freed on this one.
    std::vector<std::unique_ptr<EventRecord>> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(spare_list_);
      PumpPart part;
      for (std::size_t i = 0; i < control_.size(); ++i) {
        while (notices_out_ < control_after_[i] && TakeNoticeLocked(&part, &events)) {
        }
        events.push_back(std::move(control_[i]));
      }
      control_.clear();
      control_after_.clear();
      control_bytes_ = 0;
      while (TakeNoticeLocked(&part, &events)) {
      }
    }
    room_.notify_all();
    // The sinks as they are for each event: taken again only when a sink
    // came or went (a sink may unregister another).
    std::map<int32_t, std::vector<gs::IVireoEvent*>> sinks_of;
    uint64_t version = 0;
    bool taken = false;
    for (const auto& event : events) {
      if (!taken || sinks_version_.load() != version) {
        std::lock_guard lock(mutex_);
        sinks_of = sinks_;
        version = sinks_version_.load();
        taken = true;
      }
      const std::vector<gs::IVireoEvent*>& sinks = sinks_of[event->event_id()];
      if (Journaling()) {
        Json::Value line = Line("event", std::to_string(event->event_id()));
        line["sinks"] = static_cast<Json::UInt64>(sinks.size());
        Journal(line);
      }
      for (gs::IVireoEvent* sink : sinks) sink->OnEvent(event->event_id(), event->data());
    }
    std::lock_guard lock(mutex_);
    for (auto& event : events) {
      if (spare_records_.size() == kMaxNoticesPerPump) break;
      spare_records_.push_back(std::move(event));
    }
    events.clear();
    if (events.capacity() > spare_list_.capacity()) spare_list_.swap(events);
  }

  void DispatchToStreamHost(const char* data, int32_t length) {
    if (!Journaling()) return;
    Json::Value line = Line("call", "DispatchStreamHostEvent");
    line["length"] = length;
    if (data != nullptr && length >= 0 && length <= kMaxChannelBytes) {
      line["data"] = std::string(data, static_cast<size_t>(length));
    } else {
      line["refused"] = true;
    }
    Journal(line);
  }

  // ITicketService
  int32_t QueryTicket(const vireo::VText& scope, vireo::VText* /*out*/) override {
    Json::Value line = Line("call", "QueryTicket");
    line["scope"] = scope.c_str();
    line["scope_length"] = static_cast<Json::UInt64>(scope.length());
    Journal(line);
    std::lock_guard lock(mutex_);
    if (!link_) return -1;
    if (scenario_.ticket_code != 0) return scenario_.ticket_code;
    const int32_t result = scenario_.ticket_result.value_or(platform_ticket_.empty() ? 1 : 0);
    std::string ticket;
    if (scenario_.ticket) {
      ticket = *scenario_.ticket;
    } else if (!platform_ticket_.empty()) {
      ticket = standin::MintStandinJwt(platform_ticket_, game_id_, static_cast<int64_t>(std::time(nullptr)),
                                       kTicketValidSeconds);
    }
    auto event = RecordLocked(gs::kEventJwtTicket, layout::kJwtSize);
    event->PutInt32(layout::kResult, result);
    event->PutText(layout::kJwtTicket, ticket);
    event->PutUint32(layout::kJwtExpiredTime, static_cast<uint32_t>(std::time(nullptr) + kTicketValidSeconds));
    event->PutUint32(layout::kJwtValidPeriod, static_cast<uint32_t>(kTicketValidSeconds));
    QueueLocked(std::move(event));
    if (result == 0 && scenario_.stream_host_ready) {
      QueueLocked(RecordLocked(gs::kEventStreamHostInited, layout::kHeadSize));
    }
    return 0;
  }

  // IGameService
  int32_t LaunchGame(const vireo::VText& param) override {
    Json::Value line = Line("call", "LaunchGame");
    line["param_length"] = static_cast<Json::UInt64>(param.length());
    Journal(line);
    std::lock_guard lock(mutex_);
    if (!link_) return -1;
    if (scenario_.launch_code != 0) return scenario_.launch_code;
    auto event = RecordLocked(gs::kEventGameLaunchResult, layout::kRetSize);
    event->PutInt32(layout::kResult, scenario_.launch_result);
    event->PutUint64(layout::kRetGameId, game_id_);
    QueueLocked(std::move(event));
    GSOrbionMessage answer;
    answer.set_cmd(orbion_data::ob_gs::CMD_G2O_LAUNCH_GAME_RESPONSE);
    auto* rsp = answer.mutable_launch_game_rsp();
    rsp->set_game_id(game_id_);
    rsp->set_ret(scenario_.launch_result == 0);
    if (scenario_.launch_result != 0)
      rsp->mutable_error_info()->set_error_code(static_cast<uint32_t>(scenario_.launch_result));
    SendLocked(answer);
    return 0;
  }

  int32_t StopGame(const vireo::VText& param) override {
    Json::Value line = Line("call", "StopGame");
    line["param_length"] = static_cast<Json::UInt64>(param.length());
    Journal(line);
    std::lock_guard lock(mutex_);
    if (!link_) return -1;
    if (scenario_.stop_code != 0) return scenario_.stop_code;
    auto event = RecordLocked(gs::kEventGameStopResult, layout::kRetSize);
    event->PutInt32(layout::kResult, scenario_.stop_result);
    event->PutUint64(layout::kRetGameId, game_id_);
    QueueLocked(std::move(event));
    return 0;
  }

  void NotifyStreamingState(int32_t state) override {
    Json::Value line = Line("call", "NotifyStreamingState");
    line["state"] = state;
    Journal(line);
    std::lock_guard lock(mutex_);
    GSOrbionMessage notice;
    if (state == 0) {
      notice.set_cmd(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY);
      notice.mutable_consuming_start_notify()->set_game_id(game_id_);
    } else if (state == 1) {
      notice.set_cmd(orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY);
      notice.mutable_consuming_end_notify()->set_game_id(game_id_);
    } else {
      return;
    }
    SendLocked(notice);
  }

  // IVireoGSFactory
  gs::ITicketService* TicketService() override { return this; }
  gs::IGameService* GameService() override { return this; }

 private:
  Core() = default;

  void SendLocked(const GSOrbionMessage& message) {
    Json::Value line = Line("sent", CommandName(message.cmd()));
    line["ok"] = link_ && link_->Send(message);
    Journal(line);
  }

  // `bytes`: its frame's. A notice's bytes are moved out of `m`.
  void OnMessage(GSOrbionMessage& m, std::size_t bytes) {
    // Journalled under the lock: whoever sees the line and then calls in
    // (a ticket query after the client's new ticket, say) finds the
    // message applied.
    std::unique_lock lock(mutex_);
    const bool notice = m.cmd() == orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY;
    if (!AwaitRoom(lock, notice, bytes)) return;
    if (Journaling()) Journal(Line("received", CommandName(m.cmd())));
    switch (m.cmd()) {
      case orbion_data::ob_gs::CMD_O2G_LAUNCH_GAME_REQUEST: {
        const auto& request = m.launch_game_req();
        game_id_ = request.game_id();
        platform_ticket_ = request.certi_info_oba().channeled_znl_ticket();
        auto event = RecordLocked(gs::kEventLaunchStreamHost, layout::kLaunchSize);
        event->PutInt32(layout::kResult, scenario_.launch_request_result);
        event->PutUint64(layout::kLaunchGameId, request.game_id());
        event->PutText(layout::kLaunchParam, LaunchParameter(request));
        event->PutText(layout::kLaunchOpenId, request.user_info().account_id());
        event->PutText(layout::kLaunchCloudGameId, request.cloud_game_id());
        event->PutText(layout::kLaunchGameName, request.game_name());
        QueueLocked(std::move(event), true);
        break;
      }
      case orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST: {
        GSOrbionMessage answer;
        answer.set_cmd(orbion_data::ob_gs::CMD_G2O_STOP_GAME_RESPONSE);
        answer.set_rsp_seq(m.req_seq());
        answer.mutable_stop_game_rsp()->set_game_id(m.stop_game_req().game_id());
        answer.mutable_stop_game_rsp()->set_ret(true);
        SendLocked(answer);
        QueueLocked(RecordLocked(gs::kEventExitRequest, layout::kHeadSize), true);
        break;
      }
      case orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY:
        held_.Push(std::move(*m.mutable_dispatch_info_notify()->mutable_msg()));
        ++notices_in_;
        break;
      case orbion_data::ob_gs::CMD_O2G_CHANNELED_TICKET_NOTIFY:
        platform_ticket_ = m.channeled_ticket_notify().znl_ticket();
        break;
      default:
        break;
    }
  }

  void OnLinkEnded(const std::string& why) {
    Json::Value line = Line("link", "ended");
    line["why"] = why;
    std::lock_guard lock(mutex_);
    Journal(line);
    auto event = RecordLocked(gs::kEventSystemState, layout::kSystemStateSize);
    event->PutInt32(layout::kSystemState, 0);
    QueueLocked(std::move(event), true);
  }

  // The IO thread, before it applies a client's message of `bytes` (a
  // notice or not): waits (the lock released) while its lane is at its
  // bound; false once the library is closing. A held back flood is
  // journalled once ({"held"}); the wait is a hold of the client's socket,
  // counted with the reading's.
  bool AwaitRoom(std::unique_lock<std::mutex>& lock, bool notice, std::size_t bytes) {
    auto room = [&] {
      if (closing_) return true;
      if (notice) return held_.empty() || held_.bytes() + bytes <= kMaxHeldNoticeBytes;
      return control_.empty() || (control_.size() < kMaxControlEvents && control_bytes_ + bytes <= kMaxControlBytes);
    };
    if (!room()) {
      Json::Value line = Line("held", "queue full");
      line["lane"] = notice ? "notices" : "control";
      line["events"] = static_cast<Json::UInt64>(notice ? held_.count() : control_.size());
      line["bytes"] = static_cast<Json::UInt64>(notice ? held_.bytes() : control_bytes_);
      Journal(line);
      const auto since = std::chrono::steady_clock::now();
      room_.wait(lock, room);
      if (reading_holds_) reading_holds_->Held(std::chrono::steady_clock::now() - since);
    }
    return !closing_;
  }

  // Moves the oldest notice into a record at the end of `events` while the
  // pump's part has room (under the lock); false when it has none or no
  // notice is held.
  bool TakeNoticeLocked(PumpPart* part, std::vector<std::unique_ptr<EventRecord>>* events) {
    if (held_.empty() || part->notices == kMaxNoticesPerPump ||
        (part->notices > 0 && part->bytes >= kMaxNoticeBytesPerPump)) {
      return false;
    }
    held_.Pop(&scratch_);
    ++notices_out_;
    part->bytes += scratch_.size();
    ++part->notices;
    auto event = RecordLocked(gs::kEventCmdToStreamHost, layout::kCmdRecordSize);
    const auto size = static_cast<int32_t>(scratch_.size());
    event->TakeBytes(layout::kCmdBytes, &scratch_);
    event->PutInt32(layout::kCmdSize, size);
    events->push_back(std::move(event));
    return true;
  }

  // A record for an event (under the lock): a spare one when there is one.
  std::unique_ptr<EventRecord> RecordLocked(int32_t event_id, std::size_t size) {
    if (spare_records_.empty()) return std::make_unique<EventRecord>(event_id, size);
    std::unique_ptr<EventRecord> record = std::move(spare_records_.back());
    spare_records_.pop_back();
    record->Reset(event_id, size);
    return record;
  }

  // Queues a control event for the next pump (under the lock): one the
  // client caused goes after the notices it sent before; the library's
  // answers to the program's calls go ahead of them.
  void QueueLocked(std::unique_ptr<EventRecord> event, bool from_client = false) {
    control_bytes_ += event->size() + event->bytes_size();
    control_.push_back(std::move(event));
    control_after_.push_back(from_client ? notices_in_ : 0);
  }

  // Empties both lanes (under the lock).
  void ClearLocked() {
    control_.clear();
    control_after_.clear();
    control_bytes_ = 0;
    held_.Clear();
    notices_out_ = notices_in_;
  }

  // Whether a journal is kept (looked at as the library starts): the lines
  // of each event and each message are made only then (their making took
  // an eighth of the plug-in program's time under a flood of notices, and
  // looking at the environment for each a tenth).
  bool Journaling() const { return journaling_.load(std::memory_order_relaxed); }
  std::atomic<bool> journaling_{false};

  std::mutex mutex_;
  std::condition_variable room_;  // the queue has room, or the library closes
  std::size_t control_bytes_ = 0;  // of the events in control_
  bool closing_ = false;
  Scenario scenario_;
  std::unique_ptr<GsLink> link_;                    // present between initialize and finalize
  std::vector<std::unique_ptr<EventRecord>> control_;  // control events not yet fired, in order
  // For each, the notices that go before it: those taken in before it came
  // from the client, none for the library's answers.
  std::vector<uint64_t> control_after_;
  HeldNotices held_;                     // notices not yet fired, in order
  uint64_t notices_in_ = 0;              // notices taken in so far
  uint64_t notices_out_ = 0;             // notices fired (or dropped) so far
  // The holds of the client's socket by this link's reading (gs_link.h),
  // made with the link.
  std::shared_ptr<orbion_platform::HoldCount> reading_holds_;
  std::string scratch_;  // a notice's bytes on their way into a record
  std::vector<std::unique_ptr<EventRecord>> spare_list_;  // empty, its storage kept
  std::vector<std::unique_ptr<EventRecord>> spare_records_;  // fired, to serve again
  std::map<int32_t, std::vector<gs::IVireoEvent*>> sinks_;
  std::atomic<uint64_t> sinks_version_{0};  // changed with sinks_, under mutex_
  uint64_t game_id_ = 0;
  std::string platform_ticket_;  // the client's ticket, kept current
};

}  // namespace
}  // namespace streamcore_standin

using streamcore_standin::Core;

int32_t VireoInitialize() { return Core::Get().Initialize(); }
void VireoRegisterEvent(int32_t event_id, vireo::gs::IVireoEvent* sink) { Core::Get().Register(event_id, sink); }
void VireoUnregisterEvent(int32_t event_id, vireo::gs::IVireoEvent* sink) { Core::Get().Unregister(event_id, sink); }
void VireoFireEvents() { Core::Get().Fire(); }
void VireoFinalize() { Core::Get().Finalize(); }
vireo::gs::IVireoGSFactory* VireoGSFactory() { return &Core::Get(); }
void DispatchStreamHostEvent(const char* data, int32_t length) { Core::Get().DispatchToStreamHost(data, length); }
