/*
 * Checks that folding repeated notices while parsing changes nothing in the final result. The same
 * input is run with and without folding, both lists go through k7 de-duplication, and the
 * remaining texts must be equal, ids included. This holds only if folding keeps the first notice
 * of a group and still counts the rest. The last test checks de-duplication itself against a plain
 * sort and a set of keys.
 */
#include "pipeline/src/k1_parse/notice_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/csv_file.hpp"
#include "pipeline/src/k1_parse/locations.hpp"
#include "pipeline/src/k7_finishing.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace k1 = gtfs_pipeline::k1_parse;
using gtfs_core::notice::Notice;

namespace {

// What the result shows of a notice after de-duplication.
std::vector<std::string> after_dedup(std::vector<Notice> notices) {
  // The list is taken by value because dedup changes it in place, and callers still need their own
  // list for size checks and further comparisons.
  gtfs_pipeline::k7_finishing::dedup(notices);
  return test_support::each_notice(notices, [](const Notice& n) {
    // The severity is added as a number, so two results that differ in nothing else still compare
    // unequal.
    return test_support::notice_text(n, "{id} {rule} {line0} {field} {observed} {message} {remediation} ") +
           std::to_string(static_cast<int>(n.severity));
  });
}

// Each call has its own counter starting at 0, which makes the ids of a folded and an unfolded run
// comparable.
std::vector<Notice> csv_notices(std::string_view file, const std::string& text, bool fold) {
  std::vector<Notice> notices;
  std::uint32_t counter = 0;
  k1::process_known_file(file, text, false, true, 1'000'000, counter, notices, fold);
  return notices;
}

// Files full of what repeats: the folded stage must end, after
// de-duplication, exactly where the unfolded one does, ids included.
TEST(NoticeFolding, SameResultAfterDeduplicationAsEveryNotice) {
  struct Case {
    const char* file;
    std::string text;
  };
  // These texts repeat column names, repeat the header as a data row, and have blank, short and
  // long rows, so the same notices come up many times in one file.
  std::vector<Case> cases = {
      {"stops.txt",
       "stop_id,stop_name,stop_name,x,x,stop_name, stop_id\ns1,a\nstop_id,stop_name\n\n,\ns2,b,c,d,e,f,g,h\n"},
      {"levels.txt", "level_id,level_index\nlevel_id,level_index\nl1\nl2,1,2\nlevel_id,level_index\nl3\n"},
  };
  std::mt19937 rng(7);
  const char* pieces[] = {"stop_id", "stop_name", "x", "", " y", "stop_id,stop_name", "a,b,c", "&amp;", "<b>"};
  for (int k = 0; k < 200; ++k) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int l = 0; l < lines; ++l) {
      // Zero cells give a blank line, and a piece such as "a,b,c" adds several cells at once, so
      // row widths differ from the header, which is random too.
      const int cells = static_cast<int>(rng() % 5);
      for (int c = 0; c < cells; ++c) {
        if (c) text += ',';
        text += pieces[rng() % std::size(pieces)];
      }
      text += '\n';
    }
    cases.push_back({k % 2 ? "stops.txt" : "booking_rules.txt", text});
  }
  for (const Case& c : cases) {
    const auto all = csv_notices(c.file, c.text, false);
    const auto folded = csv_notices(c.file, c.text, true);
    // The sizes may be equal, since a text without repeats has nothing to fold.
    EXPECT_LE(folded.size(), all.size()) << c.text;
    EXPECT_EQ(after_dedup(folded), after_dedup(all)) << c.text;
  }
}

TEST(NoticeFolding, RowsOfOneFileAndSeverityFoldIntoTheFirst) {
  std::string text = "service_id,monday,tuesday\n";
  for (int i = 0; i < 20; ++i) text += i % 5 == 4 ? "s,1,1,1\n" : "s,1\n";
  const auto folded = csv_notices("calendar.txt", text, true);
  std::vector<const Notice*> arc012;
  for (const Notice& n : folded)
    if (n.rule_id == "ARC_012") arc012.push_back(&n);
  // Short and long rows share a rule but do not fold together, so two notices remain, each the
  // first of its kind.
  ASSERT_EQ(arc012.size(), 2u);
  // Lines 2 to 21; every fifth row has a field too many.
  EXPECT_EQ(arc012[0]->line, 2u);
  EXPECT_EQ(arc012[0]->severity, gtfs_core::Severity::INFO);
  ASSERT_TRUE(arc012[0]->folded);
  // The count leaves out the notice that carries it: 16 short rows are the first plus 15. The line
  // list stops at eight while the count goes on.
  EXPECT_EQ(arc012[0]->folded->count, 15u);
  EXPECT_EQ(arc012[0]->folded->first_lines, (std::vector<std::uint64_t>{3, 4, 5, 7, 8, 9, 10, 12}));
  EXPECT_EQ(arc012[1]->line, 6u);
  ASSERT_TRUE(arc012[1]->folded);
  EXPECT_EQ(arc012[1]->folded->count, 3u);
  EXPECT_EQ(arc012[1]->folded->first_lines, (std::vector<std::uint64_t>{11, 16, 21}));
  EXPECT_EQ(after_dedup(folded), after_dedup(csv_notices("calendar.txt", text, false)));
}

TEST(NoticeFolding, LocationFeaturesRepeatingOneFault) {
  std::string text = R"({"type":"FeatureCollection","features":[)";
  // Three faulty features alternate, so the 50 of them repeat a few faults many times. Unfolded
  // they give more than 100 notices, folded fewer than 10.
  for (int i = 0; i < 50; ++i) {
    if (i) text += ',';
    text += i % 3 == 0   ? R"({"type":"Feature","properties":{},"geometry":null})"
            : i % 3 == 1 ? R"({"type":"Feat","id":"a","geometry":{}})"
                         : R"({"type":"Feature","id":"a","properties":{},"geometry":{"type":"Point"}})";
  }
  text += "]}";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<Notice> all, folded;
  std::uint32_t c1 = 0, c2 = 0;
  absl::flat_hash_set<std::string> ids1, ids2;
  absl::flat_hash_map<std::string, k1::LocationGeometry> loc1, loc2;
  k1::validate_locations_geojson(bytes, "locations.geojson", all, c1, ids1, loc1);
  // The folding state is handed over by pointer and has to outlive the call below. The first run
  // passes the plain vector and folds nothing.
  k1::NoticeFolding folding;
  k1::validate_locations_geojson(bytes, "locations.geojson", k1::NoticeList(folded, &folding), c2, ids2, loc2);
  // A folded notice still uses up a number. Without that, later notices would get other ids than
  // in the unfolded run.
  EXPECT_EQ(c1, c2);
  EXPECT_GT(all.size(), 100u);
  EXPECT_LT(folded.size(), 10u);
  EXPECT_EQ(after_dedup(folded), after_dedup(all));
}

// De-duplication sorts positions by a byte key built from the fields; it
// must order exactly as the field-by-field comparison, zero bytes, prefixes
// and absent texts included.
TEST(NoticeFolding, DeduplicationOrdersAsTheFieldComparison) {
  std::mt19937 rng(11);
  // The explicit lengths keep the zero bytes, which a plain literal would cut off. One pick in
  // eight gives no text at all, which must stay distinct from the empty string.
  const std::string texts[] = {"", std::string("a\0", 2), "a", "ab", std::string("a\0b", 3), "b", "\xff"};
  const auto pick = [&]() -> std::optional<std::string> {
    const auto k = rng() % 8;
    if (k == 7) return std::nullopt;
    return texts[k];
  };
  const char* rules[] = {"ARC_012", "ARC_017", "STM_003", "TRP_001", "ARC_014"};
  // Small lists, and a few large enough that the keys are built in blocks,
  // the table is split in shards and the sort runs on the worker pool.
  for (int round = 0; round < 304; ++round) {
    std::vector<Notice> list;
    // Rounds 0 to 299 have at most 11 notices; the last four have 70000 or more.
    const int n = round < 300 ? static_cast<int>(rng() % 12) : 70000 + static_cast<int>(rng() % 1000);
    for (int i = 0; i < n; ++i) {
      Notice x;
      x.id = "k1/#" + std::to_string(rng() % 4);
      x.rule_id = rules[rng() % 5];
      x.entity_type = static_cast<gtfs_core::enums::EntityType>(rng() % 4);
      x.entity_id = pick();
      x.file = pick();
      x.field = pick();
      x.scope_key = pick();
      if (rng() % 3) x.line = rng() % 3;
      // The message is the position in the input, so the comparison shows which of several equal
      // notices was kept and not merely that one was.
      x.message = std::to_string(i);
      list.push_back(std::move(x));
    }
    // The definition: a stable sort field by field, the first of every key.
    std::vector<Notice> expected = list;
    std::stable_sort(expected.begin(), expected.end(), gtfs_pipeline::k7_finishing::dedup_sorts_before);
    std::set<std::string> keys;
    std::vector<std::string> want;
    for (const Notice& x : expected) {
      std::string key;
      const auto* meta = gtfs_rules::registry::get_rule(x.rule_id);
      gtfs_pipeline::k7_finishing::build_dedup_key(key, x, meta);
      // insert reports true for a new key alone, so the first notice in sorted order stands for
      // its key. The stable sort makes that the earliest in the input among those that compare
      // equal.
      if (keys.insert(key).second) want.push_back(x.message);
    }
    gtfs_pipeline::k7_finishing::dedup(list);
    std::vector<std::string> got;
    for (const Notice& x : list) got.push_back(x.message);
    // Order and survivors are compared together; the round number tells whether a small or a large
    // list failed.
    ASSERT_EQ(got, want) << round;
  }
}

}  // namespace
