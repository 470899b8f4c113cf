/*
 * Fetches http and https URLs on worker threads and hands the results back on the Qt main thread.
 * A task holds its work until resume() puts it on the pool; there Fetch makes the request and
 * offers a good reply to the URL cache, and PostToMain carries the completion over. Data and
 * download tasks go to the network without looking in the cache, while an image request tries the
 * cache first and falls back to a data task.
 */
#include "CRDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <mutex>

#include "CRLog.h"
#include "http_client.h"

namespace {

struct TransferResult {
  std::optional<QByteArray> data;
  std::optional<CRURLResponse> response;
  std::optional<CRDownloadError> error;
};

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Without an application object there is no main thread to go to: the work
// runs where it is, so a completion is never lost.
void PostToMain(std::function<void()> work) {
  // The queued connection defers the work to the application thread's event loop, even when the
  // caller is already on that thread, so the work runs only once that loop gets to it.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  } else {
    work();
  }
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The header lines of the last response of a redirect chain.
CRURLResponse ResponseOf(const QUrl& url, const common::HttpClientResponse& reply) {
  CRURLResponse response;
  response.url = url;
  // A reply without a status code counts as 200, which also lets the cache accept it.
  response.statusCode = reply.response_code == 0 ? 200 : reply.response_code;
  size_t first = 0;
  for (size_t i = 0; i < reply.headers.size(); ++i) {
    // Each status line restarts the range: for "HTTP/1.1 302", "Location: /b", "HTTP/1.1 200",
    // "Content-Type: image/png", first becomes 1 and then 3, so only the Content-Type line is read
    // below.
    if (reply.headers[i].rfind("HTTP/", 0) == 0) first = i + 1;
  }
  for (size_t i = first; i < reply.headers.size(); ++i) {
    const std::string& line = reply.headers[i];
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    response.headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
  }
  const std::string type = response.header("Content-Type");
  // "text/html; charset=utf-8" becomes "text/html". Without a semicolon find gives npos, and
  // substr then takes the whole value.
  response.mimeType = Trimmed(type.substr(0, type.find(';')));
  return response;
}

TransferResult Fetch(const QUrl& url, CRDownloaderURLCache* cache) {
  TransferResult result;
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    result.error = CRDownloadError{CRDownloadError::kDomain, CRDownloadError::kUnsupportedURL, "unsupported URL"};
    return result;
  }
  common::HttpClientRequest request;
  request.type = common::HttpClientRequest::kGet;
  request.url = url.toEncoded().toStdString();
  request.timeout = CRDownloader::kTimeoutSeconds;
  request.connect_timeout = CRDownloader::kConnectTimeoutSeconds;
  common::HttpClientResponse reply;
  if (!common::HttpClient().PerformHttpRequest(request, &reply)) {
    const auto code = static_cast<CURLcode>(reply.curl_code);
    result.error = CRDownloadError{CRDownloadError::kDomain, reply.curl_code, curl_easy_strerror(code)};
    // The query is left out of the logged URL.
    CR_LOG_ERRO("download of %s failed: %s", url.toDisplayString(QUrl::RemoveQuery).toStdString().c_str(),
                result.error->description.c_str());
    return result;
  }
  result.response = ResponseOf(url, reply);
  result.data = QByteArray::fromStdString(reply.body);
  // The entry is filed under the URL that was asked for, even after a redirect, so a later lookup
  // with the same URL finds it. The cache may decline the reply, which does not affect the result.
  cache->storeCachedResponse({*result.response, *result.data});
  return result;
}

// A private file (0600) under the temporary folder holding `data`; empty
// when it could not be written whole.
QString WriteTemporaryFile(const QByteArray& data) {
  std::string path = QDir::tempPath().toStdString() + "/CRDownloader.XXXXXX";
  // mkstemp creates the file and replaces the X's in place, so from here on path holds the real
  // name.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  qsizetype written = 0;
  // write may take fewer bytes than it was given, so each round continues where the last one
  // stopped.
  while (written < data.size()) {
    const ssize_t n = write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
    if (n <= 0) break;
    written += n;
  }
  const bool ok = written == data.size() && close(fd) == 0;
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  return QString::fromStdString(path);
}

}  // namespace

CRDownloadTask::CRDownloadTask(QUrl url, std::function<void()> work, QThreadPool* pool)
    : _url(std::move(url)), _work(std::move(work)), _pool(pool) {}

void CRDownloadTask::resume() {
  if (!_work) return;
  _pool->start(std::move(_work));
  // A moved-from std::function has an unspecified state; clearing it is what makes a second
  // resume() do nothing.
  _work = nullptr;
}

CRDownloader& CRDownloader::sharedInstance() {
  static std::once_flag once;
  static CRDownloader* downloader = nullptr;  // lives for the process
  std::call_once(once, [] { downloader = new CRDownloader(); });
  return *downloader;
}

// At most four transfers run at once; further resumed tasks wait in the pool's queue.
CRDownloader::CRDownloader() : _pool(new QThreadPool()) { _pool->setMaxThreadCount(4); }

std::shared_ptr<CRDownloadTask> CRDownloader::dataTaskWithURL(const QUrl& url, DataCompletion completion) {
  auto work = [url, completion = std::move(completion), cache = &_urlCache] {
    auto result = std::make_shared<TransferResult>(Fetch(url, cache));
    // Without a completion the transfer has still run, and its reply may now be in the cache.
    if (!completion) return;
    PostToMain([completion, result] { completion(result->data, result->response, result->error); });
  };
  return std::make_shared<CRDownloadTask>(url, std::move(work), _pool);
}

// The completion gets the path of a temporary file that exists only until it returns, so it must
// move, copy or read the file before then. When the file cannot be written, the completion gets no
// location, but both the response and an error.
std::shared_ptr<CRDownloadTask> CRDownloader::downloadTaskWithURL(const QUrl& url, DownloadCompletion completion) {
  auto work = [url, completion = std::move(completion), cache = &_urlCache] {
    TransferResult result = Fetch(url, cache);
    QString location;
    if (result.data) {
      location = WriteTemporaryFile(*result.data);
      if (location.isEmpty()) {
        result.error = CRDownloadError{CRDownloadError::kDomain, CRDownloadError::kCannotWriteToFile,
                                       "cannot write the downloaded file"};
      }
    }
    // Posted even without a completion, because this step also removes the temporary file.
    PostToMain([completion, location, response = result.response, error = result.error] {
      if (completion) completion(location.isEmpty() ? std::nullopt : std::optional<QString>(location), response, error);
      if (!location.isEmpty()) QFile::remove(location);
    });
  };
  return std::make_shared<CRDownloadTask>(url, std::move(work), _pool);
}

// On the main thread a cached image is delivered before this method returns, so callers must be
// ready for the completion to run inside the call. Elsewhere it is posted.
void CRDownloader::requestImageTaskWithURL(const QUrl& url, ImageCompletion completion) {
  if (completion) {
    if (const auto cached = _urlCache.cachedResponseForURL(url); cached && !cached->data.isEmpty()) {
      const QImage image = QImage::fromData(cached->data);
      // Cached bytes that do not decode as an image are passed over, and the URL is fetched again.
      if (!image.isNull()) {
        if (OnMainThread()) {
          completion(image, std::nullopt);
        } else {
          PostToMain([completion, image] { completion(image, std::nullopt); });
        }
        return;
      }
    }
  }
  DataCompletion decode;
  if (completion) {
    decode = [completion](const std::optional<QByteArray>& data, const std::optional<CRURLResponse>&,
                          const std::optional<CRDownloadError>& error) {
      // The data task posts this to the main thread, so the decoding happens there too. Data that
      // arrives but is no image gives neither an image nor an error; callers have to check the
      // image itself.
      const QImage image = data ? QImage::fromData(*data) : QImage();
      completion(image.isNull() ? std::nullopt : std::optional<QImage>(image), error);
    };
  }
  // The task object can be dropped at once, since resume() has moved its work into the pool.
  dataTaskWithURL(url, std::move(decode))->resume();
}
