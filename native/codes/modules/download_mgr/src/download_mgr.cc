/*
 * Accepts downloads into two channels and passes their progress and results on to registered
 * listeners. Download checks the arguments, claims the destination and queues a task; each Update
 * lets both channels schedule what they hold. The channels report back through a weak reference
 * that Init hands them, so Init comes before the first Update. Pause, continue and cancel take
 * only a task id and ask one channel after the other for it.
 */
#include "download_mgr.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "channel.h"
#include "log_utils.h"
#include "temp_file.h"

namespace orbion_mac::modules {
namespace {

// One spelling of a destination: absolute, with "." and ".." and links of
// its existing folders resolved.
std::string PathKey(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Falls back to a purely textual clean-up when no absolute path can be formed: "a/./b/../c"
  // becomes "a/c".
  if (ec) return std::filesystem::path(path).lexically_normal().string();
  // The destination need not exist yet: the existing leading part is resolved and the rest only
  // normalised. With /tmp linking to /private/tmp, "/tmp/a.bin" and "/private/tmp/a.bin" get the
  // same key.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

}  // namespace

// No method here takes both locks. path_lock_ is held across HoldsPath, AddTask and Cancel, so
// these must not call back into Download or CancelDownload: std::mutex is not recursive.
class DownloadMgr::Pimpl final : public std::enable_shared_from_this<DownloadMgr::Pimpl>, public IInternalCallback {
 public:
  void Init() {
    // Weak, because this object owns the channels and a strong reference stored in them would form
    // a cycle. shared_from_this needs an owning shared_ptr, so this cannot move into the
    // constructor.
    std::weak_ptr<IInternalCallback> self = std::static_pointer_cast<IInternalCallback>(shared_from_this());
    channels_[kDownloadChannel0].Init(2, self);
    channels_[kDownloadChannel1].Init(1, self);
  }

  void Update() {
    channels_[kDownloadChannel0].ScheduleTask();
    channels_[kDownloadChannel1].ScheduleTask();
  }

  void Uninitialize() {
    for (Channel& channel : channels_) {
      // StopTask blocks until the run has ended, so the waits of several running tasks add up.
      for (const auto& http : channel.TakeAll()) http->StopTask();
    }
  }

  bool AddListener(std::weak_ptr<IDownloadMgrListener> listener) {
    std::lock_guard<std::mutex> lock(listener_lock_);
    // Duplicates are not filtered: a listener added twice gets each event twice.
    listeners_.push_back(std::move(listener));
    return true;
  }

  uint32_t Download(const std::string& url, const std::string& path, DownloadChannel channel, uint32_t user_data,
                    const char* md5, uint64_t size) {
    if (url.empty() || path.empty()) {
      LOG_ERROR("[DownloadMgr]Download, empty url or download_path, url:{}, download_path:{}", url, path);
      return 0;
    }
    if (channel != kDownloadChannel0 && channel != kDownloadChannel1) {
      LOG_ERROR("[DownloadMgr]Download, invalid channel, channel:{}", static_cast<int32_t>(channel));
      return 0;
    }
    // Checked and queued as one step: two downloads to one path would
    // append to one temporary file.
    const std::string path_key = PathKey(path);
    // PathKey reads the file system, so it runs before the lock is taken.
    std::lock_guard<std::mutex> lock(path_lock_);
    // A destination counts as taken while either channel holds it or a cancel is still removing
    // its files. Both channels are asked because the same path may be queued in the other one.
    if (cancelling_.count(path_key) != 0 || channels_[kDownloadChannel0].HoldsPath(path_key) ||
        channels_[kDownloadChannel1].HoldsPath(path_key)) {
      LOG_ERROR("[DownloadMgr]Download, download_path in use, url:{}, download_path:{}", url, path);
      return 0;
    }
    auto task = std::make_shared<DownloadTask>();
    task->url = url;
    task->path = path;
    task->path_key = path_key;
    task->channel = channel;
    task->user_data = user_data;
    task->size = size;
    // Assigning a null pointer to a string is undefined, so a null md5 leaves the field at its
    // default.
    if (md5 != nullptr) task->md5 = md5;
    // fetch_add returns the old value, so the first task gets 0 + 1 = 1; 0 is what Download
    // returns on failure. One counter serves both channels, which lets the other methods find a
    // task by id alone.
    task->id = next_task_id_.fetch_add(1) + 1;
    // Copied for the log line and the return value, because task is empty after the move below.
    const uint32_t id = task->id;
    const std::string md5_text = task->md5;
    channels_[channel].AddTask(std::move(task));
    LOG_TRACE(
        "[DownloadMgr]Download, add task, task_id:{}, url:{}, download_path:{}, channel:{}, user_data:{}, md5:{}, "
        "size:{}",
        id, url, path, static_cast<int32_t>(channel), user_data, md5_text, size);
    return id;
  }

  bool PauseDownload(uint32_t task_id) {
    for (Channel& channel : channels_) {
      Channel::Found f = channel.Pause(task_id);
      if (!f.found) continue;
      // The state is the one the task had before the call, so pausing a paused or finished task
      // fails.
      if (f.state != kTaskWaiting && f.state != kTaskRunning) {
        LOG_ERROR("[DownloadMgr]PauseDownload, error state, task_id:{}, state:{}", task_id, f.state);
        return false;
      }
      // Waits for the run to end. No lock may be held here, since the run's own callbacks may need
      // one before it can finish.
      if (f.to_stop) f.to_stop->StopTask();
      LOG_KEYINFO("[DownloadMgr]PauseDownload, task_id:{}", task_id);
      return true;
    }
    LOG_ERROR("[DownloadMgr]PauseDownload, error task_id:{}", task_id);
    return false;
  }

  bool ContinueDownload(uint32_t task_id) {
    for (Channel& channel : channels_) {
      Channel::Found f = channel.Continue(task_id);
      if (!f.found) continue;
      if (f.state != kTaskPaused) {
        LOG_ERROR("[DownloadMgr]ContinueDownload, error state, task_id:{}, state:{}", task_id, f.state);
        return false;
      }
      LOG_KEYINFO("[DownloadMgr]ContinueDownload, task_id:{}", task_id);
      return true;
    }
    LOG_ERROR("[DownloadMgr]ContinueDownload, error task_id:{}", task_id);
    return false;
  }

  bool CancelDownload(uint32_t task_id) {
    for (Channel& channel : channels_) {
      Channel::Found f;
      {
        // One lock spans the cancel and the mark, so a concurrent Download cannot find the path
        // free between them. It is released before StopTask, which may wait long.
        std::lock_guard<std::mutex> lock(path_lock_);
        f = channel.Cancel(task_id);
        // A finished task gets no mark, because the early return below would leave it in the set
        // and block the path for good.
        if (f.found && f.state != kTaskFinished) cancelling_.insert(f.path_key);
      }
      if (!f.found) continue;
      if (f.state == kTaskFinished) {
        LOG_ERROR("[DownloadMgr]CancelDownload, error state, task_id:{}, state:{}", task_id, f.state);
        return false;
      }
      // The run must end before the files go, or it could still be writing to them. Until the mark
      // is erased below, a Download to this path returns 0.
      if (f.to_stop) f.to_stop->StopTask();
      // An abandoned download leaves nothing for a later one to the same
      // path to resume from; the path stays claimed until it is gone.
      TempFile::RemoveFor(f.path);
      {
        std::lock_guard<std::mutex> lock(path_lock_);
        cancelling_.erase(f.path_key);
      }
      LOG_KEYINFO("[DownloadMgr]CancelDownload, task_id:{}, state:{}", task_id, f.state);
      return true;
    }
    LOG_ERROR("[DownloadMgr]CancelDownload, error task_id:{}", task_id);
    return false;
  }

  // The value indexes the array unchecked, so it must be one of the two channels.
  size_t TaskCount(DownloadChannel channel) { return channels_[channel].TaskCount(); }

  int64_t TaskState(uint32_t task_id) {
    for (Channel& channel : channels_) {
      int64_t state = channel.StateOf(task_id);
      // A negative value means this channel does not hold the task, so the search goes on.
      if (state >= 0) return state;
    }
    return -1;
  }

  void OnProgressEvent(uint32_t task_id, DownloadChannel, uint32_t user_data, uint64_t now, uint64_t total) override {
    // The returned vector holds strong references, so a listener stays alive during its call even
    // if its owner lets go. One added meanwhile first hears the next event.
    for (const auto& listener : Listeners()) listener->OnDownloadProgress(task_id, user_data, now, total, 0);
  }

  void OnResultEvent(uint32_t task_id, DownloadChannel, uint32_t user_data, uint32_t result,
                     const std::string&) override {
    for (const auto& listener : Listeners()) listener->OnDownloadResult(task_id, user_data, result);
  }

 private:
  // The live listeners in registration order, taken under the lock and
  // called outside it, so that a listener may register another one.
  std::vector<std::shared_ptr<IDownloadMgrListener>> Listeners() {
    std::vector<std::shared_ptr<IDownloadMgrListener>> live;
    std::lock_guard<std::mutex> lock(listener_lock_);
    for (const auto& weak : listeners_) {
      // lock() tests and pins the listener in one step; expired ones are skipped but keep their
      // place in listeners_.
      if (auto strong = weak.lock()) live.push_back(std::move(strong));
    }
    return live;
  }

  std::mutex listener_lock_;
  std::vector<std::weak_ptr<IDownloadMgrListener>> listeners_;
  // Indexed by the DownloadChannel value.
  Channel channels_[2];
  std::atomic<uint32_t> next_task_id_{0};
  // Taken to check a destination and queue its task as one step, and to
  // mark a cancelled task's destination until its files are removed.
  std::mutex path_lock_;
  // Holds keys as PathKey spells them, so that they match the key Download looks up.
  std::set<std::string> cancelling_;
};

// Must be owned by a shared_ptr, since Pimpl::Init calls shared_from_this.
DownloadMgr::DownloadMgr() : pimpl_(std::make_shared<Pimpl>()) {}

DownloadMgr::~DownloadMgr() = default;

bool DownloadMgr::Init() {
  LOG_TRACE("[DownloadMgr]Init");
  pimpl_->Init();
  return true;
}

void DownloadMgr::Uninitialize() {
  LOG_TRACE("[DownloadMgr]Uninitialize");
  pimpl_->Uninitialize();
}

// The elapsed time is ignored; scheduling depends on the calls alone.
void DownloadMgr::Update(double /*dt*/) { pimpl_->Update(); }

bool DownloadMgr::AddListener(std::weak_ptr<IDownloadMgrListener> listener) {
  return pimpl_->AddListener(std::move(listener));
}

uint32_t DownloadMgr::Download(const std::string& url, const std::string& path, DownloadChannel channel,
                               uint32_t user_data, const char* md5, uint64_t size) {
  return pimpl_->Download(url, path, channel, user_data, md5, size);
}

bool DownloadMgr::CancelDownload(uint32_t task_id) { return pimpl_->CancelDownload(task_id); }

bool DownloadMgr::PauseDownload(uint32_t task_id) { return pimpl_->PauseDownload(task_id); }

bool DownloadMgr::ContinueDownload(uint32_t task_id) { return pimpl_->ContinueDownload(task_id); }

bool DownloadMgr::SetSpeedLimit(uint32_t /*limit*/) { return true; }

size_t DownloadMgr::TaskCount(DownloadChannel channel) const { return pimpl_->TaskCount(channel); }

int64_t DownloadMgr::TaskState(uint32_t task_id) const { return pimpl_->TaskState(task_id); }

}  // namespace orbion_mac::modules

ORBION_REGISTER_COMPONENT(orbion_mac::modules::DownloadMgr)
