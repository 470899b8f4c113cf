// What the client's peers cost it, read from outside the real OrbionMac
// (bench/peer_streams.h): streams of frames it refuses cost it little
// processor time and log, whether they come all at once or a frame at a
// time; floods of valid requests whose web calls never end keep its memory
// near where it began; and a log file that takes nothing stops neither
// socket. The goals are about 1 s of processor time per 16 MiB received or
// 2% of a core over the time the peer sends, whichever is more, and 1 MiB
// of log per 16 MiB or per hour; memory within 64 MiB. The streams here
// are smaller, the bounds three times the goal for that size and time.
// Ordinary peers (a UI asking and waiting for each answer, the user's own
// ask after a failed read) are answered at once: nothing held them, by the
// counts of holds the client tells in its log when it ends. Floods of
// frames written one at a time were held by their socket's budget.
// Under the sanitizers, whose processor cost is many times the normal
// build's, only memory and log bytes are held. Each stream is a test of
// its own: a client under a sanitizer on a busy machine takes minutes for
// a stream of valid requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hold_count.h"
#include "log_decoder.h"
#include "peer_streams.h"
#include "test_support/child_process.h"
#include "test_support/http_test_server.h"
#include "test_support/log_test_key.h"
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
#ifndef CLIENT_PEERS_TEST_UNDER_SANITIZER
double CpuBound(const RunFigures& f) {
  return 3 * std::max(static_cast<double>(f.sent_bytes) / static_cast<double>(16 * kMiB), 0.02 * f.seconds);
}
#endif
double LogBound(const RunFigures& f) {
  return 3 * std::max(static_cast<double>(f.sent_bytes) / 16.0, static_cast<double>(kMiB) * f.seconds / 3600.0);
}

// Whose holds the client's log tells.
constexpr char kUiSocketHolds[] = "[UnixDomainSocket]ob_ui.socket";
constexpr char kPluginSocketHolds[] = "[UnixDomainSocket]ob_gs.socket";

// That `place` told its holds in `log`, and held its peer `held` (or not).
::testing::AssertionResult Held(const std::string& log, const char* place, bool held) {
  const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log, place);
  if (!holds) return ::testing::AssertionFailure() << "no line of " << place << "'s holds";
  if ((holds->times > 0) == held) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << orbion_platform::DescribeHolds(place, *holds);
}

// A stream of a test: built when the test runs (some hold MiBs).
struct StreamCase {
  const char* name;
  std::function<Stream()> make;
  // Its socket's budget holds it in every build, whatever the machine's
  // speed: frames written one at a time at a pace the client keeps up
  // with each cost a read and a wake-up of their own, beyond what their
  // bytes pay for. (Frames the client finds many at a time, as fast as
  // they go or in a large send buffer, cost mostly the kernel's share of
  // their reads, the same in every build: that empties the normal build's
  // budget, but not an instrumented build's, whose terms are many times
  // larger.)
  bool held = false;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; }

class ClientPeersTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  // Before the client starts: it enciphers its log for this key.
  void SetUp() override { test_support::ProcessLogKey(); }

  orbionmac_bench::ClientSettings Settings(const std::string& webapi_root) {
    orbionmac_bench::ClientSettings settings;
    settings.program = ORBIONMAC_PATH;
    settings.webapi_root = webapi_root;
    settings.qos_endpoint = refusing_.HostPort();
    settings.out_dir = out_.path();
    return settings;
  }

  // The stream's figures; with `log`, the client's log once it ended.
  RunFigures Run(const orbionmac_bench::ClientSettings& settings, const Stream& stream, std::string* log = nullptr) {
    PeeredClient client(settings);
    const RunFigures figures = client.RunStream(stream, kRunDeadline);
    if (log != nullptr) *log = EndAndReadLog(client);
    return figures;
  }

  // Ends the client in order (it tells its holds as it ends) and reads its
  // log.
  static std::string EndAndReadLog(PeeredClient& client) {
    EXPECT_TRUE(test_support::ExitedWith(client.End(kRunDeadline), 0)) << "the client did not end in order";
    const logdecode::DecodeResult log =
        logdecode::DecodeLog(test_support::ReadFile(client.LogFile()), test_support::ProcessLogKey().private_key);
    EXPECT_TRUE(log.ok) << log.error;
    return log.text;
  }

  orbionmac_bench::RefusingPort refusing_;
  test_support::TempDir out_{"client-peers"};
};

// Refused frames all at once, and written one at a time (each a write of
// its own, whose read and wake-up cost the client more than its bytes).
class RefusedFrames : public ClientPeersTest {};

TEST_P(RefusedFrames, CostLittleProcessorTimeAndLog) {
  const Stream stream = GetParam().make();
  std::string log;
  const RunFigures figures = Run(Settings("http://" + refusing_.HostPort()), stream, &log);
  ASSERT_TRUE(figures.finished) << Describe(figures);
  if (GetParam().held) {
    EXPECT_TRUE(Held(log, stream.side == Side::kUi ? kUiSocketHolds : kPluginSocketHolds, true))
        << "the budget never held the stream";
  }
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

constexpr std::size_t kRefusedBytes = 4 * kMiB;
constexpr auto kPacedFor = std::chrono::seconds(3);
using std::chrono::microseconds;

INSTANTIATE_TEST_SUITE_P(
    ClientPeersTest, RefusedFrames,
    ::testing::Values(
        StreamCase{"UiUnknownCommands", [] { return orbionmac_bench::UnknownCommands(Side::kUi, kRefusedBytes); }},
        StreamCase{"PluginFramesThatDoNotParse",
                   [] { return orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, kRefusedBytes); }},
        StreamCase{"UiInvalidUtf8Strings",
                   [] { return orbionmac_bench::InvalidUtf8Strings(Side::kUi, kRefusedBytes); }},
        // As fast as one write at a time goes.
        StreamCase{"UiUnknownCommandsOneAtATime",
                   [] {
                     return orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, 256 * 1024),
                                                   microseconds(1), kPacedFor);
                   }},
        // The same with room in the peer's socket for thousands of writes,
        // which the client then reads whole chunks of at a time.
        StreamCase{"UiUnknownCommandsOneAtATimeIntoALargeSendBuffer",
                   [] {
                     return orbionmac_bench::WithSendBuffer(
                         orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, 256 * 1024),
                                                microseconds(1), kPacedFor),
                         32 << 20);
                   }},
        StreamCase{"UiUnknownCommandsOneEvery100us",
                   [] {
                     return orbionmac_bench::Paced(orbionmac_bench::UnknownCommands(Side::kUi, kMiB),
                                                   microseconds(100), kPacedFor);
                   },
                   true},
        StreamCase{"PluginFramesThatDoNotParseOneEveryMillisecond",
                   [] {
                     return orbionmac_bench::Paced(orbionmac_bench::FramesThatDoNotParse(Side::kPlugin, kMiB),
                                                   microseconds(1000), kPacedFor);
                   }}),
    CaseName);

// The web API never answers (each call ends at its time-out): every
// repeat that started a call while one ran held a worker or waited in the
// pool's queue.
class FloodsOfValidRequests : public ClientPeersTest {};

TEST_P(FloodsOfValidRequests, KeepItsMemory) {
  test_support::HttpTestServer silent;
  silent.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return test_support::HttpReply::HoldOpen(); });
  const RunFigures figures = Run(Settings(silent.BaseUrl()), GetParam().make());
  ASSERT_TRUE(figures.finished) << Describe(figures);
  EXPECT_LE(figures.growth_mib, kGrowthBoundMib) << Describe(figures);
}

INSTANTIATE_TEST_SUITE_P(
    ClientPeersTest, FloodsOfValidRequests,
    ::testing::Values(StreamCase{"TicketInits", [] { return orbionmac_bench::TicketInits(kMiB); }},
                      StreamCase{"AddMoreTimeRequests", [] { return orbionmac_bench::AddMoreTimeRequests(kMiB); }}),
    CaseName);

// Asks to upload the logs whose ids are 7 MiB each: each upload that waited
// for its turn held its ids.
TEST_F(ClientPeersTest, UploadAsksWithLongIdsKeepItsMemory) {
  const RunFigures figures = Run(Settings("http://" + refusing_.HostPort()),
                                 orbionmac_bench::UploadLogRequestsWithLongIds(12, 7 * kMiB));
  ASSERT_TRUE(figures.finished) << Describe(figures);
#ifndef ORBION_THREAD_SANITIZER
  // The frame, its payload and its parse: 42 MiB. The goal's bound. (Under
  // ThreadSanitizer the resident memory carries the shadow of every byte
  // the client touched: 14 MiB frames show three times over.)
  EXPECT_LE(figures.growth_mib, 64) << Describe(figures);
#endif
}

// An ordinary UI asks for the game information and waits for each
// answer, as fast as it goes: each is answered, and nothing held it. A
// rest after each read, or a budget such a peer met, would be counted
// among the UI socket's holds.
TEST_F(ClientPeersTest, ARequestAnswerUiIsAnsweredAtOnce) {
  PeeredClient client(Settings("http://" + refusing_.HostPort()));
  const orbionmac_bench::AnswerTimes times = client.RoundTrips(2000, kRunDeadline);
  EXPECT_TRUE(times.finished) << times.answered << " of 2000 answered";
  const std::string log = EndAndReadLog(client);
  EXPECT_TRUE(Held(log, kUiSocketHolds, false));
}

// The user opens a game's settings just after a read of them failed (the
// web API refuses connections): it is read again at once, held by no pause
// and no budget. Only the reads that notices start wait a second after a
// failed one.
TEST_F(ClientPeersTest, TheUsersSettingsAskAfterAFailedReadIsAnsweredAtOnce) {
  PeeredClient client(Settings("http://" + refusing_.HostPort()));
  const orbionmac_bench::AnswerTimes times =
      client.SettingsAskAfterAFailedRead(std::chrono::milliseconds(0), 1, kRunDeadline);
  EXPECT_TRUE(times.finished) << "no answer";
  const std::string log = EndAndReadLog(client);
  EXPECT_TRUE(Held(log, "[AssistMgr]UsersOwnAsks", false));
  EXPECT_TRUE(Held(log, "[AssistMgr]FailedReadPause", false));
  EXPECT_TRUE(Held(log, kUiSocketHolds, false));
}

// 3,000 connections to the plug-in socket that close at once, then a real
// plug-in session (its ready notice for game 4242, then its end). The
// socket holds back its own lines of the flood past their budget, but what
// the client's components write of the session (its connect, its end, the
// game's stop) is theirs, in the log whole.
TEST_F(ClientPeersTest, ASessionAfterAFloodOfConnectionsIsLoggedWhole) {
  PeeredClient client(Settings("http://" + refusing_.HostPort()));
  const RunFigures flood = client.RunConnections(3000, std::chrono::microseconds(0), kRunDeadline);
  ASSERT_TRUE(flood.finished) << Describe(flood);
  // A line of the UI's between the flood and the session.
  ASSERT_TRUE(client.RoundTrips(1, kRunDeadline).finished);
  ASSERT_TRUE(client.RunPluginSession(4242, kRunDeadline)) << "the UI never heard that the game stopped";
  const std::string log = EndAndReadLog(client);

  const std::size_t ready = log.find("[GameMgr::Pimpl]OnRecvGsInitedNotify, game_id_recv: 4242");
  ASSERT_NE(ready, std::string::npos) << "the session's ready notice";
  const std::size_t mark = log.rfind("[ElectronMgr::Pimpl]OnRecvGameInfoReq", ready);
  ASSERT_NE(mark, std::string::npos);
  const std::string connect = log.substr(mark, ready - mark);
  EXPECT_NE(connect.find("[IpcCloudPlugin::Pimpl]OnClientConnected"), std::string::npos) << connect;
  EXPECT_NE(connect.find("[GameMgr::Pimpl]OnGsConnected"), std::string::npos) << connect;
  const std::string end = log.substr(ready);
  const std::size_t disconnected = end.find("[IpcCloudPlugin::Pimpl]OnClientDisConnected");
  const std::size_t gone = end.find("[GameMgr::Pimpl]OnGsDisConnected");
  const std::size_t stopped = end.find("[ElectronMgr::Pimpl]OnGameStopped, game_id: 4242");
  ASSERT_NE(disconnected, std::string::npos) << "the session's end";
  ASSERT_NE(gone, std::string::npos) << "the session's end";
  ASSERT_NE(stopped, std::string::npos) << "the game's stop";
  EXPECT_LT(disconnected, gone);
  EXPECT_LT(gone, stopped);
}

// A log file that takes nothing (a disk that stalled) while either peer
// sends requests the client logs and answers: both sockets keep being
// served, with the lines past the log's bound dropped and counted.
class AStalledLogFile : public ClientPeersTest {};

TEST_P(AStalledLogFile, StopsNeitherSocket) {
  Stream stream = GetParam().make();
  stream.log_held = true;
  test_support::TempDir home("client-peers-home");
  orbionmac_bench::ClientSettings settings = Settings("http://" + refusing_.HostPort());
  settings.home = home.path();
  const RunFigures figures = Run(settings, stream);
  EXPECT_TRUE(figures.finished) << "the client stopped serving while its log file took nothing: "
                                << Describe(figures);
}

INSTANTIATE_TEST_SUITE_P(
    ClientPeersTest, AStalledLogFile,
    ::testing::Values(
        StreamCase{"UiGameInfoRequests", [] { return orbionmac_bench::GameInfoRequests(256 * 1024); }},
        StreamCase{"PluginConsumingStartNotices",
                   [] { return orbionmac_bench::ConsumingStartNotices(256 * 1024); }}),
    CaseName);

}  // namespace
