#pragma once

// The download manager component ("com_download_mgr"): resumable downloads
// queued on two channels, with progress and results delivered to listeners
// on the main thread during the component's tick.

#include <cstdint>
#include <memory>
#include <string>

#include "component.h"

namespace orbion_mac::modules {

// The channel a download is queued on: channel 0 runs up to two downloads
// at once, channel 1 one at a time. No other value is accepted.
enum DownloadChannel : int32_t {
  kDownloadChannel0 = 0,
  kDownloadChannel1 = 1,
};

class IDownloadMgrListener {
 public:
  // Once per tick for every running download: bytes received so far in the
  // current range request and the expected total given to Download (0 when
  // unknown). The last argument is always 0.
  virtual void OnDownloadProgress(uint32_t task_id, uint32_t user_data, uint64_t now, uint64_t total,
                                  uint32_t reserved) = 0;
  // Once for every download that finished, with its result code (0 for
  // success); cancelled downloads get none.
  virtual void OnDownloadResult(uint32_t task_id, uint32_t user_data, uint32_t result) = 0;

 protected:
  ~IDownloadMgrListener() = default;
};

class IDownloadMgr : public common::IComponent {
 public:
  // Registers a listener (held weakly, in registration order, duplicates
  // kept). Always true.
  virtual bool AddListener(std::weak_ptr<IDownloadMgrListener> listener) = 0;
  // Queues a download of `url` into the file `path`; `md5` (may be null) is
  // only logged; `size` is the expected total, 0 when unknown. Returns the
  // task id (from 1 upward across both channels), or 0 when refused (empty
  // URL or path, unknown channel, or a path that a download not yet
  // finished writes to: waiting, running or paused).
  virtual uint32_t Download(const std::string& url, const std::string& path, DownloadChannel channel,
                            uint32_t user_data, const char* md5, uint64_t size) = 0;
  // Stops and removes a download that has not finished, with what it had
  // fetched (its temporary file).
  virtual bool CancelDownload(uint32_t task_id) = 0;
  // Stops a waiting or running download and keeps it paused; returns once
  // its transfer has ended.
  virtual bool PauseDownload(uint32_t task_id) = 0;
  // Queues a paused download again; it resumes from its temporary file.
  virtual bool ContinueDownload(uint32_t task_id) = 0;
  // Has no effect; always true.
  virtual bool SetSpeedLimit(uint32_t limit) = 0;
};

}  // namespace orbion_mac::modules
