// The guarded read of stop_times.txt, the file-level notices and the
// service-day normalisation.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/validator_config.hpp"
#include "pipeline/src/driver.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "pipeline/src/service_day.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;

// Packs small or deliberately damaged archives in memory, hands them to
// validate_stop_times_with_limits and checks either the fatal error or the notices and index that
// come back. The column names travel apart from the archive: raw_file carries them as the already
// parsed header, so a test has to keep them in step with the header line it writes into the data.
// The ServiceDay cases skip the archive and run normalize_service_days on an index filled by hand.
// The parameterised suites hold their inputs and expected results in case structs, and the tests
// share no mutable state, so they can run in any order.
gtfs_pipeline::k1_parse::RawFile raw_file(std::vector<std::string> headers) {
  gtfs_pipeline::k1_parse::RawFile f;
  f.name = "stop_times.txt";
  f.headers = std::move(headers);
  return f;
}

using test_support::rule_ids;

// A stop_times.txt of `rows` short rows: deflated, it shrinks far beyond
// the guard's ratio once past its 16 MiB floor.
std::string long_stop_times(std::size_t rows) {
  std::string s = "trip_id,stop_id,stop_sequence\n";
  // A row takes 11 bytes and the header 30, so 12 per row plus 64 covers the whole text without
  // the string growing again. With 1'800'000 rows the text is 19'800'030 bytes, above the floor of
  // 16'777'216; with 20'000 rows it is 220'030, far below it.
  s.reserve(rows * 12 + 64);
  for (std::size_t i = 0; i < rows; ++i) s += "T1,S1,1234\n";
  return s;
}

// Deflated at ISA-L's strongest level, which packs such text far tighter
// than 100 to 1.
zip_test::Buffer deflate_tight(const std::string& data) { return zip_test::deflate_at(data, 3); }

struct FatalCase {
  // Becomes the test's name suffix, so it has to be unique within the suite and made of letters,
  // digits or underscores, as GoogleTest demands.
  std::string name;
  // Made in the test body: the large payloads would otherwise be built by
  // every test process at registration.
  std::function<zip_test::Entry()> make_entry;
  gtfs_core::enums::FatalCode code;
  // Tells apart failures that share one fatal code; it is compared with the error's "variant"
  // parameter.
  std::string variant;
};

class StopTimesRead : public testing::TestWithParam<FatalCase> {};

TEST_P(StopTimesRead, ReadErrorsEndTheCall) {
  // Stage k1 reads only the head of stop_times.txt; the damage lies beyond it.
  const auto& c = GetParam();
  // Made once and used in both archives below, so that a large payload is generated and deflated a
  // single time per test.
  const zip_test::Entry entry = c.make_entry();
  const auto zip = zip_test::build({entry}).bytes;
  std::uint64_t total = 0;
  const auto r = st::validate_stop_times_with_limits(raw_file({"trip_id", "stop_id", "stop_sequence"}), zip, false,
                                                     nullptr, total);
  // Has to be an ASSERT: the lines after it read r.error(), which exists only when the read
  // failed.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, c.code);
  EXPECT_EQ(r.error().params.at("variant"), c.variant);
  EXPECT_EQ(r.error().params.at("file"), "stop_times.txt");
  // Through the whole call, as a fatal result.
  std::vector<zip_test::Entry> feed = {
      {.name = "agency.txt", .data = "agency_id,agency_name,agency_url,agency_timezone\nA,B,https://a.b,UTC\n"}, entry};
  // The direct read shows which error the reader gives; this one shows that the error ends the
  // whole validation instead of turning into a notice in a successful result.
  const auto full = gtfs_pipeline::validate_bytes_inspected(zip_test::build(feed).bytes, {}, 20250101);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTimesRead,
                         testing::Values(FatalCase{"CrcMismatch",
                                                   [] {
                                                     // The data deflates normally and only the checksum
                                                     // in the central directory is wrong, so the failure
                                                     // can come from nothing but the comparison of the
                                                     // two sums.
                                                     return zip_test::Entry{.name = "stop_times.txt",
                                                                            .data = long_stop_times(20'000),
                                                                            .method = 8,
                                                                            .central_crc = 0x12345678u};
                                                   },
                                                   gtfs_core::enums::FatalCode::ZipUnreadable, "entry_read"},
                                         FatalCase{"RatioPastTheFloor",
                                                   [] {
                                                     std::string data = long_stop_times(1'800'000);
                                                     // Has to come before the return, which moves data
                                                     // away: the packed bytes are made from the same text
                                                     // that the entry then carries as its uncompressed
                                                     // content.
                                                     zip_test::Buffer packed = deflate_tight(data);
                                                     return zip_test::Entry{.name = "stop_times.txt",
                                                                            .data = std::move(data),
                                                                            .method = 8,
                                                                            .raw_payload = std::move(packed)};
                                                   },
                                                   gtfs_core::enums::FatalCode::DecompressionLimit, "ratio"}),
                         [](const auto& info) { return info.param.name; });

// A file without usable rows is not a fatal error. The result holds a value, and ARC_035 reports
// the lack of rows, alone or after the notice that says why nothing could be read.
TEST(StopTimesFile, EmptyAndUnopenableFiles) {
  // The entry name can be changed while raw_file still says "stop_times.txt", which gives a header
  // for a file that the archive does not contain.
  const auto run = [](std::string data, std::vector<std::string> headers, std::string_view entry = "stop_times.txt") {
    const auto zip = zip_test::build({{.name = std::string(entry), .data = std::move(data)}}).bytes;
    std::uint64_t total = 0;
    return st::validate_stop_times_with_limits(raw_file(std::move(headers)), zip, false, nullptr, total);
  };
  const std::vector<std::string> h = {"trip_id", "stop_id", "stop_sequence"};
  // Zero bytes, a header without a line break, and a header followed only by blank lines (one LF,
  // one CRLF) must all count as no data rows.
  for (const char* data : {"", "trip_id,stop_id,stop_sequence", "trip_id,stop_id,stop_sequence\n\n\r\n"}) {
    const auto r = run(data, h);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(rule_ids(r->notices), std::vector<std::string>{"ARC_035"}) << data;
    EXPECT_EQ(r->index.data_rows, 0u);
  }
  // Without a trip_id column no row is read.
  auto r = run("stop_id,stop_sequence\nS1,1\n", {"stop_id", "stop_sequence"});
  EXPECT_EQ(rule_ids(r->notices), std::vector<std::string>{"ARC_035"});
  // The lookup of stop_times.txt fails here, since the only entry is other.txt. ARC_009 has to
  // come first, because the message check below reads notices[0].
  r = run("trip_id\nT1\n", h, "other.txt");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rule_ids(r->notices), (std::vector<std::string>{"ARC_009", "ARC_035"}));
  EXPECT_EQ(r->notices[0].message,
            "'stop_times.txt' ZIP girdisi bulunamadı: " + std::string(platform::zip::NOT_FOUND_TEXT) + ".");
}

TEST(StopTimesFile, FileLevelNoticesInOrder) {
  std::string s = "trip_id,stop_id,stop_sequence,timepoint,continuous_pickup,arrival_time,departure_time\n";
  // The trips run from T0 to T6 and stop_sequence is 1 throughout, so every row after a trip's
  // first repeats a sequence number: 51 rows less 7 first rows gives 44. The 9 in
  // continuous_pickup is out of range on all 51. One count therefore lies below the limit of 50
  // for single notices and the other just above it.
  for (int i = 0; i < 51; ++i) s += "T" + std::to_string(i % 7) + ", S1 ,1,,9,,\n";  // 51 bad, 44 repeats
  s += "T9,S1,2,0,,23:50:00,23:50:00\nT9,S2,3,0,,00:10:00,00:10:00\nT9,S3,\"4\n";
  const auto zip = zip_test::build({{.name = "stop_times.txt", .data = s}}).bytes;
  std::uint64_t total = 0;
  const auto r = st::validate_stop_times_with_limits(raw_file({"trip_id", "stop_id", "stop_sequence", "timepoint",
                                                               "continuous_pickup", "arrival_time", "departure_time"}),
                                                     zip, false, nullptr, total);
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> runs;
  std::size_t repeats = 0;
  for (const auto& rule : rule_ids(r->notices)) {
    // Neighbouring notices of one rule are folded into one entry, so the list below checks the
    // order of the groups without depending on their sizes. A rule that came back after another
    // one would appear twice and fail the comparison.
    if (runs.empty() || runs.back() != rule) runs.push_back(rule);
    if (rule == "STM_032") ++repeats;
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"STM_036", "ARC_012", "ARC_030", "ARC_013", "DQ_016", "STM_050", "STM_018",
                                            "STM_032", "STM_048"}));
  EXPECT_EQ(repeats, 44u);  // up to 50 stay single notices
  // The 51 findings on continuous_pickup are expected as a single notice with the count as its
  // observed value. It names the first five of the seven trips as examples and has no entity_id,
  // since it belongs to no single trip.
  const auto agg = std::find_if(r->notices.begin(), r->notices.end(), [](auto& n) { return n.rule_id == "STM_018"; });
  EXPECT_EQ(agg->observed_value, "51");
  EXPECT_EQ(agg->message,
            "51 stop_times satırında continuous_pickup alanı 0-3 dışında — aynı enum ihlali yüksek hacimde "
            "tekrarlanıyor.");
  EXPECT_EQ(agg->details->at("example_trips"), "T0, T1, T2, T3, T4");
  EXPECT_EQ(agg->details->at("affected_rows"), "51");
  EXPECT_FALSE(agg->entity_id.has_value());
  const auto& late = r->notices.back();
  EXPECT_EQ(late.message,
            "'T9' trip'inde 54 satırında arrival_time değeri 00:10:00 olarak yazılmış; önceki saat 23:50:00. GTFS "
            "servis günü için 24:10:00 kullanılmalıdır.");
  // 51 + 3 rows: the one with the unclosed quote still counts as a row and still belongs to T9, as
  // the next check shows.
  EXPECT_EQ(r->index.data_rows, 54u);
  EXPECT_EQ(r->index.trip_rows("T9")->size(), 3u);
}

// Rows of one trip with the given arrivals and departures (-1: none).
st::StopTimesIndex one_trip(const std::vector<std::pair<long long, long long>>& times) {
  st::StopTimesIndex ix;
  for (std::size_t i = 0; i < times.size(); ++i) {
    st::CompactStopTime r;
    // The times are 32-bit and unsigned, so a missing one is held as the marker NO_TIME. Casting
    // -1 directly would give 4294967295 whatever the marker's value is.
    r.arrival = times[i].first < 0 ? st::NO_TIME : static_cast<std::uint32_t>(times[i].first);
    r.departure = times[i].second < 0 ? st::NO_TIME : static_cast<std::uint32_t>(times[i].second);
    r.line = static_cast<std::uint32_t>(i + 2);
    ix.rows.push_back(r);
  }
  // The range has to cover exactly the rows pushed above, and the same id has to be in trip_order;
  // the two are filled by hand here and must agree with each other.
  ix.trip_ranges.emplace(platform::SmallStr("T"), std::pair(0u, static_cast<std::uint32_t>(times.size())));
  ix.trip_order.push_back(platform::SmallStr("T"));
  return ix;
}

struct NormCase {
  std::string name;
  // Hour at which the service day starts. Only a time of day below it can count as a step past
  // midnight: with 3, that means below 10800 seconds.
  std::uint32_t hour;
  // Arrival and departure in seconds for consecutive rows of one trip, before and after the shift;
  // -1 stands for a missing time.
  std::vector<std::pair<long long, long long>> in, out;
  // Number of trips changed, not of jumps: "TwoJumps" shifts by one day and then by two, yet
  // expects 1.
  std::uint32_t normalized;
};

class ServiceDay : public testing::TestWithParam<NormCase> {};

TEST_P(ServiceDay, Shifts) {
  const auto& c = GetParam();
  auto ix = one_trip(c.in);
  gtfs_pipeline::service_day::normalize_service_days(ix, c.hour);
  // Built by the same helper as the input, so that -1 becomes the same marker on both sides and a
  // missing time has to stay missing.
  const auto expected = one_trip(c.out);
  for (std::size_t i = 0; i < c.out.size(); ++i) {
    EXPECT_EQ(ix.rows[i].arrival, expected.rows[i].arrival) << i;
    EXPECT_EQ(ix.rows[i].departure, expected.rows[i].departure) << i;
  }
  EXPECT_EQ(ix.normalized_trip_count, c.normalized);
}

// This is 2^32 - 3, so two larger 32-bit values remain above it. A shifted time has to stop here,
// or it could be read as a marker or wrap round to a small number.
constexpr long long M = 4294967293;  // the largest time a row holds
// In "PastMidnight", 600 lies below both the previous 85800 and the threshold 10800, so 86400 is
// added from that row on: 600 becomes 87000, and 1800 becomes 88200 although it does not step back
// itself. In "TwoJumps", 300 after 600 starts another day and becomes 300 + 172800 = 173100, so
// steps are judged on the times as written. "NotBelowThreshold" goes back from 36000 to 32400 but
// stays unshifted, since 32400 is not under 10800. In the last case M - 10 plus a day would pass M
// and is held there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceDay,
    testing::Values(NormCase{"PastMidnight",
                             3,
                             {{85800, 85800}, {600, 660}, {1800, 1800}},
                             {{85800, 85800}, {87000, 87060}, {88200, 88200}},
                             1},
                    NormCase{"HourZero", 0, {{85800, 85800}, {600, 600}}, {{85800, 85800}, {600, 600}}, 0},
                    NormCase{
                        "NotBelowThreshold", 3, {{36000, 36000}, {32400, 32400}}, {{36000, 36000}, {32400, 32400}}, 0},
                    NormCase{"TwoJumps",
                             3,
                             {{85800, 85800}, {600, 600}, {300, 300}, {400, -1}},
                             {{85800, 85800}, {87000, 87000}, {173100, 173100}, {173200, -1}},
                             1},
                    NormCase{"DepartureOnlyNeverJumps",
                             3,
                             {{85800, 85800}, {-1, 600}, {700, 700}},
                             {{85800, 85800}, {-1, 600}, {700, 700}},
                             0},
                    NormCase{"MissingTimesKeepState",
                             3,
                             {{-1, -1}, {85800, 85800}, {-1, -1}, {600, 600}},
                             {{-1, -1}, {85800, 85800}, {-1, -1}, {87000, 87000}},
                             1},
                    NormCase{"SaturatesBelowTheMarkers",
                             3,
                             {{10000, 10000}, {100, 100}, {M - 10, 4294967290}},
                             {{10000, 10000}, {86500, 86500}, {M, M}},
                             1}),
    [](const auto& info) { return info.param.name; });

// The reader looks at a record's bytes once for control characters; what it
// finds must be what the fields themselves show, wherever the character is.
TEST(StopTimesFile, ProblemCharactersAsTheFieldsShowThem) {
  const std::vector<std::string> h = {"trip_id", "stop_id", "stop_sequence"};
  // The rows place the character in a plain, a quoted and a multi-byte field, next to a byte that
  // is not UTF-8, in a row with too few fields, and in a field beyond the last column. Plain text
  // and a leading BOM in a field are compared as well.
  for (const std::string& row :
       {std::string("T1,S1,1"), std::string("T1,Sabcdefghijklm\x01,1"), std::string("T1,S\x7f,1"),
        std::string("T1,\"S\tX\",1"), std::string("T1,\"S\nX\",1"), std::string("T1,S\xff\x01,1"),
        std::string("T1,S\xc3\xbc\x02,1"), std::string("T1,\xef\xbb\xbfS,1"), std::string("T\x01"),
        std::string("T1,S1,1,\x02")}) {
    const auto zip =
        zip_test::build({{.name = "stop_times.txt", .data = "trip_id,stop_id,stop_sequence\n" + row + "\n"}}).bytes;
    std::uint64_t total = 0;
    const auto read = st::validate_stop_times_with_limits(raw_file(h), zip, false, nullptr, total);
    ASSERT_TRUE(read.has_value());
    // The same row handed to the per-row rules as fields, one by one.
    st::StChunk chunk;
    std::vector<std::string> fields;
    std::string cell;
    bool quoted = false;
    // A minimal split that is enough for the rows above: a quote switches the mode and is dropped,
    // and a comma inside quotes stays in the cell. It does not handle doubled quotes, so a row
    // added to the list must not contain them.
    for (const char c : row) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    fields.push_back(cell);
    // process_row is given text that is already valid UTF-8, so a broken field such as "S\xff\x01"
    // is repaired first. This has to happen before the views are taken, because replacing a string
    // afterwards could leave its view dangling.
    for (auto& v : fields)
      if (!gtfs_pipeline::k1_parse::text::is_valid_utf8(v)) v = st::utf8_lossy(v);
    const std::vector<std::string_view> views(fields.begin(), fields.end());
    st::process_row(st::StopTimesColumns("stop_times.txt", h), chunk, views, 2);
    // Only these two rules are compared, by id and observed value in order. The full read also
    // applies checks that a single call of process_row does not, so the complete lists need not
    // match.
    const auto picked = [](const std::vector<gtfs_core::Notice>& notices) {
      std::vector<std::string> out;
      for (const auto& n : notices)
        if (n.rule_id == "ARC_021" || n.rule_id == "ARC_030") out.push_back(n.rule_id + ":" + *n.observed_value);
      return out;
    };
    EXPECT_EQ(picked(read->notices), picked(chunk.notices)) << row;
  }
}

// A departure written on the next day's clock while its arrival is on the
// service day: six hours back on the same row at least, the expected time a
// day later (held at the largest number the times hold).
struct SameRowCase {
  std::string name;
  std::vector<std::string> rows;     // trip_id,arrival_time,departure_time,stop_id,stop_sequence
  std::vector<std::string> notices;  // as k2_fixture::render gives them
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
  // dump of the struct's bytes.
  friend void PrintTo(const SameRowCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the complete rendered notice, so that a case only states what varies. The numbered
// placeholders let one argument fill several places: the observed departure {3} appears in the
// value column, the message and the details. previous_time is the arrival of the same row, not a
// time from the row before.
std::string stm049(std::string_view trip, unsigned line, std::string_view stop, std::string_view observed,
                   std::string_view arrival, std::string_view expected) {
  return fmt::format(
      "STM_049|{0}|{1}|departure_time|{3}|{5}|'{0}' trip'inde {1} satırında departure_time {3} olarak yazılmış; "
      "aynı satırın arrival_time değeri {4}. GTFS servis günü için {5} kullanılmalıdır.|expected_time={5};"
      "observed_time={3};previous_time={4};stop_id={2};trip_id={0}",
      trip, line, stop, observed, arrival, expected);
}

class SameRowMidnight : public testing::TestWithParam<SameRowCase> {};

TEST_P(SameRowMidnight, Notices) {
  const auto& c = GetParam();
  std::string data = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (const auto& r : c.rows) data += r + "\n";
  const auto zip = zip_test::build({{.name = "stop_times.txt", .data = data}}).bytes;
  std::uint64_t total = 0;
  const auto r = st::validate_stop_times_with_limits(
      raw_file({"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence"}), zip, false, nullptr, total);
  ASSERT_TRUE(r.has_value());
  // Compares the whole list with its order, so a case with no expected notices also proves that
  // none of any rule was raised.
  EXPECT_EQ(k2_fixture::render_all(r->notices), c.notices);
  // Severity, entity type, file and remediation do not appear in the rendered text, so they are
  // checked on the notice itself.
  for (const auto& n : r->notices) {
    if (n.rule_id != "STM_049") continue;
    EXPECT_EQ(n.severity, gtfs_core::enums::Severity::HIGH);
    EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Trip);
    EXPECT_EQ(n.file, "stop_times.txt");
    EXPECT_EQ(n.remediation,
              "Aynı satırdaki gece yarısı sonrası departure_time değerini 24:00:00+ biçiminde yazın; 00:xx "
              "kullanmayın.");
  }
}

// The limit is inclusive: 06:00:00 to 00:00:00 is 21600 seconds back and is reported, while
// 05:59:59 to 00:00:00 is 21599 and is not. "AfterTheStepsBetweenRows" shows that the next row's
// arrival is measured against the previous arrival 23:50:00; against the departure 00:05:00,
// 00:10:00 would be no step back. In the held cases, 1193030:00:00 is 4294908000 seconds, and a
// day more gives 4294994400, which no longer fits 32 bits, so the expected time stops at
// 4294967295, written 1193046:28:15.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameRowMidnight,
    testing::Values(
        SameRowCase{
            "PastMidnight", {"T1,23:55:00,00:05:00,S1,1"}, {stm049("T1", 2, "S1", "00:05:00", "23:55:00", "24:05:00")}},
        SameRowCase{"SixHoursBack",
                    {"T1,06:00:00,00:00:00,S1,1", "T2,30:00:00,24:00:00,S1,1"},
                    {stm049("T1", 2, "S1", "00:00:00", "06:00:00", "24:00:00"),
                     stm049("T2", 3, "S1", "24:00:00", "30:00:00", "48:00:00")}},
        SameRowCase{"LessThanSixHoursBackOrNotBack",
                    {"T1,05:59:59,00:00:00,S1,1", "T1,23:55:00,23:54:00,S2,2", "T1,23:56:00,23:56:00,S3,3",
                     "T1,23:57:00,23:58:00,S4,4"},
                    {}},
        SameRowCase{"TimesThatAreMissingOrDoNotRead",
                    {"T1,23:55:00,,S1,1", "T1,,00:05:00,S2,2", "T1,23:55:00,0:5:00,S3,3"},
                    {"STM_034|T1|2|departure_time|-|dolu|trip_id 'T1' satırında arrival_time tanımlı ama "
                     "departure_time eksik.",
                     "STM_034|T1|3|arrival_time|-|dolu|trip_id 'T1' satırında departure_time tanımlı ama "
                     "arrival_time eksik.",
                     "STM_004|T1|4|departure_time|0:5:00|HH:MM:SS|'departure_time' için [H]H:MM:SS bekleniyor "
                     "(dakika/saniye iki basamaklı), alınan: 0:5:00"}},
        SameRowCase{
            "RowWithoutStop",
            {"T1,23:55:00,00:05:00,,1"},
            {"STM_006|T1|2|stop_id||-|stop_id zorunludur.", stm049("T1", 2, "", "00:05:00", "23:55:00", "24:05:00")}},
        // The step back between rows comes first, whatever the lines.
        SameRowCase{"AfterTheStepsBetweenRows",
                    {"T1,23:50:00,00:05:00,S1,1", "T1,00:10:00,00:10:00,S2,2"},
                    {"STM_048|T1|3|arrival_time|00:10:00|24:10:00|'T1' trip'inde 3 satırında arrival_time değeri "
                     "00:10:00 olarak yazılmış; önceki saat 23:50:00. GTFS servis günü için 24:10:00 "
                     "kullanılmalıdır.|expected_time=24:10:00;observed_time=00:10:00;previous_time=23:50:00;"
                     "stop_id=S2;trip_id=T1",
                     stm049("T1", 2, "S1", "00:05:00", "23:50:00", "24:05:00")}},
        SameRowCase{"ExpectedTimeHeldAtTheLargestNumber",
                    {"T1,1193046:00:00,1193030:00:00,S1,1"},
                    {stm049("T1", 2, "S1", "1193030:00:00", "1193046:00:00", "1193046:28:15")}},
        SameRowCase{"ExpectedTimeOfAStepBackHeldToo",
                    {"T1,1193046:00:00,1193046:00:00,S1,1", "T1,1193030:00:00,1193030:00:00,S2,2"},
                    {"STM_048|T1|3|arrival_time|1193030:00:00|1193046:28:15|'T1' trip'inde 3 satırında "
                     "arrival_time değeri 1193030:00:00 olarak yazılmış; önceki saat 1193046:00:00. GTFS servis günü "
                     "için 1193046:28:15 kullanılmalıdır.|expected_time=1193046:28:15;observed_time=1193030:00:00;"
                     "previous_time=1193046:00:00;stop_id=S2;trip_id=T1"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
