// The downloader against the local HTTPS test server: images from the
// network, then from the cache; data and file tasks; refused addresses and
// untrusted peers; and the App Nap activity's state.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QThread>

#include <functional>
#include <optional>
#include <string>

#include "CRAppNapActivity.h"
#include "CRDownloader.h"
#include "test_support/http_test_server.h"
#include "test_support/waiters.h"

namespace {

// The application whose thread is the main thread the completions go to,
// on Qt's offscreen platform; made on first use, kept for the process.
void OffscreenApp() {
  // Later fixtures in the same process find the instance already there and leave it alone, since
  // Qt allows only one application object at a time.
  if (QCoreApplication::instance() != nullptr) return;
  // Has to come before the constructor below, which picks the platform plugin; the 1 overwrites a
  // value already in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QGuiApplication takes argc by reference and needs argc and argv valid for as long as it lives,
  // so all three are static rather than locals.
  static int argc = 1;
  static char name[] = "crdownloader_test";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
}

// Runs the main thread's events until `condition` holds; false when the
// deadline passed first.
bool ProcessEventsUntil(const std::function<bool()>& condition) {
  return test_support::AwaitCondition([&] {
    // Pending events run before the condition is tested, so a completion already queued for this
    // thread is seen in the same pass. The 20 ms bound keeps a steady stream of events from
    // holding up the check.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
  });
}

using test_support::HttpReply;
using test_support::HttpTestServer;

// One solid colour makes the result depend on the size alone, so tests can call this again with
// the same size and compare the bytes with what was downloaded or cached.
std::string PngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x20, 0x80, 0xC0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Gives each test a TLS server of its own with one PNG on it, so request counts start from zero
// every time. The server is a member and therefore already running when SetUp asks for its CA
// file.
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read once by the HTTP client's deployment settings: before any transfer.
    setenv("ORBION_CA_FILE", server_.CaFile().c_str(), 1);
    OffscreenApp();
    server_.SetReply("/image.png", HttpReply::Ok(PngBytes(7, 5), "image/png"));
  }

  // Separates a completion that never ran from one that ran with neither image nor error, which
  // two empty optionals alone could not show.
  struct ImageResult {
    bool called = false;
    bool on_main_thread = false;
    std::optional<QImage> image;
    std::optional<CRDownloadError> error;
  };

  // The returned completion writes through the pointer, so the result must outlive the request;
  // tests keep it on their stack and wait for `called` before they read the rest.
  CRDownloader::ImageCompletion Record(ImageResult* result) {
    return [result](const std::optional<QImage>& image, const std::optional<CRDownloadError>& error) {
      result->called = true;
      result->on_main_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
      result->image = image;
      result->error = error;
    };
  }

  HttpTestServer server_{HttpTestServer::Options{.tls = true}};
};

TEST_F(DownloaderTest, ImageFromTheNetworkThenFromTheCache) {
  auto& downloader = CRDownloader::sharedInstance();
  const QUrl url(QString::fromStdString(server_.Url("/image.png")));
  ImageResult first;
  downloader.requestImageTaskWithURL(url, Record(&first));
  ASSERT_TRUE(ProcessEventsUntil([&] { return first.called; }));
  EXPECT_TRUE(first.on_main_thread);
  ASSERT_TRUE(first.image.has_value());
  EXPECT_EQ(first.image->size(), QSize(7, 5));
  EXPECT_FALSE(first.error.has_value());
  // The baseline for the cached request below: if the count is still 1 after it, no second request
  // reached the server.
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_TRUE(server_.Requests()[0].tls);

  ImageResult second;
  downloader.requestImageTaskWithURL(url, Record(&second));
  // No events are processed between the request and this check, so it passes only if the
  // completion ran inside the call itself.
  EXPECT_TRUE(second.called);  // from the cache, at once on the main thread
  ASSERT_TRUE(second.image.has_value());
  EXPECT_EQ(second.image->size(), QSize(7, 5));
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DownloaderTest, CachedBytesThatAreNoImageFallThroughToTheNetwork) {
  auto& downloader = CRDownloader::sharedInstance();
  const QUrl url(QString::fromStdString(server_.Url("/image.png")));
  CRURLResponse response;
  response.url = url;
  response.statusCode = 200;
  // The cache judges status, headers and size, not content: a 200 with these 12 bytes is accepted,
  // and only decoding can find that it is no image.
  ASSERT_TRUE(downloader.urlCache().storeCachedResponse({response, "not an image"}));
  ImageResult result;
  downloader.requestImageTaskWithURL(url, Record(&result));
  ASSERT_TRUE(ProcessEventsUntil([&] { return result.called; }));
  ASSERT_TRUE(result.image.has_value());
  EXPECT_EQ(server_.RequestCount(), 1u);
  // The fetched PNG has taken the place of the bad entry under the same URL, so the next request
  // need not fall through again.
  EXPECT_EQ(downloader.urlCache().cachedResponseForURL(url)->data.toStdString(), PngBytes(7, 5));
}

TEST_F(DownloaderTest, DataAndFileTasksStartOnResumeAndReportOnce) {
  auto& downloader = CRDownloader::sharedInstance();
  server_.SetReply("/missing", HttpReply::Status(404, "nothing here"));
  // A counter rather than a flag, so that a second call would show in the check at the end of the
  // test.
  int data_calls = 0;
  std::optional<CRURLResponse> data_response;
  std::optional<QByteArray> data_bytes;
  auto task = downloader.dataTaskWithURL(
      QUrl(QString::fromStdString(server_.Url("/missing"))),
      [&](const std::optional<QByteArray>& data, const std::optional<CRURLResponse>& response,
          const std::optional<CRDownloadError>& error) {
        ++data_calls;
        data_bytes = data;
        data_response = response;
        EXPECT_FALSE(error.has_value());  // an HTTP status is an answer, not a failure
      });
  EXPECT_EQ(server_.RequestCount(), 0u);  // not started yet
  task->resume();
  // A repeated resume must neither send a second request nor report twice; the two counts at the
  // end of the test cover this.
  task->resume();
  ASSERT_TRUE(ProcessEventsUntil([&] { return data_calls > 0; }));
  ASSERT_TRUE(data_response.has_value());
  EXPECT_EQ(data_response->statusCode, 404);
  EXPECT_EQ(data_bytes->toStdString(), "nothing here");
  // The 404 reached the completion in full but was not stored, so asking again would go back to
  // the server.
  EXPECT_FALSE(downloader.urlCache().cachedResponseForURL(task->url()).has_value());

  std::optional<QString> location;
  std::string content;
  bool file_done = false;
  downloader
      .downloadTaskWithURL(QUrl(QString::fromStdString(server_.Url("/image.png"))),
                           [&](const std::optional<QString>& file, const std::optional<CRURLResponse>& response,
                               const std::optional<CRDownloadError>& error) {
                             file_done = true;
                             location = file;
                             EXPECT_FALSE(error.has_value());
                             EXPECT_EQ(response->mimeType, "image/png");
                             // The file has to be read here, inside the completion, because it is
                             // gone once the completion returns.
                             QFile f(*file);
                             EXPECT_TRUE(f.open(QIODevice::ReadOnly));
                             // Neither group nor others may read the downloaded file while it
                             // exists.
                             EXPECT_EQ(f.permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
                             content = f.readAll().toStdString();
                           })
      ->resume();
  ASSERT_TRUE(ProcessEventsUntil([&] { return file_done; }));
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(content, PngBytes(7, 5));
  EXPECT_FALSE(QFile::exists(*location));  // removed once the completion returned
  // Checked only after the file task has run the event loop again, which gives a late second call
  // the chance to show.
  EXPECT_EQ(data_calls, 1);
  // One request for /missing despite its two resumes, and one for /image.png.
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(DownloaderTest, RefusedAddressesAndUntrustedPeersEndWithAnError) {
  auto& downloader = CRDownloader::sharedInstance();
  HttpTestServer stranger(HttpTestServer::Options{.tls = true});  // its certificate is not trusted
  stranger.SetReply("/image.png", HttpReply::Ok(PngBytes(3, 3), "image/png"));
  // The code is a long because it holds either one of CRDownloadError's own values, for an address
  // refused by its scheme, or a curl result code, for a transfer that failed.
  struct Case {
    std::string url;
    long code;
  };
  const Case cases[] = {
      {"file:///etc/hostname", CRDownloadError::kUnsupportedURL},
      {"ftp://127.0.0.1/image.png", CRDownloadError::kUnsupportedURL},
      {stranger.Url("/image.png"), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    ImageResult result;
    downloader.requestImageTaskWithURL(QUrl(QString::fromStdString(c.url)), Record(&result));
    // Works whether the completion runs inside the request or later from the event loop, since the
    // condition is tested after each round of events.
    ASSERT_TRUE(ProcessEventsUntil([&] { return result.called; })) << c.url;
    EXPECT_TRUE(result.on_main_thread);
    EXPECT_FALSE(result.image.has_value()) << c.url;
    ASSERT_TRUE(result.error.has_value()) << c.url;
    EXPECT_EQ(result.error->code, c.code) << c.url;
  }
  // Verification fails during the TLS handshake, before any HTTP request is sent, so the stranger
  // has none to count.
  EXPECT_EQ(stranger.RequestCount(), 0u);
}

TEST(CRDownloaderURLCache, KeepsOnlyWholeAnswersWithinItsBounds) {
  struct Case {
    int status;
    std::string cache_control;
    size_t size;
    bool kept;
  };
  // The mixed-case No-Store behind another directive shows that the header is searched as a list
  // and without regard to case. The last size is one byte over the limit; the loop further down
  // stores entries of exactly the limit.
  const Case cases[] = {
      {200, "", 10, true},
      {200, "max-age=60", 10, true},
      {200, "private, No-Store", 10, false},
      {404, "", 10, false},
      {200, "", 0, false},
      {200, "", CRDownloaderURLCache::kMaxEntryBytes + 1, false},
  };
  for (const auto& c : cases) {
    CRCachedURLResponse cached;
    cached.response.url = QUrl("https://example.test/a");
    cached.response.statusCode = c.status;
    // An empty string stands for an answer without the header, not for a header with an empty
    // value.
    if (!c.cache_control.empty()) cached.response.headers.emplace_back("cache-control", c.cache_control);
    cached.data = QByteArray(static_cast<qsizetype>(c.size), 'x');
    EXPECT_EQ(CRDownloaderURLCache::IsStorable(cached), c.kept) << c.status << " " << c.cache_control << " " << c.size;
  }

  CRDownloaderURLCache cache;
  const size_t entry = CRDownloaderURLCache::kMaxEntryBytes;
  const size_t fit = CRDownloaderURLCache::kCapacityBytes / entry;
  // The bound is inclusive, so one more entry is stored than fits: if the capacity held 10 full
  // entries, /0 to /10 would make 11, and /0 would have to go.
  for (size_t i = 0; i <= fit; ++i) {
    CRCachedURLResponse cached;
    cached.response.url = QUrl(QString("https://example.test/%1").arg(i));
    cached.response.statusCode = 200;
    cached.data = QByteArray(static_cast<qsizetype>(entry), 'x');
    // A full cache still accepts a new entry; it makes room by dropping old ones instead of
    // refusing.
    ASSERT_TRUE(cache.storeCachedResponse(cached));
  }
  EXPECT_LE(cache.currentMemoryUsage(), CRDownloaderURLCache::kCapacityBytes);
  EXPECT_FALSE(cache.cachedResponseForURL(QUrl("https://example.test/0")).has_value());  // the oldest went
  EXPECT_TRUE(cache.cachedResponseForURL(QUrl(QString("https://example.test/%1").arg(fit))).has_value());
}

TEST(CRAppNapActivity, BeginKeepsTheFirstAndEndOnlyEndsARunningOne) {
  CRAppNapActivity activity;
  activity.end();  // nothing running: nothing happens
  EXPECT_FALSE(activity.token().has_value());
  activity.begin();
  ASSERT_TRUE(activity.token().has_value());
  // A copy, because the token is emptied by end() and the serial is still needed for the
  // comparisons after it.
  const auto first = *activity.token();
  EXPECT_EQ(first.options, 0xFF00EF3FFFULL);
  EXPECT_EQ(first.reason, "CIRRA game process started");
  activity.begin();
  // The same serial shows that a begin during a running activity keeps it instead of starting
  // another.
  EXPECT_EQ(activity.token()->serial, first.serial);
  activity.end();
  EXPECT_FALSE(activity.token().has_value());
  activity.begin();
  // Beginning again after an end makes a new activity with its own serial, not the earlier one
  // revived.
  EXPECT_NE(activity.token()->serial, first.serial);
}

}  // namespace
