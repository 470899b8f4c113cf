#pragma once

// One resumable download of a URL into a file over HTTP(S), run
// synchronously on the thread that calls StartTask (a download worker).
// Data is appended to "<path>.dt", which becomes <path> once the whole file
// is in it, so that a later run continues where an earlier one stopped; a
// resumed request names the version its bytes came from (If-Range), and
// only a response that continues those bytes is written (range_rules.h).
//
// Threads: StartTask and every listener call run on the caller's thread;
// Arm, WaitUntilIdle and StopTask may come from any other thread, and reach
// only the task's RunControl. The listener's OnProgress and OnResult may
// take the caller's locks, so StopTask (which waits for the run to end)
// must not be called under them.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "curl_support.h"
#include "range_rules.h"
#include "run_control.h"
#include "temp_file.h"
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

// What one run of a task knows; only the run's thread touches it.
struct RunState {
  std::string url;
  uint32_t task_id = 0;
  uint64_t known_size = 0;  // from the caller; 0: probe it
  uint64_t start = 0;       // offset at which the run began writing
  uint64_t current = 0;     // offset of the next byte to write
  uint64_t block = 0;       // bytes the run must fetch
  HeadParseState head;      // holds the remote size, `total`
  int32_t ip_index = 0;
  std::vector<std::string> ip_list;  // nothing fills it
  bool use_ip = false;               // the URL needs an address from ip_list
  std::string cur_ip;                // the address the host is pinned to
  uint64_t try_bytes = 0;            // body bytes of the current try
  ReplyHead probe_reply;             // what the size probe's response said

  // The request under way.
  RangeAsk ask;                // what it asked for
  bool reply_checked = false;  // its response was judged at its first body bytes
  bool reply_refused = false;  // a response did not fit the range
  uint64_t dropped_body_bytes = 0;  // body bytes read and not written (an error's, the probe's)
  bool dropped_body_cut = false;    // those ran past kMaxDroppedBodyBytes and ended the request
  ChunkLines chunk_lines;           // which of its written chunks log a line
};

// What a request reads at the most of a body it does not write to the file
// (an error response's, a redirect's, the size probe's): then the request
// ends, its status known. A server answering an error with a body without
// end would otherwise hold the task until a time limit, which a fast
// stream never trips for the transfer.
constexpr uint64_t kMaxDroppedBodyBytes = 64 * 1024;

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
  void Arm() { control_.Arm(); }
  // Returns once no run is under way or armed. A run stopped by a pause may
  // still be ending on one worker when its task is continued and handed to
  // another; that one waits here, outside its caller's locks, before it arms.
  void WaitUntilIdle() { control_.WaitUntilIdle(); }

  // One whole run. The host argument is not used. False only when the
  // temporary file cannot be opened or positioned (result 200 reported).
  bool StartTask(const std::string& url, const std::string& path, const std::string& host, uint64_t known_size,
                 uint32_t task_id);
  // Requests a stop and returns once an armed or running run has ended; the
  // transfer in progress is aborted. On an idle task it returns at once.
  void StopTask() { control_.StopAndWait(); }

  // A stop was requested and no run has cleared it since.
  bool IsStopRequested() const { return control_.stopped(); }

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
  uint64_t start() const { return run_.start; }
  uint64_t current() const { return run_.current; }
  uint64_t block() const { return run_.block; }
  uint64_t total() const { return run_.head.total; }

 private:
  enum class TryEnd { kNext, kStop };

  // The run (http_task.cc).
  bool OpenFile(const std::string& path);
  void Execute();
  void StartTransfer();
  void FinishCompleteFile();
  uint32_t RenameTempFile();
  bool RestartFile();
  void Report(uint32_t error);

  // The size probe (http_task_probe.cc).
  bool GetFileSize(CThreadParam& param, int& error);
  bool RunProbeRound(CURL* handle, int round, size_t tries, int& last);
  void ReportProbe(CURL* handle, int last, int& error);

  // The transfer loop and what every request shares (http_task_transfer.cc).
  void DoDownload(CThreadParam& param);
  TryEnd RunTransferTry(CURL* handle, int attempt, int& max_tries, int& last_code);
  bool PrepareRange(CURL* handle, common::curl::SlistPtr* headers);
  TryEnd NextStepAfterTry(int last_code);
  void ReportTransfer(CURL* handle, int last_code);
  // Performs a request and follows its redirects by hand; nothing when a
  // stop ended the size probe around a request.
  std::optional<int> PerformChain(CURL* handle, bool probe);
  // Drops the redirect record after a failed try; true when it failed.
  bool RecordTryOutcome(CURL* handle, int last_code, long rsp);
  bool SetDnCurlOpt(CThreadParam& param, CURL* handle);
  // Options the size probe and the range transfer share; total_timeout 0
  // means no overall limit.
  void SetCommonTransferOpts(CThreadParam& param, CURL* handle, long total_timeout);
  bool ChangeHost(int ip_index, common::curl::SlistPtr* headers, CURL* handle, std::string* url_out);
  void SetCurlHost(CURL* handle, common::curl::SlistPtr* resolve, int* count_out, bool retry);
  static void SetShareConnection(CURL* handle);
  bool OnHeadItem(const char* line, size_t length);

  // The body of the transfer (http_task_body.cc).
  size_t SaveData(const char* data, size_t n);
  size_t SaveBlock(const char* data, size_t n);
  bool CheckReply(long status);
  size_t RefuseOverrun();
  // Counts `n` more bytes of a body that is not written; false (the request
  // ends) once they run past kMaxDroppedBodyBytes.
  bool TakeDroppedBody(size_t n);

  IHttpTaskListener* listener_;
  RunControl control_;
  RunState run_;
  TempFile file_;
  CThreadParam param_;
  // Kept across runs: every failed request moves the next one on to the
  // next address the listener offers.
  uint32_t fail_count_ = 0;
  static constexpr uint32_t kConnectTimeout = 15;
  static constexpr uint32_t kProbeTimeout = 20;
};

}  // namespace orbion_mac::modules
