// Throw and catch without the reporter: the C++ runtime's own __cxa_throw.
#include "krv_crash_throw_bench.h"

static void BM_ThrowCatchRuntimeOnly(benchmark::State& state) { krv_crash_bench::ThrowAndCatch(state); }
BENCHMARK(BM_ThrowCatchRuntimeOnly)->Arg(1)->Arg(20);

BENCHMARK_MAIN();
