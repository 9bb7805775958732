// The streamed files (trips.txt, shapes.txt, calendar_dates.txt) against the
// single-core inflate of the same archive entry, side by side in one run:
// prints both throughputs (decompressed bytes per second), their ratio, and
// the heap bytes held per stored record once the validator has returned.
// Entries from 4 MiB are validated in chunks on the pool while the calling
// thread inflates, so the goal's ratio is of wall times. The validation is
// timed up to the validator's return; freeing its result is timed apart.
//
// Sizes: QV_BENCH_SHAPE_POINTS (default 10,000,000), QV_BENCH_TRIPS
// (1,000,000), QV_BENCH_CALENDAR_ROWS (2,000,000); QV_BENCH_REPEAT runs of
// each (default 3, the best is kept). QV_BENCH_ONLY (shapes, trips or
// calendar_dates) runs that file alone. QV_BENCH_SHAPES_ZIP names an archive
// whose shapes.txt entry (a real feed's, as it was compressed) is read in
// place of the made one; its notices are then allowed.
#include <isa-l/igzip_lib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/deflate.hpp"
#include "pipeline/src/k2/calendar_dates.hpp"
#include "pipeline/src/k2/shapes.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "pipeline/src/k2/streamed_frame.hpp"
#include "pipeline/src/k2/trips.hpp"
#include "platform/zip/zip.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}

using qv_bench::deflate_raw;

// A one-entry ZIP64 archive holding `name` deflated.
std::vector<std::uint8_t> make_zip(const std::string& name, const std::string& plain) {
  const std::vector<std::uint8_t> deflated = deflate_raw(plain);
  std::uint32_t crc = 0;
  for (std::size_t off = 0; off < plain.size(); off += 1u << 30) {
    const std::size_t n = std::min<std::size_t>(plain.size() - off, 1u << 30);
    crc = platform::zip::crc32(crc, {reinterpret_cast<const std::uint8_t*>(plain.data() + off), n});
  }
  std::vector<std::uint8_t> z;
  z.reserve(deflated.size() + 256);
  const auto header = [&](bool central) {
    put32(z, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(z, 45);
    put16(z, 45);
    put16(z, 0);
    put16(z, 8);
    put32(z, 0);
    put32(z, crc);
    put32(z, 0xFFFFFFFF);
    put32(z, 0xFFFFFFFF);
    put16(z, static_cast<std::uint32_t>(name.size()));
    put16(z, central ? 28 : 20);
    if (central) {
      put16(z, 0);
      put16(z, 0);
      put16(z, 0);
      put32(z, 0);
      put32(z, 0xFFFFFFFF);
    }
    z.insert(z.end(), name.begin(), name.end());
    put16(z, 1);
    put16(z, central ? 24 : 16);
    put64(z, plain.size());
    put64(z, deflated.size());
    if (central) put64(z, 0);
  };
  header(false);
  z.insert(z.end(), deflated.begin(), deflated.end());
  const std::uint64_t cd = z.size();
  header(true);
  const std::uint64_t cd_size = z.size() - cd;
  const std::uint64_t eocd64 = z.size();
  put32(z, 0x06064b50);
  put64(z, 44);
  put16(z, 45);
  put16(z, 45);
  put32(z, 0);
  put32(z, 0);
  put64(z, 1);
  put64(z, 1);
  put64(z, cd_size);
  put64(z, cd);
  put32(z, 0x07064b50);
  put32(z, 0);
  put64(z, eocd64);
  put32(z, 1);
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 0xFFFF);
  put16(z, 0xFFFF);
  put32(z, 0xFFFFFFFF);
  put32(z, 0xFFFFFFFF);
  put16(z, 0);
  return z;
}

// Shapes of 500 points each, coordinates drifting along a line.
std::string make_shapes(std::uint64_t points) {
  std::string s = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";
  s.reserve(points * 44 + 100);
  char line[128];
  for (std::uint64_t i = 0; i < points; ++i) {
    const std::uint64_t shape = i / 500, seq = i % 500 + 1;
    const int n =
        std::snprintf(line, sizeof line, "shp_%llu,%.6f,%.6f,%llu,%.1f\n", static_cast<unsigned long long>(shape),
                      41.0 + (shape % 97) * 0.001 + seq * 0.0001, 28.9 + (shape % 89) * 0.001 + seq * 0.00013,
                      static_cast<unsigned long long>(seq), seq * 17.3);
    s.append(line, static_cast<std::size_t>(n));
  }
  return s;
}

// Trips grouped by route as feeds list them: 500 per route, 6 services, a
// shape per route and direction, blocks of 7 trips.
std::string make_trips(std::uint64_t trips) {
  std::string s =
      "route_id,service_id,trip_id,trip_headsign,trip_short_name,direction_id,block_id,shape_id,"
      "wheelchair_accessible,bikes_allowed\n";
  s.reserve(trips * 90 + 200);
  char line[256];
  for (std::uint64_t i = 0; i < trips; ++i) {
    const std::uint64_t route = i / 500, dir = i % 2;
    const int n = std::snprintf(line, sizeof line,
                                "route_%llu,svc_%llu,trip_%llu,Terminal %llu,%llu,%llu,blk_%llu,"
                                "shp_%llu_%llu,1,%llu\n",
                                static_cast<unsigned long long>(route), static_cast<unsigned long long>(i % 6),
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(route * 2 + dir),
                                static_cast<unsigned long long>(i % 1000), static_cast<unsigned long long>(dir),
                                static_cast<unsigned long long>(i / 7), static_cast<unsigned long long>(route),
                                static_cast<unsigned long long>(dir), static_cast<unsigned long long>(i % 3));
    s.append(line, static_cast<std::size_t>(n));
  }
  return s;
}

// 400 services with dates across two years.
std::string make_calendar_dates(std::uint64_t rows) {
  std::string s = "service_id,date,exception_type\n";
  s.reserve(rows * 28 + 100);
  char line[96];
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::uint64_t day = i / 400 % 730;
    const unsigned month = static_cast<unsigned>(day / 28 % 12) + 1, dom = static_cast<unsigned>(day % 28) + 1;
    const int n =
        std::snprintf(line, sizeof line, "service_%llu,%u%02u%02u,%u\n", static_cast<unsigned long long>(i % 400),
                      2024 + static_cast<unsigned>(day / 365), month, dom, static_cast<unsigned>(i % 2) + 1);
    s.append(line, static_cast<std::size_t>(n));
  }
  return s;
}

// Whether the file `name` is run: all are, unless QV_BENCH_ONLY names one.
bool wanted(const char* name) {
  const char* only = std::getenv("QV_BENCH_ONLY");
  return only == nullptr || *only == '\0' || std::string(only) == name;
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Records kept and the result itself, freed once the validation is timed (the pipeline holds it
// for the rest of the call and frees it with the rest of the call's state).
struct Held {
  std::size_t records = 0;
  std::shared_ptr<const void> result;
};

struct Seconds {
  double wall = 0;
  double cpu = 0;      // of the calling thread
  double all_cpu = 0;  // of every thread of the process
};

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Seconds seconds_of(const std::function<void()>& f) {
  const double c0 = thread_cpu(), p0 = process_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), thread_cpu() - c0,
          process_cpu() - p0};
}

void keep_best(Seconds& best, const Seconds& s) {
  best.wall = std::min(best.wall, s.wall);
  best.cpu = std::min(best.cpu, s.cpu);
  best.all_cpu = std::min(best.all_cpu, s.all_cpu);
}

struct Input {
  std::string name;
  std::vector<std::uint8_t> zip;
  std::uint64_t plain_size = 0;
};

// The entry `name` of an archive read from `path`, with the archive's bytes
// and the entry's header row.
Input read_entry(const char* path, const std::string& name, std::string& header) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) throw std::runtime_error(std::string("cannot open ") + path);
  Input in{name, {}, 0};
  std::uint8_t block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) in.zip.insert(in.zip.end(), block, block + n);
  std::fclose(f);
  auto archive = platform::zip::Archive::open(in.zip);
  if (!archive) throw std::runtime_error(archive.error().text);
  const auto index = archive->find(name);
  if (!index) throw std::runtime_error(name + " not in the archive");
  in.plain_size = archive->entry(*index).uncompressed_size;
  auto entry = archive->open_entry(*index);
  if (!entry) throw std::runtime_error(entry.error().text);
  std::vector<std::uint8_t> buf(4096);
  const auto n = entry->read(buf);
  if (!n) throw std::runtime_error(n.error().text);
  header.assign(reinterpret_cast<const char*>(buf.data()), *n);
  if (header.starts_with("\xEF\xBB\xBF")) header.erase(0, 3);
  header = header.substr(0, header.find_first_of("\r\n"));
  return in;
}

// Inflate and CRC-32 of the entry on this thread alone.
void inflate_only(const Input& in) {
  auto archive = platform::zip::Archive::open(in.zip);
  if (!archive) throw std::runtime_error(archive.error().text);
  auto entry = archive->open_entry(archive->find(in.name).value_or(0));
  if (!entry) throw std::runtime_error(entry.error().text);
  std::vector<std::uint8_t> buf(k2::stop_times::READ_BUFFER_SIZE);
  std::uint64_t total = 0;
  while (true) {
    const auto n = entry->read(buf);
    if (!n) throw std::runtime_error(n.error().text);
    if (*n == 0) break;
    total += *n;
  }
  if (total != in.plain_size) throw std::runtime_error("short inflate");
}

// The shared record loop with its structure checks, and no file checks.
void frame_only(const Input& in, const gtfs_pipeline::k1_parse::RawFile& raw) {
  k2::streamed::Frame frame(raw);
  std::uint64_t total = 0, fields = 0;
  auto count = [&](std::span<const std::string_view> f, std::uint64_t) { fields += f.size(); };
  if (!k2::streamed::read_records(frame, in.zip, nullptr, total, k2::streamed::OpenFailureNotice::None, count))
    throw std::runtime_error("read failed");
  if (fields == 0) throw std::runtime_error("no records");
}

gtfs_pipeline::k1_parse::RawFile raw_of(const std::string& name, const std::string& header) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = name;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = header.find(',', start);
    f.headers.push_back(header.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return f;
}

// The validator's result, kept alive by `Held::result`.
template <typename T>
std::shared_ptr<const void> keep(T&& value) {
  return std::make_shared<const std::decay_t<T>>(std::forward<T>(value));
}

template <typename Validate>
void measure(const Input& in, const std::string& header, Validate validate, const char* record_name) {
  const auto raw = raw_of(in.name, header);
  const int repeat = static_cast<int>(env_or("QV_BENCH_REPEAT", 3));
  Seconds inflate{1e300, 1e300, 1e300}, check{1e300, 1e300, 1e300}, frame{1e300, 1e300, 1e300},
      freeing{1e300, 1e300, 1e300};
  std::size_t records = 0, held = 0;
  for (int r = 0; r < repeat; ++r) {
    keep_best(inflate, seconds_of([&] { inflate_only(in); }));
    keep_best(frame, seconds_of([&] { frame_only(in, raw); }));
    const std::size_t before = heap_in_use();
    std::size_t count = 0, after = 0;
    std::shared_ptr<const void> result;
    keep_best(check, seconds_of([&] {
                Held h = validate(raw, in.zip);
                count = h.records;
                result = std::move(h.result);
              }));
    // Taken once the time is: the count walks the allocator's free lists.
    after = heap_in_use();
    keep_best(freeing, seconds_of([&] { result.reset(); }));
    records = count;
    held = after > before ? after - before : 0;
  }
  const double mb = static_cast<double>(in.plain_size) / 1e6;
  // Wall clock (the goal's measure), then the calling thread's CPU time
  // (which the inflate of a streamed read, done on the reader's helper
  // thread, is not part of, while the inflate of a read in chunks is), then
  // the CPU time of all threads: what the chunks' validation costs in all.
  std::printf("%-19s %7.1f MB\n", in.name.c_str(), mb);
  std::printf("  wall: inflate %6.1f MB/s  records only %6.1f MB/s  validate %6.1f MB/s  ratio %.2f\n",
              mb / inflate.wall, mb / frame.wall, mb / check.wall, inflate.wall / check.wall);
  std::printf("  cpu:  inflate %6.1f MB/s  records only %6.1f MB/s  validate %6.1f MB/s  ratio %.2f\n",
              mb / inflate.cpu, mb / frame.cpu, mb / check.cpu, inflate.cpu / check.cpu);
  std::printf("  all threads' cpu: records only %6.1f MB/s  validate %6.1f MB/s\n", mb / frame.all_cpu,
              mb / check.all_cpu);
  std::printf("  freeing the result afterwards: %.1f ms\n", freeing.wall * 1e3);
  if (records > 0)
    std::printf("  %zu %s, %.1f heap bytes each\n", records, record_name,
                static_cast<double>(held) / static_cast<double>(records));
}

}  // namespace

int main() {
  try {
    const std::uint64_t points = env_or("QV_BENCH_SHAPE_POINTS", 10'000'000);
    const std::uint64_t trips = env_or("QV_BENCH_TRIPS", 1'000'000);
    const std::uint64_t dates = env_or("QV_BENCH_CALENDAR_ROWS", 2'000'000);
    std::printf("validate / inflate throughput of the streamed files (single-core inflate; goal: ratio >= 0.5)\n");
    if (wanted("shapes")) {
      const char* real = std::getenv("QV_BENCH_SHAPES_ZIP");
      const bool made = real == nullptr || *real == '\0';
      std::string header = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled";
      Input in;
      if (made) {
        const std::string text = make_shapes(points);
        in = Input{"shapes.txt", make_zip("shapes.txt", text), text.size()};
      } else {
        in = read_entry(real, "shapes.txt", header);
      }
      measure(
          in, header,
          [made](const auto& raw, const auto& zip) {
            std::uint64_t total = 0;
            auto out = k2::shapes::validate_shapes_with_limits(raw, zip, nullptr, total);
            if (!out || (made && !out->notices.empty()))
              throw std::runtime_error("shapes.txt did not validate cleanly");
            return Held{out->records.size(), keep(std::move(*out))};
          },
          "points");
    }
    if (wanted("trips")) {
      const std::string text = make_trips(trips);
      const Input in{"trips.txt", make_zip("trips.txt", text), text.size()};
      measure(
          in,
          "route_id,service_id,trip_id,trip_headsign,trip_short_name,direction_id,block_id,shape_id,"
          "wheelchair_accessible,bikes_allowed",
          [](const auto& raw, const auto& zip) {
            std::uint64_t total = 0;
            auto out = k2::trips::validate_trips_with_limits(raw, zip, nullptr, total);
            if (!out || !out->notices.empty()) throw std::runtime_error("trips.txt did not validate cleanly");
            return Held{out->records.size(), keep(std::move(*out))};
          },
          "trips");
    }
    if (wanted("calendar_dates")) {
      const std::string text = make_calendar_dates(dates);
      const Input in{"calendar_dates.txt", make_zip("calendar_dates.txt", text), text.size()};
      measure(
          in, "service_id,date,exception_type",
          [](const auto& raw, const auto& zip) {
            std::uint64_t total = 0;
            auto out = k2::calendar_dates::validate_calendar_dates_with_limits(raw, zip, total);
            if (!out) throw std::runtime_error("calendar_dates.txt did not validate");
            return Held{0, keep(std::move(*out))};
          },
          "rows");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "streamed_files_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
