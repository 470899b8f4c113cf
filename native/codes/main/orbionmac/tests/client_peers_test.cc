// What the client's peers cost it, read from outside the real OrbionMac
// (bench/peer_streams.h): streams of frames it refuses cost it little
// processor time and log, whether they come all at once or a frame at a
// time; floods of valid requests whose web calls never end keep its memory
// near where it began; and a log file that takes nothing stops neither
// socket. The goals are about 1 s of processor time per 16 MiB received or
// 2% of a core over the time the peer sends, whichever is more, and 1 MiB
// of log per 16 MiB or per hour; memory within 64 MiB. The streams here
// are smaller, the bounds three times the goal for that size and time.
// Under the sanitizers, whose processor cost is many times the normal
// build's, only memory and log bytes are held.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "peer_streams.h"
#include "test_support/http_test_server.h"
#include "test_support/temp_dir.h"

#if defined(ORBION_ADDRESS_SANITIZER) || defined(ORBION_THREAD_SANITIZER)
#define CLIENT_PEERS_TEST_UNDER_SANITIZER 1
#endif

namespace {

using orbionmac_bench::PeeredClient;
using orbionmac_bench::RunFigures;
using orbionmac_bench::Side;
using orbionmac_bench::Stream;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr auto kRunDeadline = std::chrono::minutes(4);
// A peak that holds what the client keeps per read and per connection, far
// below the goal's 64 MiB: the floods below took the client 60 to 70 MiB
// higher while repeats started work without bound.
constexpr double kGrowthBoundMib = 32;

std::string Describe(const RunFigures& f) {
  return "CPU " + std::to_string(f.cpu_seconds) + " s, peak " + std::to_string(f.peak_mib) + " MiB (+" +
         std::to_string(f.growth_mib) + "), log " + std::to_string(f.log_bytes) + " B, stderr " +
         std::to_string(f.stderr_bytes) + " B, " + std::to_string(f.seconds) + " s " + f.note;
}

// Three times the goal for what the run sent and how long it took.
double CpuBound(const RunFigures& f) {
  return 3 * std::max(static_cast<double>(f.sent_bytes) / static_cast<double>(16 * kMiB), 0.02 * f.seconds);
}
double LogBound(const RunFigures& f) {
  return 3 * std::max(static_cast<double>(f.sent_bytes) / 16.0, static_cast<double>(kMiB) * f.seconds / 3600.0);
}

class ClientPeersTest : public ::testing::Test {
 protected:
  orbionmac_bench::ClientSettings Settings(const std::string& webapi_root) {
    orbionmac_bench::ClientSettings settings;
    settings.program = ORBIONMAC_PATH;
    settings.webapi_root = webapi_root;
    settings.qos_endpoint = refusing_.HostPort();
    settings.out_dir = out_.path();
    return settings;
  }

  orbionmac_bench::RefusingPort refusing_;
  test_support::TempDir out_{"client-peers"};
};

// Refused frames all at once, and written one at a time (each a write of
// its own, whose read and wake-up cost the client more than its bytes).
TEST_F(ClientPeersTest, RefusedFramesCostLittleProcessorTimeAndLog) {
  using std::chrono::microseconds;
  constexpr std::size_t kBytes = 4 * kMiB;
  constexpr auto kPacedFor = std::chrono::seconds(3);
  const Stream streams[] = {
      orbionmac_bench::UnknownCommands(Side::kUi, kBytes),
      orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, kBytes),
      orbionmac_bench::InvalidUtf8Strings(Side::kUi, kBytes),
      // As fast as one write at a time goes.
      orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, 256 * 1024), microseconds(1), kPacedFor),
      orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, kMiB), microseconds(100), kPacedFor),
      orbionmac_bench::Paced(orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, kMiB), microseconds(1000),
                             kPacedFor),
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(std::string(stream.side == Side::kUi ? "UI: " : "plug-in: ") + stream.name);
    RunFigures figures;
    {
      PeeredClient client(Settings("http://" + refusing_.HostPort()));
      figures = client.RunStream(stream, kRunDeadline);
    }
    ASSERT_TRUE(figures.finished) << Describe(figures);
    // The few refusals logged in full come first, whatever the stream's
    // length and time: a count line a second at most follows.
    EXPECT_LE(figures.log_bytes, LogBound(figures) + 4096) << Describe(figures);
    // protobuf's lines go to the log, counted, like the refusals.
    EXPECT_LE(figures.stderr_bytes, 4096u) << Describe(figures);
    EXPECT_LE(figures.growth_mib, kGrowthBoundMib) << Describe(figures);
#ifndef CLIENT_PEERS_TEST_UNDER_SANITIZER
    EXPECT_LE(figures.cpu_seconds, CpuBound(figures)) << Describe(figures);
#endif
  }
}

// The web API never answers (each call ends at its time-out): every
// repeat that started a call while one ran held a worker or waited in the
// pool's queue.
TEST_F(ClientPeersTest, FloodsOfValidRequestsKeepItsMemory) {
  test_support::HttpTestServer silent;
  silent.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return test_support::HttpReply::HoldOpen(); });
  const Stream streams[] = {
      orbionmac_bench::TicketInits(1 * kMiB),
      orbionmac_bench::AddMoreTimeRequests(1 * kMiB),
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    RunFigures figures;
    {
      PeeredClient client(Settings(silent.BaseUrl()));
      figures = client.RunStream(stream, kRunDeadline);
    }
    ASSERT_TRUE(figures.finished) << Describe(figures);
    EXPECT_LE(figures.growth_mib, kGrowthBoundMib) << Describe(figures);
  }
}

// Asks to upload the logs whose ids are 7 MiB each: each upload that waited
// for its turn held its ids.
TEST_F(ClientPeersTest, UploadAsksWithLongIdsKeepItsMemory) {
  RunFigures figures;
  {
    PeeredClient client(Settings("http://" + refusing_.HostPort()));
    figures = client.RunStream(orbionmac_bench::UploadLogRequestsWithLongIds(12, 7 * kMiB), kRunDeadline);
  }
  ASSERT_TRUE(figures.finished) << Describe(figures);
  // The frame, its payload and its parse: 42 MiB. The goal's bound.
  EXPECT_LE(figures.growth_mib, 64) << Describe(figures);
}

// A log file that takes nothing (a disk that stalled) while either peer
// sends requests the client logs and answers: both sockets keep being
// served, with the lines past the log's bound dropped and counted.
TEST_F(ClientPeersTest, AStalledLogFileStopsNeitherSocket) {
  Stream streams[] = {
      orbionmac_bench::GameInfoRequests(256 * 1024),
      orbionmac_bench::ConsumingStartNotices(256 * 1024),
  };
  for (Stream& stream : streams) {
    SCOPED_TRACE(std::string(stream.side == Side::kUi ? "UI: " : "plug-in: ") + stream.name);
    stream.log_held = true;
    test_support::TempDir home("client-peers-home");
    orbionmac_bench::ClientSettings settings = Settings("http://" + refusing_.HostPort());
    settings.home = home.path();
    settings.log_through_pipe = true;
    RunFigures figures;
    {
      PeeredClient client(settings);
      figures = client.RunStream(stream, kRunDeadline);
    }
    EXPECT_TRUE(figures.finished) << "the client stopped serving while its log file took nothing: "
                                  << Describe(figures);
  }
}

}  // namespace
