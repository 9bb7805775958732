/*
 * Checks the finishing steps that run over a notice list in place: sorting and de-duplicating,
 * filling service ids from trips, moving whitespace flags into details, dropping disabled rules
 * and deciding coverage. Small tables pin the key and the order for each dedup kind. Larger
 * generated lists are compared with a slow reference computed from the same input, so the expected
 * values need no hand-written data. Random inputs use fixed seeds. Notice ids serve as labels that
 * tell which of several equal notices survived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pipeline/src/k7_finishing.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using gtfs_rules::registry::DedupKind;
using gtfs_rules::registry::RuleMeta;
namespace fin = gtfs_pipeline::k7_finishing;

// Arguments left out stay absent rather than empty, which matters for the keys: a PerLine notice
// without a file is keyed by its id instead of its file and line.
Notice make(std::string rule, std::string id, EntityType type = EntityType::File,
            std::optional<std::string> entity = std::nullopt, std::optional<std::string> file = std::nullopt,
            std::optional<std::uint64_t> line = std::nullopt, std::optional<std::string> field = std::nullopt) {
  Notice n;
  n.rule_id = std::move(rule);
  n.id = std::move(id);
  n.entity_type = type;
  n.entity_id = std::move(entity);
  n.file = std::move(file);
  n.line = line;
  n.field = std::move(field);
  return n;
}

// Rows with the kinds that the registry gives these rules and nothing else;
// X_UNKNOWN is not a rule.
const RuleMeta* rule_of(std::string_view rule) {
  // Built once, on the first call. The returned pointers stay valid between calls because the map
  // is static and is not changed afterwards. The comparator std::less<> lets a string_view be
  // looked up without making a string.
  static const std::map<std::string, RuleMeta, std::less<>> rows = [] {
    std::map<std::string, RuleMeta, std::less<>> m;
    for (auto [id, kind] : {std::pair{"FIN_001", DedupKind::PerRule},
                            {"DQ_016", DedupKind::PerFile},
                            {"TRP_001", DedupKind::PerEntity},
                            {"STM_003", DedupKind::PerLine},
                            {"ARC_014", DedupKind::PerLineAndField}}) {
      RuleMeta r{};
      r.id = id;
      r.dedup_kind = kind;
      m.emplace(id, r);
    }
    return m;
  }();
  auto it = rows.find(rule);
  return it == rows.end() ? nullptr : &it->second;
}

TEST(DriverFinishingDedup, KeysByKind) {
  struct Case {
    const char* what;
    std::vector<Notice> in;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"kind 0: one per rule",
       {make("FIN_001", "a", EntityType::Feed, std::nullopt, "feed_info.txt", 2),
        make("FIN_001", "b", EntityType::Feed, std::nullopt, "other.txt", 3)},
       {"a"}},
      {"kind 1: one per rule and file",
       {make("DQ_016", "a", EntityType::File, "stops.txt", "stops.txt"),
        make("DQ_016", "b", EntityType::File, "stops.txt", "stops.txt", 9),
        make("DQ_016", "c", EntityType::File, "trips.txt", "trips.txt")},
       {"a", "c"}},
      {"kind 2: the lower line wins after the sort",
       {make("TRP_001", "line9", EntityType::Trip, "T1", "trips.txt", 9),
        make("TRP_001", "line5", EntityType::Trip, "T1", "trips.txt", 5),
        make("TRP_001", "other", EntityType::Trip, "T2", "trips.txt", 6)},
       {"line5", "other"}},
      {"kind 2: the same id of two entity types is two entities",
       {make("TRP_001", "trip", EntityType::Trip, "X1", "trips.txt", 2),
        make("TRP_001", "route", EntityType::Route, "X1", "trips.txt", 2),
        make("TRP_001", "trip again", EntityType::Trip, "X1", "trips.txt", 3)},
       {"route", "trip"}},
      {"kind 3: one per file and line, fields ignored",
       {make("STM_003", "a", EntityType::Row, std::nullopt, "stop_times.txt", 12, "arrival_time"),
        make("STM_003", "b", EntityType::Row, std::nullopt, "stop_times.txt", 12, "departure_time")},
       {"a"}},
      {"kind 3 without a file: by id",
       {make("STM_003", "k2/STM_003#1"), make("STM_003", "k2/STM_003#2"), make("STM_003", "k2/STM_003#1")},
       {"k2/STM_003#1", "k2/STM_003#2"}},
      {"kind 4: the field counts",
       {make("ARC_014", "a", EntityType::File, std::nullopt, "stops.txt", 3, "stop_lat"),
        make("ARC_014", "b", EntityType::File, std::nullopt, "stops.txt", 3, "stop_lon"),
        make("ARC_014", "c", EntityType::File, std::nullopt, "stops.txt", 3, "stop_lat")},
       {"a", "b"}},
      {"unknown rule: keyed as kind 3",
       {make("X_UNKNOWN", "a", EntityType::Row, std::nullopt, "stops.txt", 4, "f1"),
        make("X_UNKNOWN", "b", EntityType::Row, std::nullopt, "stops.txt", 4, "f2")},
       {"a"}},
  };
  for (const Case& c : cases) {
    // dedup changes its argument, so each of the two runs needs a fresh copy of the input.
    std::vector<Notice> v = c.in;
    fin::dedup(v, rule_of);
    EXPECT_EQ(test_support::notice_ids(v), c.kept) << c.what;
    std::vector<Notice> w = c.in;  // the registry gives these rules the same kinds
    fin::dedup(w);
    EXPECT_EQ(test_support::notice_ids(w), c.kept) << c.what << " (registry)";
  }
}

TEST(DriverFinishingDedup, TheRowsKindDecidesWhichFieldsTellTwoNoticesApart) {
  // One rule of every kind; the second notice differs from the first in one
  // field, and both survive exactly when the kind's key holds that field.
  using enum DedupKind;
  const std::pair<const char*, DedupKind> rules[] = {{"FIN_001", PerRule},
                                                     {"DQ_016", PerFile},
                                                     {"TRP_001", PerEntity},
                                                     {"STM_003", PerLine},
                                                     {"ARC_014", PerLineAndField}};
  // tells_apart holds the kinds whose key contains the changed field. An empty set means that the
  // change must go unnoticed by every kind, so the two notices collapse into one.
  struct Change {
    const char* what;
    void (*apply)(Notice&);
    std::set<DedupKind> tells_apart;
  };
  const Change changes[] = {
      {"file", [](Notice& n) { n.file = "other.txt"; }, {PerFile, PerLine, PerLineAndField}},
      {"line", [](Notice& n) { n.line = 8; }, {PerLine, PerLineAndField}},
      {"field", [](Notice& n) { n.field = "other_field"; }, {PerLineAndField}},
      {"entity type", [](Notice& n) { n.entity_type = EntityType::Route; }, {PerEntity}},
      {"entity id", [](Notice& n) { n.entity_id = "T2"; }, {PerEntity}},
      {"id, with a file", [](Notice& n) { n.id = "k2/X#2"; }, {}},
      {"message and observed value",
       [](Notice& n) {
         n.message = "other";
         n.observed_value = "v";
       },
       {}},
      {"id, without a file in both",
       [](Notice& n) {
         n.id = "k2/X#2";
         n.file.reset();
       },
       {PerLine, PerLineAndField}},
  };
  for (const auto& [rule, kind] : rules) {
    // These checks make the table above trustworthy for the registry's own rows: another kind, or
    // extra key parts in dedup_extra, would change which fields count.
    const RuleMeta* row = gtfs_rules::registry::get_rule(rule);
    ASSERT_NE(row, nullptr) << rule;
    ASSERT_EQ(row->dedup_kind, kind) << rule;
    ASSERT_TRUE(row->dedup_extra.empty()) << rule;
    for (const Change& c : changes) {
      // Every key field is filled in, so a change replaces a present value by another one and no
      // kind falls back to a key for missing data.
      Notice first = make(rule, "k2/X#1", EntityType::Trip, "T1", "trips.txt", 4, "trip_id");
      Notice second = first;
      c.apply(second);
      // When the change removes the file, the first notice loses its file too. Otherwise the
      // missing file would already separate the pair, and the case could not show that the id
      // takes over. With both files gone, "k2/X#1" and "k2/X#2" differ for PerLine and
      // PerLineAndField only.
      if (!second.file) first.file.reset();
      const bool apart = c.tells_apart.contains(kind);
      std::string a, b;
      fin::build_dedup_key(a, first, row);
      fin::build_dedup_key(b, second, row);
      EXPECT_EQ(a != b, apart) << rule << ": " << c.what;
      // The key comparison alone would not show that dedup uses the key, so the same pair also
      // goes through the whole step: two notices stay if the keys differ, one if they match.
      std::vector<Notice> v{first, second};
      fin::dedup(v);
      EXPECT_EQ(v.size(), apart ? 2u : 1u) << rule << ": " << c.what;
    }
  }
}

TEST(DriverFinishingDedup, SortOrderIsFinal) {
  // rule, then lower-case entity type name, entity id, line, file, field, scope key;
  // absent texts sort as empty and equal notices keep their order.
  std::vector<Notice> v{
      make("STM_003", "s2", EntityType::Row, std::nullopt, "b.txt", 2),
      make("STM_003", "s1", EntityType::Row, std::nullopt, "a.txt", 2),
      make("DQ_016", "d", EntityType::File, "x", "x"),
      make("ARC_014", "stop", EntityType::Stop, std::nullopt, "f", 1, "y"),
      make("ARC_014", "file", EntityType::File, std::nullopt, "f", 1, "z"),
      make("ARC_014", "file-a", EntityType::File, std::nullopt, "f", 1, "a"),
  };
  fin::dedup(v, rule_of);
  EXPECT_EQ(test_support::notice_ids(v), (std::vector<std::string>{"file-a", "file", "stop", "d", "s1", "s2"}));
  std::vector<Notice> empty;
  fin::dedup(empty, rule_of);
  EXPECT_TRUE(empty.empty());
}

// Many notices whose sort fields share long prefixes, hold zero bytes and
// end around eight-byte boundaries: the result is that of a plain stable
// sort keeping the first notice of every key.
// What de-duplication must keep, the plain way: a stable sort, then the
// first notice of each key.
std::vector<std::string> stable_sort_then_first_of_each_key(const std::vector<Notice>& in) {
  // Sorts pointers so that the notices are not moved or copied; they stay owned by the input list,
  // which outlives this call.
  std::vector<const Notice*> sorted;
  for (const Notice& n : in) sorted.push_back(&n);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Notice* a, const Notice* b) { return fin::dedup_sorts_before(*a, *b); });
  std::set<std::string> seen;
  std::vector<std::string> expected;
  std::string key;
  for (const Notice* n : sorted) {
    // The buffer is reused for each notice, which works only as long as build_dedup_key replaces
    // its content instead of appending to it. The reference shares the key and the comparison with
    // dedup, so what it tests is the sorting and dropping, not the definition of either.
    fin::build_dedup_key(key, *n, rule_of(n->rule_id));
    if (seen.insert(key).second) expected.push_back(n->id);
  }
  return expected;
}

TEST(DriverFinishingDedup, SameAsStableSortThenFirstOfEachKey) {
  std::mt19937 rng(11);
  // Texts with zero bytes are given an explicit length, since a plain literal would end at the
  // first zero. The pairs around "abcdefgh" differ just before, at and after the eighth byte, and
  // the last two differ only in their final character after a shared run of x.
  const std::string texts[] = {"",
                               "a",
                               std::string("a\0", 2),
                               std::string("a\0b", 3),
                               "abcdefg",
                               "abcdefgh",
                               "abcdefghi",
                               "abcdefgh\x01",
                               "agency.t",
                               "agency.txt",
                               "agency.txu",
                               "xxxxxxxxxxxxxxxxxxxx1",
                               "xxxxxxxxxxxxxxxxxxxx2"};
  const auto pick = [&]() -> std::optional<std::string> {
    // One more index than there are texts: 13 texts give 0 to 13, and 13 means absent. Absent and
    // empty texts sort alike, so this also produces ties that only the input order can settle.
    const std::size_t i = rng() % (std::size(texts) + 1);
    if (i == std::size(texts)) return std::nullopt;
    return texts[i];
  };
  const char* rules[] = {"FIN_001", "DQ_016", "TRP_001", "STM_003", "ARC_014", "X_UNKNOWN"};
  for (int round = 0; round < 40; ++round) {
    std::vector<Notice> in;
    // The first lists are long enough that notices move in long cycles,
    // which are rearranged in several pieces side by side.
    const std::size_t count = round < 2 ? 20000 + rng() % 5000 : 1 + rng() % 400;
    for (std::size_t i = 0; i < count; ++i) {
      std::string id = "n";
      id += std::to_string(i);
      Notice n = make(rules[rng() % std::size(rules)], id, static_cast<EntityType>(rng() % 3), pick(), pick(),
                      rng() % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(rng() % 4), pick());
      n.scope_key = pick();
      in.push_back(std::move(n));
    }
    const std::vector<std::string> expected = stable_sort_then_first_of_each_key(in);
    std::vector<Notice> v = in;
    fin::dedup(v, rule_of);
    ASSERT_EQ(test_support::notice_ids(v), expected) << "round " << round;
  }
}

// A list of a quarter million notices, most of them kept: the groups of one
// rule, and those of one entity within a rule, are sorted side by side, each
// in its own slice, and still give the plain stable sort's order.
TEST(DriverFinishingDedup, LargeListSortsAsAStableSortWould) {
  std::mt19937 rng(5);
  const char* rules[] = {"STM_003", "ARC_014", "TRP_001", "X_UNKNOWN"};
  const char* files[] = {"stop_times.txt", "trips.txt"};
  std::vector<Notice> in;
  // The first 100000 notices share one rule and three entity ids, which gives a few very large
  // groups. The remaining 150000 spread over four rules and up to 60000 entity ids, which gives
  // many small ones, so both extremes occur in a single list.
  for (std::size_t i = 0; i < 250000; ++i) {
    std::string id = "n";
    id += std::to_string(i);
    std::string entity = "entity-";
    entity += std::to_string(rng() % (i < 100000 ? 3 : 60000));
    const char* rule = rules[i < 100000 ? 0 : rng() % std::size(rules)];
    in.push_back(make(rule, id, static_cast<EntityType>(1 + rng() % 2), entity, files[rng() % 2], rng() % 200000,
                      rng() % 4 == 0 ? std::optional<std::string>("f") : std::nullopt));
  }
  const std::vector<std::string> expected = stable_sort_then_first_of_each_key(in);
  // Guards the input: if most notices were duplicates, the comparison below would say little about
  // sorting a long list.
  ASSERT_GT(expected.size(), 150000u);
  std::vector<Notice> v = in;
  fin::dedup(v, rule_of);
  ASSERT_EQ(test_support::notice_ids(v), expected);
}

TEST(DriverFinishing, ServiceIdsAndWhitespaceFlags) {
  gtfs_pipeline::k2::EntityRecords records;
  // Trips hold an index into this table, not the text. Index 0 is the empty service id, so T2 has
  // no service and the second T1 row names none.
  records.trip_intern.service_id = {"", "WK", "SA"};
  for (auto [trip, service] : {std::pair{"T1", 1u}, {"T2", 0u}, {"T3", 1u}, {"T3", 2u}, {"T1", 0u}}) {
    gtfs_pipeline::k2::trips::TripRecord t;
    t.trip_id = trip;
    t.service_id = service;
    records.trips.push_back(t);
  }
  // The fourth notice carries a trip's id but is of type Stop, and the fifth names a trip that
  // does not exist; neither may receive a service id.
  std::vector<Notice> v{make("TRP_001", "1", EntityType::Trip, "T1"), make("TRP_001", "2", EntityType::Trip, "T2"),
                        make("TRP_001", "3", EntityType::Trip, "T3"), make("STP_001", "4", EntityType::Stop, "T1"),
                        make("TRP_001", "5", EntityType::Trip, "T9")};
  v[0].whitespace_derived = true;
  v[0].whitespace_candidate = true;
  v[0].set_detail("examples", "a");
  v[3].whitespace_candidate = true;
  fin::fill_service_ids(v, records);
  fin::whitespace_flags_to_details(v);
  EXPECT_EQ(v[0].service_id, "WK");  // a later trip of the id without one keeps it
  EXPECT_FALSE(v[1].service_id);     // empty service_id adds nothing
  EXPECT_EQ(v[2].service_id, "SA");  // the later trip of a repeated id wins
  EXPECT_FALSE(v[3].service_id);     // only Trip notices
  EXPECT_FALSE(v[4].service_id);
  EXPECT_EQ(*v[0].details, (gtfs_core::notice::Details{
                               {"examples", "a"}, {"whitespace_candidate", "true"}, {"whitespace_derived", "true"}}));
  EXPECT_EQ(*v[3].details, (gtfs_core::notice::Details{{"whitespace_candidate", "true"}}));
  EXPECT_FALSE(v[1].details);
}

std::string trip_name(std::uint32_t k) {
  std::string name(1, 'T');
  name.append(std::to_string(k));
  return name;
}

// A list and a trip file of many blocks, with ids repeated across their
// borders: every notice ends as one walk over the trips in file order and
// then over the list would leave it.
TEST(DriverFinishing, ServiceIdsAndWhitespaceFlagsOfALongListAsOneWalkWould) {
  gtfs_pipeline::k2::EntityRecords records;
  records.trip_intern.service_id = {"", "S1", "S2", "S3"};
  std::map<std::string, std::string> last_service;
  for (std::uint32_t i = 0; i < 60000; ++i) {
    gtfs_pipeline::k2::trips::TripRecord t;
    const std::string trip = trip_name(i % 23000);
    t.trip_id = trip;
    // Cycles through the indexes 0 to 4, so a repeated trip can meet usable and empty services in
    // any order. T0 occurs at i = 0, 23000 and 46000 with the indexes 0, 0 and 1, and therefore
    // ends with "S1".
    t.service_id = (i / 7 + i % 5) % 5;  // 4 is past the table: the empty text
    if (t.service_id == 1 || t.service_id == 2 || t.service_id == 3)
      last_service[trip] = records.trip_intern.service_id[t.service_id].view();
    records.trips.push_back(t);
  }
  std::vector<Notice> v;
  for (std::uint32_t i = 0; i < 70000; ++i) {
    const EntityType type = i % 3 == 0 ? EntityType::Stop : EntityType::Trip;
    // Ids run up to T25999 while trips stop at T22999, so some notices name no trip: i = 3301
    // gives 23107. The factor 7 keeps neighbouring notices from naming neighbouring trips.
    Notice n = make("TRP_001", std::to_string(i), type, trip_name((i * 7) % 26000));
    // A service id that is already set must survive, even when the trip has another one.
    if (i % 11 == 0) n.service_id = "KEPT";
    if (i % 13 == 0) n.entity_id.reset();
    n.whitespace_derived = i % 17 == 0;
    n.whitespace_candidate = i % 19 == 0;
    v.push_back(std::move(n));
  }
  // Worked out one notice at a time before the real functions run on v. Only trip notices that
  // have an entity id and no service id yet are filled, and only from last_service, which skips
  // the empty services.
  std::vector<Notice> want = v;
  for (Notice& n : want) {
    if (!n.service_id && n.entity_type == EntityType::Trip && n.entity_id)
      if (auto it = last_service.find(*n.entity_id); it != last_service.end()) n.service_id = it->second;
    if (n.whitespace_derived) n.set_detail("whitespace_derived", "true");
    if (n.whitespace_candidate) n.set_detail("whitespace_candidate", "true");
  }
  fin::fill_service_ids(v, records);
  fin::whitespace_flags_to_details(v);
  std::size_t filled = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(v[i].service_id, want[i].service_id) << i;
    ASSERT_EQ(v[i].details, want[i].details) << i;
    // Counts ids that were really filled in, leaving out the preset ones; the lower bound
    // afterwards keeps the test from passing on a list where hardly anything was looked up.
    filled += v[i].service_id && *v[i].service_id != "KEPT" ? 1 : 0;
  }
  EXPECT_GT(filled, 10000u);
}

TEST(DriverFinishing, DisabledRulesAndCoverage) {
  const std::vector<std::string_view> off{"STP_033"};
  const std::vector<std::string_view> off_jp{"JPN_006"};
  // The first list applies to every feed, the second only when the flag is true. STP_033 therefore
  // goes both times, while JPN_006 stays in the first round and goes in the second.
  for (bool jp : {false, true}) {
    std::vector<Notice> v{make("STP_033", "a"), make("JPN_006", "b"), make("ARC_001", "c")};
    fin::drop_disabled_rules(v, off, off_jp, jp);
    EXPECT_EQ(test_support::notice_ids(v), jp ? (std::vector<std::string>{"c"}) : (std::vector<std::string>{"b", "c"}));
  }

  struct Case {
    std::vector<std::string> unavailable;
    std::vector<std::string> root_errors;
    bool want;
  };
  // Losing either calendar file or having a structural error at the root clears coverage; losing
  // shapes.txt does not. Every case also carries a skipped check, which must have no influence.
  const Case cases[] = {
      {{}, {}, true},
      {{"calendar.txt"}, {}, false},
      {{"calendar_dates.txt"}, {}, false},
      {{"shapes.txt"}, {}, true},
      {{}, {"kök klasör"}, false},
  };
  for (const Case& c : cases) {
    gtfs_core::result::PartialReport p;
    p.unavailable_files = c.unavailable;
    p.root_structural_errors = c.root_errors;
    p.skipped_checks = {"K6::x"};  // skipped checks do not clear the flag
    EXPECT_EQ(fin::coverage_complete(p), c.want);
  }
}

}  // namespace
