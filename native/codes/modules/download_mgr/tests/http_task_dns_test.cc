// A stop holds while the host name of the download is still being looked
// up, in the size probe as in the range transfer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_task.h"
#include "task_listener.h"
#include "test_support/dns_blackhole.h"
#include "test_support/temp_dir.h"

namespace orbion_mac::modules {
namespace {

TEST(HttpTaskDnsTest, StopHoldsWhileTheHostNameResolves) {
  struct Case {
    const char* step;
    uint64_t known_size;  // 0: the size probe runs first
  };
  const Case cases[] = {{"size probe", 0}, {"range transfer", 1000}};
  for (const Case& c : cases) {
    // A blackhole of its own for each, so that its first query is this run's.
    test_support::RunInDnsBlackhole([&](test_support::DnsBlackhole& blackhole) {
      test_support::TempDir dir;
      testing::RecordingTaskListener listener;
      HttpTask task(&listener);
      task.Arm();
      const std::string url = std::string("http://") + test_support::kUnresolvedHost + ":8080/file.bin";
      std::thread run([&] { task.StartTask(url, dir.File("file.bin"), "", c.known_size, 7); });
      EXPECT_TRUE(blackhole.WaitForQuery()) << c.step;
      const auto start = std::chrono::steady_clock::now();
      task.StopTask();
      const auto took = std::chrono::steady_clock::now() - start;
      run.join();
      test_support::PrintTook(std::string("StopTask in the ") + c.step, took);
      EXPECT_LT(took, test_support::kLimitRoom) << c.step;
    });
  }
}

}  // namespace
}  // namespace orbion_mac::modules
