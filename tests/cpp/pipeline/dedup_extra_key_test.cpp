// Rules that report several findings which their de-duplication kind cannot
// tell apart keep every one of them; a true repeat still collapses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pipeline/src/k7_finishing.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using OptText = std::optional<std::string>;

// The parts of a notice that vary between findings; make() fills in the rest with fixed values.
struct Shape {
  EntityType type;
  OptText entity_id;
  OptText file;
  std::optional<std::uint64_t> line;
  OptText field;
  OptText observed;
  std::string message;
};

struct Case {
  std::string rule;
  Shape first;
  Shape second;  // differs from `first` only where the rule means a new finding
};

// Uses entity_id for scope_key as well, so two shapes with different ids differ in both. The
// caller keeps one counter for all notices of a list.
Notice make(std::uint32_t& counter, const std::string& rule, const Shape& s) {
  return gtfs_pipeline::notice_factory::build("K4", "k4", counter,
                                              {.rule_id = rule,
                                               .entity_type = s.type,
                                               .entity_id = s.entity_id,
                                               .scope_key = s.entity_id,
                                               .file = s.file,
                                               .line = s.line,
                                               .field = s.field,
                                               .observed_value = s.observed,
                                               .message = s.message,
                                               .remediation = "r"});
}

// Works on its own copy, so the base shape stays usable for further pairs.
Shape with_field(Shape s, std::string field) {
  s.field = std::move(field);
  return s;
}

std::vector<Case> cases() {
  const Shape transfer{EntityType::Transfer, {}, "transfers.txt", 2, "from_stop_id", "A", "m"};
  const Shape pathway{EntityType::Pathway, "W1", "pathways.txt", 2, "from_stop_id", "ST", "m"};
  std::vector<Case> out;
  // Same row, same observed value, same message: the field name alone separates the two findings.
  for (const char* rule : {"TRF_003", "TRF_014", "TRF_015", "TRF_017", "TRF_021", "XFL_020", "XFL_021"})
    out.push_back({rule, transfer, with_field(transfer, "to_stop_id")});
  for (const char* rule : {"PTH_026", "PTH_030", "PTH_031"})
    out.push_back({rule, pathway, with_field(pathway, "to_stop_id")});
  const Shape day{EntityType::Row, "WK", "calendar.txt", 2, "monday", "", "m"};
  out.push_back({"CAL_025", day, with_field(day, "sunday")});
  // No line number here, so two trips with the same distance problem are told apart by their id
  // only.
  const Shape per_shape{EntityType::Trip, "T1", "stop_times.txt", {}, "shape_dist_traveled", "10.00", "m"};
  Shape other_trip = per_shape;
  other_trip.entity_id = "T2";
  out.push_back({"STM_024", per_shape, other_trip});
  const Shape clash{EntityType::Row, "X", "location_groups.txt", {}, "location_group_id", "X", "'X' stops.stop_id"};
  Shape other_id = clash;
  // Sets both the id and the observed value to "Y". The message still names 'X', so it cannot be
  // what keeps the two apart.
  other_id.entity_id = other_id.observed = "Y";
  out.push_back({"XFL_031", clash, other_id});
  const Shape kana{EntityType::Translation, {}, "translations.txt", 2, "record_id|record_sub_id|field_name", "v", "m"};
  for (const char* rule : {"JPN_019", "JPN_021"}) {
    Shape next_row = kana;
    next_row.line = 3;
    out.push_back({rule, kana, next_row});
  }
  // Here the row is the same and only the message differs, so JPN_021 has to tell findings apart
  // by line and by message.
  Shape no_kana = kana;
  no_kana.message = "other form";
  out.push_back({"JPN_021", kana, no_kana});
  const Shape caps{EntityType::Route, "R1", "routes.txt", 2, "route_long_name", "ANA HAT", "m"};
  out.push_back({"DQ_018", caps, with_field(caps, "route_desc")});
  // The second DQ_018 pair shares its field, unlike the one above; line and observed value change
  // instead.
  const Shape headsign{EntityType::Row, {}, "stop_times.txt", 5, "stop_headsign", "MERKEZ", "m"};
  Shape next_headsign = headsign;
  next_headsign.line = 9;
  next_headsign.observed = "LİMAN";
  out.push_back({"DQ_018", headsign, next_headsign});
  // A feed-wide finding has neither id nor line, which leaves the file and the observed value to
  // separate the pair.
  const Shape routes_form{EntityType::Feed, {}, "routes.txt", {}, "agency_id", "3 routes", "m"};
  Shape fares_form = routes_form;
  fares_form.file = "fare_attributes.txt";
  fares_form.observed = "2 ücret";
  out.push_back({"AGN_011", routes_form, fares_form});
  // One stop too far from two shapes: id, line and field all match, and only the observed value
  // names the other shape.
  const Shape far{EntityType::Stop, "S1", "stops.txt", 2, "stop_lat|stop_lon", "300.0m (shape 'A')", "m"};
  Shape other_shape = far;
  other_shape.observed = "450.0m (shape 'B')";
  out.push_back({"GEO_009", far, other_shape});
  return out;
}

// Each case's first finding beside its second one, or beside itself again.
struct Pairing {
  const char* name;
  // True pairs the first finding with itself, false with the case's second one.
  bool repeat;
  std::size_t kept;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Pairing.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Pairing& p, std::ostream* os) { *os << p.name; }

class DedupExtraKeyPair : public ::testing::TestWithParam<Pairing> {};

// Runs the whole case table once per pairing. The two runs need each other: a dedup that dropped
// nothing would pass the first and fail the second.
TEST_P(DedupExtraKeyPair, KeepsOnlyWhatDiffers) {
  const Pairing& p = GetParam();
  for (const Case& c : cases()) {
    const Shape& second = p.repeat ? c.first : c.second;
    SCOPED_TRACE(c.rule + " " + c.first.message + " / " + second.message);
    std::uint32_t counter = 0;
    // Braced initialisers are evaluated left to right, so the first finding always takes its turn
    // at the counter before the second.
    std::vector<Notice> notices = {make(counter, c.rule, c.first), make(counter, c.rule, second)};
    gtfs_pipeline::k7_finishing::dedup(notices);
    // EXPECT rather than ASSERT, so one failing rule does not hide the rules after it; the trace
    // names the rule.
    EXPECT_EQ(notices.size(), p.kept);
  }
}

// The lambda turns `name` into part of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, DedupExtraKeyPair,
                         ::testing::Values(Pairing{"FindingsTheKindCannotTellApartBothSurvive", false, 2},
                                           Pairing{"ARepeatedFindingStillCollapses", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DedupExtraKey, OneClashOfAnIdentifierIsReportedOnce) {
  // A location group that is a stop and a locations.geojson feature, whose
  // feature is a stop too: one clash, with the label found first.
  std::uint32_t counter = 0;
  const Shape clash{EntityType::Row, "X", "location_groups.txt", {}, "location_group_id", "X", "'X' stops.stop_id"};
  // Same identifier, different message. XFL_031 must ignore the message, in contrast to JPN_021 in
  // the table above.
  Shape other_label = clash;
  other_label.message = "'X' stops.stop_id (locations.geojson id ile)";
  std::vector<Notice> notices = {make(counter, "XFL_031", clash), make(counter, "XFL_031", other_label)};
  gtfs_pipeline::k7_finishing::dedup(notices);
  ASSERT_EQ(notices.size(), 1u);
  // The survivor is the earlier notice, so the order in which findings are added decides which
  // label is reported.
  EXPECT_EQ(notices[0].message, clash.message);
}

TEST(DedupExtraKey, OtherRulesKeepTheirKind) {
  // TRF_006 (one per row) is not extended: two fields on one line collapse.
  std::uint32_t counter = 0;
  const Shape s{EntityType::Transfer, {}, "transfers.txt", 2, "from_trip_id", "X", "m"};
  // The same kind of pair as TRF_003 in cases(), where both survive. This guards against the extra
  // key being applied to every rule.
  std::vector<Notice> notices = {make(counter, "TRF_006", s), make(counter, "TRF_006", with_field(s, "to_trip_id"))};
  gtfs_pipeline::k7_finishing::dedup(notices);
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
