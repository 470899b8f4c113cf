// Range downloads over HTTPS verify the server. The trusted test server's
// certificate reaches the transfers through the deployment setting
// ORBION_CA_FILE, which a process reads once, so it is set before any test
// of this program runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "curl_handle_pool.h"
#include "http_task.h"
#include "task_listener.h"
#include "test_support/http_test_server.h"
#include "test_support/range_file_handler.h"
#include "test_support/temp_dir.h"

namespace orbion_mac::modules {
namespace {

using test_support::HttpReply;
using test_support::HttpTestServer;
using testing::RecordingTaskListener;

HttpTestServer& TrustedServer() {
  static HttpTestServer server(HttpTestServer::Options{true, {"127.0.0.1"}});
  return server;
}

class TrustTheTestServer : public ::testing::Environment {
 public:
  void SetUp() override { setenv("ORBION_CA_FILE", TrustedServer().CaFile().c_str(), 1); }
};

[[maybe_unused]] ::testing::Environment* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTheTestServer);

constexpr size_t kSize = 100000;

// The redirect cache outlives a test: the records a test leaves for a URL's
// host on the pooled handles the next tasks take (the pools hand out their
// first idle handle) are dropped when the test ends.
class ForgetRedirectsOnExit {
 public:
  explicit ForgetRedirectsOnExit(std::string url) : url_(std::move(url)) {}
  ~ForgetRedirectsOnExit() {
    for (int kind : {kCurlPoolGetSize, kCurlPoolSaveDataNormal}) {
      CURL* handle = InitCURLHandle(kind);
      HttpTask::ClearRedirectInfo(handle, url_);
      UnInitCURLHandle(handle);
    }
  }
  ForgetRedirectsOnExit(const ForgetRedirectsOnExit&) = delete;
  ForgetRedirectsOnExit& operator=(const ForgetRedirectsOnExit&) = delete;

 private:
  std::string url_;
};

TEST(HttpTaskTlsTest, DownloadsFromAVerifiedServer) {
  auto content = std::make_shared<const std::string>(test_support::PatternBytes(kSize));
  TrustedServer().SetHandler("/f", test_support::ServeFile(content));
  test_support::TempDir dir;
  for (uint64_t known_size : {uint64_t{0}, uint64_t{kSize}}) {
    RecordingTaskListener listener;
    HttpTask task(&listener);
    const std::string dest = dir.File("f" + std::to_string(known_size));
    EXPECT_TRUE(task.StartTask(TrustedServer().Url("/f"), dest, "", known_size, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{kTaskSuccess}) << known_size;
    EXPECT_EQ(test_support::ReadFile(dest), *content);
  }
}

TEST(HttpTaskTlsTest, RefusesAServerItCannotVerify) {
  HttpTestServer stranger(HttpTestServer::Options{true, {"127.0.0.1"}});
  auto content = std::make_shared<const std::string>(test_support::PatternBytes(kSize));
  stranger.SetHandler("/f", test_support::ServeFile(content));
  test_support::TempDir dir;
  for (uint64_t known_size : {uint64_t{0}, uint64_t{kSize}}) {
    RecordingTaskListener listener;
    HttpTask task(&listener);
    EXPECT_TRUE(task.StartTask(stranger.Url("/f"), dir.File("f"), "", known_size, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{CURLE_PEER_FAILED_VERIFICATION}) << known_size;
    EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
  }
  EXPECT_EQ(stranger.RequestCount(), 0u);
}

// A download that began over https never goes on in clear; one that began
// in clear may go to either.
TEST(HttpTaskTlsTest, RedirectsFromHttpsStayOnHttps) {
  auto content = std::make_shared<const std::string>(test_support::PatternBytes(kSize));
  HttpTestServer clear;
  clear.SetHandler("/f", test_support::ServeFile(content));
  clear.SetReply("/to-secure", HttpReply::Redirect(302, TrustedServer().Url("/g")));
  TrustedServer().SetHandler("/g", test_support::ServeFile(content));
  TrustedServer().SetReply("/to-clear", HttpReply::Redirect(302, clear.Url("/f")));
  TrustedServer().SetReply("/to-secure", HttpReply::Redirect(302, TrustedServer().Url("/g")));
  struct Case {
    std::string url;
    uint32_t result;  // with a known size; without one the size probe meets the refusal
    uint32_t result_unsized;
  };
  const Case cases[] = {
      {TrustedServer().Url("/to-clear"), kTaskBadStatus, kTaskNotFound},
      {TrustedServer().Url("/to-secure"), kTaskSuccess, kTaskSuccess},
      {clear.Url("/to-secure"), kTaskSuccess, kTaskSuccess},
  };
  test_support::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    for (uint64_t known_size : {uint64_t{0}, uint64_t{kSize}}) {
      SCOPED_TRACE(c.url + " " + std::to_string(known_size));
      RecordingTaskListener listener;
      HttpTask task(&listener);
      const std::string dest = dir.File("f" + std::to_string(++n));
      const uint32_t expected = known_size == 0 ? c.result_unsized : c.result;
      EXPECT_TRUE(task.StartTask(c.url, dest, "", known_size, 1));
      EXPECT_EQ(listener.results(), std::vector<uint32_t>{expected});
      if (expected == kTaskSuccess) {
        EXPECT_EQ(test_support::ReadFile(dest), *content);
      } else {
        EXPECT_FALSE(std::filesystem::exists(dest));
      }
    }
  }
  ASSERT_GT(clear.RequestCount(), 0u);
  for (const auto& r : clear.Requests()) EXPECT_EQ(r.path, "/to-secure") << "the clear file was never asked for";
}

// A plain-http download that was redirected leaves a record for its host;
// an https download from the same host whose path holds "http://" must not
// take it: it is neither sent to the clear target nor to the clear server.
// Both servers are on 127.0.0.1, one host for the cache.
TEST(HttpTaskTlsTest, AnHttpsDownloadNeverTakesTheRecordOfAClearOne) {
  const std::string path = "/mirror/http://origin.example.org/game.bin";
  auto clear_content = std::make_shared<const std::string>(test_support::PatternBytes(kSize));
  auto secure_content = std::make_shared<const std::string>(test_support::PatternBytes(kSize, 7));
  ASSERT_NE(*clear_content, *secure_content);
  HttpTestServer clear;
  clear.SetReply(path, HttpReply::Redirect(302, clear.Url("/cdn" + path)));
  // Whatever a rewrite makes of the path, the clear server serves a file.
  clear.SetDefaultHandler(test_support::ServeFile(clear_content));
  TrustedServer().SetHandler(path, test_support::ServeFile(secure_content));
  ForgetRedirectsOnExit forget(clear.Url(path));
  test_support::TempDir dir;
  int n = 0;
  for (uint64_t known_size : {uint64_t{0}, uint64_t{kSize}}) {
    SCOPED_TRACE(known_size);
    {
      RecordingTaskListener listener;
      HttpTask task(&listener);
      const std::string dest = dir.File("clear" + std::to_string(++n));
      EXPECT_TRUE(task.StartTask(clear.Url(path), dest, "", known_size, 1));
      ASSERT_EQ(listener.results(), std::vector<uint32_t>{kTaskSuccess});
      EXPECT_TRUE(test_support::ReadFile(dest) == *clear_content);
    }
    const size_t clear_requests = clear.RequestCount();
    RecordingTaskListener listener;
    HttpTask task(&listener);
    const std::string dest = dir.File("secure" + std::to_string(n));
    EXPECT_TRUE(task.StartTask(TrustedServer().Url(path), dest, "", known_size, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{kTaskSuccess});
    EXPECT_TRUE(test_support::ReadFile(dest) == *secure_content) << "the file did not come from the https server";
    EXPECT_EQ(clear.RequestCount(), clear_requests) << "the https download reached the clear server";
  }
}

// Should the cache ever send an https download to a clear URL, the
// redirects met there still follow the https-only rule of the download as
// it was asked for. The record is put on the transfer handle the task will
// take: the pool hands out its first idle handle.
TEST(HttpTaskTlsTest, RedirectsOfARewrittenHttpsDownloadStayOnHttps) {
  // A path longer than what the two URLs' heads share, so that the record
  // rewrites it.
  const std::string path = "/downloads/game-archive.bin";
  auto content = std::make_shared<const std::string>(test_support::PatternBytes(kSize));
  HttpTestServer clear;
  clear.SetReply("/x" + path, HttpReply::Redirect(302, clear.Url("/final")));
  clear.SetHandler("/final", test_support::ServeFile(content));
  TrustedServer().SetHandler(path, test_support::ServeFile(content));
  ForgetRedirectsOnExit forget(TrustedServer().Url(path));
  CURL* handle = InitCURLHandle(kCurlPoolSaveDataNormal);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(HttpTask::SaveRedirectInfo(handle, TrustedServer().Url(path), clear.Url("/x" + path).c_str()));
  UnInitCURLHandle(handle);

  test_support::TempDir dir;
  RecordingTaskListener listener;
  HttpTask task(&listener);
  EXPECT_TRUE(task.StartTask(TrustedServer().Url(path), dir.File("f"), "", kSize, 1));
  ASSERT_GT(clear.RequestCount(), 0u) << "the record was not used";
  EXPECT_EQ(listener.results(), std::vector<uint32_t>{kTaskBadStatus});
  EXPECT_FALSE(std::filesystem::exists(dir.File("f")));
  for (const auto& r : clear.Requests()) EXPECT_NE(r.path, "/final") << "a redirect was followed in clear";
}

}  // namespace
}  // namespace orbion_mac::modules
