#pragma once
// What the generated-input benchmarks share: sizes read from the environment
// and a fixed random sequence, so two runs build the same input.
#include <cstdint>
#include <cstdlib>

namespace bench {

// The environment variable as a number, or `fallback` when it is unset.
inline std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

// SplitMix64 from a seed.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  double unit01() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }  // [0, 1)
  double unit11() { return unit01() * 2 - 1; }                                         // [-1, 1)
};

}  // namespace bench

// The main of a Google Benchmark binary, with the pipeline's log kept quiet
// so that its timing lines do not bury the results.
#define QV_QUIET_BENCHMARK_MAIN()          \
  int main(int argc, char** argv) {        \
    setenv("GTFS_QUIET", "1", 1);          \
    benchmark::Initialize(&argc, argv);    \
    benchmark::RunSpecifiedBenchmarks();   \
    benchmark::Shutdown();                 \
    return 0;                              \
  }
