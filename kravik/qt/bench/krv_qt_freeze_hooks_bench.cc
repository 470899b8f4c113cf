// What the freeze monitor's hooks add to each pass of a Qt program's main
// loop: one posted event delivered by one processEvents, without the hooks,
// then with the dispatcher's activity source, the event timing filter and
// the running monitor (its observer stores and signals on every activity).
// Run by hand: build/kravik/qt/bench/krv_qt_freeze_hooks_bench
// (it keeps the monitor's markers in a temporary $HOME of its own).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kravik/krv_host.h"
#include "kravik/krv_main_runloop_monitor.h"
#include "kravik/krv_qt_event_timing.h"
#include "kravik/krv_qt_main_loop_activity.h"

namespace {

class Receiver final : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++received;
    return true;
  }
  int64_t received = 0;
};

void DeliverEvents(benchmark::State& state) {
  Receiver receiver;
  for (auto _ : state) {
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
  }
  benchmark::DoNotOptimize(receiver.received);
  state.SetItemsProcessed(state.iterations());
}

void BM_EventWithoutFreezeHooks(benchmark::State& state) { DeliverEvents(state); }

void BM_EventWithFreezeHooks(benchmark::State& state) {
  QCoreApplication* application = QCoreApplication::instance();
  kravik::KRVHost::setMainLoopActivitySource(std::make_shared<kravik::KRVQtMainLoopActivity>(application));
  auto* timing = new kravik::KRVQtEventTiming(application);
  kravik::KRVMainRunloopMonitorManager& monitor = kravik::KRVMainRunloopMonitorManager::sharedManager();
  monitor.enableModule();
  DeliverEvents(state);
  monitor.disableModule();
  delete timing;
  kravik::KRVHost::setMainLoopActivitySource(nullptr);
}

BENCHMARK(BM_EventWithoutFreezeHooks);
BENCHMARK(BM_EventWithFreezeHooks);

}  // namespace

int main(int argc, char** argv) {
  const std::string home = "/tmp/krv_qt_freeze_hooks_bench_" + std::to_string(::getpid());
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  kravik::KRVMainRunloopMonitorManager::setPendingDelay(std::chrono::hours(1));
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
