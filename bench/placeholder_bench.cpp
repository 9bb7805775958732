/*
 * Times copying a SmallStr of 40 characters, keeping each copy from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "platform/small_str.hpp"

static void BM_SmallStrCopy(benchmark::State& st) {
  platform::SmallStr s(std::string(40, 'a'));
  for (auto _ : st) {
    platform::SmallStr c = s;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SmallStrCopy);
BENCHMARK_MAIN();
