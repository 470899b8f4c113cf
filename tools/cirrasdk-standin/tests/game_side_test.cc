// The stand-in's game side through the SDK interface: scripted start
// flows, play with real frames from the render thread, the journal, and
// the promise that nothing is called once stopGame or uninit has returned.

#include <gtest/gtest.h>
#include <json/json.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "CirraSDKInterface.h"
#include "frame_painter.h"
#include "game_rules.h"
#include "journal_lines.h"
#include "scenario.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using cirrasdk_standin::ReadFrameStamp;
using test_support::AwaitCondition;
using test_support::Counter;
using test_support::TempDir;
namespace st = cg_game_status;

// Linux thread names hold at most 15 characters and a terminating zero, so "CirraSDKRender" with
// its 14 fits and can be compared whole. The buffer starts zeroed, which gives an empty string if
// the call fails.
std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The tests here look at the game side only, so the outcome of init is ignored.
struct Init : CGInitResultListener {
  void onInitSuccess() override {}
  void onInitError(int32_t, int32_t, int32_t) override {}
};

// Records statuses with their contexts and threads. `on_status` (set before
// the first call) runs inside each callback.
struct StatusRecorder : CGGameStatusResultListener {
  struct Entry {
    int32_t status;
    CirraSDKInterface::Dictionary context;
    std::string thread;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  Counter count;
  std::function<void(int32_t)> on_status;

  void onGameStatus(int32_t status, const CirraSDKInterface::Dictionary& context) override {
    {
      std::lock_guard lock(mutex);
      entries.push_back({status, context, ThreadName()});
    }
    // Called off the lock, so that the hook may use Statuses or Find, which take the same mutex.
    // The count goes up last: whoever has waited for n callbacks knows that n hooks have finished
    // too.
    if (on_status) on_status(status);
    count.Increment();
  }
  std::vector<int32_t> Statuses() {
    std::lock_guard lock(mutex);
    std::vector<int32_t> out;
    for (const auto& e : entries) out.push_back(e.status);
    return out;
  }
  // The first entry with `status`; nullopt when none came.
  std::optional<Entry> Find(int32_t status) {
    std::lock_guard lock(mutex);
    for (const auto& e : entries) {
      if (e.status == status) return e;
    }
    return std::nullopt;
  }
  // Looks for the status itself rather than a number of callbacks, for tests where the count of
  // statuses before it is not fixed.
  bool AwaitStatus(int32_t status) {
    return AwaitCondition([&] { return Find(status).has_value(); });
  }
};

// Records what each frame showed: size, stride, stamped number, thread.
struct FrameRecorder : CGVideoFrameSink {
  struct Seen {
    int32_t width, height, stride;
    std::optional<uint32_t> stamp;
    std::string thread;
  };
  std::mutex mutex;
  std::vector<Seen> frames;
  Counter count;
  std::function<void()> on_frame;

  void onVideoFrame(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) override {
    {
      std::lock_guard lock(mutex);
      // The stamp is read during the call because the render loop paints each frame into the same
      // buffer; only the number is kept, not the pixels.
      frames.push_back({width, height, stride, ReadFrameStamp(width, height, stride, rgba), ThreadName()});
    }
    // The hook runs before the count goes up, so inside it count.Value() is the number of earlier
    // frames: during the first frame it is 0.
    if (on_frame) on_frame();
    count.Increment();
  }
  std::vector<Seen> Frames() {
    std::lock_guard lock(mutex);
    return frames;
  }
  bool AwaitFrameOfSize(int32_t w, int32_t h) {
    return AwaitCondition([&] {
      std::lock_guard lock(mutex);
      // Only the newest frame is compared, since frames of the old size may still arrive after a
      // change of format.
      return !frames.empty() && frames.back().width == w && frames.back().height == h;
    });
  }
};

// Gives -1 when the key is missing or its value is no integer, so a check for "at least 0" also
// checks that the key is there.
int64_t IntOf(const CirraSDKInterface::Dictionary& d, const std::string& key) {
  auto it = d.find(key);
  if (it == d.end() || !it->second.AsInteger()) return -1;
  return *it->second.AsInteger();
}

// Holds the one SDK object of a test with the things it uses. sdk_ is declared last, so it would
// be destroyed first, and TearDown already releases it while the sinks, the folder and the
// environment still stand.
class CirraSdkGame : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CIRRASDK_JOURNAL", journal_.c_str(), 1);
    unsetenv("CIRRASDK_SCENARIO");
  }
  void TearDown() override {
    sdk_.reset();
    unsetenv("CIRRASDK_JOURNAL");
    unsetenv("CIRRASDK_SCENARIO");
    unsetenv("CIRRASDK_STATUS_INBOX");
  }
  void UseScenario(const std::string& json) {
    ASSERT_TRUE(test_support::WriteFile(dir_.File("scenario.json"), json));
    setenv("CIRRASDK_SCENARIO", dir_.File("scenario.json").c_str(), 1);
  }
  // The new object is built before the assignment drops the old one, so a test may call this again
  // after changing the scenario. The leading :: picks the listener type, which this method's own
  // name hides inside the class.
  void Init() { sdk_ = CirraSDKInterface::initWithListener(std::make_shared<::Init>(), 1, "user", "open"); }
  // An empty optional stands for a user without a stored token; the default session answers that
  // with status 4 and the sub-code for an expired login.
  void StartWithToken(const std::shared_ptr<StatusRecorder>& listener, const std::optional<std::string>& token) {
    sdk_->startGameWithToken("user", 77, "open", "", token, 0, "", "cmd", "", listener);
  }

  // A sink of a test: it outlives the SDK object even when an assertion
  // ends the test early.
  FrameRecorder& NewSink() { return sinks_.emplace_back(); }

  TempDir dir_;
  std::string journal_ = dir_.File("journal.jsonl");
  // A deque, because adding at its end leaves references to earlier sinks valid and never moves an
  // element; a FrameRecorder holds a mutex and cannot be moved.
  std::deque<FrameRecorder> sinks_;
  std::shared_ptr<CirraSDKInterface> sdk_;
};

// Start flows as the window program drives them: each case is a scenario,
// the calls made, and the statuses the one listener must see, in order.
TEST_F(CirraSdkGame, ScriptedStartFlows) {
  enum Call { kStart, kStartNoToken, kRetry, kSchedule, kBandwidth, kPlay, kUninit };
  struct Case {
    const char* name;
    const char* scenario;
    std::vector<Call> calls;
    std::vector<int32_t> statuses;
    int64_t first_sub_code;  // of the first status's context; -1: not checked
  };
  // In the default session a start gives 11, 12, 13, 21, the bandwidth test 15, 16, 17 and the
  // schedule 21, which together make the eight of the first case. Each start or retry uses up one
  // list of "attempts"; past the end the default flow follows, so one scripted failure gives 4 and
  // the retry then 11, 12, 13, 21. Play gives 33 when no start has succeeded.
  const std::vector<Case> cases = {
      {"default session", "{}", {kStart, kBandwidth, kSchedule}, {11, 12, 13, 21, 15, 16, 17, 21}, -1},
      {"no stored token", "{}", {kStartNoToken}, {4}, st::kExpiredLoginSubCode},
      {"failure retried once succeeds",
       R"({"start": {"attempts": [[{"status": 4, "context": {"code": 5, "subCode": 30001}}]]}})",
       {kStart, kRetry},
       {4, 11, 12, 13, 21},
       30001},
      {"expired login",
       R"({"start": {"attempts": [[{"status": 11}, {"status": 4, "context": {"code": 2, "subCode": 22001}}]]}})",
       {kStart},
       {11, 4},
       -1},
      {"two failures",
       R"({"start": {"attempts": [[{"status": 4, "context": {"subCode": 1}}], [{"status": 4}]]}})",
       {kStart, kRetry, kPlay},
       {4, 4, 33},
       1},
      {"a retry carries the first start's token", "{}", {kStartNoToken, kRetry}, {4, 4}, st::kExpiredLoginSubCode},
      {"play before any start", "{}", {kPlay}, {33}, 0},
      {"requests after uninit", "{}", {kUninit, kStart, kSchedule, kPlay}, {4, 4, 33}, 0},
      {"scripted schedule and bandwidth test",
       R"({"schedule": [{"status": 21, "context": {"queue": 3}}], "bandwidth_test": [{"status": 17}]})",
       {kSchedule, kBandwidth},
       {21, 17},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before Init, so that each case's new object loads its own scenario.
    UseScenario(c.scenario);
    Init();
    auto rec = std::make_shared<StatusRecorder>();
    for (Call call : c.calls) {
      switch (call) {
        case kStart: StartWithToken(rec, std::string("stored-token")); break;
        case kStartNoToken: StartWithToken(rec, std::nullopt); break;
        case kRetry: sdk_->startGame("user", 77, "cmd", "", rec); break;
        case kSchedule: sdk_->scheduleGame(rec); break;
        case kBandwidth: sdk_->doBandwidthTest(rec); break;
        case kPlay: sdk_->playGame(nullptr, rec); break;
        case kUninit: sdk_->uninit(); break;
      }
    }
    // Waits for the expected number of statuses, then stops the game: after stopGame nothing more
    // is delivered, so the entries no longer change while they are read below without the mutex.
    ASSERT_TRUE(rec->count.WaitFor(c.statuses.size()));
    sdk_->stopGame();
    EXPECT_EQ(rec->Statuses(), c.statuses);
    for (const auto& e : rec->entries) EXPECT_EQ(e.thread, "CirraSDK");
    // Zero is a real expectation here: a context without "subCode" reads as -1 and would fail it.
    if (c.first_sub_code >= 0) {
      EXPECT_EQ(IntOf(rec->entries.front().context, "subCode"), c.first_sub_code);
    }
  }
}

// Checks what the default statuses carry in their contexts, which ScriptedStartFlows leaves aside:
// there only the numbers and their order count.
TEST_F(CirraSdkGame, DefaultContextsCarryCodeInstanceAndSpeedTestResult) {
  Init();
  auto rec = std::make_shared<StatusRecorder>();
  StartWithToken(rec, std::string("t"));
  sdk_->doBandwidthTest(rec);
  // The bandwidth test was asked for after the start, and requests are answered in order, so once
  // its result is in, the start's statuses are already recorded.
  ASSERT_TRUE(rec->AwaitStatus(st::kSpeedTestResult));
  auto ready = rec->Find(st::kGameReady);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(IntOf(ready->context, "code"), 0);
  ASSERT_TRUE(ready->context.count("instanceId"));
  EXPECT_FALSE(ready->context.at("instanceId").AsString()->empty());
  const auto speed = rec->Find(st::kSpeedTestResult);
  // The result is an array of dictionaries, one per zone; the default session reports a single
  // zone.
  auto result = speed->context.at("result").AsArray();
  ASSERT_TRUE(result != nullptr);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(*result->front().AsDictionary()->at("zoneId").AsString(), "standin-zone-1");
}

// Follows one play through three formats: the configured one, the view's size in adaptive mode,
// and the one set by a switch. Start and play use separate recorders, so that the order of the
// play statuses can be checked on its own.
TEST_F(CirraSdkGame, PlayDeliversNumberedFramesAtTheConfiguredFormatAndPlayStatuses) {
  Init();
  auto start = std::make_shared<StatusRecorder>();
  auto play = std::make_shared<StatusRecorder>();
  FrameRecorder& sink = NewSink();
  // With adaptive mode off the configured size counts. It is set before play, so that even frame 1
  // comes as 320 by 240.
  sdk_->setEnableGameAdaptive(false);
  sdk_->setConfigResolution(320, 240);
  sdk_->setConfigFps(120);
  StartWithToken(start, std::string("t"));
  ASSERT_TRUE(start->AwaitStatus(st::kGameReady));
  // Play statuses come only after play.
  EXPECT_FALSE(start->Find(st::kFirstVideoFrame).has_value());
  sdk_->playGame(&sink, play);
  ASSERT_TRUE(play->AwaitStatus(st::kGameStatistic));
  ASSERT_TRUE(sink.count.WaitFor(5));

  auto statuses = play->Statuses();
  // The three statuses compared next and at least one statistic, which has already been waited
  // for.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(statuses.begin(), statuses.begin() + 3),
            (std::vector<int32_t>{st::kWaitingForFirstVideoFrame, st::kFirstVideoFrame, st::kDebugInfo}));
  auto stats = play->Find(st::kGameStatistic)->context;
  for (const char* key : {"rtt", "bitrate", "capture", "encode", "cache0", "cache1", "decode", "render"}) {
    EXPECT_GE(IntOf(stats, key), 0) << key;
  }
  EXPECT_EQ(IntOf(stats, "fps"), 120);

  // Adaptive mode follows the view; a switch sets size and rate again.
  sdk_->setEnableGameAdaptive(true);
  // The view's size may be fractional and is rounded to whole pixels: 500.4 becomes 500.
  sdk_->updateRenderTargetSize(500.4, 200);
  ASSERT_TRUE(sink.AwaitFrameOfSize(500, 200));
  sdk_->setEnableGameAdaptive(false);
  sdk_->sendSwitchGameVideo(400, 300, 90);
  ASSERT_TRUE(sink.AwaitFrameOfSize(400, 300));
  // Stopped before the frames are copied, so the list is complete and the play recorder can be
  // read without its lock.
  sdk_->stopGame();

  auto frames = sink.Frames();
  EXPECT_EQ(frames.front().width, 320);
  EXPECT_EQ(frames.front().height, 240);
  EXPECT_EQ(frames.front().stamp, 1u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].stride, frames[i].width * 4);
    EXPECT_EQ(frames[i].thread, "CirraSDKRender");
    // The counter advances by one a frame, whatever the size.
    EXPECT_EQ(frames[i].stamp, static_cast<uint32_t>(i + 1));
  }
  for (const auto& e : play->entries) EXPECT_EQ(e.thread, "CirraSDK");
}

// Covers the parts of a scenario that act during play, then the tips, which depend on the scenario
// and on the game started.
TEST_F(CirraSdkGame, ScriptedPlayStatusesChannelRepliesAndTips) {
  UseScenario(R"({"play": {"statuses": [{"status": 34, "context": {"errorCode": 7}, "after_frames": 3}],
                           "statistics": {"rtt": 41},
                           "controller_input": {"every_frames": 2, "until_frame": 6}},
                  "channel_reply": {"message": "pong"},
                  "game_tips": {"version": 3, "77": {"en": "hello"}}})");
  std::atomic<int> controller{0};
  const auto observer =
      CirraSDKNotifications::addObserver(kGameControllerValueChangeNotification, [&controller] { ++controller; });
  Init();
  auto rec = std::make_shared<StatusRecorder>();
  FrameRecorder& sink = NewSink();
  StartWithToken(rec, std::string("t"));
  sdk_->playGame(&sink, rec);
  ASSERT_TRUE(rec->AwaitStatus(st::kGameRuntimeError));
  // The scripted status follows the third frame, not the first.
  EXPECT_GE(sink.count.Value(), 3u);
  // Game-pad input on frames 2, 4 and 6, and no later.
  ASSERT_TRUE(AwaitCondition([&] { return sink.count.Value() >= 8; }));
  CirraSDKNotifications::removeObserver(observer);
  EXPECT_EQ(controller.load(), 3);
  std::vector<int> input_frames;
  for (const auto& line : ReadJournal(journal_)) {
    if (line["callback"].asString() == "gameControllerValueChange") input_frames.push_back(line["frame"].asInt());
  }
  EXPECT_EQ(input_frames, (std::vector<int>{2, 4, 6}));
  // Scripted play statuses take the place of the default ones: the default play sends kDebugInfo,
  // this one must not.
  EXPECT_FALSE(rec->Find(st::kDebugInfo).has_value());
  EXPECT_EQ(IntOf(rec->Find(st::kGameRuntimeError)->context, "errorCode"), 7);
  const uint8_t bytes[] = {1, 2, 3};
  sdk_->sendChannelData(12, bytes, 3);
  ASSERT_TRUE(rec->AwaitStatus(st::kChannelMessage));
  auto reply = rec->Find(st::kChannelMessage)->context;
  EXPECT_EQ(*reply.at("message").AsString(), "pong");
  // The reply joins the scripted "message" with the channel and byte count of the call it answers,
  // here 12 and 3.
  EXPECT_EQ(IntOf(reply, "channel"), 12);
  EXPECT_EQ(IntOf(reply, "size"), 3);
  ASSERT_TRUE(rec->AwaitStatus(st::kGameStatistic));
  EXPECT_EQ(IntOf(rec->Find(st::kGameStatistic)->context, "rtt"), 41);
  auto tips = sdk_->getGameTipsConfig();
  ASSERT_TRUE(tips.has_value());
  EXPECT_EQ(IntOf(*tips, "version"), 3);

  // Without the section: version 1 with a text for the started game; with
  // null: none.
  UseScenario("{}");
  // A changed scenario takes effect only in a new object, hence the new Init after each
  // UseScenario.
  Init();
  // The default tips are made for the started game, so "77" is missing until the start below.
  EXPECT_FALSE(sdk_->getGameTipsConfig()->count("77"));
  StartWithToken(rec, std::string("t"));
  EXPECT_EQ(*sdk_->getGameTipsConfig()->at("77").AsDictionary()->at("en").AsString(), "Tips for game 77");
  UseScenario(R"({"game_tips": null})");
  Init();
  EXPECT_FALSE(sdk_->getGameTipsConfig().has_value());
}

// Files dropped into the status inbox during play reach the play listener
// in name order, once each; a file still under a temporary name waits, and
// a file that is no status list is refused and removed.
TEST_F(CirraSdkGame, StatusesDroppedIntoTheInboxArriveDuringPlay) {
  const std::string inbox = dir_.File("inbox");
  std::filesystem::create_directory(inbox);
  setenv("CIRRASDK_STATUS_INBOX", inbox.c_str(), 1);
  Init();
  auto rec = std::make_shared<StatusRecorder>();
  FrameRecorder& sink = NewSink();
  StartWithToken(rec, std::string("t"));
  sdk_->playGame(&sink, rec);
  // Waits until play is running, because the inbox is read on frames of play.
  ASSERT_TRUE(rec->AwaitStatus(st::kFirstVideoFrame));

  // Written under temporary names, then renamed into place in order.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"0.json", R"({"status": 101})"},
      {"a.json", R"([{"status": 101, "context": {"x": 0.5, "y": 0.25}}])"},
      {"b.json", R"([{"status": 102, "context": {"visible": false}}])"},
  };
  // "0.json.part" has the extension ".part", so Take passes over it. The rename then puts the
  // whole text in place at once, and no half-written file can be read.
  for (const auto& [name, text] : files) ASSERT_TRUE(test_support::WriteFile(inbox + "/" + name + ".part", text));
  for (const auto& [name, text] : files) {
    std::filesystem::rename(inbox + "/" + name + ".part", inbox + "/" + name);
  }
  ASSERT_TRUE(test_support::WriteFile(inbox + "/c.json.part", R"([{"status": 104}])"));
  ASSERT_TRUE(rec->AwaitStatus(102));
  ASSERT_TRUE(AwaitCondition([&] { return !std::filesystem::exists(inbox + "/0.json"); }));

  std::vector<int32_t> dropped;
  // Keeps 101 to 199 only, since the same recorder also holds the statuses of the start and of
  // play.
  for (int32_t status : rec->Statuses()) {
    if (status > 100 && status < 200) dropped.push_back(status);
  }
  EXPECT_EQ(dropped, (std::vector<int32_t>{101, 102}));
  const auto move = rec->Find(101)->context;
  // 0.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(*move.at("x").AsReal(), 0.5);
  EXPECT_EQ(rec->Find(101)->thread, "CirraSDK");
  EXPECT_TRUE(std::filesystem::exists(inbox + "/c.json.part"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/a.json"));
  bool refused = false;
  for (const auto& line : ReadJournal(journal_)) {
    // The inbox writes a line for accepted files too; only the "refused" field tells the two
    // apart.
    if (line["callback"] == "statusInbox" && line["file"] == "0.json") refused = line.isMember("refused");
  }
  EXPECT_TRUE(refused);
}

// After stopGame or uninit returns, neither a status nor a frame arrives,
// wherever the stop was called from (the test thread, a status callback on
// the SDK thread, a frame on the render thread); nothing deadlocks.
TEST_F(CirraSdkGame, NothingArrivesAfterStopOrUninitReturns) {
  enum From { kTestThread, kStatusCallback, kFrameCallback };
  struct Case {
    const char* name;
    From from;
    bool uninit;
  };
  const std::vector<Case> cases = {{"stop", kTestThread, false},
                                   {"uninit", kTestThread, true},
                                   {"stop inside a status", kStatusCallback, false},
                                   {"stop inside a frame", kFrameCallback, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Init();
    auto rec = std::make_shared<StatusRecorder>();
    FrameRecorder& sink = NewSink();
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    test_support::Gate stop_done;
    // stopped is set only after the call has returned, so a callback already under way during the
    // stop is not counted as late; one that begins afterwards is. The gate opens last, when the
    // flag is in place.
    auto stop = [&] {
      if (c.uninit) {
        sdk_->uninit();
      } else {
        sdk_->stopGame();
      }
      stopped = true;
      stop_done.Open();
    };
    // Statistics go on arriving and frames go on coming; the exchange lets just the first matching
    // callback call stop.
    std::atomic<bool> once{false};
    rec->on_status = [&](int32_t status) {
      if (stopped) ++late;
      if (c.from == kStatusCallback && status == st::kGameStatistic && !once.exchange(true)) stop();
    };
    sink.on_frame = [&] {
      if (stopped) ++late;
      // Inside the hook the count does not yet include the current frame, so 10 is seen during the
      // eleventh frame, with play well under way.
      if (c.from == kFrameCallback && sink.count.Value() == 10 && !once.exchange(true)) stop();
    };
    // Released before the locals the callbacks use, also on an early return.
    struct ReleaseFirst {
      std::shared_ptr<CirraSDKInterface>& sdk;
      // Locals are destroyed in reverse order of declaration, so this one, declared after the
      // flags, the gate and stop, goes before them.
      ~ReleaseFirst() { sdk.reset(); }
    } release_first{sdk_};
    StartWithToken(rec, std::string("t"));
    sdk_->playGame(&sink, rec);
    if (c.from == kTestThread) {
      // A statistic shows that play is running, so the stop has live threads to silence.
      ASSERT_TRUE(rec->AwaitStatus(st::kGameStatistic));
      stop();
    }
    ASSERT_TRUE(stop_done.Wait());
    // A fence: statuses are delivered in order on one thread, so once a
    // later request's status has come, no earlier one is still queued.
    auto fence = std::make_shared<StatusRecorder>();
    // This works after uninit as well, since a schedule request is then still answered, with
    // status 4.
    sdk_->scheduleGame(fence);
    ASSERT_TRUE(fence->count.WaitFor(1));
    EXPECT_EQ(late.load(), 0);
  }
}

TEST_F(CirraSdkGame, DetachedSinkIsNotCalledAndResumeContinuesTheCount) {
  Init();
  auto rec = std::make_shared<StatusRecorder>();
  // Owned by pointer, unlike the other sinks, so that the test can free it in the middle of play.
  auto first = std::make_unique<FrameRecorder>();
  FrameRecorder& second = NewSink();
  StartWithToken(rec, std::string("t"));
  sdk_->playGame(first.get(), rec);
  ASSERT_TRUE(first->count.WaitFor(3));
  // Returns once a frame still being handed to the old sink on another thread has been handed
  // over, which is what allows the release just below.
  sdk_->setVideoFrameSink(&second);
  // The first sink may be freed now: a later call would be a use after free.
  first.reset();
  ASSERT_TRUE(second.count.WaitFor(3));
  sdk_->suspendGame();
  const auto before = second.Frames().back().stamp;
  sdk_->resumeGame();
  ASSERT_TRUE(AwaitCondition([&] { return second.Frames().back().stamp > before; }));
  // Resuming goes on counting; it is no new first frame.
  uint32_t previous = 0;
  for (const auto& f : second.Frames()) {
    // Only a rise is asked for, not a start at 1: this sink joins when frames have already gone to
    // the first one, and the count carries on across the change of sink and the pause.
    EXPECT_GT(*f.stamp, previous);
    previous = *f.stamp;
  }
  auto statuses = rec->Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), st::kFirstVideoFrame), 1);
}

// Makes each kind of game call with values that are easy to tell apart, then reads the journal
// after release and checks the fields of the lines.
TEST_F(CirraSdkGame, JournalHoldsEveryGameCallWithLengthsForSecrets) {
  Init();
  auto rec = std::make_shared<StatusRecorder>();
  const std::string token = "secret-cirra-token";
  sdk_->startGameWithToken(std::nullopt, 77, "open", "key!", token, 2, "lp", std::nullopt, "z1", rec);
  sdk_->startGame("user", 77, "cmd", "", rec);
  // Two starts of four statuses each: 11, 12, 13 and 21, twice.
  ASSERT_TRUE(rec->count.WaitFor(8));
  const uint8_t data[] = {9, 9};
  // One good call and two that must be refused: a negative length, and a null pointer with a
  // length of 5. All three are journalled, and find tells them apart by position.
  sdk_->sendChannelData(12, data, 2);
  sdk_->sendChannelData(12, data, -1);
  sdk_->sendChannelData(12, nullptr, 5);
  sdk_->reportExecute("user", "77", token, "rule", "trace");
  sdk_->sendCirraMouseKeyEvent(1, true, 10.5f, 20);
  sdk_->sendCirraMouseMoveEvent(11, 21, 1, -1);
  sdk_->sendCirraMouseWheelEvent(-3);
  sdk_->sendCirraKeyboardKeyEvent(61, 2, true, 0x40);
  sdk_->sendCirraInputTextMessage("abc");
  sdk_->setConfigResolution(0, 720);
  sdk_->updateRenderTargetSize(640, 480);
  sdk_->suspendGame();
  sdk_->resumeGame();
  sdk_->stopGame();
  sdk_.reset();

  std::vector<Json::Value> calls;
  for (auto& line : ReadJournal(journal_)) {
    if (line.isMember("call")) calls.push_back(line);
    // No token ever appears in the journal.
    Json::StreamWriterBuilder w;
    // The whole line is searched as text, callback lines included, so the token is found in
    // whichever field it might turn up.
    EXPECT_EQ(Json::writeString(w, line).find(token), std::string::npos);
  }
  auto find = [&](const std::string& name, size_t nth = 0) -> Json::Value {
    for (const auto& c : calls) {
      // nth goes down only on a matching name, because && skips the right side otherwise. With nth
      // 1 the first match sees 1 and is passed over, and the second sees 0 and is returned.
      if (c["call"].asString() == name && nth-- == 0) return c;
    }
    // A missing call is recorded as a failure and a null value returned, so the remaining checks
    // still run.
    ADD_FAILURE() << "no call " << name;
    return Json::Value();
  };
  Json::Value start = find("startGameWithToken");
  EXPECT_TRUE(start["userId"].isNull());
  EXPECT_EQ(start["gameID"].asInt64(), 77);
  EXPECT_EQ(start["cirraTokenLength"].asUInt64(), token.size());
  EXPECT_EQ(start["sessionKeyLength"].asUInt64(), 4u);
  EXPECT_EQ(start["vipFlags"].asInt(), 2);
  EXPECT_EQ(start["zoneId"].asString(), "z1");
  EXPECT_EQ(find("startGame")["cmdLine"].asString(), "cmd");
  EXPECT_EQ(find("sendChannelData")["len"].asInt(), 2);
  EXPECT_FALSE(find("sendChannelData")["refused"].asBool());
  EXPECT_TRUE(find("sendChannelData", 1)["refused"].asBool());
  EXPECT_TRUE(find("sendChannelData", 2)["refused"].asBool());
  EXPECT_EQ(find("reportExecute")["cirraTokenLength"].asUInt64(), token.size());
  EXPECT_EQ(find("reportExecute")["traceId"].asString(), "trace");
  EXPECT_EQ(find("sendCirraMouseKeyEvent")["x"].asDouble(), 10.5);
  EXPECT_EQ(find("sendCirraMouseMoveEvent")["yDelta"].asDouble(), -1);
  EXPECT_EQ(find("sendCirraMouseWheelEvent")["delta"].asDouble(), -3);
  Json::Value key = find("sendCirraKeyboardKeyEvent");
  EXPECT_EQ(key["keyCode"].asUInt(), 61u);
  EXPECT_EQ(key["location"].asInt(), 2);
  EXPECT_TRUE(key["isPress"].asBool());
  EXPECT_EQ(key["toggle"].asUInt64(), 0x40u);
  EXPECT_EQ(find("sendCirraInputTextMessage")["text"].asString(), "abc");
  // The journal keeps the width as it was passed, 0, not the size that the video format makes of
  // it.
  EXPECT_EQ(find("setConfigResolution")["width"].asInt(), 0);
  EXPECT_EQ(find("updateRenderTargetSize")["height"].asDouble(), 480);
  // The result is dropped on purpose: find itself reports a call that is missing.
  for (const char* name : {"suspendGame", "resumeGame", "stopGame", "release"}) find(name);
}

TEST(CirraSdkGameRules, VideoFormatFollowsAdaptiveTargetOrConfigurationWithinBounds) {
  using cirrasdk_standin::ChooseVideoFormat;
  using cirrasdk_standin::VideoFormat;
  using cirrasdk_standin::VideoSettings;
  struct Case {
    VideoSettings settings;
    VideoFormat expected;
  };
  const double nan = std::nan("");
  // The settings are configured width, height and rate, the adaptive switch, then the view's width
  // and height. A view of 800.6 by 600 gives 801 by 600. Zero means unset and gives 1280, 720 or
  // 30. Sizes are held between 16 and 3840 by 2160, so a view of 5000 by 2 becomes 3840 by 16, and
  // rates stop at 240. A view size of NaN or 1e300 is ignored as a whole, and the configured size
  // is used.
  const std::vector<Case> cases = {
      {{}, {1280, 720, 30}},
      {{1920, 1080, 60, false, 800, 600}, {1920, 1080, 60}},
      {{1920, 1080, 60, true, 800.6, 600}, {801, 600, 60}},
      {{1920, 1080, 0, true, 0, 0}, {1920, 1080, 30}},       // adaptive without a view yet
      {{0, 0, 0, true, nan, 600}, {1280, 720, 30}},          // a size that is no number
      {{100000, 100000, 100000, false, 0, 0}, {3840, 2160, 240}},
      {{0, 0, 0, true, 5000, 2}, {3840, 16, 30}},
      {{0, 0, 0, true, 1e300, 600}, {1280, 720, 30}},
  };
  for (const auto& c : cases) {
    auto got = ChooseVideoFormat(c.settings);
    EXPECT_EQ(got, c.expected) << got.width << "x" << got.height << "@" << got.fps;
  }
}

// Each section with the wrong shape makes ParseScenario give no scenario at all, along with a
// reason. Frames count from 1, so "after_frames" 0 is refused, as is an "every_frames" of 0.
TEST(CirraSdkGameRules, BadGameSectionsAreRefusedWithAReason) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"start": []})", "\"start\" is not an object"},
      {R"({"start": {"attempts": {}}})", "\"attempts\" is not an array"},
      {R"({"start": {"attempts": [[{"context": {}}]]}})", "without \"status\""},
      {R"({"start": {"attempts": [[{"status": "4"}]]}})", "\"status\" is not an integer"},
      {R"({"play": {"statuses": [{"status": 34, "after_frames": 0}]}})", "at least 1"},
      {R"({"schedule": {"status": 21}})", "\"schedule\" is not an array"},
      {R"({"channel_reply": [1]})", "\"channel_reply\" is not an object"},
      {R"({"game_tips": {"v": null}})", "\"game_tips\" is not an object"},
      {R"({"play": {"controller_input": 5}})", "\"controller_input\" is not an object"},
      {R"({"play": {"controller_input": {"every_frames": 0, "until_frame": 9}}})", "out of range"},
  };
  for (const auto& [json, reason] : cases) {
    std::string error;
    EXPECT_FALSE(cirrasdk_standin::ParseScenario(json, &error).has_value()) << json;
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(error.find(reason), std::string::npos) << json << ": " << error;
  }
}

TEST(CirraSdkGameRules, PatternStampsTheNumberAndShowsTheLastInput) {
  using cirrasdk_standin::Frame;
  using cirrasdk_standin::PaintTestPattern;
  // The values try the stamp's lowest bits, eight ones in a row, the highest and lowest bit
  // together, and all 32 bits set.
  for (uint32_t n : {1u, 2u, 255u, 0x80000001u, 0xFFFFFFFFu}) {
    Frame f;
    PaintTestPattern(640, 360, n, "", &f);
    ASSERT_EQ(f.rgba.size(), 640u * 360u * 4u);
    EXPECT_EQ(ReadFrameStamp(f.width, f.height, f.stride(), f.rgba.data()), n);
  }
  // Too narrow for the stamp: unreadable, but painted without harm.
  Frame small;
  PaintTestPattern(16, 16, 5, "KEY 1", &small);
  EXPECT_FALSE(ReadFrameStamp(small.width, small.height, small.stride(), small.rgba.data()).has_value());

  Frame none, key, again;
  PaintTestPattern(640, 360, 9, "", &none);
  PaintTestPattern(640, 360, 9, cirrasdk_standin::DescribeKey(61, 2, true, 0x40), &key);
  // Painted after the picture with a key, to show that no input is carried over from one call to
  // the next.
  PaintTestPattern(640, 360, 9, "", &again);
  EXPECT_EQ(none.rgba, again.rgba);  // same frame, same input: same picture
  EXPECT_NE(none.rgba, key.rgba);
  // Characters are replaced byte by byte: the line feed gives one question mark, and the accented
  // letter, two bytes in UTF-8, gives two.
  EXPECT_EQ(cirrasdk_standin::DescribeText("a\nb\xC3\xA9"), "TEXT a?b??");
}

TEST(CirraSdkGameRules, PatternMarksItsThreeFreeCornersWithColoursFoundNowhereElse) {
  using cirrasdk_standin::Frame;
  Frame f;
  cirrasdk_standin::PaintTestPattern(640, 360, 40, "INPUT", &f);
  auto pixel = [&](int32_t x, int32_t y) {
    // Rows are stride bytes apart and pixels 4 bytes, so pixel (639, 0) starts at byte 2556. The
    // fourth byte of a pixel is left out of the comparison.
    const uint8_t* p = f.rgba.data() + static_cast<size_t>(y) * f.stride() + static_cast<size_t>(x) * 4;
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  auto colour = [](const uint8_t (&c)[3]) { return std::array<uint8_t, 3>{c[0], c[1], c[2]}; };
  const int32_t m = cirrasdk_standin::kCornerMarkerSide;
  struct Corner {
    int32_t x0, y0;
    std::array<uint8_t, 3> rgb;
  };
  // Each marker is a square with a side of m that touches two edges of the picture, so its
  // top-left pixel lies m in from the right or the bottom edge.
  const Corner corners[] = {{640 - m, 0, colour(cirrasdk_standin::kTopRightMarker)},
                            {0, 360 - m, colour(cirrasdk_standin::kBottomLeftMarker)},
                            {640 - m, 360 - m, colour(cirrasdk_standin::kBottomRightMarker)}};
  for (const auto& c : corners) {
    size_t count = 0;
    for (int32_t y = 0; y < f.height; ++y) {
      for (int32_t x = 0; x < f.width; ++x) {
        const bool inside = x >= c.x0 && x < c.x0 + m && y >= c.y0 && y < c.y0 + m;
        if (pixel(x, y) == c.rgb) {
          ++count;
          EXPECT_TRUE(inside) << x << "," << y;
        }
      }
    }
    // Together with the check in the loop this is exact: no pixel outside the square has the
    // colour, and m times m hits mean that each pixel inside it does. The input text is painted
    // too, so it must not cover a marker or use its colour.
    EXPECT_EQ(count, static_cast<size_t>(m * m)) << c.x0 << "," << c.y0;
  }
}

}  // namespace
