// Round trips of a game status report: the game window program's command 5
// with a 30-key context over the command link (loopback TCP, keyed
// archive), beside a frame of the same size over the client's local socket
// (the ob_gs transport: Unix-domain socket, protobuf envelope), measured in
// the same run. Each side echoes what it gets; reports the median and the
// 99th percentile of 2,000 round trips.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cirraipc.h"
#include "keyed_archive.h"
#include "orbion_data_ob_gs.pb.h"
#include "thread_pool.h"
#include "unix_domain_socket.h"

namespace {

using orbion_platform::cirraipc::Client;
using orbion_platform::cirraipc::ClientDelegate;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::ServerDelegate;
using orbion_platform::plist::Value;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;

Value StatusReport() {
  Value::Dictionary context;
  // Ten keys each of integers, text and reals: key0 is 0, key1 is "value of key1", key2 is 1.0,
  // key3 is 3000.
  for (int i = 0; i < 30; ++i) {
    std::string key = "key" + std::to_string(i);
    if (i % 3 == 0) context.emplace(key, Value(i * 1000));
    if (i % 3 == 1) context.emplace(key, Value("value of " + key));
    if (i % 3 == 2) context.emplace(key, Value(i * 0.5));
  }
  return Value(Value::Dictionary{{"status_id", 35}, {"context", Value(std::move(context))}});
}

// Counts answers; the measuring thread waits for each.
class Answers {
 public:
  void Arrived() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // `n` is the total since construction, not a number of further arrivals, because the count is
  // never set back. The predicate is tested before sleeping, so an answer that came before the
  // call is not missed. False means 30 seconds passed without the total being reached.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Takes its own copy of the times because it sorts them. With 2,000 samples the median is element
// 1000 and the 99th percentile is element 1979, as 0.99 * 1999 = 1979.01 is cut to a whole number.
void Report(benchmark::State& state, std::vector<double> us, std::size_t bytes) {
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[static_cast<std::size_t>(0.99 * static_cast<double>(us.size() - 1))];
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

// Keeps one message under way at a time: round trip `i` ends when `i` answers have come in total,
// so `answers` must start at zero. A wait that times out ends the run early and leaves fewer
// samples.
template <typename SendOne>
std::vector<double> Measure(Answers& answers, SendOne send_one) {
  std::vector<double> us;
  for (int i = 1; i <= kRoundTrips; ++i) {
    auto start = Clock::now();
    send_one();
    if (!answers.WaitFor(i)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

// Sends each payload back under the command and to the peer it came from. A message without a
// payload gets no answer, so a sender waiting for one would run into its timeout.
class Echo : public ServerDelegate {
 public:
  Server* server = nullptr;
  void clientConnected(const std::string&) override {}
  void clientDisconnected(const std::string&, const std::string&) override {}
  void didReceiveData(const std::optional<Value>& payload, std::uint32_t cmd, const std::string& id) override {
    if (payload) server->sendData(*payload, cmd, id);
  }
};

class Game : public ClientDelegate {
 public:
  Answers answers;
  Answers connected;
  std::string server_id;
  void didConnectToServer(const std::string& id) override {
    // Stored before the arrival is told: the lock inside Arrived() and WaitFor() makes the id
    // visible to the measuring thread once its wait returns.
    server_id = id;
    connected.Arrived();
  }
  void didDisconnectFromServer(const std::string&, const std::string&) override {}
  void didReceiveData(const std::optional<Value>&, std::uint32_t, const std::string&) override { answers.Arrived(); }
};

void BM_CommandLinkStatusRoundTrip(benchmark::State& state) {
  // Runs a handed call at once on the thread that hands it over, so no host queue adds to the
  // measured time.
  auto inline_call = [](std::function<void()> call) { call(); };
  for (auto _ : state) {
    // The delegates are declared before the server and the client, so they are destroyed after
    // them and outlive the raw pointers those were given.
    Echo echo;
    Game game;
    // Both ends get the same name, and the process id in it keeps benchmark processes running side
    // by side apart.
    Server server("cirraipc" + std::to_string(getpid()), inline_call);
    Client client("cirraipc" + std::to_string(getpid()), inline_call);
    // Must be set before the server starts, since the echo uses the pointer without a check.
    echo.server = &server;
    server.setDelegate(&echo);
    client.setDelegate(&game);
    if (!server.start() || !client.start() || !game.connected.WaitFor(1)) {
      state.SkipWithError("the link did not come up");
      return;
    }
    const Value report = StatusReport();
    auto us = Measure(game.answers, [&] { client.sendData(report, 5, game.server_id); });
    // The 8 bytes are the packet's header: four for the length and four for the command.
    Report(state, us, 8 + orbion_platform::plist::EncodeKeyedArchive(report)->size());
  }
}
// One iteration is enough, as it makes all the round trips itself. Real time is reported because
// the measuring thread spends the trips asleep, which its processor time would leave out.
BENCHMARK(BM_CommandLinkStatusRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The archive's share: one encode and one decode of the report (a round
// trip makes two of each).
void BM_StatusArchiveEncodeDecode(benchmark::State& state) {
  const Value report = StatusReport();
  for (auto _ : state) {
    auto bytes = orbion_platform::plist::EncodeKeyedArchive(report);
    benchmark::DoNotOptimize(orbion_platform::plist::DecodeKeyedArchive(*bytes));
  }
}
BENCHMARK(BM_StatusArchiveEncodeDecode)->Unit(benchmark::kMicrosecond);

// Plays both ends. Without `answers` it sends back what it receives; with `answers` set it only
// counts the arrival.
class SocketEcho : public orbion_mac::modules::SocketListener {
 public:
  // Weak, so that the listener does not keep its own socket alive.
  std::weak_ptr<orbion_mac::modules::UnixDomainSocket> socket;
  Answers* answers = nullptr;  // set on the measuring side
  Answers connected;
  void OnRecvData(char* data, int len) override {
    if (answers) return answers->Arrived();
    // SendData is handed a buffer it can own, while `data` is only lent to this call, so the bytes
    // are copied first.
    auto copy = std::make_unique<char[]>(static_cast<std::size_t>(len));
    std::memcpy(copy.get(), data, static_cast<std::size_t>(len));
    if (auto s = socket.lock()) s->SendData(std::move(copy), len);
  }
  void OnClientConnected() override { connected.Arrived(); }
};

void BM_ObGsSocketRoundTrip(benchmark::State& state) {
  using orbion_mac::modules::UnixDomainSocket;
  common::ThreadPool::GetInstance()->Initialize();
  char folder[] = "/tmp/link-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return state.SkipWithError("no folder");
  for (auto _ : state) {
    auto server = std::make_shared<UnixDomainSocket>(std::string(folder) + "/");
    auto client = std::make_shared<UnixDomainSocket>(std::string(folder) + "/");
    auto echo = std::make_shared<SocketEcho>();
    auto game = std::make_shared<SocketEcho>();
    Answers answers;
    echo->socket = server;
    // Set before the client's Init, so that this listener counts from its first message instead of
    // echoing it back.
    game->answers = &answers;
    server->AddRecvDataListener(echo);
    client->AddRecvDataListener(game);
    // The order matters: the server is up before the client tries to connect, and the wait on the
    // echo's side ends only when the server has seen that client.
    if (!server->Init(orbion_mac::modules::kOrbionSocketServer, "ob_gs.socket") ||
        !client->Init(orbion_mac::modules::kOrbionSocketClient, "ob_gs.socket") || !echo->connected.WaitFor(1)) {
      state.SkipWithError("the socket did not come up");
      return;
    }
    // An envelope as large as the command link's message.
    orbion_data::ob_gs::GSOrbionMessage message;
    message.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
    message.mutable_dispatch_info_notify()->set_msg(
        std::string(orbion_platform::plist::EncodeKeyedArchive(StatusReport())->size(), 'x'));
    const std::string bytes = message.SerializeAsString();
    auto us = Measure(answers, [&] {
      auto copy = std::make_unique<char[]>(bytes.size());
      std::memcpy(copy.get(), bytes.data(), bytes.size());
      client->SendData(std::move(copy), static_cast<int>(bytes.size()));
    });
    Report(state, us, 4 + bytes.size());
    client->UnInitialize();
    server->UnInitialize();
  }
  rmdir(folder);
}
BENCHMARK(BM_ObGsSocketRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A registry folder of the run's own.
  char runtime[] = "/tmp/link-bench-run-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 1;
  // Set before the benchmarks run, so that the links they start find this folder.
  setenv("XDG_RUNTIME_DIR", runtime, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string folder = std::string(runtime) + "/cirraipc";
  // The inner folder goes first, because rmdir removes only empty folders.
  rmdir(folder.c_str());
  rmdir(runtime);
  return 0;
}
