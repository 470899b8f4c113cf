// The network check's rules against a path monitor of the test's own:
// changes told once, gone delegates skipped, delegates told outside the
// check's locks, a second start replacing the first monitor; and the
// shared check following real routes in a network namespace, on a thread
// named after the monitor's queue.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CRNetworkCheck.h"
#include "CRPathMonitorSystem.h"
#include "test_support/net_namespace.h"
#include "test_support/waiters.h"

namespace {

size_t CountThreadsNamed(const std::string& name) {
  size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name) ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

// Delivers the paths pushed into it on a thread of its own, in order.
class ScriptedMonitor : public CRPathMonitor {
 public:
  struct Board {
    std::mutex mutex;
    std::vector<ScriptedMonitor*> running;
    int started = 0;
    int cancelled = 0;
  };
  explicit ScriptedMonitor(Board* board) : board_(board) {}
  ~ScriptedMonitor() override { cancel(); }

  void start(std::function<void(const CRNetworkPath&)> update) override {
    update_ = std::move(update);
    {
      std::lock_guard<std::mutex> lock(board_->mutex);
      board_->running.push_back(this);
      ++board_->started;
    }
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        CRNetworkPath p = queue_.front();
        queue_.pop_front();
        lock.unlock();
        update_(p);
        delivered_.Increment();
        lock.lock();
      }
    });
  }
  void cancel() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || !thread_.joinable()) return;
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(board_->mutex);
    std::erase(board_->running, this);
    ++board_->cancelled;
  }
  void Push(CRNetworkPath p) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(p);
    }
    cv_.notify_all();
  }
  test_support::Counter& delivered() { return delivered_; }

 private:
  Board* board_;
  std::function<void(const CRNetworkPath&)> update_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CRNetworkPath> queue_;
  bool stop_ = false;
  std::thread thread_;
  test_support::Counter delivered_;
};

class Recorder : public CRNetworkCheckDelegate {
 public:
  void interfaceTypeDidChange(int64_t type) override {
    std::lock_guard<std::mutex> lock(mutex);
    types.push_back(type);
    if (on_change) on_change(type);
  }
  std::vector<int64_t> Types() {
    std::lock_guard<std::mutex> lock(mutex);
    return types;
  }
  std::mutex mutex;
  std::vector<int64_t> types;
  std::function<void(int64_t)> on_change;
};

CRNetworkPath Path(bool wifi, bool wired, bool cellular, bool loopback, bool other) {
  return CRNetworkPath{wifi, wired, cellular, loopback, other};
}

class CRNetworkCheckTest : public ::testing::Test {
 protected:
  ScriptedMonitor& Current() {
    std::lock_guard<std::mutex> lock(board_.mutex);
    return *board_.running.back();
  }
  ScriptedMonitor::Board board_;
  CRNetworkCheck check_{[this] { return std::make_unique<ScriptedMonitor>(&board_); }};
};

TEST(CRNetworkCheckPathTest, TheFirstKindInUseNamesThePath) {
  struct Case {
    CRNetworkPath path;
    int64_t type;
  } cases[] = {{Path(true, true, false, false, false), 3}, {Path(false, true, false, false, false), 2},
               {Path(false, false, true, false, false), 1}, {Path(false, false, false, true, false), 9},
               {Path(false, false, false, false, true), 4}, {Path(false, false, false, false, false), 0},
               {Path(false, true, false, true, true), 2},   {Path(false, false, true, true, false), 1}};
  for (const auto& c : cases) EXPECT_EQ(CRNetworkCheck::InterfaceTypeOfPath(c.path), c.type);
}

TEST_F(CRNetworkCheckTest, ChangesAreToldOnceAndGoneDelegatesAreSkipped) {
  auto stays = std::make_shared<Recorder>();
  auto goes = std::make_shared<Recorder>();
  check_.addDelegate(stays);
  check_.addDelegate(stays);  // a set: told once
  check_.addDelegate(goes);
  EXPECT_FALSE(check_.loadEnd());
  check_.startMonitor();
  ScriptedMonitor& m = Current();
  m.Push(Path(false, true, false, false, false));
  m.Push(Path(false, true, false, true, false));  // still wired
  ASSERT_TRUE(m.delivered().WaitFor(2));
  EXPECT_TRUE(check_.loadEnd());
  goes.reset();
  m.Push(Path(true, true, false, false, false));
  m.Push(Path(false, false, false, false, false));
  ASSERT_TRUE(m.delivered().WaitFor(4));
  EXPECT_EQ(stays->Types(), (std::vector<int64_t>{2, 3, 0}));
  EXPECT_EQ(check_.interfaceType(), 0);

  check_.removeDelegate(stays);
  check_.setInterfaceType(4);
  EXPECT_EQ(stays->Types().size(), 3u);
}

// A delegate may change the delegate set while it is told (a delegate told
// under the check's lock would deadlock here).
TEST_F(CRNetworkCheckTest, DelegatesAreToldOutsideTheLock) {
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  first->on_change = [&](int64_t) {
    check_.removeDelegate(first);
    check_.addDelegate(second);
    EXPECT_GE(check_.interfaceType(), 0);
  };
  check_.addDelegate(first);
  check_.startMonitor();
  ScriptedMonitor& m = Current();
  m.Push(Path(false, true, false, false, false));
  m.Push(Path(true, false, false, false, false));
  ASSERT_TRUE(m.delivered().WaitFor(2));
  EXPECT_EQ(first->Types(), (std::vector<int64_t>{2}));
  EXPECT_EQ(second->Types(), (std::vector<int64_t>{3}));
}

TEST_F(CRNetworkCheckTest, ASecondStartReplacesTheFirstMonitor) {
  auto d = std::make_shared<Recorder>();
  check_.addDelegate(d);
  check_.startMonitor();
  Current().Push(Path(false, true, false, false, false));
  ASSERT_TRUE(Current().delivered().WaitFor(1));
  check_.startMonitor();  // back to 0, the first monitor cancelled
  {
    std::lock_guard<std::mutex> lock(board_.mutex);
    EXPECT_EQ(board_.started, 2);
    EXPECT_EQ(board_.cancelled, 1);
    EXPECT_EQ(board_.running.size(), 1u);
  }
  Current().Push(Path(true, false, false, false, false));
  ASSERT_TRUE(Current().delivered().WaitFor(1));
  EXPECT_EQ(d->Types(), (std::vector<int64_t>{2, 0, 3}));

  check_.stopMonitor();
  {
    std::lock_guard<std::mutex> lock(board_.mutex);
    EXPECT_EQ(board_.cancelled, 2);
    EXPECT_TRUE(board_.running.empty());
  }
  check_.setInterfaceType(1);  // the delegates went with the stop
  EXPECT_EQ(d->Types().size(), 3u);
}

// Readers on other threads while the monitor changes the type (a race
// that ThreadSanitizer reports when the type is read without the lock).
TEST_F(CRNetworkCheckTest, TheTypeIsReadSafelyWhileItChanges) {
  check_.startMonitor();
  ScriptedMonitor& m = Current();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        int64_t t = check_.interfaceType();
        EXPECT_TRUE(t == 0 || t == 2 || t == 3);
        (void)check_.loadEnd();
      }
    });
  }
  for (int i = 0; i < 200; ++i) m.Push(i % 2 ? Path(true, false, false, false, false) : Path(false, true, false, false, false));
  ASSERT_TRUE(m.delivered().WaitFor(200));
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(check_.interfaceType(), 3);
}

TEST(CRNetworkCheckPathTest, TheSystemsPathsInKinds) {
  using orbion_platform::InterfaceType;
  using orbion_platform::NetworkPath;
  struct Case {
    NetworkPath path;
    int64_t type;
  } cases[] = {{NetworkPath{true, InterfaceType::kWifi, "wlan0"}, 3},
               {NetworkPath{true, InterfaceType::kWired, "eth0"}, 2},
               {NetworkPath{true, InterfaceType::kCellular, "wwan0"}, 1},
               {NetworkPath{true, InterfaceType::kLoopback, "lo"}, 9},
               {NetworkPath{true, InterfaceType::kOther, "tun0"}, 4},
               {NetworkPath{true, InterfaceType::kNone, "x"}, 0},
               {NetworkPath{false, InterfaceType::kWired, "eth0"}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CRNetworkCheck::InterfaceTypeOfPath(PathOfNetworkPath(c.path)), c.type) << c.path.interface_name;
  }
}

// Loopback alone is no path (0); a link with a default route is wired (2);
// without the route it is 0 again. Each change reaches the delegate once.
TEST(CRNetworkCheckNamespaceTest, TheSharedCheckFollowsTheDefaultRoute) {
  test_support::RunInNetNamespace([] {
    auto& check = CRNetworkCheck::sharedInstance();
    auto told = std::make_shared<Recorder>();
    check.addDelegate(told);
    check.startMonitor();
    ASSERT_TRUE(test_support::AwaitCondition([&] { return check.loadEnd(); }));
    EXPECT_EQ(check.interfaceType(), 0);
    // The monitor's queue is a thread named after it.
    EXPECT_EQ(ThreadNameOfQueue("com.cirra.network.monitor"), "network.monitor");
    EXPECT_EQ(ThreadNameOfQueue("short"), "short");
    EXPECT_EQ(CountThreadsNamed("network.monitor"), 1u);

    ASSERT_TRUE(test_support::AddVethPair("v0", "v1"));
    ASSERT_TRUE(test_support::AddAddress("v0", "192.0.2.2/24"));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "v0"));
    ASSERT_TRUE(test_support::AwaitCondition([&] { return told->Types().size() >= 1; }));
    EXPECT_EQ(check.interfaceType(), 2);

    ASSERT_TRUE(test_support::RemoveDefaultRoute());
    ASSERT_TRUE(test_support::AwaitCondition([&] { return told->Types().size() >= 2; }));
    EXPECT_EQ(check.interfaceType(), 0);
    // Links and addresses that change nothing of the path are not told; the
    // route's return is (and marks the end of what was told before it).
    ASSERT_TRUE(test_support::AddAddress("v1", "192.0.2.3/24"));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "v0"));
    ASSERT_TRUE(test_support::AwaitCondition([&] { return told->Types().size() >= 3; }));
    EXPECT_EQ(told->Types(), (std::vector<int64_t>{2, 0, 2}));
    check.stopMonitor();
  });
}

}  // namespace
