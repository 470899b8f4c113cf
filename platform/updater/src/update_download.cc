#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "scoped_fd.h"
#include "update_rules.h"
#include "update_steps.h"

namespace orbion_platform::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// With signals off (NOSIGNAL), libcurl leaves SIGPIPE to its caller, and
// OpenSSL writes to the socket without MSG_NOSIGNAL: a server that closes
// first (its end of the TLS session at the close of a transfer) would end
// the whole program, silently. The transfer's thread blocks SIGPIPE while
// the handle lives and takes off a SIGPIPE raised meanwhile.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    if (!sigismember(&before_, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
};

struct Sink {
  int fd = -1;
  uint64_t written = 0;
  uint64_t max_bytes = 0;
  bool too_large = false;
  bool write_failed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t n = size * count;
  if (sink->written + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(sink->fd, data + done, n - done);
    if (w < 0) {
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written += n;
  return n;
}

// What the progress callback watches: a cancel and the time the
// transfer's size allows.
struct Watch {
  const std::atomic<bool>* cancel = nullptr;
  const DownloadLimits* limits = nullptr;
  std::chrono::steady_clock::time_point started;
  bool past_size_time = false;
  double elapsed_seconds = 0;
};

int Progress(void* target, curl_off_t download_total, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto* watch = static_cast<Watch*>(target);
  if (watch->cancel != nullptr && watch->cancel->load()) return 1;
  watch->elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - watch->started).count();
  if (IsPastSizeTimeLimit(watch->elapsed_seconds, static_cast<uint64_t>(std::max<curl_off_t>(download_total, 0)),
                          static_cast<uint64_t>(std::max<curl_off_t>(downloaded, 0)),
                          watch->limits->size_time_base_seconds, watch->limits->size_time_bytes_per_second)) {
    watch->past_size_time = true;
    return 1;
  }
  return 0;
}

}  // namespace

StepResult DownloadFile(const std::string& url, const std::string& path, const DownloadLimits& limits,
                        const std::string& ca_file, const std::atomic<bool>* cancel) {
  const uint64_t max_bytes = limits.max_bytes;
  StepResult result;
  if (!IsSecureDownloadURL(url)) {
    result.message = "refused a download address that is not https: " + url;
    return result;
  }
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const SigpipeBlock no_sigpipe;  // outlives the handle, whose clean-up may write too
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.message = "no transfer handle";
    return result;
  }
  unlink(path.c_str());
  ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    result.message = "cannot create " + path;
    return result;
  }
  Sink sink{fd.get(), 0, max_bytes};
  Watch watch{cancel, &limits, std::chrono::steady_clock::now()};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A peer slower than the floor ends the transfer (a floor of 1 byte a
  // second let one trickling 2 bytes a second hold it for ever, and no
  // other check could start meanwhile); a large archive on a slow line is
  // not cut by a fixed total time unless the limits say so, only by the
  // time its size allows (Progress).
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.floor_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.floor_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.time_limit_seconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK && fsync(fd.get()) == 0) {
    result.ok = true;
    return result;
  }
  unlink(path.c_str());
  if (code == CURLE_ABORTED_BY_CALLBACK && watch.past_size_time) {
    result.message = "download failed: Timeout for its size, " + std::to_string(sink.written) + " bytes in " +
                     std::to_string(static_cast<long>(watch.elapsed_seconds)) + " s";
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.cancelled = true;
    result.message = "download cancelled";
  } else if (sink.too_large) {
    result.message = "download larger than " + std::to_string(max_bytes) + " bytes";
  } else if (sink.write_failed || code == CURLE_OK) {
    result.message = "cannot write " + path;
  } else {
    result.message = std::string("download failed: ") + curl_easy_strerror(code);
  }
  return result;
}

}  // namespace orbion_platform::updater
