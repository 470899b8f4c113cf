#pragma once

// Fetches web resources over HTTP(S) with the client's HTTP client (TLS peer
// and host verified against ORBION_CA_FILE or the system's store, redirects
// to http and https only, at most 16 MiB a body), and keeps their responses
// in a shared URL cache. Tasks are returned not yet started; each runs on a
// worker thread of the downloader's own and calls its completion on the
// main thread (the application object's), once. Only http and https
// addresses are fetched; any other ends with an error.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CRDownloaderURLCache.h"

class QThreadPool;

struct CRDownloadError {
  static constexpr const char* kDomain = "CRDownloaderErrorDomain";
  static constexpr long kUnsupportedURL = -1002;
  static constexpr long kCannotWriteToFile = -3003;

  std::string domain = kDomain;
  long code = 0;  // libcurl's result, or one of the codes above
  std::string description;
};

class CRDownloadTask {
 public:
  explicit CRDownloadTask(QUrl url, std::function<void()> work, QThreadPool* pool);
  const QUrl& url() const { return _url; }
  // Starts the transfer; later calls do nothing.
  void resume();

 private:
  QUrl _url;
  std::function<void()> _work;
  QThreadPool* _pool;
};

class CRDownloader {
 public:
  // The file holds the body until the completion returns; it is removed then.
  using DownloadCompletion = std::function<void(const std::optional<QString>& location,
                                                const std::optional<CRURLResponse>& response,
                                                const std::optional<CRDownloadError>& error)>;
  using DataCompletion = std::function<void(const std::optional<QByteArray>& data,
                                            const std::optional<CRURLResponse>& response,
                                            const std::optional<CRDownloadError>& error)>;
  using ImageCompletion =
      std::function<void(const std::optional<QImage>& image, const std::optional<CRDownloadError>& error)>;

  // Seconds a transfer may take in all, and to connect.
  static constexpr int kTimeoutSeconds = 60;
  static constexpr int kConnectTimeoutSeconds = 15;

  static CRDownloader& sharedInstance();

  std::shared_ptr<CRDownloadTask> downloadTaskWithURL(const QUrl& url, DownloadCompletion completion);
  std::shared_ptr<CRDownloadTask> dataTaskWithURL(const QUrl& url, DataCompletion completion);
  // An image from the cache when it holds one for the address (at once when
  // called on the main thread), else from the network.
  void requestImageTaskWithURL(const QUrl& url, ImageCompletion completion);

  CRDownloaderURLCache& urlCache() { return _urlCache; }

 private:
  CRDownloader();
  QThreadPool* _pool;
  CRDownloaderURLCache _urlCache;
};
