// A range download meets servers whose answers do not continue the bytes
// it holds: each gives its result and leaves the temporary file a prefix
// of one version of the file, and the destination whole or absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "http_task.h"
#include "task_listener.h"
#include "test_support/http_test_server.h"
#include "test_support/range_file_handler.h"
#include "test_support/temp_dir.h"

namespace orbion_mac::modules {
namespace {

using test_support::FileServing;
using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;
using testing::RecordingTaskListener;

// The Content-Range texts in the case table are written out from this size: the last byte is
// 299999 and the total 300000. A new value here means new texts there.
constexpr size_t kSize = 300000;
const std::string kDate1 = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kDate2 = "Mon, 07 Nov 1994 08:49:37 GMT";

// Passing false for honour_if_range describes a server that goes on with the requested range
// although the client's tag is out of date, which is how bytes of two versions could meet in one
// temporary file.
FileServing Version(std::string etag, std::string date = "", bool honour_if_range = true) {
  FileServing s;
  s.etag = std::move(etag);
  s.last_modified = std::move(date);
  s.honour_if_range = honour_if_range;
  return s;
}

// The header is given apart from the body so that the two can disagree, as when 309000 bytes come
// under a header that announces 299000.
HttpReply Partial(const std::string& body, const std::string& content_range) {
  HttpReply r = HttpReply::Status(206, body);
  r.With("Content-Range", content_range);
  return r;
}

// Without a Content-Length the headers give no warning of a body that is too long, so the excess
// shows only as the bytes arrive.
HttpReply Unannounced(HttpReply r) {
  r.omit_content_length = true;
  return r;
}

// One handler stays registered for the whole test and passes each request to `serve_`, which a
// test swaps between runs. `serve_` starts empty, and calling an empty std::function throws, so
// Serve must come before the first run. The server is the last member and so is destroyed first,
// while the mutex, `serve_` and the contents its handler reads still exist.
class HttpTaskRangeTest : public ::testing::Test {
 protected:
  HttpTaskRangeTest()
      : v1_(test_support::PatternBytes(kSize, 1)),
        v2_(test_support::PatternBytes(kSize, 2)),
        longer_(test_support::PatternBytes(kSize + 10000, 1)) {
    server_.SetHandler("/f", [this](const HttpRequestRecord& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      return serve_(r);
    });
  }

  void Serve(std::function<HttpReply(const HttpRequestRecord&)> serve) {
    std::lock_guard<std::mutex> lock(mutex_);
    serve_ = std::move(serve);
  }
  std::string Dest() const { return dir_.File("out/file.bin"); }
  std::string Temp() const { return Dest() + ".dt"; }
  // Each run gets a new task and listener, so whatever a later run knows of an earlier one, its
  // held bytes and its tag included, has to outlive the task object.
  uint32_t RunOnce(uint64_t known_size) {
    RecordingTaskListener listener;
    HttpTask task(&listener);
    EXPECT_TRUE(task.StartTask(server_.Url("/f"), Dest(), "", known_size, 3));
    std::vector<uint32_t> results = listener.results();
    EXPECT_EQ(results.size(), 1u);
    // A failed EXPECT does not leave the function, so an empty list still gets here and must not
    // be indexed.
    return results.empty() ? 0xFFFFFFFFu : results[0];
  }
  // An earlier run of version 1 that lost its connection after `held` bytes.
  void Interrupted(size_t held, const FileServing& version) {
    // This needs an absent temporary file: with bytes already held the request would be a range,
    // and the cut would count from its start instead of from byte 0.
    Serve([this, held, version](const HttpRequestRecord& r) {
      HttpReply reply = test_support::FileReply(v1_, r, version);
      reply.body_cut = held;
      return reply;
    });
    // The reply promises 300000 bytes and ends after `held`, which libcurl reports as a partial
    // file. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(RunOnce(kSize), static_cast<uint32_t>(CURLE_PARTIAL_FILE));
    ASSERT_EQ(test_support::ReadFile(Temp()), v1_.substr(0, held));
  }

  const std::string v1_;
  const std::string v2_;
  const std::string longer_;  // version 1 with 10000 more bytes
  test_support::TempDir dir_;
  std::mutex mutex_;
  std::function<HttpReply(const HttpRequestRecord&)> serve_;
  HttpTestServer server_;
};

TEST_F(HttpTaskRangeTest, RepliesThatDoNotFitTheRange) {
  const FileServing tagged = Version("\"v1\"");
  struct Case {
    const char* name;
    size_t held;          // bytes of version 1 an earlier run left (0: none)
    FileServing version;  // of the earlier run
    uint64_t known_size;  // 0: probed
    std::function<HttpReply(const HttpRequestRecord&)> serve;
    uint32_t result;
    std::string dest;      // the destination afterwards; empty: absent
    std::string temp;      // the temporary file afterwards, when there is no destination
    std::string if_range;  // sent with the last request; empty: none
  } cases[] = {
      {"short", 1000, tagged, kSize,
       [&](const HttpRequestRecord& r) {
         // The range starts at byte 1000 and the cut counts bytes of this reply, so 50000 more
         // arrive and the file ends up with 1000 + 50000 = 51000.
         HttpReply reply = test_support::FileReply(v1_, r, tagged);
         reply.body_cut = 50000;
         return reply;
       },
       CURLE_PARTIAL_FILE, "", v1_.substr(0, 51000), "\"v1\""},
      {"long", 0, tagged, kSize, [&](const HttpRequestRecord&) { return HttpReply::Ok(longer_); },
       kTaskRangeMismatch, "", "", ""},
      {"long, length untold", 0, tagged, kSize,
       [&](const HttpRequestRecord&) { return Unannounced(HttpReply::Ok(longer_)); }, kTaskRangeMismatch, "", "",
       ""},
      {"long 206", 1000, tagged, kSize,
       [&](const HttpRequestRecord&) { return Partial(longer_.substr(1000), "bytes 1000-299999/300000"); },
       kTaskRangeMismatch, "", v1_.substr(0, 1000), "\"v1\""},
      {"long 206, length untold", 1000, tagged, kSize,
       [&](const HttpRequestRecord&) {
         // The body has 310000 - 1000 = 309000 bytes where the range allows 299000. The file must
         // hold just its earlier 1000 bytes afterwards, so nothing of this reply may stay in it.
         return Unannounced(Partial(longer_.substr(1000), "bytes 1000-299999/300000"));
       },
       kTaskRangeMismatch, "", v1_.substr(0, 1000), "\"v1\""},
      {"wrong start", 1000, tagged, kSize,
       [&](const HttpRequestRecord&) { return Partial(v1_, "bytes 0-299999/300000"); }, kTaskRangeMismatch, "",
       v1_.substr(0, 1000), "\"v1\""},
      {"wrong total", 1000, tagged, kSize,
       [&](const HttpRequestRecord&) { return Partial(v1_.substr(1000), "bytes 1000-299999/400000"); },
       kTaskRangeMismatch, "", v1_.substr(0, 1000), "\"v1\""},
      {"200 to a range request", 1000, tagged, kSize,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v1_, r, false); }, kTaskSuccess, v1_, "",
       "\"v1\""},
      {"longer 200 to a range request", 1000, tagged, kSize,
       [&](const HttpRequestRecord&) { return HttpReply::Ok(longer_); }, kTaskRangeMismatch, "",
       v1_.substr(0, 1000), "\"v1\""},
      {"changed tag", 1000, tagged, kSize,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v2_, r, Version("\"v2\"")); },
       kTaskSuccess, v2_, "", "\"v1\""},
      {"changed date", 1000, Version("", kDate1), kSize,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v2_, r, Version("", kDate2)); },
       kTaskSuccess, v2_, "", kDate1},
      {"changed tag, If-Range ignored", 1000, tagged, kSize,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v2_, r, Version("\"v2\"", "", false)); },
       kTaskRangeMismatch, "", "", "\"v1\""},
      // The size probe sees the new version: the file starts over at once.
      {"changed tag, probed", 1000, tagged, 0,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v2_, r, Version("\"v2\"")); },
       kTaskSuccess, v2_, "", ""},
      {"same tag, probed", 1000, tagged, 0,
       [&](const HttpRequestRecord& r) { return test_support::FileReply(v1_, r, tagged); }, kTaskSuccess, v1_, "",
       "\"v1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before would turn a fresh start into a resume, or pass for this
    // case's destination.
    std::filesystem::remove_all(dir_.File("out"));
    // The earlier run installs a handler of its own, so it has to come before the case's handler
    // is set and before the requests are counted.
    if (c.held != 0) Interrupted(c.held, c.version);
    Serve(c.serve);
    const size_t before = server_.RequestCount();
    EXPECT_EQ(RunOnce(c.known_size), c.result);
    // Without a new request, the record read next would be that of the earlier run. In the probed
    // cases the last request is the transfer, not the probe.
    ASSERT_GT(server_.RequestCount(), before);
    EXPECT_EQ(server_.Requests().back().Header("If-Range"), c.if_range);
    EXPECT_EQ(std::filesystem::exists(Dest()), !c.dest.empty());
    if (!c.dest.empty()) {
      // The contents are compared inside EXPECT_TRUE so that a failure does not print hundreds of
      // thousands of bytes.
      EXPECT_TRUE(test_support::ReadFile(Dest()) == c.dest) << "the destination is not the file";
      EXPECT_FALSE(std::filesystem::exists(Temp()));
    } else {
      EXPECT_TRUE(test_support::ReadFile(Temp()) == c.temp)
          << "the temporary file holds " << test_support::ReadFile(Temp()).size() << " bytes";
    }
  }
}

TEST_F(HttpTaskRangeTest, AfterAStaleFileIsDroppedTheNextRunFetchesTheNewVersion) {
  Interrupted(1000, Version("\"v1\""));
  // Both runs meet this same server. The first asks to continue after 1000 bytes of version 1 and
  // is refused for the changed tag; the second succeeds only because the stale bytes are gone and
  // it asks for the whole file.
  Serve([&](const HttpRequestRecord& r) { return test_support::FileReply(v2_, r, Version("\"v2\"", "", false)); });
  EXPECT_EQ(RunOnce(kSize), kTaskRangeMismatch);
  EXPECT_EQ(RunOnce(kSize), kTaskSuccess);
  EXPECT_FALSE(server_.Requests().back().HasHeader("Range"));
  EXPECT_TRUE(test_support::ReadFile(Dest()) == v2_);
}

}  // namespace
}  // namespace orbion_mac::modules
