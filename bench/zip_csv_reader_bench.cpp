// Streamed CSV reader against raw inflate of the same DEFLATE stream, in one
// run: prints both throughputs (decompressed bytes per second) and the ratio.
// Input: a generated stop_times.txt of QV_BENCH_ROWS rows (default 3,000,000).
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;

struct Input {
  std::size_t plain_size = 0;
  std::string plain;
  std::vector<std::uint8_t> deflated;
};

// Deterministic stop_times.txt: trips of 40 stops, minutes apart.
std::string make_stop_times(std::size_t rows) {
  std::string out =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
      "shape_dist_traveled\n";
  out.reserve(rows * 72);
  char line[160];
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t trip = i / 40, seq = i % 40;
    seed = seed * 1103515245u + 12345u;
    const unsigned t = static_cast<unsigned>(5 * 3600 + (trip % 700) * 97 + seq * 150 + (seed >> 28));
    const int n = std::snprintf(line, sizeof line, "trip_%zu,%02u:%02u:%02u,%02u:%02u:%02u,stop_%u,%zu,0,0,%.1f\n",
                                trip, t / 3600, t / 60 % 60, t % 60, t / 3600, t / 60 % 60, (t + 20) % 60,
                                static_cast<unsigned>((trip * 7 + seq * 13) % 9000), seq + 1, seq * 431.7);
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::uint8_t> deflate_raw(const std::string& plain) {
  std::vector<std::uint8_t> out(plain.size() / 2 + 1024);
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level_buf.data();
  z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  z.end_of_stream = 1;
  z.flush = NO_FLUSH;
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<std::uint32_t>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate(&z) != COMP_OK || z.internal_state.state != ZSTATE_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

const Input& input() {
  static const Input in = [] {
    const char* env = std::getenv("QV_BENCH_ROWS");
    const std::size_t rows = env ? std::strtoull(env, nullptr, 10) : 3000000;
    const std::string plain = make_stop_times(rows);
    return Input{plain.size(), plain, deflate_raw(plain)};
  }();
  return in;
}

// Raw DEFLATE through ISA-L, as an archive entry stream delivers it.
class InflateSource : public st::ByteSource {
 public:
  explicit InflateSource(const std::vector<std::uint8_t>& in) {
    isal_inflate_init(&state_);
    state_.crc_flag = 0;
    state_.next_in = const_cast<std::uint8_t*>(in.data());
    state_.avail_in = static_cast<std::uint32_t>(in.size());
  }
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    if (state_.block_state == ISAL_BLOCK_FINISH) return 0;
    state_.next_out = out.data();
    state_.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(&state_) != ISAL_DECOMP_OK) return std::unexpected(platform::zip::IoError{platform::zip::IoKind::InvalidData, "inflate failed"});
    return out.size() - state_.avail_out;
  }

 private:
  inflate_state state_;
};

// The decompressed bytes from memory: the parsing cost alone.
class MemorySource : public st::ByteSource {
 public:
  explicit MemorySource(const std::string& text) : text_(text) {}
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), text_.size() - pos_);
    std::memcpy(out.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

void BM_RawInflate(benchmark::State& state) {
  const Input& in = input();
  std::vector<std::uint8_t> buf(st::READ_BUFFER_SIZE);
  for (auto _ : state) {
    InflateSource src(in.deflated);
    std::size_t total = 0;
    while (true) {
      const auto n = src.read(buf);
      if (!n || *n == 0) break;
      total += *n;
    }
    if (total != in.plain_size) state.SkipWithError("short inflate");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

void BM_ZipCsvReader(benchmark::State& state) {
  const Input& in = input();
  st::CsvRecord record;
  for (auto _ : state) {
    st::ZipCsvReader reader(std::make_unique<InflateSource>(in.deflated));
    std::size_t fields = 0;
    while (reader.next_record(record)) fields += record.size();
    if (reader.bytes_read != in.plain_size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

void BM_ParseFromMemory(benchmark::State& state) {
  const Input& in = input();
  st::CsvRecord record;
  for (auto _ : state) {
    st::ZipCsvReader reader(std::make_unique<MemorySource>(in.plain));
    std::size_t fields = 0;
    while (reader.next_record(record)) fields += record.size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

BENCHMARK(BM_ParseFromMemory)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RawInflate)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ZipCsvReader)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the throughput of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.aggregate_name == "median") rate[run.run_name.function_name] = it->second;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double raw = reporter.rate["BM_RawInflate"];
  const double csv = reporter.rate["BM_ZipCsvReader"];
  std::printf("entry: %zu bytes decompressed, %zu compressed\n", input().plain_size, input().deflated.size());
  std::printf("raw inflate:   %.1f MB/s\nZipCsvReader:  %.1f MB/s\nratio:         %.3f\n", raw / 1e6, csv / 1e6,
              raw > 0 ? csv / raw : 0.0);
  benchmark::Shutdown();
  return 0;
}
