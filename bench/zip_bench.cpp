// Reading every entry of a large archive through the ZIP reader and the
// decompression guard, beside raw ISA-L inflation of the same entries.
//
//   zip_bench [FEED.zip] [benchmark flags]
//
// Without a path it reads $QV_BENCH_FEED, else the largest shared feed. A big
// synthetic feed: python3 bench/gen_feed.py --trips 100000 --stops 30 --out big.zip
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/src/decompress_guard.hpp"
#include "platform/zip/zip.hpp"

namespace {

namespace guard = gtfs_pipeline::decompress_guard;

std::string feed_path;
std::vector<std::uint8_t> feed;
std::uint64_t total_uncompressed = 0;

struct RawEntry {
  std::span<const std::uint8_t> data;
  std::uint64_t size;
  bool deflated;
};
std::vector<RawEntry> raw_entries;

void load() {
  std::ifstream f(feed_path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + feed_path);
  feed.assign(std::istreambuf_iterator<char>(f), {});
  auto a = platform::zip::Archive::open(feed);
  if (!a) throw std::runtime_error(a.error().text);
  for (const auto& e : a->entries()) {
    // The data offset is found the way any raw reader finds it.
    const std::size_t h = e.local_header_offset;
    const std::size_t start = h + 30 + (feed[h + 26] | feed[h + 27] << 8) + (feed[h + 28] | feed[h + 29] << 8);
    raw_entries.push_back({std::span(feed).subspan(start, e.compressed_size), e.uncompressed_size, e.method == 8});
    total_uncompressed += e.uncompressed_size;
  }
}

// One entry straight through ISA-L (or copied, when stored) into `out`.
bool raw_inflate(inflate_state& state, const RawEntry& e, std::uint8_t* out, std::size_t cap) {
  if (!e.deflated) {
    std::memcpy(out, e.data.data(), e.data.size());
    return true;
  }
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  state.next_in = const_cast<std::uint8_t*>(e.data.data());
  state.avail_in = static_cast<std::uint32_t>(e.data.size());
  state.next_out = out;
  state.avail_out = static_cast<std::uint32_t>(cap);
  return isal_inflate(&state) == ISAL_DECOMP_OK && state.total_out == e.size;
}

// Inflates each entry in one call into a buffer of its size: the fastest a
// decompress-only pass can go.
void BM_RawIsal(benchmark::State& st) {
  std::vector<std::uint8_t> out;
  for (const auto& e : raw_entries) out.resize(std::max<std::size_t>(out.size(), e.size + 1));
  std::memset(out.data(), 0, out.size());
  auto state = std::make_unique<inflate_state>();
  for (auto _ : st) {
    for (const auto& e : raw_entries) {
      if (!raw_inflate(*state, e, out.data(), out.size())) {
        st.SkipWithError("raw inflate failed");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * total_uncompressed));
}

// The same into a fresh buffer of each entry's size, as a whole read must
// allocate one: the baseline of read_entry_fully.
void BM_RawIsalFreshBuffer(benchmark::State& st) {
  auto state = std::make_unique<inflate_state>();
  for (auto _ : st) {
    for (const auto& e : raw_entries) {
      guard::EntryBytes out(e.size + 1);
      if (!raw_inflate(*state, e, out.data(), out.size())) {
        st.SkipWithError("raw inflate failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * total_uncompressed));
}

// Every entry streamed through the reader (CRC-32 checked) and the guard into
// one reused buffer, as the streamed readers of the later stages consume it.
void BM_ReaderGuardedStream(benchmark::State& st) {
  auto a = platform::zip::Archive::open(feed);
  std::vector<std::uint8_t> buf(1u << 20);
  for (auto _ : st) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto r = a->open_entry(i);
      guard::GuardedReader g(*r, total, guard::STANDARD_LIMITS, r->compressed_size());
      for (;;) {
        auto got = g.read(buf);
        if (!got) {
          st.SkipWithError(got.error().text.c_str());
          return;
        }
        if (*got == 0) break;
      }
    }
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * total_uncompressed));
}

// Every entry read whole with read_entry_fully, as stage k1 reads a file:
// the buffer allocation and its first touch are part of the cost.
void BM_ReaderReadEntryFully(benchmark::State& st) {
  auto a = platform::zip::Archive::open(feed);
  for (auto _ : st) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto r = a->open_entry(i);
      auto bytes = guard::read_entry_fully(*r, guard::STANDARD_LIMITS, total);
      if (!bytes) {
        st.SkipWithError(bytes.error().error.text.c_str());
        return;
      }
      benchmark::DoNotOptimize(bytes->data());
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * total_uncompressed));
}

BENCHMARK(BM_RawIsal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawIsalFreshBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderGuardedStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderReadEntryFully)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output plus the throughput ratios once every run is in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;  // bytes per second by benchmark; the median under repetitions
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end() || r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      rate[r.run_name.function_name] = it->second;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (feed_path.empty() && argv[i][0] != '-') {
      feed_path = argv[i];
    } else {
      args.push_back(argv[i]);
    }
  }
  if (feed_path.empty()) {
    const char* env = std::getenv("QV_BENCH_FEED");
    feed_path = env ? env : std::string(QV_SHARED_DIR) + "/feeds/large-nyc-subway-2024.zip";
  }
  load();
  fmt::print("feed {}: {} entries, {} bytes compressed, {} bytes uncompressed\n", feed_path, raw_entries.size(),
             feed.size(), total_uncompressed);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto raw = reporter.rate.find("BM_RawIsal");
  const auto fresh = reporter.rate.find("BM_RawIsalFreshBuffer");
  auto line = [&](const char* name, const char* base) {
    const auto r = reporter.rate.find(name);
    const auto b = reporter.rate.find(base);
    if (r == reporter.rate.end() || b == reporter.rate.end()) return;
    fmt::print("{:<25} {:8.1f} MB/s = {:5.1f}% of {}\n", name, r->second / 1e6, 100.0 * r->second / b->second, base);
  };
  if (raw != reporter.rate.end()) fmt::print("{:<25} {:8.1f} MB/s\n", "BM_RawIsal", raw->second / 1e6);
  if (fresh != reporter.rate.end()) fmt::print("{:<25} {:8.1f} MB/s\n", "BM_RawIsalFreshBuffer", fresh->second / 1e6);
  line("BM_ReaderGuardedStream", "BM_RawIsal");
  line("BM_ReaderReadEntryFully", "BM_RawIsalFreshBuffer");
  line("BM_ReaderReadEntryFully", "BM_RawIsal");
  benchmark::Shutdown();
  return 0;
}
