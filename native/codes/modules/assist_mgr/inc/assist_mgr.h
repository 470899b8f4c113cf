#pragma once

// The assistant settings component (see assist_mgr_interface.h).
// Registered as "orbion_mac::modules::AssistMgr".
//
// Threads: AddListener runs on the main thread at start-up, Update on it
// every tick, the queries and stores on the UI endpoint's receive thread,
// the web profile service's replies on worker threads (outside the web
// client's locks, several at once), Uninitialize on the main thread at
// shut-down. Lock order: the
// listener lock, then the listener's own. Each game's cache has a lock of
// its own, under which nothing else is called but the budget of the user's
// own asks (a lock of its own, taken last).

#include <chrono>
#include <functional>
#include <memory>

#include "assist_mgr_interface.h"

namespace common {
class QosReporter;
}

namespace orbion_mac::modules {

namespace assist {
class ProfileClient;
}

class AssistMgr : public common::ComponentImpl<IAssistMgr, AssistMgr>, public std::enable_shared_from_this<AssistMgr> {
 public:
  class Pimpl;

  // What the component talks to.
  struct Services {
    std::shared_ptr<assist::ProfileClient> profile;  // null: through the process's web client
    common::QosReporter* qos = nullptr;              // null: the process's reporter; must outlive the component
    // The clock of the pause after a failed read and of the budget of the
    // user's asks; empty: steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
  };

  AssistMgr();
  explicit AssistMgr(Services services);
  ~AssistMgr() override;

  // True; nothing else happens, so skipping it changes nothing.
  bool Init() override;
  // Every game back to idle, with an empty cache. Listeners stay.
  void Uninitialize() override;
  // Sends the reads that waited for the pause after a failed read.
  void Update(double dt) override;

  bool AddListener(std::weak_ptr<IAssistMgrListener> listener) override;
  bool AsyncQueryGameAssist(uint64_t game_id, bool query_directly) override;
  bool AsyncReportGameAssist(const orbion_data::ob_ui::OrbionMessage& message, uint64_t game_id) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
