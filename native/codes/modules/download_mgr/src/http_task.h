#pragma once

// One resumable download of a URL into a file over HTTP(S), run
// synchronously on the thread that calls StartTask (a download worker).
// Data is appended to "<path>.dt", which becomes <path> once the whole file
// is in it, so that a later run continues where an earlier one stopped.
//
// Threads: StartTask and every listener call run on the caller's thread;
// Arm and StopTask may come from any other thread. The listener's OnProgress
// and OnResult may take the caller's locks, so StopTask (which waits for the
// run to end) must not be called under them.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "curl_support.h"
#include "transfer_rules.h"

namespace orbion_mac::modules {

class IHttpTaskListener {
 public:
  // Bytes received so far in the current range request and its size.
  virtual void OnProgress(uint32_t task_id, uint64_t now, uint64_t total) = 0;
  // The run's ETaskError and the task's offsets when it was reported.
  virtual void OnResult(uint32_t task_id, uint32_t error, uint64_t start, uint64_t current, uint64_t block) = 0;
  virtual void OnStart() {}
  virtual void OnFinish() {}
  // Addresses for a host, to pin it to; false: resolve it as usual.
  virtual bool GetHostByNameForCURL(std::string& host, std::vector<std::string>& addresses) {
    (void)host;
    (void)addresses;
    return false;
  }

 protected:
  ~IHttpTaskListener() = default;
};

class HttpTask;

// Handed to libcurl as the user pointer of the header and write callbacks.
struct CThreadParam {
  HttpTask* task = nullptr;
  CURL* curl = nullptr;
  std::string server_ip;
};

class HttpTask {
 public:
  explicit HttpTask(IHttpTaskListener* listener);
  ~HttpTask();
  HttpTask(const HttpTask&) = delete;
  HttpTask& operator=(const HttpTask&) = delete;

  // Prepares the next run: clears a stop request of an earlier run. A
  // StopTask after Arm holds for the run that follows (it is not lost
  // before StartTask begins) and waits for that run to end; so every Arm
  // must be followed by StartTask. StartTask arms itself when not armed.
  void Arm();
  // Returns once no run is under way or armed. A run stopped by a pause may
  // still be ending on one worker when its task is continued and handed to
  // another; that one waits here, outside its caller's locks, before it arms.
  void WaitUntilIdle();

  // One whole run. The host argument is not used. False only when the
  // temporary file cannot be opened or positioned (result 200 reported).
  bool StartTask(const std::string& url, const std::string& path, const std::string& host, uint64_t known_size,
                 uint32_t task_id);
  // Requests a stop and returns once an armed or running run has ended; the
  // transfer in progress is aborted. On an idle task it returns at once.
  void StopTask();

  // A stop was requested and no run has cleared it since.
  bool IsStopRequested() const { return stopped_; }

  // Reports the result to the listener.
  void NotifyRlt(uint32_t error);

  // libcurl callbacks (user pointer: CThreadParam, or the task for progress).
  static size_t OnGetHeader(char* buffer, size_t size, size_t count, void* param);
  static size_t OnWriteFile(char* data, size_t size, size_t count, void* param);
  static int OnProgress(void* task, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now);
  // Progress callback of the size probe: only ends the request on a stop.
  static int OnProbeProgress(void* task, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                             curl_off_t ul_now);
  // Body callback of the size probe: the body is counted and dropped.
  static size_t OnProbeBody(char* data, size_t size, size_t count, void* param);

  // The redirect cache, per transfer handle (redirect_cache.cc).
  static bool SaveRedirectInfo(CURL* handle, const std::string& url, const char* target);
  static bool GetRedirectInfo(CURL* handle, const std::string& url, std::string& out);
  static void ClearRedirectInfo(CURL* handle, const std::string& url);
  static bool IsRedirectDownloadTooMuch(CURL* handle, const std::string& url, uint64_t bytes);

  // Figures of the last run, for the listener's caller and for tests
  // (valid after StartTask returned).
  uint64_t start() const { return start_; }
  uint64_t current() const { return current_; }
  uint64_t block() const { return block_; }
  uint64_t total() const { return head_.total; }

 private:
  void Execute();
  bool GetFileSize(CThreadParam& param, int& error);
  void DoDownload(CThreadParam& param);
  bool SetDnCurlOpt(CThreadParam& param, CURL* handle);
  // Options the size probe and the range transfer share; total_timeout 0
  // means no overall limit.
  void SetCommonTransferOpts(CThreadParam& param, CURL* handle, long total_timeout);
  bool ChangeHost(int ip_index, common::curl::SlistPtr* headers, CURL* handle, std::string* url_out);
  void SetCurlHost(CURL* handle, common::curl::SlistPtr* resolve, int* count_out, bool retry);
  static void SetShareConnection(CURL* handle);
  bool OnHeadItem(const char* line, size_t length);
  size_t SaveData(const char* data, size_t n);
  size_t SaveBlock(const char* data, size_t n);

  // The temporary file is complete: it becomes the destination.
  void FinishCompleteFile();
  // The temporary file takes the destination's name: kTaskSuccess, or
  // kTaskRenameFailed when the rename fails.
  uint32_t RenameTempFile();
  // Empties the temporary file and starts the file over at offset 0.
  bool RestartFile();
  // Waits up to `ms`, or less when a stop is requested; false when stopped.
  bool PauseUnlessStopped(int ms);
  void EndRun();

  std::string url_;
  uint32_t task_id_ = 0;
  uint64_t start_ = 0;
  uint64_t current_ = 0;
  uint64_t block_ = 0;
  int32_t ip_index_ = 0;
  std::vector<std::string> ip_list_;
  bool use_ip_ = false;
  IHttpTaskListener* listener_;
  std::atomic<uint32_t> step_{0};  // 0 idle, 1 running, 3 done
  uint32_t connect_timeout_ = 15;
  uint32_t timeout_ = 20;
  HeadParseState head_;
  uint64_t try_bytes_ = 0;
  uint32_t fail_count_ = 0;
  uint64_t known_size_ = 0;
  CThreadParam param_;
  std::string cur_ip_;
  std::string path_;
  std::string temp_path_;
  std::ofstream file_;

  // Whether the current request asked for a range, and whether its body
  // has begun: a 200 answer to a range request restarts the file.
  bool range_requested_ = false;
  bool body_begun_ = false;

  // Run control shared with the stopping thread.
  std::atomic<bool> stopped_{false};
  std::mutex run_mutex_;
  std::condition_variable run_changed_;
  bool armed_ = false;   // Arm() called, StartTask not yet begun
  bool in_run_ = false;  // from Arm() (or StartTask) to the end of StartTask
  bool finished_ = false;
};

}  // namespace orbion_mac::modules
