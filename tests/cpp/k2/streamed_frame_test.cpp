#include "pipeline/src/k2/streamed_frame.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/src/k2/calendar_dates.hpp"
#include "pipeline/src/k2/shapes.hpp"
#include "pipeline/src/k2/trips.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_core::Severity;
using gtfs_core::enums::FatalCode;
using gtfs_core::result::FatalError;
using Notices = std::vector<gtfs_core::notice::Notice>;

// Runs the validator of `file` over `zip`; the notices, or the fatal error.
std::expected<Notices, FatalError> validate(const std::string& file, const gtfs_pipeline::k1_parse::RawFile& raw,
                                            std::span<const std::uint8_t> zip, std::uint64_t& total,
                                            std::uint64_t* budget = nullptr) {
  if (file == "trips.txt") {
    auto r = k2::trips::validate_trips_with_limits(raw, zip, budget, total);
    if (!r) return std::unexpected(r.error());
    return r->notices;
  }
  if (file == "shapes.txt") {
    auto r = k2::shapes::validate_shapes_with_limits(raw, zip, budget, total);
    if (!r) return std::unexpected(r.error());
    return r->notices;
  }
  auto r = k2::calendar_dates::validate_calendar_dates_with_limits(raw, zip, total);
  if (!r) return std::unexpected(r.error());
  return r->notices;
}

k2::trips::TripsValidated trips_of(const std::string& csv) {
  const auto zip = zip_test::single_entry("trips.txt", csv);
  std::uint64_t total = 0;
  auto out = k2::trips::validate_trips_with_limits(k2_fixture::header_file("trips.txt", csv), zip, nullptr, total);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : k2::trips::TripsValidated{};
}

// Blank lines (before the header too), the extra physical lines of a quoted
// field and the header record do not advance the line; a header copy does.
TEST(StreamedFrame, LineNumbers) {
  const auto out = trips_of(
      "\n\r\ntrip_id,route_id,bikes_allowed\n\nT1,R,0\n\n\n\"T\n2\",R,0\r\nT3,R,0\rtrip_id,route_id,bikes_allowed\n"
      "T4,R,0");
  std::vector<std::uint64_t> lines;
  std::vector<std::string> ids;
  for (const auto& r : out.records) {
    lines.push_back(r.line);
    ids.push_back(r.trip_id.str());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"T1", "T\n2", "T3", "T4"}));
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{2, 3, 4, 6}));
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_EQ(out.notices[0].rule_id, "ARC_034");
  EXPECT_EQ(out.notices[0].line, 5u);
}

TEST(StreamedFrame, FieldCountSeverity) {
  const auto out = trips_of("trip_id,route_id,bikes_allowed\nT1,R\nT2,R,0,extra\n");
  ASSERT_EQ(test_support::rule_ids(out.notices), (std::vector<std::string>{"ARC_012", "ARC_012", "TRP_021"}));
  EXPECT_EQ(out.notices[0].severity, Severity::INFO);
  EXPECT_EQ(out.notices[1].severity, gtfs_rules::registry::get_rule("ARC_012")->severity);
  EXPECT_EQ(out.records.size(), 2u);  // both still validated
}

// A row counts once however many of its values are padded, a column is
// listed once, and its first padded value is its sample.
TEST(StreamedFrame, PaddingSummary) {
  const auto out = trips_of("trip_id,route_id,bikes_allowed\n T1 , R ,0\nT2, R2 ,0\nT3,R,0\n");
  ASSERT_EQ(out.notices.size(), 1u);
  const auto& n = out.notices[0];
  EXPECT_EQ(n.rule_id, "DQ_016");
  EXPECT_EQ(n.line, 2u);
  EXPECT_EQ(n.field, "route_id, trip_id");
  EXPECT_EQ(n.observed_value, "2 rows");
  EXPECT_EQ(n.details->at("affected_rows"), "2");
  EXPECT_EQ(n.details->at("raw_samples"), "route_id=\" R \"; trip_id=\" T1 \"");
}

// The closing notices of trips.txt in their order, after the row notices;
// a quoting fault in the header is counted with the first data row.
TEST(StreamedFrame, TripsClosingOrder) {
  const auto out = trips_of("trip_id,\"route_id\"x\n a ,R\n\"open,");
  EXPECT_EQ(test_support::rule_ids(out.notices),
            (std::vector<std::string>{"ARC_012", "DQ_016", "TRP_021", "ARC_013", "ARC_033"}));
  EXPECT_EQ(out.notices[4].line, 2u);
}

struct OpenCase {
  std::string file;
  std::vector<std::string> rules;  // of a file the archive does not hold
};

class StreamedOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StreamedOpen, EntryNotFoundAndUnreadableArchive) {
  const auto& c = GetParam();
  const auto zip = zip_test::single_entry("other.txt", "x\n");
  const auto raw = k2_fixture::header_file(c.file, "a,b\n");
  std::uint64_t total = 0;
  const auto missing = validate(c.file, raw, zip, total);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(test_support::rule_ids(*missing), c.rules);
  const std::string name = c.file;
  if (c.file != "shapes.txt") {
    EXPECT_EQ(missing->front().message, "'" + name + "' ZIP girdisi bulunamadı: specified file not found in archive.");
    EXPECT_EQ(missing->front().remediation, "ZIP arşivini kontrol edin.");
  } else {
    EXPECT_EQ(missing->front().severity, Severity::INFO);
  }
  const std::vector<std::uint8_t> garbage(64, 0x41);
  const auto unreadable = validate(c.file, raw, garbage, total);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(test_support::rule_ids(*unreadable), c.rules);
  if (c.file != "shapes.txt") {
    EXPECT_TRUE(unreadable->front().message.starts_with("'" + name + "' ZIP yeniden açılamadı: "));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StreamedOpen,
                         ::testing::Values(OpenCase{"trips.txt", {"ARC_009", "ARC_035"}},
                                           OpenCase{"shapes.txt", {"ARC_009"}},
                                           OpenCase{"calendar_dates.txt", {"ARC_009"}}),
                         [](const auto& info) { return info.param.file.substr(0, info.param.file.find('.')); });

// Stage k1 may have found the file under a root folder.
TEST(StreamedFrame, ReadsTheArchiveEntryName) {
  const std::string csv = "trip_id,bikes_allowed\nT1,0\n";
  const auto zip = zip_test::single_entry("feed/trips.txt", csv);
  auto raw = k2_fixture::header_file("trips.txt", csv);
  raw.archive_name = "feed/trips.txt";
  std::uint64_t total = 0;
  const auto out = k2::trips::validate_trips_with_limits(raw, zip, nullptr, total);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->records.size(), 1u);
  EXPECT_TRUE(out->notices.empty());
  EXPECT_EQ(total, csv.size());  // counted against the archive-wide cap
}

TEST(StreamedFrame, BudgetCapsAndIsLowered) {
  const std::string csv = "trip_id,bikes_allowed\nT1,0\nT2,0\nT3,0\n";
  const auto zip = zip_test::single_entry("trips.txt", csv);
  const auto raw = k2_fixture::header_file("trips.txt", csv);
  std::uint64_t total = 0, budget = 27;  // the header and the first row
  auto out = k2::trips::validate_trips_with_limits(raw, zip, &budget, total);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->records.size(), 1u);
  EXPECT_EQ(budget, 0u);
  budget = 1000;
  out = k2::trips::validate_trips_with_limits(raw, zip, &budget, total);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->records.size(), 3u);
  EXPECT_EQ(budget, 1000u - csv.size());
}

// Faults far past the first 16 MiB, which stage k1's scan never reaches,
// must end the call instead of passing off a shortened file as whole.
std::string big_file(const std::string& file) {
  const std::string pad(180, 'p');
  std::string header, row;
  if (file == "trips.txt") {
    header = "trip_id,route_id,service_id,trip_headsign\n";
    row = "T,R,S," + pad + "\n";
  } else if (file == "shapes.txt") {
    header = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,note\n";
    row = "A,1,1,1," + pad + "\n";
  } else {
    header = "service_id,date,exception_type\n";
    row = "S,20240101,1\n";
  }
  std::string s = header;
  s.reserve(20u << 20);
  while (s.size() < (20u << 20)) s += row;
  return s;
}

// A fault of the archive past the head stage k1 reads, and the fatal error
// the streamed read ends in.
struct DeepFault {
  const char* name;
  bool deflate;
  bool bad_crc;
  FatalCode code;
  const char* variant;
  bool names_the_file;
};
void PrintTo(const DeepFault& f, std::ostream* os) { *os << f.name; }

const DeepFault DEEP_FAULTS[] = {
    {"CrcError", false, true, FatalCode::ZipUnreadable, "entry_read", true},
    // Deflated at a high ratio that only the whole entry reaches.
    {"RatioGuard", true, false, FatalCode::DecompressionLimit, "ratio", false},
};

class StreamedFatal : public ::testing::TestWithParam<std::tuple<std::string, DeepFault>> {};

TEST_P(StreamedFatal, DeepInside) {
  const auto& [file, fault] = GetParam();
  const std::string csv = big_file(file);
  const auto zip = zip_test::single_entry(file, csv, fault.deflate, fault.bad_crc);
  std::uint64_t total = 0;
  const auto out = validate(file, k2_fixture::header_file(file, csv), zip, total);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, fault.code);
  EXPECT_EQ(out.error().params.at("variant"), fault.variant);
  if (fault.names_the_file) {
    EXPECT_EQ(out.error().params.at("file"), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StreamedFatal,
                         ::testing::Combine(::testing::Values("trips.txt", "shapes.txt", "calendar_dates.txt"),
                                            ::testing::ValuesIn(DEEP_FAULTS)),
                         [](const auto& info) {
                           const std::string& file = std::get<0>(info.param);
                           return std::string(std::get<1>(info.param).name) + "_" + file.substr(0, file.find('.'));
                         });

}  // namespace
