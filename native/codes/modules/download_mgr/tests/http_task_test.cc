/*
 * Runs HttpTask against servers inside the test program and checks three things: the result codes
 * given to the listener, the requests the server recorded, and the files left on disk. StartTask
 * works through the whole download before it returns, so simple tests call it directly, while
 * those that stop a run or may have to do so put it on a second thread. Its return value is true
 * for failed downloads too; the outcome comes from the listener. Bytes gather in a ".dt" file
 * beside the destination, and its length decides where the next run resumes. A known size of 0
 * makes the task ask the server for the size first.
 */
#include "http_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "task_listener.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/range_file_handler.h"
#include "test_support/raw_reply_server.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace orbion_mac::modules {
namespace {

using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;
using testing::RecordingTaskListener;

// The Range texts expected below, such as "bytes=100000-299999", are written out from this size.
constexpr size_t kSize = 300000;

// Each test gets its own directory, server and listener. Where a test runs several tasks, the
// later ones use a separate listener, so that each comparison sees the results of a single run.
class HttpTaskTest : public ::testing::Test {
 protected:
  HttpTaskTest() : content_(std::make_shared<const std::string>(test_support::PatternBytes(kSize))) {}

  // The "out" directory does not exist at first, so a run without a prepared temporary file also
  // shows that the task creates the missing directory.
  std::string Dest() const { return dir_.File("out/file.bin"); }
  std::string Temp() const { return Dest() + ".dt"; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  // Stands in for an earlier, interrupted run: the next run takes these bytes as already fetched.
  // The directory is made here because no task has run yet to create it.
  void WriteTemp(const std::string& bytes) {
    std::filesystem::create_directories(dir_.File("out"));
    ASSERT_TRUE(test_support::WriteFile(Temp(), bytes));
  }
  // The 7 is the task id, and the log searches further down look for "task_id:7".
  bool Run(HttpTask& task, const std::string& url, uint64_t known_size) {
    return task.StartTask(url, Dest(), "", known_size, 7);
  }

  test_support::TempDir dir_;
  // Before the server, whose handlers read it until the server stops.
  std::shared_ptr<const std::string> content_;
  HttpTestServer server_;
  RecordingTaskListener listener_;
};

TEST_F(HttpTaskTest, DownloadsTheWholeFileWithAKnownSize) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(listener_.finishes(), 1);
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
  EXPECT_FALSE(Exists(Temp()));
  // The permissions are compared as a whole, so the file must be exactly 0600 and the directory
  // exactly 0700; one extra bit for group or others fails the test.
  EXPECT_EQ(std::filesystem::status(Dest()).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dir_.File("out")).permissions(), std::filesystem::perms::owner_all);
  ASSERT_EQ(server_.RequestCount(), 1u);
  HttpRequestRecord r = server_.Requests()[0];
  EXPECT_FALSE(r.HasHeader("Range"));
  // A compressed answer would make sizes and range offsets count encoded bytes, and these would
  // not match the known size or the temporary file.
  EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
  EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1");
  EXPECT_EQ(r.Header("Accept"), "*/*");
}

TEST_F(HttpTaskTest, ProbesTheSizeWhenItIsUnknown) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  HttpTask task(&listener_);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Run(task, server_.Url("/f"), 0));
  // libcurl writes a body to standard output when it is given no write callback, so a probe that
  // forgot its body would show up here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the probe's body is dropped";
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  // The probe asks for one byte, and the total comes from the end of the Content-Range: "bytes
  // 0-0/300000" gives 300000.
  EXPECT_EQ(task.total(), kSize);
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
  std::vector<HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-0");
  EXPECT_FALSE(requests[1].HasHeader("Range"));
}

TEST_F(HttpTaskTest, AProbeThatLearnsNoSizeEndsTheRun) {
  // A server that ignores Range answers the probe with the whole file and
  // no Content-Range.
  server_.SetHandler("/f", test_support::ServeFile(content_, false));
  HttpTask task(&listener_);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Run(task, server_.Url("/f"), 0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The server did answer with the file, yet a probe that finishes without a size counts as not
  // found, and no transfer follows.
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskNotFound});
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_FALSE(Exists(Dest()));
}

TEST_F(HttpTaskTest, ResumesFromTheTemporaryFile) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  WriteTemp(content_->substr(0, 100000));
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  // With 100000 bytes held, the transfer starts at offset 100000, the first missing byte, and has
  // 300000 - 100000 = 200000 bytes to fetch, up to byte 299999.
  EXPECT_EQ(task.start(), 100000u);
  EXPECT_EQ(task.block(), kSize - 100000);
  EXPECT_EQ(server_.Requests().at(0).Header("Range"), "bytes=100000-299999");
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
}

TEST_F(HttpTaskTest, ACompleteTemporaryFileFinishesWithoutAsking) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  // The file already has the 300000 bytes the probe will report. A range from there would start
  // past the last byte, 299999, so the task has to finish without a transfer.
  WriteTemp(*content_);
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), 0));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(server_.RequestCount(), 1u) << "the size probe only";
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
  EXPECT_FALSE(Exists(Temp()));
}

TEST_F(HttpTaskTest, ALongerTemporaryFileStartsOver) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  // This makes 300010 bytes, more than the known size, so the file cannot be a prefix of the
  // download and none of it is used.
  WriteTemp(*content_ + "stale tail");
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_FALSE(server_.Requests().at(0).HasHeader("Range"));
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
}

TEST_F(HttpTaskTest, AWholeFileAnswerToARangeRestartsTheFile) {
  // This server ignores Range and sends all 300000 bytes. Adding them to the 1000 held would give
  // 301000, so the task must write from byte 0 again.
  server_.SetHandler("/f", test_support::ServeFile(content_, false));
  WriteTemp(content_->substr(0, 1000));
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(server_.Requests().at(0).Header("Range"), "bytes=1000-299999");
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
}

TEST_F(HttpTaskTest, FollowsARedirectChainByHand) {
  // Redirect statuses other than 302 are followed the same way.
  test_support::SetRedirectChain(server_, {"/a", "/b", "/c", "/files/f"}, 307);
  server_.SetHandler("/files/f", test_support::ServeFile(content_));
  WriteTemp(content_->substr(0, 5000));
  HttpTask task(&listener_);
  // The chain takes four requests, three redirects and then the file, which stays within the limit
  // the next test runs into.
  EXPECT_TRUE(Run(task, server_.Url("/a"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  std::vector<HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* paths[] = {"/a", "/b", "/c", "/files/f"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].path, paths[i]);
    EXPECT_EQ(requests[i].Header("Range"), "bytes=5000-299999") << "every hop asks for the same range";
  }
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
}

TEST_F(HttpTaskTest, RedirectLimitsAndRefusals) {
  // The chain has seven redirects before the file at /r7. The task asks for /r0 to /r5, six
  // requests, and does not follow the redirect that /r5 returns, so that 302 becomes the final
  // status.
  test_support::SetRedirectChain(server_, {"/r0", "/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/r7"});
  server_.SetHandler("/r7", test_support::ServeFile(content_));
  server_.SetReply("/ftp", HttpReply::Redirect(302, "ftp://127.0.0.1/f"));
  // If this target were followed, a file of the local machine would be copied to the destination.
  // The task must end with the redirect as its final status and write nothing.
  server_.SetReply("/file", HttpReply::Redirect(301, "file:///etc/hostname"));
  struct Case {
    std::string path;
    size_t requests;
  } cases[] = {
      {"/r0", 6},  // the first request and five redirect targets
      {"/ftp", 1},
      {"/file", 1},
  };
  for (const Case& c : cases) {
    RecordingTaskListener listener;
    HttpTask task(&listener);
    // The server counts requests over all the cases, so each case looks at the difference.
    size_t before = server_.RequestCount();
    EXPECT_TRUE(task.StartTask(server_.Url(c.path), Dest(), "", kSize, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{kTaskBadStatus}) << c.path;
    EXPECT_EQ(server_.RequestCount() - before, c.requests) << c.path;
    EXPECT_FALSE(Exists(Dest())) << c.path;
  }
}

TEST_F(HttpTaskTest, RefusedAnswers) {
  const std::string small = content_->substr(0, 1000);
  server_.SetReply("/missing", HttpReply::Status(404, "not here"));
  server_.SetReply("/error", HttpReply::Status(503, "busy"));
  // With 1000 bytes held and a known size of 2000, the task asks for bytes 1000-1999 of a file
  // whose last byte is 999. With nothing held it gets a complete answer of 1000 bytes, and only
  // the comparison with the known size shows that it is short.
  server_.SetHandler("/small", [small](const HttpRequestRecord& r) { return test_support::FileReply(small, r); });
  struct Case {
    std::string path;
    uint64_t known_size;
    std::string temp;
    uint32_t result;
  } cases[] = {
      {"/missing", kSize, "", kTaskNotFound},
      {"/missing", 0, "", kTaskNotFound},  // the probe meets the 404
      {"/error", kSize, "", kTaskBadStatus},
      // The caller's size is larger than the file: the range starts
      // beyond its end and the server answers 416.
      {"/small", 2000, small, kTaskBadStatus},
      // The file is shorter than the caller's size: the body ends short.
      {"/small", 2000, "", kTaskPartialFile},
  };
  for (const Case& c : cases) {
    // A temporary file left by the case before would turn this run into a resume. The last case
    // depends on this, since the one before it puts 1000 bytes there.
    std::filesystem::remove(Temp());
    if (!c.temp.empty()) WriteTemp(c.temp);
    RecordingTaskListener listener;
    HttpTask task(&listener);
    EXPECT_TRUE(task.StartTask(server_.Url(c.path), Dest(), "", c.known_size, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{c.result}) << c.path << " " << c.known_size;
    EXPECT_FALSE(Exists(Dest())) << c.path;
  }
}

// A body the task does not write (an error's, a redirect's, the size
// probe's) is read up to 64 KiB, then the request ends with its status as
// if the body had ended there: an error answered with a body without end
// ends the run with that error, where it ran on while the stream was fast.
TEST_F(HttpTaskTest, BodiesNotForTheFileAreReadOnlyInPart) {
  server_.SetReply("/endless-503", HttpReply::Endless(503));
  server_.SetReply("/endless-404", HttpReply::Endless(404));
  server_.SetReply("/long-503", HttpReply::Streamed(503, 1 << 20));
  // Exactly at the bound, next to a body of 1 MiB that runs past it: the result must be the same
  // whether the body ends by itself or is cut.
  server_.SetReply("/whole-503", HttpReply::Streamed(503, kMaxDroppedBodyBytes));
  server_.SetReply("/endless-302", HttpReply::Endless(302).With("Location", "/f"));
  server_.SetHandler("/f", test_support::ServeFile(content_));
  struct Case {
    std::string path;
    uint64_t known_size;
    uint32_t result;
    size_t requests;
  } cases[] = {
      {"/endless-503", kSize, kTaskBadStatus, 1},
      {"/endless-404", kSize, kTaskNotFound, 1},
      {"/long-503", kSize, kTaskBadStatus, 1},
      {"/whole-503", kSize, kTaskBadStatus, 1},
      // A redirect whose body runs past the bound ends there too: its
      // target is not known to libcurl then, and the status is final.
      {"/endless-302", kSize, kTaskBadStatus, 1},
      // The size probe meets the error: it completed without a size.
      {"/endless-503", 0, kTaskNotFound, 1},
      {"/endless-302", 0, kTaskNotFound, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.known_size));
    std::filesystem::remove(Temp());
    std::filesystem::remove(Dest());
    RecordingTaskListener listener;
    HttpTask task(&listener);
    const size_t requests_before = server_.RequestCount();
    // A run that kept reading an endless body would not return, so it has a thread of its own, and
    // the test waits for the result instead.
    std::thread run([&] { task.StartTask(server_.Url(c.path), Dest(), "", c.known_size, 1); });
    const bool reported = listener.WaitForResult();
    // The stop is there only to let a runaway run end. The join has to come before the ASSERT,
    // because destroying a thread that is still joinable ends the program.
    if (!reported) task.StopTask();
    run.join();
    ASSERT_TRUE(reported) << "the run went on";
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{c.result});
    EXPECT_EQ(server_.RequestCount() - requests_before, c.requests);
    // None of the cases expects success, so the destination must be absent in each of them.
    EXPECT_EQ(Exists(Dest()), c.result == kTaskSuccess);
  }
  // What the server wrote before each client left: the part read and what
  // the sockets held, never the stream.
  ASSERT_TRUE(server_.WaitForReplies(server_.RequestCount()));
  for (const test_support::HttpReplyRecord& reply : server_.Replies()) {
    // 32 MiB is far above the 64 KiB that is read, which leaves room for what socket buffers hold,
    // and still tells a cut stream from an endless one.
    EXPECT_LT(reply.body_bytes, uint64_t{32} << 20) << reply.path;
  }
}

// An error's body comes in as many pieces as its server likes: its error
// line is written once a request, and its cut once, with the bytes it
// refused.
TEST_F(HttpTaskTest, AnErrorBodyLogsItsLinesOnce) {
  // The capture is set up before the run so that it covers the first lines the task writes.
  test_support::LogCapture log;
  server_.SetReply("/long-503", HttpReply::Streamed(503, 1 << 20));
  HttpTask task(&listener_);
  Run(task, server_.Url("/long-503"), kSize);
  ASSERT_EQ(listener_.results(), std::vector<uint32_t>{kTaskBadStatus});
  ASSERT_EQ(server_.RequestCount(), 1u);

  ASSERT_TRUE(log.Sync());
  EXPECT_EQ(log.LinesWith("[HttpTask]SaveData, response code error, task_id:7, rsp_code:503").size(), 1u);
  const std::vector<std::string> cuts = log.LinesWith("[HttpTask]TakeDroppedBody, body not for the file runs past");
  // The list must have an entry before its first line is taken apart below.
  ASSERT_EQ(cuts.size(), 1u);
  const std::string marker = "task_id:7, bytes refused:";
  const size_t at = cuts[0].find(marker);
  ASSERT_NE(at, std::string::npos) << cuts[0];
  // std::stoull stops at the first character that is not a digit, so text after the number does no
  // harm.
  const uint64_t refused = std::stoull(cuts[0].substr(at + marker.size()));
  // The number must lie between the 64 KiB bound and the 1 MiB the server offers: above the first
  // because the bound was passed, below the second because the request ended before the stream
  // did.
  EXPECT_GT(refused, kMaxDroppedBodyBytes);
  EXPECT_LT(refused, uint64_t{1} << 20);
}

// A body that comes in many small pieces, each a write callback: the
// chunk lines are the first and then one per MiB, not one per piece.
TEST_F(HttpTaskTest, ABodyInSmallPiecesLogsALineForTheFirstOnly) {
  test_support::LogCapture log;
  server_.SetHandler("/f", [this](const HttpRequestRecord& r) {
    // The 300000 bytes are sent 1000 at a time, 300 pieces in all. Together they stay below 1 MiB,
    // so no chunk line is due after the first.
    return test_support::FileReply(*content_, r).Paced(1000, std::chrono::milliseconds(1));
  });
  HttpTask task(&listener_);
  EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
  ASSERT_TRUE(log.Sync());
  EXPECT_EQ(log.LinesWith("[HttpTask]SaveBlock, success, task_id:7, curpos:").size(), 1u);
  EXPECT_EQ(log.LinesWith("[HttpTask]SaveBlock, task finished, task_id:7").size(), 1u);
}

TEST_F(HttpTaskTest, AConnectionDroppedMidBodyIsResumedByTheNextRun) {
  std::atomic<int> served{0};
  server_.SetHandler("/f", [this, &served](const HttpRequestRecord& r) {
    HttpReply reply = test_support::FileReply(*content_, r);
    // Only the first answer is cut; the handler runs on the server's side, hence the atomic
    // counter.
    if (served++ == 0) reply.body_cut = 100000;
    return reply;
  });
  {
    // This task is destroyed before the next one is made, so the second run can learn of the first
    // 100000 bytes only from what was left on disk.
    HttpTask task(&listener_);
    EXPECT_TRUE(Run(task, server_.Url("/f"), kSize));
    // The answer announced 300000 bytes, so libcurl itself notices the early end and its own code
    // is passed on as the result.
    EXPECT_EQ(listener_.results(), std::vector<uint32_t>{CURLE_PARTIAL_FILE});
    EXPECT_EQ(test_support::ReadFile(Temp()), content_->substr(0, 100000));
    EXPECT_FALSE(Exists(Dest()));
  }
  RecordingTaskListener second;
  HttpTask task(&second);
  EXPECT_TRUE(task.StartTask(server_.Url("/f"), Dest(), "", kSize, 7));
  EXPECT_EQ(second.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(server_.Requests().at(1).Header("Range"), "bytes=100000-299999");
  EXPECT_EQ(test_support::ReadFile(Dest()), *content_);
}

TEST_F(HttpTaskTest, StopEndsAStalledTransferPromptly) {
  server_.SetHandler("/f", [this](const HttpRequestRecord& r) {
    HttpReply reply = test_support::FileReply(*content_, r);
    reply.body_cut = 50000;
    reply.stall_after_cut = true;
    return reply;
  });
  HttpTask task(&listener_);
  bool started = false;
  std::thread run([&] { started = Run(task, server_.Url("/f"), kSize); });
  // The server sends nothing after these 50000 bytes, so from here on the stop meets a transfer
  // that is waiting for data.
  ASSERT_TRUE(listener_.WaitForBytes(50000));
  auto before = std::chrono::steady_clock::now();
  task.StopTask();
  auto took = std::chrono::steady_clock::now() - before;
  run.join();
  // `started` is written by the other thread and may be read only after the join.
  EXPECT_TRUE(started);
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskStopped});
  // The peer would keep the transfer alive for 20 s before the low-speed
  // limit ended it; a stop does not wait for that.
  EXPECT_LT(took, std::chrono::seconds(10));
  // A stop keeps what was fetched, so that a later run can go on from byte 50000.
  EXPECT_EQ(test_support::ReadFile(Temp()), content_->substr(0, 50000));
}

TEST_F(HttpTaskTest, AStopDuringTheProbeReportsNothing) {
  server_.SetReply("/f", HttpReply::HoldOpen());
  HttpTask task(&listener_);
  bool started = false;
  std::thread run([&] { started = Run(task, server_.Url("/f"), 0); });
  // Once the server has the request, the probe is known to be under way and waiting for an answer.
  ASSERT_TRUE(server_.WaitForRequests(1));
  task.StopTask();
  run.join();
  EXPECT_TRUE(started);
  // A stop during the transfer reports kTaskStopped, but one during the probe gives neither a
  // result nor a finish, so a caller must not wait for a callback here.
  EXPECT_TRUE(listener_.results().empty());
  EXPECT_EQ(listener_.finishes(), 0);
}

TEST_F(HttpTaskTest, AStopBetweenArmAndTheRunHolds) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  HttpTask task(&listener_);
  // Arm makes the coming run count as begun, so a stop from now on applies to it and is not lost.
  task.Arm();
  // The stop comes before the run begins and waits for the run to end.
  std::thread stopper([&] { task.StopTask(); });
  // The run may start only once the stop request is visible; otherwise it could send its probe
  // first. The stop has its own thread because it blocks until the run below has ended.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return task.IsStopRequested(); }));
  EXPECT_TRUE(Run(task, server_.Url("/f"), 0));
  stopper.join();
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(listener_.results().empty());
}

TEST_F(HttpTaskTest, StatusLinesTheParserCannotRead) {
  // These 5000 bytes are also the known size given to each run, so the third reply, with 3000 of
  // them, is 2000 short.
  const std::string body = content_->substr(0, 5000);
  struct Case {
    std::string reply;
    uint32_t result;
    bool written;
  } cases[] = {
      {"HTTP/2 200\r\nContent-Length: 5000\r\n\r\n" + body, kTaskSuccess, true},
      {"HTTP/1.1 200\r\nContent-Length: 5000\r\n\r\n" + body, kTaskSuccess, true},
      // No length and the connection closes early: complete for libcurl,
      // short for the task.
      {"HTTP/2 200\r\n\r\n" + body.substr(0, 3000), kTaskPartialFile, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Temp());
    // The replies are sent as raw bytes because their status lines lack a reason phrase, and two
    // of them name HTTP/2 on a plain text connection.
    test_support::RawReplyServer raw(c.reply);
    RecordingTaskListener listener;
    HttpTask task(&listener);
    EXPECT_TRUE(task.StartTask(raw.Url("/f"), Dest(), "", 5000, 1));
    EXPECT_EQ(listener.results(), std::vector<uint32_t>{c.result}) << c.reply.substr(0, 14);
    EXPECT_EQ(Exists(Dest()), c.written);
    if (c.written) {
      EXPECT_EQ(test_support::ReadFile(Dest()), body);
    }
    // The next case checks whether the destination exists, so this one's file must not stay.
    std::filesystem::remove(Dest());
  }
}

TEST_F(HttpTaskTest, AUrlThatNeedsAnAddressListIsNeverRequested) {
  HttpTask task(&listener_);
  // With no address list to fill in the marked host there is nothing to connect to, and the run
  // ends with a result of its own instead of a network error.
  EXPECT_TRUE(Run(task, "http://$DOMAIN$/f", kSize));
  EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskNoRequest});
}

// A URL libcurl's parser cannot read is refused before any request, like
// one that can never be prepared; the size probe refuses it too.
TEST_F(HttpTaskTest, AUrlLibcurlCannotReadIsNeverRequested) {
  // A space in the host, a port above 65535 and a backslash in the host: each makes the URL
  // unreadable in a different part or way.
  for (const std::string url : {"http://a b/f", "http://127.0.0.1:99999/f", "http://a\\b/f"}) {
    // A known size goes straight to the transfer and 0 goes through the probe, so both paths have
    // to refuse the URL with the same result.
    for (uint64_t known_size : {uint64_t{kSize}, uint64_t{0}}) {
      RecordingTaskListener listener;
      HttpTask task(&listener);
      EXPECT_TRUE(task.StartTask(url, Dest(), "", known_size, 1));
      EXPECT_EQ(listener.results(), std::vector<uint32_t>{kTaskNoRequest}) << url << " " << known_size;
    }
  }
  // Connections are counted instead of requests, so one that was opened and then left unused would
  // be noticed too.
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(HttpTaskTest, TheRedirectCacheSendsLaterDownloadsStraightToTheMirror) {
  HttpTestServer mirror;
  mirror.SetHandler("/x/files/a.bin", test_support::ServeFile(content_));
  mirror.SetHandler("/x/files/b.bin", test_support::ServeFile(content_));
  const std::string origin = "http://localhost:" + std::to_string(server_.port());
  server_.SetReply("/files/a.bin", HttpReply::Redirect(302, mirror.Url("/x/files/a.bin")));
  // The origin could redirect the second file as well, so a successful download alone proves
  // nothing about the cache; the request counts below do.
  server_.SetReply("/files/b.bin", HttpReply::Redirect(302, mirror.Url("/x/files/b.bin")));
  {
    HttpTask task(&listener_);
    EXPECT_TRUE(Run(task, origin + "/files/a.bin", kSize));
    EXPECT_EQ(listener_.results(), std::vector<uint32_t>{kTaskSuccess});
  }
  RecordingTaskListener second;
  HttpTask task(&second);
  // The first run learned that /files/a.bin lies at /x/files/a.bin on the mirror. This new task
  // asks for another file and must reach /x/files/b.bin directly, so the cache outlives a task and
  // covers more than the one URL that was redirected.
  EXPECT_TRUE(task.StartTask(origin + "/files/b.bin", dir_.File("b.bin"), "", kSize, 8));
  EXPECT_EQ(second.results(), std::vector<uint32_t>{kTaskSuccess});
  EXPECT_EQ(server_.RequestCount(), 1u) << "the origin was asked once";
  ASSERT_EQ(mirror.RequestCount(), 2u);
  EXPECT_EQ(mirror.Requests()[1].path, "/x/files/b.bin");
  EXPECT_EQ(test_support::ReadFile(dir_.File("b.bin")), *content_);
}

}  // namespace
}  // namespace orbion_mac::modules
