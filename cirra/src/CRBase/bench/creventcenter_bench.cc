// 100,000 event-center posts delivered to one subscriber, beside 100,000
// bare queued calls on the application object: the cost the center adds
// to the main queue.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "CREventCenter.h"

namespace {

// Each benchmark queues its whole batch before running the event loop, so an iteration times both
// posting and delivery, with up to 100,000 calls pending.
constexpr int kPosts = 100000;

// Callbacks run inside processEvents on this thread, so the plain counter needs no lock; a single
// lost delivery would keep this looping forever.
void RunUntil(const int& delivered) {
  while (delivered < kPosts) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_EventCenterPosts(benchmark::State& state) {
  CREventCenter center;
  int delivered = 0;
  center.addEventListenerForName(CIRRA_EVENT_CHANNEL_MSG, nullptr, nullptr, [&](const CREvent&) { ++delivered; });
  for (auto _ : state) {
    // Resetting is sound because RunUntil has already drained the previous iteration's posts.
    delivered = 0;
    for (int i = 0; i < kPosts; ++i) center.postEventName(CIRRA_EVENT_CHANNEL_MSG, nullptr);
    RunUntil(delivered);
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_EventCenterPosts)->Unit(benchmark::kMillisecond);

void BM_BareQueuedCalls(benchmark::State& state) {
  int delivered = 0;
  for (auto _ : state) {
    delivered = 0;
    for (int i = 0; i < kPosts; ++i) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++delivered; }, Qt::QueuedConnection);
    }
    RunUntil(delivered);
  }
  // Counts deliveries, not batches: 3 iterations give 300,000 items.
  state.SetItemsProcessed(state.iterations() * kPosts);
}
BENCHMARK(BM_BareQueuedCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the benchmarks run, as both queue their calls on it.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
