// How long a streaming-library event waits before it reaches the program's
// delegate on the main thread: the client sends 1,000 channel messages, a
// little apart, each carrying its send time; the stand-in library queues
// them as events, the 50 ms pump (a timer on the "com.long" thread that
// queues each pump onto the main thread) delivers them. Reports the median
// and the 99th percentile of the wait against the pump period.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PumpTimer.h"
#include "StreamcoreManager.h"
#include "deploy_settings.h"
#include "orbion_data_ob_gs.pb.h"
#include "test_support/local_socket.h"

namespace {

constexpr int kEvents = 1000;
constexpr std::chrono::milliseconds kPumpPeriod{50};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WaitRecorder : public GsEventDelegate {
 public:
  void onRecvCmd2StreamHostEvent(const char* data, int32_t size) override {
    int64_t sent = std::stoll(std::string(data, static_cast<size_t>(size)));
    waits_ms.push_back(static_cast<double>(NowNs() - sent) / 1e6);
    if (waits_ms.size() == kEvents) QCoreApplication::exit(0);
  }
  void onRecvLaunchStreamHostEvent(bool, uint64_t, const std::string&, const std::string&, const std::string&,
                                   const std::string&) override {}
  void onRecvGameLaunchRetEvent(bool, uint64_t) override {}
  void onRecvGameStopRetEvent(bool, uint64_t) override {}
  void onRecvJwtRetEvent(bool, const std::string&, uint32_t, uint32_t) override {}
  void onStreamHostInited() override {}
  void onRecvExitReq() override {}
  void onSystemStateChanged(int32_t) override {}

  std::vector<double> waits_ms;  // main thread only
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_StreamcoreEventToDelegate(benchmark::State& state) {
  for (auto _ : state) {
    test_support::LocalListener listener(common::DeploySettings::Get().SocketFile("ob_gs.socket"));
    StreamcoreManager manager;
    auto recorder = std::make_shared<WaitRecorder>();
    if (!manager.initializeSdk()) {
      state.SkipWithError("the streaming library did not start");
      return;
    }
    manager.addDelegate(recorder);
    cirra4orbion::PumpTimer pump("com.long", kPumpPeriod, [&manager] { manager.fireSdkEvents(); });
    std::thread client([&listener] {
      test_support::LocalConnection connection = listener.Accept();
      std::string ready;
      connection.ReadFrame(&ready);
      for (int i = 0; i < kEvents; ++i) {
        orbion_data::ob_gs::GSOrbionMessage message;
        message.set_cmd(orbion_data::ob_gs::CMD_O2G_DISPATCH_NOTIFY);
        message.mutable_dispatch_info_notify()->set_msg(std::to_string(NowNs()));
        connection.WriteFrame(message.SerializeAsString());
        // Spread over several pump periods, so that events meet the pump
        // at every phase.
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 7919) % 1000));
      }
      connection.WaitForClose(std::chrono::seconds(30));
    });
    QCoreApplication::exec();
    pump.cancel();
    manager.finalizeSdk();
    client.join();
    state.counters["median_ms"] = Percentile(recorder->waits_ms, 0.5);
    state.counters["p99_ms"] = Percentile(recorder->waits_ms, 0.99);
    state.counters["max_ms"] = Percentile(recorder->waits_ms, 1.0);
    state.counters["pump_period_ms"] = static_cast<double>(kPumpPeriod.count());
    state.counters["events"] = static_cast<double>(recorder->waits_ms.size());
  }
}
BENCHMARK(BM_StreamcoreEventToDelegate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A socket folder of the run's own, so that no client of the machine is met.
  char folder[] = "/tmp/streamcore-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("ORBION_SOCKET_DIR", folder, 1);
  unsetenv("STREAMCORE_SCENARIO");
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rmdir(folder);
  return 0;
}
