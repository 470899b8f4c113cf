#include "download_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "channel.h"
#include "component_mgr.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/range_file_handler.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace orbion_mac::modules {
namespace {

using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;

constexpr size_t kSize = 200000;
// The component's name in the client (until the shared name constants exist).
const char* const kDownloadMgrName = "com_download_mgr";

// Records every event, in order. Events come on the main thread only.
class RecordingListener final : public IDownloadMgrListener {
 public:
  struct Event {
    bool result;
    uint32_t task_id;
    uint32_t user_data;
    uint64_t now;
    uint64_t total;
    uint32_t code;
  };

  void OnDownloadProgress(uint32_t task_id, uint32_t user_data, uint64_t now, uint64_t total,
                          uint32_t reserved) override {
    EXPECT_EQ(reserved, 0u);
    events.push_back({false, task_id, user_data, now, total, 0});
    if (on_progress) on_progress(task_id, now);
  }
  void OnDownloadResult(uint32_t task_id, uint32_t user_data, uint32_t result) override {
    events.push_back({true, task_id, user_data, 0, 0, result});
  }

  size_t Results() const {
    size_t n = 0;
    for (const Event& e : events) n += e.result ? 1 : 0;
    return n;
  }
  std::map<uint32_t, uint32_t> ResultCodes() const {
    std::map<uint32_t, uint32_t> codes;
    for (const Event& e : events) {
      if (e.result) codes[e.task_id] = e.code;
    }
    return codes;
  }
  size_t ProgressEvents(uint32_t task_id) const {
    size_t n = 0;
    for (const Event& e : events) n += !e.result && e.task_id == task_id ? 1 : 0;
    return n;
  }
  uint64_t LastNow(uint32_t task_id) const {
    uint64_t now = 0;
    for (const Event& e : events) {
      if (!e.result && e.task_id == task_id) now = e.now;
    }
    return now;
  }
  // Position of the first event of the task of the given kind; npos if none.
  size_t First(uint32_t task_id, bool result) const {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].task_id == task_id && events[i].result == result) return i;
    }
    return std::string::npos;
  }

  std::vector<Event> events;
  std::function<void(uint32_t task_id, uint64_t now)> on_progress;
};

// The client's pool runs the downloads, from the first test to the end of
// the program; its workers are joined before the program ends, as the
// client's shut-down does.
class ThreadPoolRun : public ::testing::Environment {
 public:
  void SetUp() override { common::ThreadPool::GetInstance()->Initialize(); }
  void TearDown() override { common::ThreadPool::GetInstance()->Finalize(); }
};

[[maybe_unused]] ::testing::Environment* const kPool = ::testing::AddGlobalTestEnvironment(new ThreadPoolRun);

class DownloadMgrTest : public ::testing::Test {
 protected:
  DownloadMgrTest() : content_(std::make_shared<const std::string>(test_support::PatternBytes(kSize))) {}

  void SetUp() override {
    mgr_ = std::make_shared<DownloadMgr>();
    ASSERT_TRUE(mgr_->Init());
    listener_ = std::make_shared<RecordingListener>();
    ASSERT_TRUE(mgr_->AddListener(listener_));
  }

  void TearDown() override {
    gate_.Open();
    mgr_->Uninitialize();
    Tick();
  }

  void Tick() {
    mgr_->Update(0.1);
    common::ThreadPool::GetInstance()->Update();
  }
  // Ticks the way the client's main loop does until the condition holds.
  bool TickUntil(const std::function<bool()>& condition) {
    return test_support::AwaitCondition([&] {
      Tick();
      return condition();
    });
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Serves the file; the first answer of each path stops after `cut` bytes
  // and, with `stall`, keeps the connection open without sending more.
  void ServeCutOnce(const std::string& path, size_t cut, bool stall) {
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.SetHandler(path, [this, served, cut, stall](const HttpRequestRecord& r) {
      HttpReply reply = test_support::FileReply(*content_, r);
      if ((*served)++ == 0) {
        reply.body_cut = cut;
        reply.stall_after_cut = stall;
      }
      return reply;
    });
  }
  // Serves the file once the gate opens.
  void ServeGated(const std::string& path) {
    server_.SetHandler(path, [this](const HttpRequestRecord& r) {
      gate_.Wait();
      return test_support::FileReply(*content_, r);
    });
  }

  test_support::TempDir dir_;
  test_support::Gate gate_;
  // Before the server, whose handlers read it until the server stops.
  std::shared_ptr<const std::string> content_;
  HttpTestServer server_;
  std::shared_ptr<DownloadMgr> mgr_;
  std::shared_ptr<RecordingListener> listener_;
};

TEST_F(DownloadMgrTest, TaskIdsAndRefusedCalls) {
  EXPECT_EQ(mgr_->Download(server_.Url("/a"), File("a"), kDownloadChannel0, 1, nullptr, 0), 1u);
  EXPECT_EQ(mgr_->Download("", File("b"), kDownloadChannel0, 1, nullptr, 0), 0u);
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), "", kDownloadChannel1, 1, nullptr, 0), 0u);
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("b"), static_cast<DownloadChannel>(2), 1, nullptr, 0), 0u);
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("b"), static_cast<DownloadChannel>(-1), 1, nullptr, 0), 0u);
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("b"), kDownloadChannel1, 1, "d41d8cd98f00b204", 0), 2u);
  EXPECT_TRUE(mgr_->SetSpeedLimit(100));
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel0), 1u);
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel1), 1u);
}

TEST_F(DownloadMgrTest, OperationsInTheWrongState) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  // Channel 1 is kept busy so that the second task stays waiting.
  ServeGated("/busy");
  uint32_t busy = mgr_->Download(server_.Url("/busy"), File("busy"), kDownloadChannel1, 0, nullptr, kSize);
  uint32_t waiting = mgr_->Download(server_.Url("/f"), File("w"), kDownloadChannel1, 0, nullptr, kSize);
  Tick();
  EXPECT_FALSE(mgr_->ContinueDownload(waiting)) << "not paused";
  EXPECT_TRUE(mgr_->PauseDownload(waiting));
  EXPECT_FALSE(mgr_->PauseDownload(waiting)) << "already paused";
  EXPECT_TRUE(mgr_->ContinueDownload(waiting));
  EXPECT_FALSE(mgr_->ContinueDownload(busy)) << "running";
  EXPECT_FALSE(mgr_->CancelDownload(999));
  EXPECT_FALSE(mgr_->PauseDownload(999));
  EXPECT_FALSE(mgr_->ContinueDownload(999));

  uint32_t done = mgr_->Download(server_.Url("/f"), File("done"), kDownloadChannel0, 5, nullptr, 0);
  Tick();
  // Finished on its worker, not yet reported by a tick.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return mgr_->TaskState(done) == kTaskFinished; }));
  EXPECT_FALSE(mgr_->CancelDownload(done));
  EXPECT_FALSE(mgr_->PauseDownload(done));
  Tick();
  Tick();
  EXPECT_EQ(listener_->ResultCodes(), (std::map<uint32_t, uint32_t>{{done, kTaskSuccess}}));
  EXPECT_EQ(listener_->Results(), 1u) << "reported once";
  EXPECT_EQ(mgr_->TaskState(done), -1) << "and gone";
  // A progress event carries the caller's size as its total: 0 here.
  for (const auto& e : listener_->events) {
    if (e.result) continue;
    EXPECT_EQ(e.total, e.task_id == done ? 0u : kSize);
  }
  EXPECT_EQ(test_support::ReadFile(File("done")), *content_);
}

TEST_F(DownloadMgrTest, TwoTasksAtOnceOnChannelZeroAndOneOnChannelOne) {
  for (const char* path : {"/1", "/2", "/3", "/4", "/5"}) ServeGated(path);
  uint32_t ids[5];
  for (int i = 0; i < 3; ++i) {
    ids[i] = mgr_->Download(server_.Url("/" + std::to_string(i + 1)), File("f" + std::to_string(i + 1)),
                            kDownloadChannel0, 100 + i, nullptr, kSize);
  }
  for (int i = 3; i < 5; ++i) {
    ids[i] = mgr_->Download(server_.Url("/" + std::to_string(i + 1)), File("f" + std::to_string(i + 1)),
                            kDownloadChannel1, 100 + i, nullptr, kSize);
  }
  ASSERT_TRUE(TickUntil([&] { return server_.RequestCount() >= 3; }));
  for (int i = 0; i < 5; ++i) Tick();
  // Running tasks report progress on every tick; waiting ones never.
  EXPECT_GT(listener_->ProgressEvents(ids[0]), 0u);
  EXPECT_GT(listener_->ProgressEvents(ids[1]), 0u);
  EXPECT_EQ(listener_->ProgressEvents(ids[2]), 0u);
  EXPECT_GT(listener_->ProgressEvents(ids[3]), 0u);
  EXPECT_EQ(listener_->ProgressEvents(ids[4]), 0u);
  EXPECT_EQ(mgr_->TaskState(ids[2]), kTaskWaiting);
  EXPECT_EQ(mgr_->TaskState(ids[4]), kTaskWaiting);

  gate_.Open();
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 5; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(listener_->ResultCodes()[ids[i]], kTaskSuccess);
    EXPECT_EQ(test_support::ReadFile(File("f" + std::to_string(i + 1))), *content_);
  }
  // Channel 1 ran its tasks strictly one after the other; the third task of
  // channel 0 started only once a first one had been reported.
  EXPECT_GT(listener_->First(ids[4], false), listener_->First(ids[3], true));
  EXPECT_GT(listener_->First(ids[2], false),
            std::min(listener_->First(ids[0], true), listener_->First(ids[1], true)));
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel0), 0u);
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel1), 0u);
}

TEST_F(DownloadMgrTest, ResumesAfterAPause) {
  ServeCutOnce("/f", 80000, true);
  uint32_t id = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel0, 9, nullptr, kSize);
  ASSERT_TRUE(TickUntil([&] { return listener_->LastNow(id) >= 80000; }));
  EXPECT_TRUE(mgr_->PauseDownload(id));
  EXPECT_EQ(mgr_->TaskState(id), kTaskPaused);
  EXPECT_EQ(test_support::ReadFile(File("f.dt")), content_->substr(0, 80000));
  Tick();
  EXPECT_EQ(listener_->Results(), 0u) << "a paused task reports nothing";

  EXPECT_TRUE(mgr_->ContinueDownload(id));
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 1; }));
  EXPECT_EQ(listener_->ResultCodes()[id], kTaskSuccess);
  EXPECT_EQ(server_.Requests().at(1).Header("Range"), "bytes=80000-199999");
  EXPECT_EQ(test_support::ReadFile(File("f")), *content_);
}

TEST_F(DownloadMgrTest, ResumesAfterARestartOfTheClient) {
  ServeCutOnce("/f", 120000, false);
  uint32_t id = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel1, 9, nullptr, kSize);
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 1; }));
  EXPECT_EQ(listener_->ResultCodes()[id], static_cast<uint32_t>(CURLE_PARTIAL_FILE));
  mgr_->Uninitialize();

  // The next start of the client queues the same download again.
  mgr_ = std::make_shared<DownloadMgr>();
  ASSERT_TRUE(mgr_->Init());
  auto second = std::make_shared<RecordingListener>();
  mgr_->AddListener(second);
  uint32_t again = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel1, 9, nullptr, kSize);
  EXPECT_EQ(again, 1u) << "ids are per manager";
  ASSERT_TRUE(TickUntil([&] { return second->Results() == 1; }));
  EXPECT_EQ(second->ResultCodes()[again], kTaskSuccess);
  std::vector<HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_EQ(requests[1].Header("Range"), "bytes=120000-199999");
  EXPECT_EQ(test_support::ReadFile(File("f")), *content_);
}

TEST_F(DownloadMgrTest, AListenerMayPauseOrCancelFromItsCallback) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    const std::string path = cancel ? "/c" : "/p";
    ServeCutOnce(path, 50000, true);
    uint32_t id = mgr_->Download(server_.Url(path), File(path.substr(1)), kDownloadChannel0, 0, nullptr, kSize);
    bool acted = false;
    listener_->on_progress = [&](uint32_t task_id, uint64_t now) {
      if (task_id != id || now < 50000 || acted) return;
      acted = true;
      // The transfer is waiting for data, and its progress callback may be
      // waiting for the channel: the stop must not deadlock with either.
      EXPECT_TRUE(cancel ? mgr_->CancelDownload(id) : mgr_->PauseDownload(id));
    };
    ASSERT_TRUE(TickUntil([&] { return acted; }));
    listener_->on_progress = nullptr;
    EXPECT_EQ(mgr_->TaskState(id), cancel ? -1 : static_cast<int64_t>(kTaskPaused));
    // A pause keeps what was fetched; a cancel removes it.
    EXPECT_EQ(std::filesystem::exists(File(path.substr(1) + ".dt")), !cancel);
  }
  EXPECT_EQ(listener_->Results(), 0u);
}

TEST_F(DownloadMgrTest, APauseBeforeTheWorkerBeginsIsNotLost) {
  server_.SetHandler("/f", test_support::ServeFile(content_));
  // Every worker of the pool is made busy, so the task is queued but no
  // worker has taken it yet when the pause comes.
  const size_t workers = common::ThreadPoolWorkerCount(std::thread::hardware_concurrency());
  test_support::Gate release;
  test_support::Counter busy;
  test_support::Counter freed;
  for (size_t i = 0; i < workers; ++i) {
    common::ThreadPool::GetInstance()->AddTask(
        [&] {
          busy.Increment();
          release.Wait();
          freed.Increment();
        },
        nullptr);
  }
  ASSERT_TRUE(busy.WaitFor(workers));
  uint32_t id = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel0, 0, nullptr, kSize);
  Tick();
  ASSERT_EQ(mgr_->TaskState(id), kTaskRunning) << "handed to the pool";
  EXPECT_TRUE(mgr_->PauseDownload(id));
  release.Open();
  ASSERT_TRUE(freed.WaitFor(workers));
  // The worker that takes the queued task finds it paused and leaves it.
  test_support::Counter after;
  for (size_t i = 0; i < workers; ++i) common::ThreadPool::GetInstance()->AddTask([&] { after.Increment(); }, nullptr);
  ASSERT_TRUE(after.WaitFor(workers));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(mgr_->TaskState(id), kTaskPaused);

  EXPECT_TRUE(mgr_->ContinueDownload(id));
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 1; }));
  EXPECT_EQ(listener_->ResultCodes()[id], kTaskSuccess);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DownloadMgrTest, AContinueWhileThePauseIsStillEndingTheRunWaitsForThatRun) {
  // A pause returns once its transfer has ended, which takes up to a second
  // on a stalled connection. A continue and a tick from another thread in
  // that time must not start a second run beside the ending one: both would
  // share the transfer's state and its temporary file.
  auto log = std::make_shared<test_support::LogCapture>();
  auto served = std::make_shared<std::atomic<int>>(0);
  auto first_run_ended_first = std::make_shared<std::atomic<bool>>(false);
  server_.SetHandler("/f", [this, served, first_run_ended_first, log](const HttpRequestRecord& r) {
    HttpReply reply = test_support::FileReply(*content_, r);
    if ((*served)++ == 0) {
      reply.body_cut = 60000;
      reply.stall_after_cut = true;
    } else {
      // The first run reports its stop before it ends.
      *first_run_ended_first = log->Sync() && log->Contains("[DownloadMgr]OnResult, task_id:1, result:300");
    }
    return reply;
  });
  uint32_t id = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel1, 0, nullptr, kSize);
  ASSERT_EQ(id, 1u);
  ASSERT_TRUE(TickUntil([&] { return listener_->LastNow(id) >= 60000; }));

  std::atomic<bool> paused{false};
  std::thread pauser([&] { paused = mgr_->PauseDownload(id); });
  ASSERT_TRUE(test_support::AwaitCondition([&] { return mgr_->TaskState(id) == kTaskPaused; }));
  EXPECT_TRUE(mgr_->ContinueDownload(id));
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 1; }));
  pauser.join();

  EXPECT_TRUE(paused);
  EXPECT_TRUE(*first_run_ended_first) << "the second run began while the first was still under way";
  EXPECT_EQ(listener_->ResultCodes()[id], kTaskSuccess);
  EXPECT_EQ(server_.Requests().at(1).Header("Range"), "bytes=60000-199999");
  EXPECT_EQ(test_support::ReadFile(File("f")), *content_);
}

TEST_F(DownloadMgrTest, CancelStopsARunningTransferAndSendsNoEvent) {
  ServeCutOnce("/f", 30000, true);
  uint32_t id = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel1, 0, nullptr, kSize);
  ASSERT_TRUE(TickUntil([&] { return listener_->LastNow(id) >= 30000; }));
  EXPECT_TRUE(mgr_->CancelDownload(id));
  EXPECT_EQ(mgr_->TaskState(id), -1);
  EXPECT_FALSE(mgr_->CancelDownload(id)) << "gone";
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(listener_->Results(), 0u);
  EXPECT_FALSE(std::filesystem::exists(File("f.dt"))) << "nothing is left to resume from";

  // A later download of the same path starts from the first byte.
  uint32_t again = mgr_->Download(server_.Url("/f"), File("f"), kDownloadChannel1, 0, nullptr, kSize);
  ASSERT_NE(again, 0u);
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 1; }));
  EXPECT_EQ(listener_->ResultCodes()[again], kTaskSuccess);
  EXPECT_FALSE(server_.Requests().back().HasHeader("Range"));
  EXPECT_EQ(test_support::ReadFile(File("f")), *content_);
}

TEST_F(DownloadMgrTest, ADownloadToAPathInUseIsRefused) {
  ServeGated("/a");
  server_.SetHandler("/b", test_support::ServeFile(content_));
  uint32_t first = mgr_->Download(server_.Url("/a"), File("f"), kDownloadChannel0, 0, nullptr, kSize);
  ASSERT_NE(first, 0u);
  // Waiting, on either channel, and under another spelling of the path.
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("f"), kDownloadChannel1, 0, nullptr, kSize), 0u);
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("x/../f"), kDownloadChannel0, 0, nullptr, kSize), 0u);
  ASSERT_TRUE(TickUntil([&] { return server_.RequestCount() >= 1; }));
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("f"), kDownloadChannel0, 0, nullptr, kSize), 0u) << "running";
  EXPECT_TRUE(mgr_->PauseDownload(first));
  EXPECT_EQ(mgr_->Download(server_.Url("/b"), File("f"), kDownloadChannel0, 0, nullptr, kSize), 0u) << "paused";
  uint32_t other = mgr_->Download(server_.Url("/b"), File("g"), kDownloadChannel1, 0, nullptr, kSize);
  EXPECT_EQ(other, first + 1) << "a refused call takes no id";

  gate_.Open();
  EXPECT_TRUE(mgr_->ContinueDownload(first));
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 2; }));
  EXPECT_EQ(listener_->ResultCodes()[first], kTaskSuccess);
  EXPECT_EQ(test_support::ReadFile(File("f")), *content_) << "one download wrote it";
  // Finished and reported: the path is free again.
  uint32_t again = mgr_->Download(server_.Url("/b"), File("f"), kDownloadChannel0, 0, nullptr, kSize);
  EXPECT_NE(again, 0u);
  ASSERT_TRUE(TickUntil([&] { return listener_->Results() == 3; }));
  EXPECT_EQ(listener_->ResultCodes()[again], kTaskSuccess);
}

TEST_F(DownloadMgrTest, UninitializeStopsAndDropsEveryTask) {
  for (const char* path : {"/1", "/2", "/3", "/4"}) ServeGated(path);
  for (int i = 1; i <= 4; ++i) {
    mgr_->Download(server_.Url("/" + std::to_string(i)), File(std::to_string(i)),
                   i <= 3 ? kDownloadChannel0 : kDownloadChannel1, 0, nullptr, kSize);
  }
  ASSERT_TRUE(TickUntil([&] { return server_.RequestCount() >= 3; }));
  mgr_->Uninitialize();
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel0), 0u);
  EXPECT_EQ(mgr_->TaskCount(kDownloadChannel1), 0u);
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(listener_->Results(), 0u);
}

TEST_F(DownloadMgrTest, TheRegistryMakesTheComponentByItsClassName) {
  common::ComponentMgr& registry = common::ComponentMgr::Instance();
  ASSERT_TRUE(registry.GetFactory("orbion_mac::modules::DownloadMgr"));
  std::shared_ptr<common::IComponent> component = registry.GenComponent("orbion_mac::modules::DownloadMgr");
  ASSERT_TRUE(component);
  component->SetName(kDownloadMgrName);
  std::shared_ptr<IDownloadMgr> found;
  ASSERT_TRUE(common::QueryComInterface<IDownloadMgr>(kDownloadMgrName, found));
  EXPECT_TRUE(found->Init());
  EXPECT_EQ(found->Download(server_.Url("/x"), File("x"), kDownloadChannel0, 0, nullptr, 0), 1u);
  found->Uninitialize();
}

}  // namespace
}  // namespace orbion_mac::modules
