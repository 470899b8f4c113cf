#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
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
  // not cut by a fixed total time unless the limits say so.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.floor_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.floor_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.time_limit_seconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK && fsync(fd.get()) == 0) {
    result.ok = true;
    return result;
  }
  unlink(path.c_str());
  if (code == CURLE_ABORTED_BY_CALLBACK) {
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
