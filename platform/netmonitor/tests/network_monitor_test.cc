// The network monitor against a real kernel: inside a network namespace made
// by the test, links and routes are added and removed and the monitor must
// report each change of the path exactly once.
#include "network_monitor.h"

#include <dirent.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/net_namespace.h"
#include "test_support/waiters.h"

namespace {

using orbion_platform::InterfaceType;
using orbion_platform::NetworkMonitor;
using orbion_platform::NetworkPath;

// Every path delivered, in order.
class Recorder {
 public:
  NetworkMonitor::Callback Callback() {
    return [this](const NetworkPath& path) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
      }
      count_.Increment();
    };
  }
  bool WaitFor(size_t n) { return count_.WaitFor(n); }
  std::vector<NetworkPath> Paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::vector<NetworkPath> paths_;
  test_support::Counter count_;
};

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

const NetworkPath kNone{};
const NetworkPath kWiredV0{true, InterfaceType::kWired, "v0"};

TEST(NetworkMonitorTest, EachChangeOfThePathIsDeliveredOnce) {
  test_support::RunInNetNamespace([] {
    Recorder recorder;
    NetworkMonitor monitor(recorder.Callback());
    ASSERT_TRUE(monitor.Start());
    // Loopback only: no route.
    ASSERT_TRUE(recorder.WaitFor(1));

    // A link alone changes nothing; with an address and a default route the
    // path goes over it.
    ASSERT_TRUE(test_support::AddVethPair("v0", "v1"));
    ASSERT_TRUE(test_support::AddAddress("v0", "192.0.2.2/24"));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "v0"));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(monitor.Current(), kWiredV0);

    // Changes that leave the path as it is are not delivered.
    ASSERT_TRUE(test_support::AddAddress("v1", "192.0.2.3/24"));
    ASSERT_TRUE(test_support::RemoveDefaultRoute());
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(monitor.Current(), kNone);

    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "v0"));
    ASSERT_TRUE(recorder.WaitFor(4));
    // The link losing its carrier takes the route with it.
    ASSERT_TRUE(test_support::SetLinkUp("v1", false));
    ASSERT_TRUE(recorder.WaitFor(5));
    monitor.Stop();

    EXPECT_EQ(recorder.Paths(), (std::vector<NetworkPath>{kNone, kWiredV0, kNone, kWiredV0, kNone}));
  });
}

TEST(NetworkMonitorTest, StartingTwiceRunsOneMonitorAndStopJoinsIt) {
  test_support::RunInNetNamespace([] {
    Recorder recorder;
    NetworkMonitor monitor(recorder.Callback());
    ASSERT_TRUE(monitor.Start());
    // Counted after the first start: a sanitizer may add a thread of its own
    // when the process starts its first one.
    const size_t threads = ThreadCount();
    ASSERT_TRUE(monitor.Start());
    EXPECT_EQ(ThreadCount(), threads);
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_TRUE(test_support::AddVethPair("v0", "v1"));
    ASSERT_TRUE(test_support::AddAddress("v0", "192.0.2.2/24"));
    ASSERT_TRUE(test_support::AddDefaultRoute("192.0.2.1", "v0"));
    ASSERT_TRUE(recorder.WaitFor(2));
    monitor.Stop();
    EXPECT_EQ(ThreadCount(), threads - 1);
    // One monitor: the first path and the change, once each.
    EXPECT_EQ(recorder.Paths(), (std::vector<NetworkPath>{kNone, kWiredV0}));

    // Started again, it delivers the path it finds first.
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.Paths().back(), kWiredV0);
  });
}

TEST(NetworkMonitorTest, StopFromTheCallbackEndsTheThread) {
  test_support::RunInNetNamespace([] {
    test_support::Gate called;
    NetworkMonitor* self = nullptr;
    NetworkMonitor monitor([&](const NetworkPath&) {
      self->Stop();
      called.Open();
    });
    self = &monitor;
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(called.Wait());
    // Joined by the next Start, which runs a new thread.
    ASSERT_TRUE(monitor.Start());
    monitor.Stop();
  });
}

}  // namespace

namespace {

std::vector<std::string> SysLinks() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/sys/class/net")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture the tests above stand on.
TEST(NetNamespaceFixtureTest, TheChildHasItsOwnLinksAndReportsItsFailures) {
  const auto host_links = SysLinks();
  test_support::RunInNetNamespace([] {
    EXPECT_EQ(SysLinks(), std::vector<std::string>{"lo"});
    ASSERT_TRUE(test_support::AddVethPair("v0", "v1"));
    EXPECT_EQ(SysLinks(), (std::vector<std::string>{"lo", "v0", "v1"}));
  });
  EXPECT_EQ(SysLinks(), host_links);
  EXPECT_NONFATAL_FAILURE(test_support::RunInNetNamespace([] { ADD_FAILURE() << "reported from the child"; }),
                          "reported from the child");
  EXPECT_NONFATAL_FAILURE(test_support::RunInNetNamespace([] { abort(); }), "signal");
}

}  // namespace
