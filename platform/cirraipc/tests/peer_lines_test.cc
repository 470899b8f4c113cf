// The lines of a link's peers are written after the families' lock is
// released: a log that stalls (a standard error nobody reads) holds only
// the thread writing to it. Lines that the budget holds back, of any
// family, and their count go on in every other thread; the link's I/O
// thread, which writes most of them, is not held by another's stalled
// line (they were written under the lock, which every family shares).

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peer_lines.h"
#include "scoped_fd.h"
#include "test_support/waiters.h"

namespace cirraipc_test {
namespace {

using orbion_platform::ScopedFd;
using orbion_platform::cirraipc::internal::PeerLines;

TEST(PeerLinesTest, AStalledLogHoldsOnlyTheThreadWritingToIt) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ScopedFd read_end(ends[0]), write_end(ends[1]);
  // The sink writes each line whole, as a log writes its console copy.
  std::atomic<bool> stalled{false};
  test_support::Gate writing_while_stalled;
  std::atomic<std::size_t> refused_counted{0};
  PeerLines lines(
      [&](const char* level, const std::string& line) {
        if (stalled) writing_while_stalled.Open();
        const std::string more = " more packets refused";
        if (line.find(more) != std::string::npos) refused_counted = std::stoul(line.substr(0, line.find(more)));
        const std::string text = std::string(level) + " " + line + "\n";
        for (std::size_t at = 0; at < text.size();) {
          const ssize_t n = write(write_end.get(), text.data() + at, text.size() - at);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
        }
      },
      "[LinkPace]cirraipc1");
  // The refused packets' budget spent by one long line (it fits in the
  // pipe) and in debt for minutes: the lines after it are held back.
  lines.Write(PeerLines::kPackets, "WARN", [] { return "from 127.0.0.1:9: " + std::string(40000, 'x'); });
  auto refuse = [&lines](int packets) {
    for (int i = 0; i < packets; ++i) {
      lines.Write(PeerLines::kPackets, "WARN", [] { return std::string("from 127.0.0.1:9: no archive"); });
    }
  };
  refuse(1000);

  // The pipe filled: nobody reads it any more.
  const int flags = fcntl(write_end.get(), F_GETFL);
  ASSERT_EQ(fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  while (write(write_end.get(), filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(fcntl(write_end.get(), F_SETFL, flags), 0);
  stalled = true;

  // A connection's line, stalled in the log.
  std::thread connection([&] { lines.Write(PeerLines::kConnections, "INFO", [] { return std::string("connected: a"); }); });
  ASSERT_TRUE(writing_while_stalled.Wait());
  // Meanwhile another thread's refused packets, held back, and a look at
  // the counts due.
  test_support::Gate refused;
  std::thread reader([&] {
    refuse(1000);
    lines.TellHeld(false);
    refused.Open();
  });
  EXPECT_TRUE(refused.Wait()) << "held by a line stalled in another family";

  // The log read again: everything ends.
  std::thread drain([&] {
    char buffer[4096];
    while (read(read_end.get(), buffer, sizeof buffer) > 0) {
    }
  });
  connection.join();
  reader.join();
  lines.TellHeld(true);
  write_end.Reset();
  drain.join();
  EXPECT_EQ(refused_counted, 2000u) << "every refusal held back counted";
}

// A connection's holds are told at its end among the lines of connections
// while their budget holds anything; those it holds back are summed and
// told in one line at the end, so that a flood of connections hides no
// hold and writes no more than its budget.
TEST(PeerLinesTest, HoldsTheBudgetHoldsBackAreToldSummedAtTheEnd) {
  using orbion_platform::Holds;
  using std::chrono::microseconds;
  std::vector<std::string> written;
  PeerLines lines([&written](const char*, const std::string& line) { written.push_back(line); }, "[LinkPace]p");
  lines.TellHolds(Holds{1, microseconds(500)});
  ASSERT_EQ(written, std::vector<std::string>{"[LinkPace]p held its peer 1 times for 0.500 ms"}) << "at once";
  // The connections' budget spent by one long line.
  lines.Write(PeerLines::kConnections, "INFO", [] { return "connected: " + std::string(40000, 'x'); });
  written.clear();
  lines.TellHolds(Holds{2, microseconds(3000)});
  lines.TellHolds(Holds{0, microseconds(0)});
  lines.TellHolds(Holds{1, microseconds(1000)});
  EXPECT_TRUE(written.empty()) << written.front();
  lines.TellHeld(false);
  EXPECT_TRUE(written.empty()) << "summed until the end";
  lines.TellHeld(true);
  EXPECT_EQ(written, std::vector<std::string>{"[LinkPace]p held its peer 3 times for 4.000 ms"});
}

}  // namespace
}  // namespace cirraipc_test
