/*
 * Tests the upload of a file to the stash storage, from its pure helpers up to whole transfers.
 * The URL splitter and the request signature are checked against tables first. The fixture then
 * runs real uploads against a local test server: a call registers the upload, a pool worker
 * performs it, and a recorder collects the callback, so each test waits for the recorder before it
 * looks at results or recorded requests. The last test also blocks the pool, to change the file
 * between registration and transfer.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "common_info.h"
#include "http_request_utils.h"
#include "http_request_utils_pimpl.h"
#include "singleton.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace {

using namespace orbion_mac::base;
using base_test::Recorder;
using test_support::HttpReply;
using test_support::HttpTestServer;
using Pimpl = HttpRequestUtils::Pimpl;

TEST(ParseStashPathTest, Cases) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    std::string path;
  } cases[] = {
      {"https://bucket.stash.invalid/logs/a.zip", true, "bucket.stash.invalid", "/logs/a.zip"},
      {"http://127.0.0.1:8080/a/b.zip?x=1", true, "127.0.0.1:8080", "/a/b.zip?x=1"},
      {"https://h/", true, "h", "/"},
      // Another URL inside the query must not be taken for the scheme.
      {"https://bucket.invalid/a.zip?from=http://other.invalid/b", true, "bucket.invalid",
       "/a.zip?from=http://other.invalid/b"},
      {"http://h/x?next=https://o/y", true, "h", "/x?next=https://o/y"},
      {"https://bucket.invalid", false, "", ""},
      {"ftp://h/a.zip", false, "", ""},
      {"bucket.invalid/a.zip", false, "", ""},
      {"see https://h/a.zip", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start with a marker rather than empty, so that a refused URL which still cleared
    // or half filled them would show.
    std::string host = "untouched";
    std::string path = "untouched";
    EXPECT_EQ(Pimpl::ParseStashPath(c.url, &host, &path), c.ok) << c.url;
    EXPECT_EQ(host, c.ok ? c.host : "untouched") << c.url;
    EXPECT_EQ(path, c.ok ? c.path : "untouched") << c.url;
  }
}

// In both vectors sign_time appears twice, as q-sign-time and as q-key-time, and q-url-param-list
// stays empty even where the path carries a query. Since the expected texts are literals, these
// vectors are what pins the signing itself; the upload tests below compute their expectation with
// the same function.
TEST(BuildStashUploadSignTest, Vectors) {
  // Expected values computed independently from the storage's signing rule.
  struct Case {
    const char* name;
    std::string secret_id, path, sign_key, sign_time, host, length, authorization;
  } cases[] = {
      {"query in the path, host with a port, 1 MiB", "Qv7RkLp2ZtW9hNc4XbJ8mFsD", "/a/b.zip?x=1", "sk-123",
       "1700000000;1700003600", "127.0.0.1:8080", "1048576",
       "q-sign-algorithm=sha1&q-ak=Qv7RkLp2ZtW9hNc4XbJ8mFsD&q-sign-time=1700000000;1700003600&q-key-time="
       "1700000000;1700003600&q-header-list=content-length;content-type;host&q-url-param-list=&q-signature="
       "9f0dbc890f64cc27eba808e4bc3c170b05cb222b"},
      {"kept escape, bad escape and a blank", "AKIDexample", "/logs/%2Fkeep/%zz name.zip", "signing key",
       "1700000000;1700003600", "stash.example.invalid", "5",
       "q-sign-algorithm=sha1&q-ak=AKIDexample&q-sign-time=1700000000;1700003600&q-key-time=1700000000;1700003600"
       "&q-header-list=content-length;content-type;host&q-url-param-list=&q-signature="
       "dc195a4511b9183f44faca9df1c28a74b7e87126"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pimpl::BuildStashUploadSign(c.secret_id, "any secret key", c.path, c.sign_key, c.sign_time, c.host,
                                          c.length),
              c.authorization)
        << c.name;
    // The secret key takes no part.
    EXPECT_EQ(Pimpl::BuildStashUploadSign(c.secret_id, "", c.path, c.sign_key, c.sign_time, c.host, c.length),
              c.authorization)
        << c.name;
  }
}

class StashUploadTest : public ::testing::Test {
 protected:
  // The common info is process-wide, so it is reset before each test. The id 42 set here is the
  // one expected back in the upload's result.
  void SetUp() override {
    common::Singleton<CommonInfo>::GetInstance().Finalize();
    common::Singleton<CommonInfo>::GetInstance().SetValue(kCommonInfoLongZnlId, 42);
  }

  // The credentials are fixed because the tests repeat these same literals when they rebuild the
  // expected signature; change them in both places.
  std::shared_ptr<UploadFile2StashParam> Param(const std::string& file, const std::string& path_and_query) {
    auto p = std::make_shared<UploadFile2StashParam>();
    p->file_path = file;
    p->url = server_.Url(path_and_query);
    p->secret_id = "Qv7RkLp2ZtW9hNc4XbJ8mFsD";
    p->sign_key = "sk-1";
    p->sign_time = "1700000000;1700003600";
    return p;
  }

  test_support::LogCapture log_;
  HttpTestServer server_;
  test_support::TempDir dir_;
  std::shared_ptr<Pimpl> client_ = std::make_shared<Pimpl>(HttpRequestUtils::Endpoints{"", "", ""});
  // Members are destroyed in reverse order of declaration, so this one has to stay last.
  base_test::PoolRun pool_;  // stopped first: no worker outlives the test's objects
};

TEST_F(StashUploadTest, PutCarriesTheFileAndItsSignature) {
  const std::string file = dir_.File("package.pkg");
  std::string bytes(1048576, '\0');
  // The pattern repeats only every 251 bytes (0, 131, 11, ...), which does not divide the usual
  // power-of-two buffer sizes, so a repeated or swapped chunk changes the body.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(test_support::WriteFile(file, bytes));
  // The reply is set for the path alone, while the upload's URL adds "?x=1".
  server_.SetReply("/bucket/orbion_log.zip", HttpReply::Ok("stored"));

  auto param = Param(file, "/bucket/orbion_log.zip?x=1");
  Recorder recorder;
  ASSERT_TRUE(client_->AsyncUploadFile2Stash(param, recorder.Callback(), 30));
  ASSERT_TRUE(recorder.WaitFor(1));

  ASSERT_EQ(server_.RequestCount(), 1u);
  const test_support::HttpRequestRecord r = server_.Requests()[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/bucket/orbion_log.zip?x=1");
  EXPECT_EQ(r.body, bytes);
  // Comparing the whole list of values also proves that the header was sent exactly once.
  EXPECT_EQ(r.Headers("Content-Type"), std::vector<std::string>{"application/zip"});
  EXPECT_EQ(r.Headers("Host"), std::vector<std::string>{server_.HostPort()});
  EXPECT_EQ(r.Headers("content_length"), std::vector<std::string>{"1048576"});
  EXPECT_EQ(r.Header("Content-Length"), "1048576");
  // This checks what the upload feeds into the signature: the path with its query, the host with
  // its port, and the file's size in decimal.
  EXPECT_EQ(r.Headers("authorization"),
            std::vector<std::string>{Pimpl::BuildStashUploadSign(param->secret_id, "", "/bucket/orbion_log.zip?x=1",
                                                                 "sk-1", "1700000000;1700003600",
                                                                 server_.HostPort(), "1048576")});
  EXPECT_FALSE(r.HasHeader("Cookie"));

  QueryProtoResult result = recorder.Result(0);
  EXPECT_TRUE(result.result);
  EXPECT_EQ(result.response_code, 0);
  EXPECT_EQ(result.data, "stored");
  EXPECT_EQ(result.znl_id, 42u);
  EXPECT_EQ(client_->PendingCallbacks(), 0u);

  ASSERT_TRUE(log_.Sync());
  // Finding the callback line shows that the capture works, without which the absence of a
  // signature below would prove nothing.
  EXPECT_TRUE(log_.Contains("[HttpRequestUtils::Pimpl]DoUploadFile2Stash, callback"));
  EXPECT_FALSE(log_.Contains("q-signature"));
}

TEST_F(StashUploadTest, Outcomes) {
  const std::string file = dir_.File("package.pkg");
  ASSERT_TRUE(test_support::WriteFile(file, "PK\x03\x04 some bytes"));
  struct Case {
    const char* name;
    HttpReply reply;
    uint16_t timeout;
    // True as soon as an HTTP reply arrived, even a refusal: the 403 case gives true with
    // response_code 403, a stored file gives true with 0. Only the transfer that times out gives
    // false, with the reason in curl_code.
    bool result;
    int32_t response_code;
    int32_t curl_code;
    std::string data;
  };
  const Case cases[] = {
      {"refused signature", HttpReply::Status(403, "<Error>SignatureDoesNotMatch</Error>"), 5, true, 403, 0,
       "<Error>SignatureDoesNotMatch</Error>"},
      {"stored", HttpReply::Ok(""), 5, true, 0, 0, ""},
      {"storage never answers", HttpReply::HoldOpen(), 1, false, 0, CURLE_OPERATION_TIMEDOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetReply("/p.zip", c.reply);
    Recorder recorder;
    ASSERT_TRUE(client_->AsyncUploadFile2Stash(Param(file, "/p.zip"), recorder.Callback(), c.timeout));
    ASSERT_TRUE(recorder.WaitFor(1));
    QueryProtoResult r = recorder.Result(0);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.response_code, c.response_code);
    EXPECT_EQ(r.curl_code, c.curl_code);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(client_->PendingCallbacks(), 0u);
    // Checked after the wait, which would also be satisfied by more than one callback.
    EXPECT_EQ(recorder.Count(), 1u);
  }
}

// Holds every worker of the pool until it goes out of scope, so that a test
// can change the file between registration and transfer. The held tasks
// share the gate, which outlives the last of them.
class PoolHold {
 public:
  PoolHold() : state_(std::make_shared<State>()) {
    // The count must match the pool's real size: with fewer tasks a free worker could start the
    // upload before the file is changed.
    size_t workers = common::ThreadPoolWorkerCount(std::thread::hardware_concurrency());
    for (size_t i = 0; i < workers; ++i) {
      common::ThreadPool::GetInstance()->AddTask(
          [state = state_] {
            state->held.Increment();
            state->gate.Wait();
          },
          nullptr);
    }
    ok_ = state_->held.WaitFor(workers);
  }
  ~PoolHold() { state_->gate.Open(); }
  bool ok() const { return ok_; }

 private:
  struct State {
    test_support::Counter held;
    test_support::Gate gate;
  };
  std::shared_ptr<State> state_;
  bool ok_ = false;
};

// The file sent is the one checked at registration: whatever happens at
// its name before the transfer (it grows, another file or a link takes its
// place, it is removed), the bytes sent are the checked file's, as many as
// were measured, signed and announced. One cut short after its check ends
// its transfer short, reported as failed.
TEST_F(StashUploadTest, TheFileSentIsTheOneCheckedAtRegistration) {
  // Differs from "12345" in content and length, so following the link would show in the body.
  const std::string elsewhere = dir_.File("elsewhere.pkg");
  ASSERT_TRUE(test_support::WriteFile(elsewhere, "abcdefghijklmnop"));
  struct Case {
    const char* name;
    // A failed ASSERT inside one of these leaves only the lambda; the test itself goes on.
    std::function<void(const std::string& path)> change;
    bool sent;
  };
  const Case cases[] = {
      {"grown in place",
       [](const std::string& path) {
         // The temporary stream is closed at the end of this statement, so the added bytes are in
         // the file before the workers are released.
         std::ofstream(path, std::ios::app) << "67890";
       },
       true},
      {"another file renamed over it",
       [&](const std::string& path) {
         // Written under a second name and then renamed, so the name points to a new file while
         // the checked one keeps its bytes.
         ASSERT_TRUE(test_support::WriteFile(path + ".new", "abcdefghij"));
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       },
       true},
      {"a link to another file in its place",
       [&](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       },
       true},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true},
      {"cut short", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 2), 0); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "/p" + std::to_string(n) + ".zip";
    // Each case gets its own file and URL, so a link left by one case is not written through by
    // the next.
    const std::string path = dir_.File("package" + std::to_string(n++) + ".pkg");
    server_.SetReply(url, HttpReply::Ok(""));
    ASSERT_TRUE(test_support::WriteFile(path, "12345"));
    const size_t requests = server_.RequestCount();
    Recorder recorder;
    {
      // The upload is queued behind the held workers, and the end of this block releases them.
      // Waiting for the callback inside the block would hold up the very transfer it waits for.
      PoolHold hold;
      ASSERT_TRUE(hold.ok());
      ASSERT_TRUE(client_->AsyncUploadFile2Stash(Param(path, url), recorder.Callback(), 5));
      c.change(path);
    }
    ASSERT_TRUE(recorder.WaitFor(1));
    const QueryProtoResult result = recorder.Result(0);
    EXPECT_EQ(result.result, c.sent);
    // With 2 of the 5 announced bytes left there is no complete request to compare.
    if (!c.sent) continue;
    ASSERT_EQ(server_.RequestCount(), requests + 1);
    const test_support::HttpRequestRecord r = server_.Requests().back();
    // The file that grew to "1234567890" still sends its first five bytes, matching the length of
    // 5 that was signed.
    EXPECT_EQ(r.body, "12345");
    EXPECT_EQ(r.Header("content_length"), "5");
    EXPECT_EQ(r.Header("authorization"), Pimpl::BuildStashUploadSign("Qv7RkLp2ZtW9hNc4XbJ8mFsD", "", url, "sk-1",
                                                                       "1700000000;1700003600", server_.HostPort(),
                                                                       "5"));
  }
}

}  // namespace
