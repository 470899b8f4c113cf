#pragma once

// The download manager component: two channels of queued downloads,
// scheduled on every tick, with events fanned out to the listeners.
//
// Threads: Init, Update (and so every listener call) and Uninitialize run
// on the main thread; Download, PauseDownload, ContinueDownload,
// CancelDownload and AddListener may come from any thread. Pause, cancel
// and Uninitialize wait for the transfer they stop to end.

#include <memory>

#include "idownload_mgr.h"

namespace orbion_mac::modules {

class DownloadMgr : public common::ComponentImpl<IDownloadMgr, DownloadMgr>,
                    public std::enable_shared_from_this<DownloadMgr> {
 public:
  class Pimpl;

  DownloadMgr();
  ~DownloadMgr() override;

  bool Init() override;
  void Uninitialize() override;
  void Update(double dt) override;

  bool AddListener(std::weak_ptr<IDownloadMgrListener> listener) override;
  uint32_t Download(const std::string& url, const std::string& path, DownloadChannel channel, uint32_t user_data,
                    const char* md5, uint64_t size) override;
  bool CancelDownload(uint32_t task_id) override;
  bool PauseDownload(uint32_t task_id) override;
  bool ContinueDownload(uint32_t task_id) override;
  bool SetSpeedLimit(uint32_t limit) override;

  // For tests: tasks a channel holds, and a task's state (-1 when neither
  // channel holds it).
  size_t TaskCount(DownloadChannel channel) const;
  int64_t TaskState(uint32_t task_id) const;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
