#include "StreamcoreManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "CRLog.h"
#include "CRMainQueue.h"
#include "GsEventRecords.h"
#include "PumpHolds.h"
#include "vireo_gs.h"

namespace {

namespace gs = vireo::gs;
using cirra4orbion::ChannelSize;

// The events the program listens to, in the order they are registered.
constexpr std::array<int32_t, 8> kEventIds = {
    gs::kEventLaunchStreamHost, gs::kEventGameLaunchResult, gs::kEventJwtTicket,   gs::kEventGameStopResult,
    gs::kEventCmdToStreamHost,  gs::kEventStreamHostInited, gs::kEventExitRequest, gs::kEventSystemState};

}  // namespace

class StreamcoreManager::Pimpl final : public gs::IVireoEvent {
 public:
  void OnEvent(int32_t event_id, const void* record) override {
    if (record == nullptr) return;
    switch (event_id) {
      case gs::kEventLaunchStreamHost: {
        auto e = cirra4orbion::ReadLaunchStreamHostEvent(record);
        Deliver([&](GsEventDelegate& d) {
          d.onRecvLaunchStreamHostEvent(e.success, e.gameId, e.gameName, e.launchParam, e.openId, e.cloudGameId);
        });
        break;
      }
      case gs::kEventGameLaunchResult: {
        auto e = cirra4orbion::ReadGameResultEvent(record);
        Deliver([&](GsEventDelegate& d) { d.onRecvGameLaunchRetEvent(e.success, e.gameId); });
        break;
      }
      case gs::kEventGameStopResult: {
        auto e = cirra4orbion::ReadGameResultEvent(record);
        Deliver([&](GsEventDelegate& d) { d.onRecvGameStopRetEvent(e.success, e.gameId); });
        break;
      }
      case gs::kEventJwtTicket: {
        auto e = cirra4orbion::ReadJwtEvent(record);
        Deliver([&](GsEventDelegate& d) { d.onRecvJwtRetEvent(e.success, e.ticket, e.expiredTime, e.validPeriod); });
        break;
      }
      case gs::kEventCmdToStreamHost: {
        auto e = cirra4orbion::ReadCmdEvent(record);
        switch (cirra4orbion::CheckChannelSize(e.size, e.bytesPresent)) {
          case ChannelSize::kEmpty:
            return;
          case ChannelSize::kOutOfRange:
            // Reading `size` bytes would read past the message (one for
            // each message the client sends: limited).
            CR_LOG_LIMITED(CRLog::kErro, "onRecvCmd2StreamHostEvent, size %d out of range (%llu bytes), dropped",
                           e.size, static_cast<unsigned long long>(e.bytesPresent));
            return;
          case ChannelSize::kUsable:
            break;
        }
        Deliver([&](GsEventDelegate& d) { d.onRecvCmd2StreamHostEvent(e.data, e.size); });
        break;
      }
      case gs::kEventStreamHostInited:
        Deliver([](GsEventDelegate& d) { d.onStreamHostInited(); });
        break;
      case gs::kEventExitRequest:
        Deliver([](GsEventDelegate& d) { d.onRecvExitReq(); });
        break;
      case gs::kEventSystemState: {
        int32_t state = cirra4orbion::ReadSystemState(record);
        Deliver([&](GsEventDelegate& d) { d.onSystemStateChanged(state); });
        break;
      }
      default:
        break;
    }
  }

  template <typename Call>
  void Deliver(Call call) {
    std::lock_guard lock(delegates_mutex);
    // Called in the table (a delegate does not change it from a callback).
    for (auto it = delegates.begin(); it != delegates.end();) {
      if (auto strong = it->lock()) {
        call(*strong);
        ++it;
      } else {
        it = delegates.erase(it);  // a destroyed delegate drops out
      }
    }
  }

  // True while the library may be called: initialised and not finalized.
  bool Usable() const { return initialised.load() && !finalized.load(); }

  std::recursive_mutex delegates_mutex;
  std::vector<std::weak_ptr<GsEventDelegate>> delegates;
  std::atomic<bool> initialised{false};
  std::atomic<bool> finalized{false};
  cirra4orbion::PumpHolds pump_holds;  // on the pumping thread
  std::mutex lifecycle_mutex;  // initializeSdk and finalizeSdk one at a time
};

StreamcoreManager& StreamcoreManager::sharedInstance() {
  // Kept for the whole process: the library holds its sink.
  static StreamcoreManager* manager = new StreamcoreManager;
  return *manager;
}

StreamcoreManager::StreamcoreManager() : pimpl_(std::make_shared<Pimpl>()) {}

StreamcoreManager::~StreamcoreManager() {
  // The library's state outlives this manager: it must not call a freed sink.
  std::lock_guard lock(pimpl_->lifecycle_mutex);
  if (!pimpl_->Usable()) return;
  for (int32_t id : kEventIds) VireoUnregisterEvent(id, pimpl_.get());
}

bool StreamcoreManager::initializeSdk() {
  std::lock_guard lock(pimpl_->lifecycle_mutex);
  if (pimpl_->initialised.load()) return true;
  if (VireoInitialize() != 0) return false;
  for (int32_t id : kEventIds) VireoRegisterEvent(id, pimpl_.get());
  pimpl_->initialised.exchange(true);
  return true;
}

void StreamcoreManager::finalizeSdk() {
  std::lock_guard lock(pimpl_->lifecycle_mutex);
  if (!pimpl_->Usable()) return;
  for (int32_t id : kEventIds) VireoUnregisterEvent(id, pimpl_.get());
  VireoFinalize();
  pimpl_->finalized = true;
  // Whether the pump ever kept the library's events waiting (PumpHolds.h).
  CR_LOG_INFO("%s", orbion_platform::DescribeHolds(cirra4orbion::PumpHolds::kPlace,
                                                   pimpl_->pump_holds.Read(cirra4orbion::PumpHolds::Clock::now()))
                        .c_str());
}

void StreamcoreManager::fireSdkEvents() {
  if (!pimpl_->Usable()) return;
  const auto now = cirra4orbion::PumpHolds::Clock::now();
  pimpl_->pump_holds.Due(now);
  // Whatever the library holds, each time: it bounds what one pump hands
  // over, and a control event (a stop, a launch, the link's end) must
  // never wait for a later pump.
  pimpl_->pump_holds.Fired(now);
  // What the events queue for the main thread (a post for each channel
  // message, the end a stop asks for) joins its line at once, in order,
  // after the pump.
  CRMainQueue::Together together;
  VireoFireEvents();
}

void StreamcoreManager::dispatchStreamHostEvent2Sdk(std::string_view text, int32_t size) {
  if (!pimpl_->Usable()) return;
  switch (cirra4orbion::CheckChannelSize(size, text.size())) {
    case ChannelSize::kUsable:
      break;
    case ChannelSize::kEmpty:
      if (size == 0) break;  // nothing to read: the library gets the empty message
      [[fallthrough]];
    case ChannelSize::kOutOfRange:
      // One for each message a plug-in or the game sends: limited.
      CR_LOG_LIMITED(CRLog::kErro, "dispatchStreamHostEvent2Sdk, size %d out of range (%zu bytes), dropped", size,
                     text.size());
      return;
  }
  DispatchStreamHostEvent(text.data(), size);
}

void StreamcoreManager::notifyStreamingState(int64_t state) {
  if (!pimpl_->Usable()) return;
  if (gs::IGameService* game = VireoGSFactory()->GameService()) game->NotifyStreamingState(static_cast<int32_t>(state));
}

bool StreamcoreManager::launchGame() {
  if (!pimpl_->Usable()) return false;
  gs::IGameService* game = VireoGSFactory()->GameService();
  return game != nullptr && game->LaunchGame(vireo::VText::Of("")) == 0;
}

bool StreamcoreManager::stopGame() {
  if (!pimpl_->Usable()) return false;
  gs::IGameService* game = VireoGSFactory()->GameService();
  return game != nullptr && game->StopGame(vireo::VText::Of("")) == 0;
}

bool StreamcoreManager::queryJwtTicket() {
  if (!pimpl_->Usable()) return false;
  gs::ITicketService* tickets = VireoGSFactory()->TicketService();
  if (tickets == nullptr) return false;
  vireo::VText out;  // the ticket comes with its event; this stays unused
  return tickets->QueryTicket(vireo::VText::Of("meta"), &out) == 0;
}

void StreamcoreManager::addDelegate(const std::shared_ptr<GsEventDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(pimpl_->delegates_mutex);
  auto& list = pimpl_->delegates;
  bool known = std::any_of(list.begin(), list.end(), [&](const auto& weak) { return weak.lock() == delegate; });
  if (!known) list.push_back(delegate);
}

void StreamcoreManager::removeDelegate(const GsEventDelegate* delegate) {
  std::lock_guard lock(pimpl_->delegates_mutex);
  auto& list = pimpl_->delegates;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& weak) {
                              auto strong = weak.lock();
                              return !strong || strong.get() == delegate;
                            }),
             list.end());
}

void StreamcoreManager::removeAllDelegate() {
  std::lock_guard lock(pimpl_->delegates_mutex);
  pimpl_->delegates.clear();
}
