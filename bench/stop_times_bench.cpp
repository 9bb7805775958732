// The whole validation of a feed beside a single-core ISA-L inflate of the
// same archive, measured in one run, at the machine's thread count and at
// one thread, with the peak resident memory of the validation.
//
//   python3 bench/gen_feed.py --trips 400000 --stops 40 --out big.zip
//   build/bench/stop_times_bench big.zip [runs] [--st]
//
// The same feed with CR LF line ends (--crlf), and real feeds tiled to about
// 16 million stop_times rows (each copy's ids prefixed with its number):
//
//   python3 bench/gen_feed.py --trips 400000 --stops 40 --crlf --out bigcr.zip
//   python3 bench/tile_feed.py ../shared/feeds/large-nyc-subway-2024.zip 36 nyc36.zip       # LF
//   python3 bench/tile_feed.py ../shared/feeds/large-charlotte-cats-2017.zip 50 clt50.zip   # CRLF
//   python3 bench/tile_feed.py ../shared/feeds/jp-saga-city-bus-2019.zip 40 saga40.zip      # quoted, CRLF, BOM
//
// (saga40 holds 3.8 million rows: its fare_rules.txt grows as fast, and
// larger copies outgrow the memory of a 24 GB machine.)
//
// Set QV_BENCH_TIMINGS=1 to see the stage timers of the last run, with the
// finer steps' timers that a call of the module does not write.
//
// With --st as a third argument only stop_times.txt is validated (its read
// and the steps over the read rows), at the machine's thread count and at
// one thread, with the CPU time the call took beside its wall time: the
// ratio of the two says how much of the read ran in parallel (--st-wide:
// at the machine's thread count alone).
#include <fmt/format.h>
#include <isa-l/igzip_lib.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"
#include "pipeline/src/driver.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "platform/zip/zip.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One /proc/self/status value in kB.
long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

void reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

struct RawEntry {
  std::span<const std::uint8_t> data;
  std::uint64_t size;
  bool deflated;
};

// Inflates every entry, one after the other, on this thread.
double inflate_all(const std::vector<RawEntry>& entries, std::vector<std::uint8_t>& out) {
  auto state = std::make_unique<inflate_state>();
  const auto t = Clock::now();
  for (const auto& e : entries) {
    if (!e.deflated) {
      std::memcpy(out.data(), e.data.data(), e.data.size());
      continue;
    }
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    state->next_in = const_cast<std::uint8_t*>(e.data.data());
    state->avail_in = static_cast<std::uint32_t>(e.data.size());
    state->next_out = out.data();
    state->avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->total_out != e.size)
      throw std::runtime_error("inflate failed");
  }
  return seconds_since(t);
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  std::size_t json_bytes = 0;
};

Run validate(const std::vector<std::uint8_t>& feed) {
  const long before = status_kb("VmRSS:");
  reset_peak();
  const auto t = Clock::now();
  std::string json;
  double pipeline = 0, write = 0;
  {
    // As quarvel.validate does by default: no name index, the text written
    // on the pool, the notices freed once written.
    auto r = gtfs_pipeline::validate_bytes_inspected(feed, gtfs_config::ValidatorConfig{}, 20240601, false);
    pipeline = seconds_since(t);
    if (!r) throw std::runtime_error("fatal: " + r.error().message);
    json = gtfs_core::result_json::write_ok_envelope_on_pool(
        *r, [&] { std::vector<gtfs_core::Notice>().swap(r->notices); });
    write = seconds_since(t) - pipeline;
  }
  Run out;
  if (std::getenv("QV_BENCH_TIMINGS"))
    fmt::print(stderr, "pipeline {:.3f} s, json {:.3f} s, release {:.3f} s\n", pipeline, write,
               seconds_since(t) - pipeline - write);
  out.seconds = seconds_since(t);
  out.peak_kb = status_kb("VmHWM:") - before;
  out.json_bytes = json.size();
  return out;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// The header cells of stop_times.txt as stage k1 gives them: the byte order
// mark, quotes and blanks around each name dropped.
std::vector<std::string> header_of(const platform::zip::Archive& archive, std::span<const std::uint8_t> feed,
                                   std::string& entry_name) {
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    const auto& e = archive.entries()[i];
    const std::string_view name(e.name);
    if (name != "stop_times.txt" && !name.ends_with("/stop_times.txt")) continue;
    if (name.find("__MACOSX") != std::string_view::npos) continue;
    entry_name = e.name;
    auto reader = archive.open_entry(i);
    if (!reader) throw std::runtime_error("cannot open stop_times.txt");
    std::string head;
    std::vector<std::uint8_t> piece(1 << 16);
    while (head.find('\n') == std::string::npos) {
      const auto got = reader->read(piece);
      if (!got || *got == 0) break;
      head.append(reinterpret_cast<const char*>(piece.data()), *got);
    }
    (void)feed;
    head = head.substr(0, head.find('\n'));
    if (head.starts_with("\xEF\xBB\xBF")) head = head.substr(3);
    std::vector<std::string> cells;
    std::size_t p = 0;
    while (true) {
      const std::size_t c = head.find(',', p);
      std::string cell = head.substr(p, c == std::string::npos ? std::string::npos : c - p);
      const auto strip = [&](std::string_view cut) {
        while (!cell.empty() && cut.find(cell.back()) != std::string_view::npos) cell.pop_back();
        while (!cell.empty() && cut.find(cell.front()) != std::string_view::npos) cell.erase(0, 1);
      };
      strip(" \t\r\"");
      cells.push_back(cell);
      if (c == std::string::npos) break;
      p = c + 1;
    }
    return cells;
  }
  throw std::runtime_error("no stop_times.txt");
}

struct StRun {
  double seconds = 1e9;
  double cpu = 0;
};

StRun validate_stop_times(const std::vector<std::uint8_t>& feed, const gtfs_pipeline::k1_parse::RawFile& file) {
  std::uint64_t total = 0;
  const double c = cpu_seconds();
  const auto t = Clock::now();
  auto r = gtfs_pipeline::k2::stop_times::validate_stop_times_with_limits(file, feed, false, nullptr, total);
  StRun out{seconds_since(t), cpu_seconds() - c};
  if (!r) throw std::runtime_error("fatal: " + r.error().message);
  return out;
}

int stop_times_only(const std::vector<std::uint8_t>& feed, const platform::zip::Archive& archive, int runs,
                    double inflate, bool single) {
  gtfs_pipeline::k1_parse::RawFile file;
  std::string entry;
  file.headers = header_of(archive, feed, entry);
  file.name = "stop_times.txt";
  if (entry != file.name) file.archive_name = entry;
  StRun all, one;
  for (int i = 0; i < runs; ++i) {
    const StRun a = validate_stop_times(feed, file);
    if (a.seconds < all.seconds) all = a;
    if (!single) continue;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const StRun b = validate_stop_times(feed, file);
    if (b.seconds < one.seconds) one = b;
  }
  const int threads = tbb::this_task_arena::max_concurrency();
  fmt::print("single-core ISA-L inflate of the archive: {:.3f} s\n", inflate);
  fmt::print("stop_times, {} threads: {:.3f} s (cpu {:.2f} s, x{:.1f}), ratio {:.2f}\n", threads, all.seconds, all.cpu,
             all.cpu / all.seconds, all.seconds / inflate);
  if (single)
    fmt::print("stop_times, 1 thread: {:.3f} s (cpu {:.2f} s), ratio {:.2f}\n", one.seconds, one.cpu,
               one.seconds / inflate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FEED.zip [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream f(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> feed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto archive = platform::zip::Archive::open(feed);
  if (!archive) throw std::runtime_error(archive.error().text);
  std::vector<RawEntry> entries;
  std::uint64_t unzipped = 0, largest = 0, rows = 0;
  for (const auto& e : archive->entries()) {
    const std::size_t h = e.local_header_offset;
    const std::size_t start = h + 30 + (feed[h + 26] | feed[h + 27] << 8) + (feed[h + 28] | feed[h + 29] << 8);
    entries.push_back({std::span(feed).subspan(start, e.compressed_size), e.uncompressed_size, e.method == 8});
    unzipped += e.uncompressed_size;
    largest = std::max<std::uint64_t>(largest, e.uncompressed_size);
  }
  std::vector<std::uint8_t> out(largest + 1);
  std::memset(out.data(), 0, out.size());

  if (!std::getenv("QV_BENCH_TIMINGS")) setenv("GTFS_QUIET", "1", 1);
  if (argc > 3 && std::string_view(argv[3]).starts_with("--st")) {
    double inflate = 1e9;
    for (int i = 0; i < std::max(runs, 1); ++i) inflate = std::min(inflate, inflate_all(entries, out));
    return stop_times_only(feed, *archive, runs, inflate, std::string_view(argv[3]) != "--st-wide");
  }
  const int threads = tbb::this_task_arena::max_concurrency();
  double inflate = 1e9;
  Run all{1e9, 0, 0}, one{1e9, 0, 0};
  for (int i = 0; i < runs; ++i) {
    inflate = std::min(inflate, inflate_all(entries, out));
    const Run a = validate(feed);
    if (a.seconds < all.seconds) all = a;
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      const Run b = validate(feed);
      if (b.seconds < one.seconds) one = b;
    }
    inflate = std::min(inflate, inflate_all(entries, out));
  }
  (void)rows;
  const double mb = static_cast<double>(unzipped) / 1e6;
  fmt::print("archive: {:.1f} MB, unzipped {:.1f} MB; best of {} runs\n", feed.size() / 1e6, mb, runs);
  fmt::print("single-core ISA-L inflate of the archive: {:.3f} s ({:.0f} MB/s)\n", inflate, mb / inflate);
  fmt::print("validate, {} threads: {:.3f} s, ratio {:.2f}; peak RSS +{:.0f} MB = {:.2f} x unzipped\n", threads,
             all.seconds, all.seconds / inflate, all.peak_kb / 1024.0, all.peak_kb * 1024.0 / unzipped);
  fmt::print("validate, 1 thread: {:.3f} s, ratio {:.2f}; peak RSS +{:.0f} MB = {:.2f} x unzipped\n", one.seconds,
             one.seconds / inflate, one.peak_kb / 1024.0, one.peak_kb * 1024.0 / unzipped);
  return 0;
}
