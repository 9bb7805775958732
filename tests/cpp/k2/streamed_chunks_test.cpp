#include "pipeline/src/k2/streamed_chunks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/src/k2/calendar_dates.hpp"
#include "pipeline/src/k2/shapes.hpp"
#include "pipeline/src/k2/trips.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using Notices = std::vector<gtfs_core::notice::Notice>;

// Everything of a notice the result shows, its id and severity and its
// folded rows included.
std::vector<std::string> full(const Notices& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) {
    std::string s = n.id + "|" + std::to_string(static_cast<int>(n.severity)) + "|" + k2_fixture::render(n);
    if (n.folded) s += fmt::format("|folded {} [{}]", n.folded->count, fmt::join(n.folded->first_lines, ","));
    out.push_back(std::move(s));
  }
  return out;
}

std::string trips_csv() {
  std::string s = "trip_id,route_id,service_id,trip_headsign,trip_short_name,direction_id,block_id,bikes_allowed\n";
  for (int i = 0; i < 3000; ++i) {
    const int k = i % 23;
    const std::string id = fmt::format("T{}", i % 1700);  // ids repeat across the file
    if (k == 0) {
      s += fmt::format("{},R{},S{},\"Head, {}\",{},0,B{},1\r\n", id, i % 40, i % 7, i % 13, i % 5, i % 9);
    } else if (k == 1) {
      s += fmt::format("{},R{},S1,\"two\nlines {}\",,1,,\n", id, i % 41, i % 17);
    } else if (k == 2) {
      s += "\n\n";
    } else if (k == 3) {
      s += fmt::format("{}, R{} ,S2,x,y,2,B,0\n", id, i % 50);  // padded, bad direction
    } else if (k == 4) {
      s += fmt::format("{},R{}\n", id, i % 60);  // fewer fields
    } else if (k == 5) {
      s += fmt::format("{},R1,S1,h,n,0,B,0,extra\n", id);
    } else if (k == 6 && i % 4 == 0) {
      s += "trip_id,route_id,service_id,trip_headsign,trip_short_name,direction_id,block_id,bikes_allowed\n";
    } else if (k == 7) {
      s += fmt::format("{},R\xff{},S1,caf\xc3\xa9 {},abcdefghijklmnopqrstuv,0,B,x\n", id, i % 3, i);
    } else if (k == 8) {
      s += fmt::format(",,,\"bad\"quote,,0,B{},2\r", i);
    } else {
      s +=
          fmt::format("{},R{},S{},Terminal {},{},{},B{},{}\n", id, i % 37, i % 6, i % 101, i % 11, i % 2, i / 5, i % 3);
    }
  }
  return s + "Tlast,R1,S1,\"open";
}

std::string calendar_csv() {
  std::string s = "service_id,date,exception_type\n";
  for (int i = 0; i < 4000; ++i) {
    const int k = i % 19;
    const std::string svc = fmt::format("S{}", i % 23);
    if (k == 0) {
      s += fmt::format("{},2024{:02}{:02},1\r\n", svc, i % 12 + 1, i % 28 + 1);
    } else if (k == 1) {
      s += fmt::format("{},20241340,2\n", svc);
    } else if (k == 2) {
      s += "\n";
    } else if (k == 3) {
      s += fmt::format(" {} ,1990{:02}01, 3 \n", svc, i % 12 + 1);
    } else if (k == 4) {
      s += fmt::format("{},2024+101\n", svc);
    } else if (k == 5) {
      s += fmt::format(",20240101,1,extra\n");
    } else if (k == 6 && i % 3 == 0) {
      s += "service_id,date,exception_type\n";
    } else if (k == 7) {
      s += fmt::format("\"{}\",2025{:02}{:02},2\n", svc, i % 12 + 1, i % 28 + 1);
    } else {
      s += fmt::format("{},2024{:02}{:02},{}\n", svc, i % 12 + 1, i % 28 + 1, i % 2 + 1);
    }
  }
  return s;
}

// Forces the chunked reading with chunks of `bytes` (0: one streamed piece).
class Chunking {
 public:
  explicit Chunking(std::uint64_t bytes) {
    auto& t = k2::streamed::chunk_tuning();
    from_ = t.parallel_from.load();
    chunk_ = t.chunk_bytes.load();
    if (bytes != 0) {
      t.parallel_from.store(0);
      t.chunk_bytes.store(bytes);
    }
  }
  ~Chunking() {
    auto& t = k2::streamed::chunk_tuning();
    t.parallel_from.store(from_);
    t.chunk_bytes.store(chunk_);
  }

 private:
  std::uint64_t from_, chunk_;
};

struct TripsSeen {
  std::vector<std::string> notices, records, intern;
};

TripsSeen trips_with(std::uint64_t chunk, const std::string& csv) {
  Chunking c(chunk);
  const auto zip = zip_test::single_entry("trips.txt", csv, /*deflate=*/true);
  std::uint64_t total = 0;
  auto out = k2::trips::validate_trips_with_limits(k2_fixture::header_file("trips.txt", csv), zip, nullptr, total);
  EXPECT_TRUE(out.has_value());
  TripsSeen seen;
  if (!out) return seen;
  seen.notices = full(out->notices);
  for (const auto& r : out->records) {
    seen.records.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.trip_id.view(), r.line, r.route_id,
                                       r.service_id, r.shape_id, r.trip_headsign, r.trip_short_name, r.block_id,
                                       r.direction_id.value_or(99), r.wheelchair_accessible.value_or(99),
                                       r.bikes_allowed.value_or(99), r.safe_duration_factor.value_or(-1)));
  }
  const auto& t = out->intern;
  for (const auto* list : {&t.route_id, &t.service_id, &t.shape_id, &t.trip_headsign, &t.trip_short_name, &t.block_id,
                           &t.jp_office_id, &t.jp_pattern_id}) {
    std::string joined;
    for (const auto& v : *list) joined += v.str() + "\x1f";
    seen.intern.push_back(std::move(joined));
  }
  EXPECT_EQ(total, csv.size());
  return seen;
}

// Cut anywhere, a file gives the records, value tables and notices (their
// ids and folded rows too) of one reading in one piece.
TEST(StreamedChunks, TripsSameAsOnePiece) {
  const std::string csv = trips_csv();
  const TripsSeen whole = trips_with(0, csv);
  ASSERT_EQ(k2::streamed::chunk_tuning().last_chunk_count.load(), 1u);
  ASSERT_GT(whole.notices.size(), 100u);
  for (const std::uint64_t chunk : {1u, 97u, 4096u, 40000u}) {
    SCOPED_TRACE(chunk);
    const TripsSeen cut = trips_with(chunk, csv);
    EXPECT_GT(k2::streamed::chunk_tuning().last_chunk_count.load(), 1u);
    EXPECT_EQ(cut.notices, whole.notices);
    EXPECT_EQ(cut.records, whole.records);
    EXPECT_EQ(cut.intern, whole.intern);
  }
  // One thread reads the chunks one after the other.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const TripsSeen alone = trips_with(97, csv);
  EXPECT_GT(k2::streamed::chunk_tuning().last_chunk_count.load(), 1u);
  EXPECT_EQ(alone.notices, whole.notices);
  EXPECT_EQ(alone.records, whole.records);
}

// Runs `check` with the storage planned at 1% of the file up to four times
// it, on the pool and on one thread; the plan is set back after.
template <class Check>
void at_every_plan(Check&& check) {
  auto& percent = k2::streamed::chunk_tuning().plan_percent;
  const std::uint32_t kept = percent.load();
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    std::optional<tbb::global_control> limit;
    if (threads == 1) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
    for (const std::uint32_t p : {1u, 60u, 101u, 400u}) {
      SCOPED_TRACE(p);
      percent.store(p);
      check();
    }
  }
  percent.store(kept);
}

// The storage planned for the records from the part read so far may fall
// far short of the file or run far over it, parts placed in it may be
// shifted by a repeated header or stand where the file puts them: the
// records stay those of one reading. The file spans several reads, so that
// parts start after the plan, on one thread as on many.
TEST(StreamedChunks, TripsSameWhateverThePlannedStorage) {
  const std::string csv = trips_csv();
  const std::string header = csv.substr(0, csv.find('\n') + 1);
  const std::size_t last = csv.rfind('\n') + 1;
  const std::string body = csv.substr(header.size(), last - header.size());
  const std::string clean = [&] {
    std::string s = body;
    for (std::size_t at = s.find(header); at != std::string::npos; at = s.find(header, at)) s.erase(at, header.size());
    return s;
  }();
  for (const std::string* rows : {&body, &clean}) {
    std::string big = header;
    for (int i = 0; i < 10; ++i) big += *rows;
    big += csv.substr(last);
    const TripsSeen whole = trips_with(0, big);
    at_every_plan([&] {
      const TripsSeen cut = trips_with(20000, big);
      EXPECT_EQ(cut.records, whole.records);
      EXPECT_EQ(cut.intern, whole.intern);
      EXPECT_EQ(cut.notices, whole.notices);
    });
  }
}

// A file past the size from which files are cut, read with the default
// chunk sizes (the last chunks shrink as the end nears) and with the pool's
// threads: the result of one reading in one piece.
TEST(StreamedChunks, TripsSameWithTheDefaultCuts) {
  const std::string csv = trips_csv();
  const std::string header = csv.substr(0, csv.find('\n') + 1);
  const std::size_t last = csv.rfind('\n') + 1;
  std::string big = header;
  while (big.size() < (6u << 20)) big += csv.substr(header.size(), last - header.size());
  big += csv.substr(last);
  auto& from = k2::streamed::chunk_tuning().parallel_from;
  const std::uint64_t kept = from.load();
  from.store(~std::uint64_t{0});
  const TripsSeen whole = trips_with(0, big);
  from.store(kept);
  ASSERT_EQ(k2::streamed::chunk_tuning().last_chunk_count.load(), 1u);
  const TripsSeen cut = trips_with(0, big);
  if (tbb::this_task_arena::max_concurrency() >= 2) {
    EXPECT_GT(k2::streamed::chunk_tuning().last_chunk_count.load(), 2u);
  }
  EXPECT_EQ(cut.records, whole.records);
  EXPECT_EQ(cut.intern, whole.intern);
  EXPECT_EQ(cut.notices, whole.notices);
}

std::vector<std::string> calendar_with(std::uint64_t chunk, const std::string& csv) {
  Chunking c(chunk);
  const auto zip = zip_test::single_entry("calendar_dates.txt", csv, /*deflate=*/true);
  std::uint64_t total = 0;
  auto out = k2::calendar_dates::validate_calendar_dates_with_limits(k2_fixture::header_file("calendar_dates.txt", csv),
                                                                     zip, total);
  EXPECT_TRUE(out.has_value());
  if (!out) return {};
  std::vector<std::string> seen = full(out->notices);
  const auto& idx = out->index;
  seen.push_back(fmt::format("rows {}", idx.data_rows));
  std::vector<std::string> services;
  for (const auto& [id, line] : idx.first_line) {
    std::string s = fmt::format("{} first {} rows {}", id.view(), line, idx.row_count.at(id));
    if (const auto it = idx.added_dates.find(id); it != idx.added_dates.end())
      s += fmt::format(" added {}", fmt::join(it->second, ","));
    if (const auto it = idx.removed_dates.find(id); it != idx.removed_dates.end())
      s += fmt::format(" removed {}", fmt::join(it->second, ","));
    services.push_back(std::move(s));
  }
  std::sort(services.begin(), services.end());
  seen.insert(seen.end(), services.begin(), services.end());
  return seen;
}

TEST(StreamedChunks, CalendarDatesSameAsOnePiece) {
  const std::string csv = calendar_csv();
  const auto whole = calendar_with(0, csv);
  ASSERT_GT(whole.size(), 100u);
  for (const std::uint64_t chunk : {1u, 211u, 8192u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(calendar_with(chunk, csv), whole);
    EXPECT_GT(k2::streamed::chunk_tuning().last_chunk_count.load(), 1u);
  }
}

// Shapes one after the other, their points rising, with faults of every
// kind spread over the file; `repeat_early` adds a point at the end that
// repeats a sequence of the first shape.
std::string shapes_csv(bool repeat_early) {
  std::string s = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";
  for (int i = 0; i < 5000; ++i) {
    const int shape = i / 37, seq = i % 37 + 1, k = i % 29;
    const std::string id = fmt::format("shp{}", shape);
    if (k == 0) {
      s += fmt::format("{},41.{},28.{},{},{}\r\n", id, i, i, seq, seq * 3);
    } else if (k == 1) {
      s += ",,,,\n";  // every field blank
    } else if (k == 2) {
      s += fmt::format("{},91,28.1,{},-1\n", id, seq);
    } else if (k == 3) {
      s += fmt::format("{},41.1,28.1,{},\n", id, seq - 1);  // repeats the row before
    } else if (k == 4) {
      s += fmt::format("{},41\x01,28.1,{},\n", id, seq);
    } else if (k == 5) {
      s += fmt::format("\"{}\",41.1,\"28\t1\",{},\n", id, seq);
    } else if (k == 6) {
      s += fmt::format("{}, 41.1 ,x,{}\n", id, seq);
    } else if (k == 7) {
      s += fmt::format(",41.1,28.1,x,5\n\n");
    } else if (k == 8 && i % 3 == 0) {
      s += "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";
    } else {
      s += fmt::format("{},41.{},28.{},{},{}.5\n", id, 100 + i, 200 + i, seq, seq);
    }
  }
  if (repeat_early) s += "shp0,41,28,5,\nshp0,41,28,4294967295,\nshp0,41,28,4294967295,\n";
  return s;
}

std::vector<std::string> shapes_with(std::uint64_t chunk, const std::string& csv) {
  Chunking c(chunk);
  const auto zip = zip_test::single_entry("shapes.txt", csv, /*deflate=*/true);
  std::uint64_t total = 0;
  auto out = k2::shapes::validate_shapes_with_limits(k2_fixture::header_file("shapes.txt", csv), zip, nullptr, total);
  EXPECT_TRUE(out.has_value());
  EXPECT_EQ(total, csv.size());  // read once as far as the archive-wide cap goes
  if (!out) return {};
  std::vector<std::string> seen = full(out->notices);
  for (const auto& p : out->records)
    seen.push_back(fmt::format("{} {} {} {} {} {}", p.shape_id, p.shape_pt_sequence, p.line, p.shape_pt_lat,
                               p.shape_pt_lon, p.shape_dist_traveled));
  for (const auto& id : out->shape_ids) seen.push_back(id.str());
  return seen;
}

TEST(StreamedChunks, ShapesSameAsOnePiece) {
  for (const bool repeat_early : {false, true}) {
    SCOPED_TRACE(repeat_early);
    const std::string csv = shapes_csv(repeat_early);
    const auto whole = shapes_with(0, csv);
    ASSERT_GT(whole.size(), 5000u);
    for (const std::uint64_t chunk : {1u, 333u, 20000u}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(shapes_with(chunk, csv), whole);
    }
  }
}

// As for trips: the storage planned for the points may fall short of the
// file or run over it, and a row that gives no point (every field blank) or
// a repeated header, halfway through the file, shifts the parts after it,
// the ones before already in place; the points stay those of one reading.
// No part repeats an earlier part's sequences (which reads the file in one
// piece).
TEST(StreamedChunks, ShapesSameWhateverThePlannedStorage) {
  const std::string header = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";
  for (const std::string& shift : {std::string(), std::string(",,,,\n"), header}) {
    SCOPED_TRACE(shift);
    std::string big = header;
    for (int i = 0; i < 50000; ++i) {
      if (i == 25000) big += shift;
      const int shape = i / 37, seq = i % 37 + 1;
      big += fmt::format("s{},41.{},28.{},{},{}.5\n", shape, 100 + i, 200 + i, seq, seq);
    }
    const auto whole = shapes_with(0, big);
    at_every_plan([&] { EXPECT_EQ(shapes_with(20000, big), whole); });
  }
}

// The budget stops the chunked reading where it stops the streamed one.
TEST(StreamedChunks, BudgetCutsTheSameRecords) {
  const std::string csv = trips_csv();
  const auto zip = zip_test::single_entry("trips.txt", csv);
  const auto raw = k2_fixture::header_file("trips.txt", csv);
  std::vector<std::vector<std::string>> seen;
  std::vector<std::uint64_t> left;
  for (const std::uint64_t chunk : {0u, 500u}) {
    Chunking c(chunk);
    std::uint64_t total = 0, budget = 20011;
    auto out = k2::trips::validate_trips_with_limits(raw, zip, &budget, total);
    ASSERT_TRUE(out.has_value());
    seen.push_back(full(out->notices));
    seen.back().push_back(std::to_string(out->records.size()));
    left.push_back(budget);
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(left, (std::vector<std::uint64_t>{0, 0}));
}

}  // namespace
