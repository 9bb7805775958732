/*
 * Checks the station walkway analysis on small hand-written feeds. feed_of turns tables of stops
 * and pathways into records and has the pathway graph built from them, run hands both to
 * check_pathway_analytics with a fresh counter, and summary shortens the notices to strings that
 * are compared in order. Fixed cases pin the limits and the exact texts. A feed of 120 stations
 * pins notice order and numbering, and random feeds are compared with reference, a plain search
 * that works out the reachability notices without stopping early.
 */
#include "pipeline/src/k6_analytics/pathway_analytics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace k5 = gtfs_pipeline::k5_derived;
using gtfs_core::notice::Notice;
using gtfs_pipeline::k6_analytics::check_pathway_analytics;
using platform::SmallStr;

// A type of nullopt stands for an empty location_type, which counts as a platform just as 0 does.
struct StopRow {
  std::string id;
  std::optional<std::uint32_t> type;
  std::string parent = "";
};

// The cases fill this by position, so the field order matters: in {"E", "P", false, -0.09} the
// fourth value is the slope. A value left out reaches the record as absent, not as zero.
struct PathRow {
  std::string from, to;
  bool both_ways = false;
  std::optional<double> slope = std::nullopt;
  std::optional<double> width = std::nullopt;
  std::optional<double> length = std::nullopt;
  std::optional<std::uint32_t> time = std::nullopt;
};

// Records and derived data travel together because the graph's edges hold indices into r.pathways.
// Reordering the pathways after feed_of would make the edges point at the wrong records.
struct Feed {
  k2::EntityRecords r;
  k5::DerivedData d;
};

Feed feed_of(const std::vector<StopRow>& stops, const std::vector<PathRow>& paths) {
  Feed f;
  // One header serves every feed. The cells set below must keep its order, stop_id and then
  // parent_station.
  static const auto columns =
      k2::row_access::ColumnTable::from_header(std::vector<std::string>{"stop_id", "parent_station"});
  for (const auto& s : stops) {
    k2::stops::StopRecord rec;
    rec.stop_id = s.id;
    rec.location_type = s.type;
    // The parent is given as a raw cell alone; no parsed parent field is filled here.
    rec.raw.columns = columns;
    rec.raw.cells = {SmallStr(s.id), SmallStr(s.parent)};
    rec.line = f.r.stops.size() + 2;
    f.r.stops.push_back(rec);
  }
  for (const auto& p : paths) {
    k2::pathways::PathwayRecord rec;
    // Ids count from W1 in table order; the speed expectations name pathways by them.
    rec.pathway_id = fmt::format("W{}", f.r.pathways.size() + 1);
    rec.from_stop_id = p.from;
    rec.to_stop_id = p.to;
    rec.is_bidirectional = p.both_ways ? 1u : 0u;
    rec.max_slope = p.slope;
    rec.min_width = p.width;
    rec.length = p.length;
    rec.traversal_time = p.time;
    rec.line = f.r.pathways.size() + 2;
    f.r.pathways.push_back(rec);
  }
  // Has to follow both loops, since the graph is made from the finished records.
  k5::build_pathway_graph(f.r, f.d);
  return f;
}

// The counter starts at zero for each call, so the first notice of a run is numbered 1.
std::vector<Notice> run(const Feed& f) {
  std::vector<Notice> out;
  std::uint32_t counter = 0;
  check_pathway_analytics(f.r, f.d, out, counter);
  return out;
}

// "RULE:entity:file"
std::vector<std::string> summary(const std::vector<Notice>& out) {
  return test_support::notice_texts(out, "{rule}:{entity}:{file}");
}

// The expected list is compared as a whole, so it also fixes the order of the notices; an empty
// list means that nothing may be reported.
struct Case {
  const char* name;
  std::vector<StopRow> stops;
  std::vector<PathRow> paths;
  std::vector<std::string> expected;
};

class Pathways : public ::testing::TestWithParam<Case> {};

TEST_P(Pathways, ReportsExactly) {
  EXPECT_EQ(summary(run(feed_of(GetParam().stops, GetParam().paths))), GetParam().expected);
}

const std::vector<StopRow> STATION = {{"ST", 1u}, {"E", 2u, "ST"}, {"P", 0u, "ST"}};

// Slope 0.08 and width 0.9 still pass, -0.09 fails by its absolute value, and a NaN slope fails
// too. In no_entrance P1 alone is named: P2 is just the end of an edge and P3 has no pathway. In
// too_fast W1 makes 100 / 30 = 3.33 m/s, W2 exactly 3 m/s, which is allowed, and a zero length or
// zero time gives no speed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pathways,
    ::testing::Values(
        Case{"no_pathways", STATION, {}, {}}, Case{"entrance_to_platform", STATION, {{"E", "P"}}, {}},
        // P is a node (it has an outgoing edge) but nothing leads to it.
        Case{"one_way_wrong_direction", STATION, {{"P", "E"}}, {"PTH_012:P:pathways.txt", "PTH_013:ST:pathways.txt"}},
        Case{"both_ways", STATION, {{"P", "E", true}}, {}},
        Case{"platform_not_in_graph", {{"ST", 1u}, {"E", 2u, "ST"}, {"P", 0u, "ST"}, {"X", 0u}}, {{"X", "E"}}, {}},
        Case{"no_entrance",
             {{"ST", 1u}, {"P1", 0u, "ST"}, {"P2", std::nullopt, "ST"}, {"P3", 0u, "ST"}},
             {{"P1", "P2"}},
             {"PTH_012:P1:stops.txt"}},
        // The platform is reached through its boarding area.
        Case{"boarding_area", {{"ST", 1u}, {"E", 2u, "ST"}, {"P", 0u, "ST"}, {"B", 4u, "P"}}, {{"E", "B"}}, {}},
        Case{"slope_at_limit", STATION, {{"E", "P", false, 0.08, 0.9}}, {}},
        Case{"downhill_too_steep", STATION, {{"E", "P", false, -0.09}}, {"PTH_013:ST:pathways.txt"}},
        Case{"too_narrow", STATION, {{"E", "P", false, std::nullopt, 0.89}}, {"PTH_013:ST:pathways.txt"}},
        Case{"nan_slope", STATION, {{"E", "P", false, std::nan("")}}, {"PTH_013:ST:pathways.txt"}},
        Case{"one_of_two_accessible",
             {{"ST", 1u}, {"E", 2u, "ST"}, {"P1", 0u, "ST"}, {"P2", 0u, "ST"}},
             {{"E", "P1", false, 0.5}, {"E", "P2"}},
             {}},
        Case{"nothing_reachable",
             {{"ST", 1u}, {"E", 2u, "ST"}, {"P1", 0u, "ST"}, {"P2", 0u, "ST"}},
             {{"P1", "P2", true}},
             {"PTH_012:P1:pathways.txt", "PTH_012:P2:pathways.txt", "PTH_013:ST:pathways.txt"}},
        // The search follows the graph beyond the station's own stops.
        Case{"through_another_station",
             {{"ST", 1u}, {"E", 2u, "ST"}, {"P", 0u, "ST"}, {"OTHER", 1u}, {"Q", 0u, "OTHER"}},
             {{"E", "Q"}, {"Q", "P"}},
             {"PTH_012:Q:stops.txt"}},
        Case{"blank_parent_is_none",
             {{"ST", 1u}, {"E", 2u, "  "}, {"P", 0u, "ST"}},
             {{"P", "E"}},
             {"PTH_012:P:stops.txt"}},
        Case{"too_fast",
             STATION,
             {{"E", "P", false, std::nullopt, std::nullopt, 100.0, 30u},
              {"E", "P", false, std::nullopt, std::nullopt, 90.0, 30u},
              {"E", "P", false, std::nullopt, std::nullopt, 0.0, 30u},
              {"E", "P", false, std::nullopt, std::nullopt, 100.0, 0u}},
             {"PTH_015:W1:pathways.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pathways, Texts) {
  // One pathway raises all three rules: it leads from P to E, so P is unreached and the station
  // has no accessible route, and 100 m in 30 s is too fast.
  auto f = feed_of(STATION, {{"P", "E", false, std::nullopt, std::nullopt, 100.0, 30u}});
  const auto out = run(f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].message,
            "Platform 'P' (istasyon 'ST') hiçbir entrance'tan (location_type=2) pathway graph üzerinden ulaşılamıyor.");
  // The unreached platform is reported without a line number, unlike the pathway below.
  EXPECT_FALSE(out[0].line);
  EXPECT_EQ(out[1].observed_value, "max_slope > 8% or min_width < 0.9m");
  EXPECT_EQ(out[1].message,
            "İstasyon 'ST' — entrance'tan platforma tekerlekli sandalye ile erişilebilir pathway rotası yok (tüm "
            "pathlarda max_slope > 8% veya min_width < 0.9m).");
  EXPECT_EQ(out[2].observed_value, "3.33 m/s (100m / 30s)");
  EXPECT_EQ(out[2].expected_value, "≤ 3 m/s");
  EXPECT_EQ(out[2].field, "traversal_time|length");
  EXPECT_EQ(out[2].line, 2u);
  EXPECT_EQ(out[2].message,
            "pathway_id 'W1' length=100m ve traversal_time=30s'den türetilen hız 3.33 m/s — makul sınır 3 m/s.");
  EXPECT_EQ(out[2].entity_type, gtfs_core::enums::EntityType::Pathway);

  // X is not a stop, yet the edge makes P a node of the graph. Without an entrance there is one
  // notice with a text of its own and no PTH_013 after it.
  const auto bare = run(feed_of({{"ST", 1u}, {"P", 0u, "ST"}}, {{"P", "X"}}));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].message,
            "Platform 'P' (istasyon 'ST') pathway ağında tanımlanmış ama istasyonda location_type=2 entrance yok.");
}

// ---------------------------------------------------------------------------
// The stopping searches against full walks over the whole graph.

std::vector<std::string> reference(const Feed& f) {
  // Parents are taken as written, without trimming, so this reference fits feeds whose parent
  // cells carry no surrounding blanks, as the random test writes them.
  absl::flat_hash_map<std::string, std::string> parent;
  for (const auto& s : f.r.stops) {
    const std::string p(*s.raw.get("parent_station"));
    if (!p.empty()) parent[s.stop_id] = p;
  }
  // Children are gathered in file order, which later gives the platforms their order in the
  // expected notices.
  absl::flat_hash_map<std::string, std::vector<const k2::stops::StopRecord*>> children;
  for (const auto& s : f.r.stops)
    if (parent.contains(s.stop_id)) children[parent[s.stop_id]].push_back(&s);
  // Breadth-first search from all entrances at once. It returns every stop met, the entrances
  // included, and with accessible_only it follows just the edges a wheelchair can use.
  const auto walk = [&](const std::vector<const k2::stops::StopRecord*>& from, bool accessible_only) {
    absl::flat_hash_set<std::string> seen;
    std::deque<std::string> q;
    for (const auto* e : from)
      if (seen.insert(e->stop_id).second) q.push_back(e->stop_id);
    while (!q.empty()) {
      const std::string s = q.front();
      q.pop_front();
      const auto it = f.d.pathway_graph.find(s);
      // A stop with no outgoing edge is not a key of the graph, so the path simply ends there.
      if (it == f.d.pathway_graph.end()) continue;
      for (const auto& [to, idx] : it->second) {
        const auto& p = f.r.pathways[idx];
        // A missing slope or width does not bar the edge. The comparisons are written so that NaN
        // gives false and closes it.
        const bool ok = (!p.max_slope || std::abs(*p.max_slope) <= 0.08) && (!p.min_width || *p.min_width >= 0.9);
        // The edge is judged before the stop is marked as seen. The other way round, a steep edge
        // would mark its target and hide a later accessible edge to it.
        if ((!accessible_only || ok) && seen.insert(to).second) q.push_back(to);
      }
    }
    return seen;
  };
  std::vector<std::string> out;
  for (const auto& st : f.r.stops) {
    if (st.location_type != 1u) continue;
    // This reference is not used after the loop below: reached may insert into children, which can
    // move the map's values. The pointers copied into ent and plat stay valid.
    const auto& kids = children[st.stop_id];
    bool touches = false;
    std::vector<const k2::stops::StopRecord*> ent, plat;
    for (const auto* c : kids) {
      touches = touches || f.d.pathway_graph.contains(c->stop_id);
      if (c->location_type == 2u) ent.push_back(c);
      if (!c->location_type || *c->location_type == 0 || *c->location_type == 4) plat.push_back(c);
    }
    // A station none of whose direct children has an outgoing edge, or which has no platform,
    // yields nothing.
    if (!touches || plat.empty()) continue;
    // Without an entrance there is nowhere to search from. Platforms with outgoing edges are
    // reported against stops.txt and PTH_013 is skipped.
    if (ent.empty()) {
      for (const auto* p : plat)
        if (f.d.pathway_graph.contains(p->stop_id)) out.push_back("PTH_012:" + p->stop_id + ":stops.txt");
      continue;
    }
    // A platform also counts as reached when one of its own children, such as a boarding area, was
    // seen.
    const auto reached = [&](const absl::flat_hash_set<std::string>& seen, const k2::stops::StopRecord* p) {
      if (seen.contains(p->stop_id)) return true;
      for (const auto* c : children[p->stop_id])
        if (seen.contains(c->stop_id)) return true;
      return false;
    };
    const auto all = walk(ent, false);
    for (const auto* p : plat)
      if (!reached(all, p)) out.push_back("PTH_012:" + p->stop_id + ":pathways.txt");
    const auto acc = walk(ent, true);
    bool any = false;
    // One platform reached over accessible edges is enough to spare the whole station from
    // PTH_013.
    for (const auto* p : plat) any = any || reached(acc, p);
    if (!any) out.push_back("PTH_013:" + st.stop_id + ":pathways.txt");
  }
  return out;
}

TEST(Pathways, StationsInFileOrderNumberedAsOneWalkThenSpeeds) {
  // Enough stations to be searched in parts; every other one is unreached.
  std::vector<StopRow> stops;
  // The too-fast pathway is W1, first in the file, yet its notice is expected last, after those of
  // all stations.
  std::vector<PathRow> paths{{"S0_E", "S0_P", false, std::nullopt, std::nullopt, 100.0, 30u}};
  constexpr int STATIONS = 120;
  for (int s = 0; s < STATIONS; ++s) {
    const std::string st = fmt::format("S{}", s);
    stops.push_back({st, 1u});
    stops.push_back({st + "_E", 2u, st});
    stops.push_back({st + "_P", 0u, st});
    if (s % 2 == 0)
      paths.push_back({st + "_E", st + "_P"});
    else
      paths.push_back({st + "_P", st + "_E"});
  }
  const auto out = run(feed_of(stops, paths));
  std::vector<std::string> got, want;
  for (const auto& n : out) got.push_back(n.id + " " + n.entity_id.value_or("-"));
  // The 60 odd stations give two notices each: S1 takes numbers 1 and 2, S3 takes 3 and 4, and so
  // on to 120. The speed notice then gets 121.
  for (int s = 1, k = 1; s < STATIONS; s += 2, k += 2) {
    want.push_back(fmt::format("k6/PTH_012#{} S{}_P", k, s));
    want.push_back(fmt::format("k6/PTH_013#{} S{}", k + 1, s));
  }
  want.push_back(fmt::format("k6/PTH_015#{} W1", STATIONS + 1));
  EXPECT_EQ(got, want);
}

TEST(Pathways, StoppingSearchesMatchFullWalks) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 60; ++round) {
    std::uniform_int_distribution<int> pick(0, 99);
    const int stations = 2 + round % 5;
    std::vector<StopRow> stops;
    std::vector<std::string> ids;
    for (int s = 0; s < stations; ++s) {
      const std::string st = fmt::format("S{}", s);
      stops.push_back({st, 1u});
      const int members = 2 + pick(rng) % 6;
      for (int m = 0; m < members; ++m) {
        const int t = pick(rng) % 5;
        const std::string id = fmt::format("{}_{}", st, m);
        // t maps 0 to an empty type, 1 and 4 to an entrance, 2 to a platform and 3 to a station
        // nested under its parent. Nested stations are searched as stations in their own right.
        stops.push_back(
            {id, t == 0 ? std::optional<std::uint32_t>() : std::optional<std::uint32_t>(t == 1 ? 2 : t - 2), st});
        ids.push_back(id);
        if (pick(rng) < 20) {  // a boarding area of this member
          stops.push_back({id + "_b", 4u, id});
          ids.push_back(id + "_b");
        }
      }
    }
    std::vector<PathRow> paths;
    const int n = static_cast<int>(ids.size()) * (1 + round % 3);
    for (int k = 0; k < n; ++k) {
      // Both ends are drawn from all stations, so loops onto the same stop and links between
      // stations occur as well.
      PathRow p{ids[pick(rng) % ids.size()], ids[pick(rng) % ids.size()], pick(rng) < 40};
      // 0.05 passes the slope limit and -0.12 breaks it; below, 1.2 passes the width limit and 0.6
      // breaks it. Most pathways carry neither value.
      if (pick(rng) < 30) p.slope = pick(rng) < 50 ? 0.05 : -0.12;
      if (pick(rng) < 20) p.width = pick(rng) < 50 ? 1.2 : 0.6;
      paths.push_back(p);
    }
    const Feed f = feed_of(stops, paths);
    // reference knows nothing of speeds, so PTH_015 is left out of the comparison.
    std::vector<std::string> got;
    for (const auto& s : summary(run(f)))
      if (!s.starts_with("PTH_015")) got.push_back(s);
    SCOPED_TRACE(round);
    EXPECT_EQ(got, reference(f));
  }
}

}  // namespace
