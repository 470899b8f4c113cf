#pragma once

// Throw and catch of a std::runtime_error from a few frames down, shared by
// the benchmark with the reporter's __cxa_throw and the one without it.

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace krv_crash_bench {

__attribute__((noinline)) inline void ThrowFrom(int depth) {
  if (depth == 0) throw std::runtime_error("bench");
  ThrowFrom(depth - 1);
  benchmark::ClobberMemory();
}

inline void ThrowAndCatch(benchmark::State& state) {
  for (auto _ : state) {
    try {
      ThrowFrom(static_cast<int>(state.range(0)));
    } catch (const std::runtime_error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}

}  // namespace krv_crash_bench
