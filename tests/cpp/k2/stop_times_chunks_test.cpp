// stop_times.txt read as one chunk and as many: the result must be the same
// byte for byte, wherever the cuts fall and however many threads run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/result_json.hpp"
#include "pipeline/src/driver.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;

const std::string HEADER =
    "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type,drop_off_type,"
    "continuous_pickup,shape_dist_traveled,timepoint,start_pickup_drop_off_window,end_pickup_drop_off_window,"
    "location_id,pickup_booking_rule_id";

std::string hms(unsigned s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60); }

// A file with everything that depends on state carried from row to row or
// from the top of the file: blank lines, quoted line breaks, CRLF, a BOM,
// trips whose rows come back later (in and out of order), Flex rows,
// findings reported once per file or aggregated over many rows.
std::string tricky_stop_times(bool unclosed_end, unsigned trips = 70) {
  std::string s = "\xEF\xBB\xBF" + HEADER + "\n";
  const auto row = [&](std::string_view trip, unsigned t, std::string_view stop, unsigned seq,
                       std::string_view rest = ",,,,,,,,,", std::string_view end = "\n") {
    s += fmt::format("{},{},{},{},{},{}{}", trip, hms(t), hms(t + 30), stop, seq, rest, end);
  };
  // Trips whose rows return later in the file: in order (T1), out of order
  // at the return (T2), with an earlier break of their own (T3).
  for (unsigned k = 0; k < 5; ++k) row("T1", 25000 + 60 * k, fmt::format("S{}", k), k + 1);
  for (unsigned k = 0; k < 5; ++k) row("T2", 26000 + 60 * k, fmt::format("S{}", k), 10 + k);
  for (unsigned k = 0; k < 5; ++k) row("T3", 27000 + 60 * k, fmt::format("S{}", k), k == 3 ? 1 : k + 1);
  for (unsigned t = 10; t < trips; ++t) {
    const std::string trip = fmt::format("R{}", t);
    for (unsigned k = 0; k < 6; ++k) {
      const unsigned seq = (t % 7 == 0 && k == 4) ? 3 : k + 1;  // a duplicate or a break now and then
      // The ten columns after stop_sequence; half the rows carry a bad
      // continuous_pickup, so that its findings are aggregated.
      std::string rest = t % 2 == 0 ? ",,,9,,,,,," : ",,,,,,,,,";
      switch ((t * 6 + k) % 23) {
        case 0:
          rest = "\"Town, \"\"Old\"\"\nquarter\",,,,,,,,,";
          break;
        case 1:
          rest = "Hat=1,1,1,x,,,,,,";
          break;
        case 2:
          rest = ", 2 ,0,7,5.5,1,,,,";
          break;
        case 3:
          rest = "a\"b,,,,4.0,,,,,";
          break;
        case 4:
          rest = "\"ab\"c,,,,3.0,,,,,";
          break;
        case 5:
          rest = "Ba\x01r,,,,,,,,,";
          break;
        case 6:
          rest = "Tab\there,,,,,,,,,";
          break;
        case 7:  // past the head that stage k1 checks for UTF-8
          if (t >= 50) rest = "bad \xFF byte,,,9,,,,,,";
          break;
        case 8:
          rest = ",2,2,3,,,08:00:00,09:00:00,L1,";
          break;
        case 9:
          rest = ",,,,,0,,,,";
          break;
        case 10:
          rest = "one,,,,,,,,,,extra";
          break;
        default:
          break;
      }
      const std::string_view end = (t + k) % 5 == 0 ? "\r\n" : "\n";
      const unsigned at = (t % 11 == 0 && k == 3) ? 600 : 30000 + 97 * t + 120 * k;  // 00:10 after 08:xx
      row(trip, at, fmt::format("S{}", (t + k) % 13), seq, rest, end);
      if ((t + k) % 9 == 0) s += "\n";
      if ((t + k) % 17 == 0) s += "\r\n\"\"\n";
    }
    if (t == 30) {
      s += HEADER + "\n";
      s += ",,,,,,,,,,,,,,\n";
      s += ",08:00:00,08:00:00,S1,4,,,,,,,,,,\n";
    }
    if (t == 40) {
      for (unsigned k = 0; k < 3; ++k) row("T1", 25500 + 60 * k, fmt::format("S{}", k + 5), k + 6);
      for (unsigned k = 0; k < 3; ++k) row("T2", 26500 + 60 * k, fmt::format("S{}", k + 5), k + 1);
      for (unsigned k = 0; k < 3; ++k) row("T3", 27500 + 60 * k, fmt::format("S{}", k + 5), 2 - k);
    }
  }
  row("T9", 90000, "S1", 1, ",,,,,,,,,", "");  // no final line break
  if (unclosed_end) s += "\nT9,25:10:00,25:10:00,S2,2,\"never closed\n,,,,,,,";
  return s;
}

std::vector<zip_test::Entry> feed(const std::string& stop_times, std::uint16_t method) {
  return {
      {.name = "agency.txt",
       .data = "agency_id,agency_name,agency_url,agency_timezone\nA,Ajans,https://a.example,Europe/Istanbul\n"},
      {.name = "stops.txt", .data = "stop_id,stop_name,stop_lat,stop_lon\nS1,Bir,38.4,27.1\n"},
      {.name = "routes.txt", .data = "route_id,agency_id,route_short_name,route_type\nR,A,1,3\n"},
      {.name = "trips.txt", .data = "route_id,service_id,trip_id\nR,WK,T1\n"},
      {.name = "calendar.txt",
       .data = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
               "WK,1,1,1,1,1,0,0,20250101,20251231\n"},
      {.name = "booking_rules.txt", .data = "booking_rule_id,booking_type\nB,0\n"},
      {.name = "stop_times.txt", .data = stop_times, .method = method},
  };
}

std::string result_json(const std::vector<std::uint8_t>& zip) {
  gtfs_config::ValidatorConfig settings;
  settings.service_day_start_hour = 4;
  const auto r = gtfs_pipeline::validate_bytes_inspected(zip, settings, 20250601);
  std::string out;
  if (r) {
    gtfs_core::result_json::write_ok_envelope(out, *r);
  } else {
    gtfs_core::result_json::write_fatal_envelope(out, r.error());
  }
  return out;
}

// Everything the index holds, in an order that does not depend on hashing.
std::string index_digest(const st::StopTimesValidated& v) {
  const st::StopTimesIndex& ix = v.index;
  std::string out;
  for (const auto& r : ix.rows)
    out += fmt::format("{} {} {} {} {} {}\n", r.stop, r.arrival, r.departure, r.stop_sequence,
                       std::bit_cast<std::uint32_t>(r.shape_dist_traveled), r.line);
  ix.iter_trips([&](std::string_view id, std::span<const st::CompactStopTime> rows) {
    out += fmt::format("trip {} {} {} {}\n", id, rows.size(), ix.trip_first_line.at(platform::SmallStr(id)),
                       ix.continuous.contains(platform::SmallStr(id)));
    if (const auto stops = ix.stops_of_trip(id); !stops.empty())
      out += fmt::format("stops {}\n", fmt::join(stops, " "));
  });
  for (const auto& s : ix.stop_intern)
    out += fmt::format("stop {} {}\n", s.view(), ix.first_line_of_stop(s.view()).value_or(0));
  for (const auto& u : ix.unsorted_seq)
    out += fmt::format("unsorted {} {} {} {}\n", u.trip_id.view(), u.prev_seq, u.curr_seq, u.line);
  for (const auto& r : ix.rows) {
    if (auto h = ix.headsign_of(r)) out += fmt::format("headsign {} {}\n", r.line, *h);
    if (const auto* f = ix.flex_of(r))
      out += fmt::format("flex {} {}\n", r.line, f->location_id ? f->location_id->view() : "-");
    if (auto fl = ix.no_service_flags_of(r)) out += fmt::format("flags {} {}\n", r.line, fl);
  }
  out += fmt::format("rows {} {} {}\n", ix.data_rows, ix.trip_ranges.size(), ix.stop_id_set.size());
  std::vector<std::string_view> ids;
  for (const auto& id : ix.trip_id_set) ids.push_back(id.view());
  std::sort(ids.begin(), ids.end());
  out += fmt::format("trip ids {}\n", fmt::join(ids, " "));
  // Interim ids are numbered per chunk; the reports step renumbers them.
  for (auto n : v.notices) {
    n.id.clear();
    gtfs_core::result_json::write_notice(out, n);
    out += '\n';
  }
  return out;
}

// The file as stage k1 hands it on: `header` split into its names.
gtfs_pipeline::k1_parse::RawFile parsed_file(std::string_view h = HEADER) {
  return k2_fixture::raw_file("stop_times.txt", h, {});
}

st::StopTimesValidated direct(const std::vector<std::uint8_t>& zip) {
  std::uint64_t total = 0;
  auto r = st::validate_stop_times_with_limits(parsed_file(), zip, true, nullptr, total);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// Equal, or the first line where they part.
testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
  return testing::AssertionFailure() << "differs at byte " << at << "\n got: " << got.substr(from, 300)
                                     << "\nwant: " << want.substr(from, 300);
}

class Chunking : public testing::Test {
 protected:
  void TearDown() override {
    st::chunk_tuning().parallel_from.store(4'194'304);
    st::chunk_tuning().processors.store(0);
    st::chunk_tuning().placed_row_limit.store(std::uint64_t{1} << 36);
  }
  static void chunked(unsigned processors) {
    st::chunk_tuning().parallel_from.store(1);
    st::chunk_tuning().processors.store(processors);
  }
};

// The chunk tasks sum their own bytes: a wrong CRC-32 ends the read with
// the reader's own error, whatever the chunks, and so does one in an entry
// read without validating it.
TEST_F(Chunking, CrcMismatchWhateverTheChunks) {
  const std::string good = tricky_stop_times(false);
  struct Case {
    const char* label;
    std::string data;
    std::string_view header;
  };
  const std::vector<Case> cases = {
      {"validated", good, HEADER},
      {"no trip_id column", "stop_id,stop_sequence\nS1,1\n" + std::string(100'000, '\n'), "stop_id,stop_sequence"},
      {"header only", std::string(5000, 'h'), "trip_id"},
  };
  for (const Case& c : cases) {
    for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
      const auto zip =
          zip_test::build({{.name = "stop_times.txt", .data = c.data, .method = method, .central_crc = 0x12345678u}})
              .bytes;
      const std::string want =
          fmt::format("CRC-32 mismatch (central directory 12345678, data {:08x})", zip_test::crc_of(c.data));
      for (const unsigned processors : {0u, 3u, 40u}) {
        SCOPED_TRACE(fmt::format("{} method {} processors {}", c.label, method, processors));
        TearDown();
        if (processors != 0) chunked(processors);
        std::uint64_t total = 0;
        const auto r = st::validate_stop_times_with_limits(parsed_file(c.header), zip, true, nullptr, total);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().params.at("variant"), "entry_read");
        EXPECT_EQ(r.error().params.at("detail"), want);
      }
    }
  }
}

TEST_F(Chunking, SameResultAsOneChunk) {
  for (const bool unclosed : {false, true}) {
    for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
      SCOPED_TRACE(fmt::format("unclosed {} method {}", unclosed, method));
      const auto zip = zip_test::build(feed(tricky_stop_times(unclosed), method)).bytes;
      TearDown();
      const std::string reference = result_json(zip);
      const std::string reference_index = index_digest(direct(zip));
      EXPECT_EQ(st::chunk_tuning().last_chunk_count.load(), 1u);
      for (const char* rule : {"STM_036", "ARC_033", "DQ_016", "ARC_021", "ARC_030", "ARC_034", "ARC_018", "ARC_012",
                               "STM_048", "STM_041", "STM_032", "STM_056", "\"observed_value\":\"2"})
        EXPECT_NE(reference.find(rule), std::string::npos) << rule;
      EXPECT_EQ(reference.find("ARC_013") != std::string::npos, unclosed);
      for (const unsigned processors : {2u, 3u, 7u, 40u, 400u, 5000u}) {
        SCOPED_TRACE(processors);
        chunked(processors);
        EXPECT_TRUE(same(result_json(zip), reference));
        EXPECT_TRUE(same(index_digest(direct(zip)), reference_index));
        EXPECT_GT(st::chunk_tuning().last_chunk_count.load(), processors == 2 ? 1u : 2u);
      }
      // Rows kept by the chunks' own blocks: all of them, and all but those
      // of the first chunks.
      for (const std::uint64_t limit : {0u, 100u}) {
        SCOPED_TRACE(limit);
        st::chunk_tuning().placed_row_limit.store(limit);
        chunked(7);
        EXPECT_TRUE(same(result_json(zip), reference));
        EXPECT_TRUE(same(index_digest(direct(zip)), reference_index));
      }
      st::chunk_tuning().placed_row_limit.store(std::uint64_t{1} << 36);
      // One pool thread: the chunks are read one after the other.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      chunked(64);
      EXPECT_TRUE(same(result_json(zip), reference));
      EXPECT_TRUE(same(index_digest(direct(zip)), reference_index));
    }
  }
}

TEST_F(Chunking, LargeChunksCountedInBulk) {
  // Chunks of more than two reads: their first part is only counted.
  const auto zip = zip_test::build(feed(tricky_stop_times(false, 12'000), 8)).bytes;
  const std::string reference = result_json(zip);
  const std::string reference_index = index_digest(direct(zip));
  for (const unsigned processors : {2u, 3u}) {
    chunked(processors);
    EXPECT_TRUE(same(result_json(zip), reference));
    EXPECT_TRUE(same(index_digest(direct(zip)), reference_index));
    EXPECT_EQ(st::chunk_tuning().last_chunk_count.load(), processors);
  }
}

TEST_F(Chunking, JoinsReproduceOneReading) {
  // Trips come back after other trips: ordinals follow first appearance,
  // and a trip's order check runs across the cut.
  std::string s = "trip_id,stop_id,stop_sequence\n";
  for (const char* r :
       {"B,S1,1", "B,S2,2", "A,S1,1", "A,S2,2", "D,S9,5", "D,S8,6", "C,S1,1", "B,S3,2", "A,S3,3", "A,S4,1", "C,S2,1"})
    s += std::string(r) + "\n";
  const auto zip = zip_test::build({{.name = "stop_times.txt", .data = s}}).bytes;
  gtfs_pipeline::k1_parse::RawFile file;
  file.name = "stop_times.txt";
  file.headers = {"trip_id", "stop_id", "stop_sequence"};
  std::vector<std::string> one, many;
  for (auto* out : {&one, &many}) {
    if (out == &many) chunked(11);
    std::uint64_t total = 0;
    const auto r = st::validate_stop_times_with_limits(file, zip, false, nullptr, total);
    ASSERT_TRUE(r.has_value());
    r->index.iter_trips([&](std::string_view id, auto rows) { out->push_back(fmt::format("{}:{}", id, rows.size())); });
    for (const auto& n : r->notices) out->push_back(n.rule_id + "@" + std::to_string(n.line.value_or(0)));
    for (const auto& u : r->index.unsorted_seq) out->push_back(fmt::format("u:{}@{}", u.trip_id.view(), u.line));
  }
  EXPECT_GT(st::chunk_tuning().last_chunk_count.load(), 3u);
  EXPECT_EQ(one, (std::vector<std::string>{"B:3", "A:4", "D:2", "C:2", "STM_036@9", "STM_036@11", "STM_036@12",
                                           "STM_032@11", "STM_032@9", "STM_032@12", "u:B@9", "u:A@11", "u:C@12"}));
  EXPECT_EQ(many, one);
}

TEST_F(Chunking, TripAndStopOfOneIdNumberedApart) {
  // Feeds that number trips and stops alike name a trip and a stop with the
  // same text; each keeps its own numbering across the chunks.
  std::string s = "trip_id,stop_id,stop_sequence\n";
  for (unsigned t = 0; t < 60; ++t)
    for (unsigned k = 0; k < 5; ++k) s += fmt::format("{},{},{}\n", 59 - t, (t * 7 + k * 3) % 61, k + 1);
  const auto zip = zip_test::build({{.name = "stop_times.txt", .data = s}}).bytes;
  const auto digest = [&] {
    std::uint64_t total = 0;
    const auto r =
        st::validate_stop_times_with_limits(parsed_file("trip_id,stop_id,stop_sequence"), zip, false, nullptr, total);
    EXPECT_TRUE(r.has_value());
    return r ? index_digest(*r) : std::string();
  };
  const std::string reference = digest();
  for (const unsigned processors : {3u, 40u}) {
    SCOPED_TRACE(processors);
    chunked(processors);
    EXPECT_TRUE(same(digest(), reference));
    EXPECT_GT(st::chunk_tuning().last_chunk_count.load(), 2u);
  }
}

}  // namespace
