// Streamed CSV reader against raw inflate of the same archive entry, in one
// run: prints both throughputs (decompressed bytes per second) and the ratio.
// Input: stop_times.txt of the ZIP named by QV_BENCH_ZIP (for example one
// written by bench/gen_feed.py), or else a generated one of QV_BENCH_ROWS rows
// (default 3,000,000) stored deflated in a ZIP.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/deflate.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "platform/zip/zip.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;

// `deflated` points into the heap buffer of `zip`, so `zip` must not be resized or replaced once
// the span is set. Moving an Input keeps that buffer, but a copy's span would still point into the
// source's `zip`.
struct Input {
  std::vector<std::uint8_t> zip;
  platform::zip::Archive archive;
  std::size_t index = 0;
  std::size_t plain_size = 0;
  std::string plain;  // the entry's bytes, for the parse-only run
  std::span<const std::uint8_t> deflated;
};

// Low byte first, as ZIP fields are stored; bits above the 16th are dropped, so 0x12345 is written
// as 45 23.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first to keep little-endian order: 0x04034b50 becomes 50 4b 03 04.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A one-entry ZIP holding `name` deflated.
std::vector<std::uint8_t> make_zip(std::string_view name, const std::string& plain,
                                   const std::vector<std::uint8_t>& deflated) {
  // ZIP records the checksum of the uncompressed bytes, so it is taken over `plain` and not over
  // `deflated`.
  const std::uint32_t crc =
      platform::zip::crc32(0, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
  std::vector<std::uint8_t> z;
  // Writes the local header or, with `central`, the directory record. The two share their middle
  // fields, so the directory's extra ones are added before and after these. The order of the calls
  // is the file layout.
  auto header = [&](bool central) {
    put32(z, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(z, 20);
    put16(z, 20);
    put16(z, 0);
    put16(z, 8);
    put32(z, 0);
    put32(z, crc);
    // These fields are 32 bits wide and no ZIP64 record is written, so both sizes must stay below
    // 4 GiB.
    put32(z, static_cast<std::uint32_t>(deflated.size()));
    put32(z, static_cast<std::uint32_t>(plain.size()));
    put16(z, static_cast<std::uint32_t>(name.size()));
    put16(z, 0);
    if (central) {
      put16(z, 0);
      put16(z, 0);
      put16(z, 0);
      put32(z, 0);
      // Offset of the local header, which is 0 because the only entry starts the archive.
      put32(z, 0);
    }
    z.insert(z.end(), name.begin(), name.end());
  };
  header(false);
  z.insert(z.end(), deflated.begin(), deflated.end());
  // Taken after the data and before the directory record is appended, because the end record needs
  // the directory's offset and the size is measured from it.
  const auto cd = static_cast<std::uint32_t>(z.size());
  header(true);
  const auto cd_size = static_cast<std::uint32_t>(z.size() - cd);
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 1);
  put16(z, 1);
  put32(z, cd_size);
  put32(z, cd);
  put16(z, 0);
  return z;
}

// Deterministic stop_times.txt: trips of 40 stops, minutes apart.
std::string make_stop_times(std::size_t rows) {
  std::string out =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
      "shape_dist_traveled\n";
  // With the default row count a line takes at most 54 bytes, so this reservation spares the
  // string from growing step by step.
  out.reserve(rows * 72);
  char line[160];
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rows; ++i) {
    // Row 85 is trip 2, seq 5, and is printed with stop_sequence 6.
    const std::size_t trip = i / 40, seq = i % 40;
    seed = seed * 1103515245u + 12345u;
    // The top four bits of `seed` add 0 to 15 seconds. Stops lie 150 seconds apart, so arrivals
    // still rise within a trip. The latest value is 18000 + 699*97 + 39*150 + 15 = 91668, printed
    // as 25:27:48; GTFS allows hours past 24.
    const unsigned t = static_cast<unsigned>(5 * 3600 + (trip % 700) * 97 + seq * 150 + (seed >> 28));
    const int n = std::snprintf(line, sizeof line, "trip_%zu,%02u:%02u:%02u,%02u:%02u:%02u,stop_%u,%zu,0,0,%.1f\n",
                                trip, t / 3600, t / 60 % 60, t % 60, t / 3600, t / 60 % 60, (t + 20) % 60,
                                static_cast<unsigned>((trip * 7 + seq * 13) % 9000), seq + 1, seq * 431.7);
    out.append(line, static_cast<std::size_t>(n));
  }
  return out;
}

using qv_bench::deflate_raw;

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so generating, compressing and unpacking the feed is not measured.
const Input& input() {
  static const Input in = [] {
    Input in;
    if (const char* path = std::getenv("QV_BENCH_ZIP")) {
      std::ifstream f(path, std::ios::binary);
      in.zip.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } else {
      const char* env = std::getenv("QV_BENCH_ROWS");
      const std::string plain = make_stop_times(env ? std::strtoull(env, nullptr, 10) : 3000000);
      in.zip = make_zip("stop_times.txt", plain, deflate_raw(plain));
    }
    auto archive = platform::zip::Archive::open(in.zip);
    if (!archive) throw std::runtime_error("unreadable ZIP: " + archive.error().text);
    in.archive = std::move(*archive);
    for (std::size_t i = 0; i < in.archive.size(); ++i) {
      const std::string& name = in.archive.name(i);
      if (name == "stop_times.txt" || name.ends_with("/stop_times.txt")) in.index = i;
    }
    const auto& info = in.archive.entry(in.index);
    // BM_RawInflate hands the entry's bytes straight to an inflater, which works only for method
    // 8.
    if (info.method != 8) throw std::runtime_error("stop_times.txt is not deflated");
    auto entry = in.archive.open_entry(in.index);
    if (!entry) throw std::runtime_error(entry.error().text);
    std::vector<std::uint8_t> buf(st::READ_BUFFER_SIZE);
    while (true) {
      const auto n = entry->read(buf);
      if (!n) throw std::runtime_error(n.error().text);
      if (*n == 0) break;
      in.plain.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    // This length is the yardstick for the other runs: they compare their totals with it and
    // report throughput in it.
    in.plain_size = in.plain.size();
    // The entry's DEFLATE data follows its local header.
    const auto* local = in.zip.data() + info.local_header_offset;
    // The name and extra lengths must come from the local header, since the directory's extra
    // field can have another length. In a generated archive the name has 14 bytes and there is no
    // extra field, so the data starts at 30 + 14 = 44.
    const std::size_t name_len = local[26] | (local[27] << 8), extra_len = local[28] | (local[29] << 8);
    in.deflated = {local + 30 + name_len + extra_len, static_cast<std::size_t>(info.compressed_size)};
    return in;
  }();
  return in;
}

// Raw DEFLATE through ISA-L, as an archive entry stream delivers it.
class InflateSource : public st::ByteSource {
 public:
  // A `crc_flag` of 0 selects bare DEFLATE without a gzip or zlib wrapper or checksum. ISA-L only
  // reads through `next_in`, though the pointer is not const. The input is not copied and must
  // outlive this object.
  explicit InflateSource(std::span<const std::uint8_t> in) {
    isal_inflate_init(&state_);
    state_.crc_flag = 0;
    state_.next_in = const_cast<std::uint8_t*>(in.data());
    state_.avail_in = static_cast<std::uint32_t>(in.size());
  }
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    // Once the final block is done, 0 tells the caller that the stream has ended.
    if (state_.block_state == ISAL_BLOCK_FINISH) return 0;
    state_.next_out = out.data();
    state_.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(&state_) != ISAL_DECOMP_OK)
      return std::unexpected(platform::zip::IoError{platform::zip::IoKind::InvalidData, "inflate failed"});
    // ISA-L counts `avail_out` down as it writes, so the difference is what this call produced.
    return out.size() - state_.avail_out;
  }

 private:
  inflate_state state_;
};

// The decompressed bytes from memory: the parsing cost alone.
class MemorySource : public st::ByteSource {
 public:
  // Keeps a reference, so the string must outlive the source.
  explicit MemorySource(const std::string& text) : text_(text) {}
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    // A 100-byte text read through a 64-byte buffer gives 64, 36 and then 0, which marks the end.
    const std::size_t n = std::min(out.size(), text_.size() - pos_);
    std::memcpy(out.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

// Each iteration needs a fresh source because inflating uses up its state. The buffer is allocated
// once, outside the timing.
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
    // An error leaves the loop just as the end of the data does; the total is what tells them
    // apart.
    if (total != in.plain_size) state.SkipWithError("short inflate");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

// The archive entry alone (inflate and CRC-32), read into one buffer.
void BM_EntryRead(benchmark::State& state) {
  const Input& in = input();
  std::vector<std::uint8_t> buf(st::READ_BUFFER_SIZE);
  for (auto _ : state) {
    auto entry = in.archive.open_entry(in.index);
    std::size_t total = 0;
    // An entry that fails to open skips the loop and leaves the total at 0 for the check below.
    while (entry) {
      const auto n = entry->read(buf);
      if (!n || *n == 0) break;
      total += *n;
    }
    if (total != in.plain_size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

// The reader as the stage uses it: archive entry, CRC-32 check, guard.
void BM_ZipCsvReader(benchmark::State& state) {
  const Input& in = input();
  st::CsvRecord record;
  for (auto _ : state) {
    std::uint64_t archive_total = 0;
    auto reader = st::open_streamed(in.archive, in.index, archive_total);
    if (!reader) {
      state.SkipWithError("entry did not open");
      break;
    }
    std::size_t fields = 0;
    while (reader->next_record(record)) fields += record.size();
    // The loop's end alone does not prove a complete pass, so the error state and the byte count
    // are both checked.
    if (reader->read_error || reader->bytes_read != in.plain_size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.plain_size));
}

// Source and reader are rebuilt for each pass, because MemorySource keeps its position and would
// otherwise be at its end.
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

// RatioReporter depends on the repetitions: they are what yields a median. UseRealTime bases the
// throughput on wall time.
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
BENCHMARK(BM_EntryRead)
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
      // The library fills this counter from SetBytesProcessed. Runs are keyed by bare function
      // name, without the suffixes for minimum time or repetitions, so main can look them up.
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.aggregate_name == "median") rate[run.run_name.function_name] = it->second;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two runs interleave, so that load from elsewhere on
  // the machine touches both alike.
  std::vector<char*> args(argv, argv + argc);
  // Placed right after the program name, so the same flag given by the user comes later and takes
  // effect. The string must stay alive while `args` points into it.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a filter has no entry, so the lookup gives 0; the ratio is then
  // printed as 0 instead of dividing by zero.
  const double raw = reporter.rate["BM_RawInflate"];
  const double csv = reporter.rate["BM_ZipCsvReader"];
  const double entry = reporter.rate["BM_EntryRead"];
  std::printf("entry: %zu bytes decompressed, %zu compressed\n", input().plain_size, input().deflated.size());
  std::printf(
      "raw inflate:   %.1f MB/s\nentry read:    %.1f MB/s (inflate and CRC-32)\nZipCsvReader:  %.1f MB/s\n"
      "ratio:         %.3f (ZipCsvReader / raw inflate)\n",
      raw / 1e6, entry / 1e6, csv / 1e6, raw > 0 ? csv / raw : 0.0);
  benchmark::Shutdown();
  return 0;
}
