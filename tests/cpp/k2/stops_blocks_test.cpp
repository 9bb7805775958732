// A stops.txt long enough to be checked in several blocks of rows side by
// side: the joined result must be the one a single pass in row order gives
// (notice order, id numbers, the first row named by a repeated code, the
// held-back notices and their summaries).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pipeline/src/k2/stops.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::stops::validate_stops;
using k2_fixture::raw_file;

constexpr std::size_t ROWS = 9000;  // several blocks of rows

struct Layout {
  std::set<std::size_t> bad_lat;        // rows (1-based) with an unreadable stop_lat
  std::set<std::size_t> no_zone;        // rows without a zone (held back)
  std::set<std::size_t> repeated_code;  // rows that reuse the code of row 1 ("R")
};

std::string stops_csv(const Layout& l) {
  std::string csv = "stop_id,stop_code,stop_name,stop_lat,stop_lon,zone_id\n";
  for (std::size_t i = 1; i <= ROWS; ++i) {
    const bool first_r = i == 1;
    // Row 1 owns " R " (trimmed "R"); later repeats are written unpadded.
    const std::string code = first_r ? " R " : l.repeated_code.contains(i) ? "R" : fmt::format("C{}", i);
    csv += fmt::format("S{},{},N{},{},1,{}\n", i, code, i, l.bad_lat.contains(i) ? "x" : "1",
                       l.no_zone.contains(i) ? "" : "Z");
  }
  return csv;
}

// (rule, line, number) of every notice a single pass raises, in raise order;
// the held-back zone notices come last, with the numbers they took.
std::vector<std::string> expected_ids(const Layout& l) {
  std::vector<std::string> rows, held;
  std::size_t counter = 0;
  for (std::size_t i = 1; i <= ROWS; ++i) {
    const std::size_t line = i + 1;
    if (l.repeated_code.contains(i)) rows.push_back(fmt::format("STP_039 L{} #{}", line, ++counter));
    if (l.bad_lat.contains(i)) rows.push_back(fmt::format("STP_004 L{} #{}", line, ++counter));
    if (l.no_zone.contains(i)) held.push_back(fmt::format("STP_033 L{} #{}", line, ++counter));
  }
  rows.insert(rows.end(), held.begin(), held.end());
  return rows;
}

std::vector<std::string> ids(const std::vector<gtfs_core::notice::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) {
    const std::string number = n.id.substr(n.id.rfind('#'));
    out.push_back(fmt::format("{} L{} {}", n.rule_id, n.line ? std::to_string(*n.line) : "-", number));
  }
  return out;
}

TEST(StopsBlocks, NoticesAreNumberedAndOrderedAsOnePass) {
  // Faults near the ends of blocks and in the last, short one; zones held
  // back in several blocks, 50 of them at most.
  Layout l;
  for (std::size_t i : {2u, 2047u, 2048u, 2049u, 4096u, 4097u, 6001u, 8999u, 9000u}) l.bad_lat.insert(i);
  for (std::size_t i : {3u, 2050u, 4100u, 8192u, 8193u, 9000u}) l.no_zone.insert(i);
  for (std::size_t i : {5u, 2048u, 6144u, 9000u}) l.repeated_code.insert(i);
  const auto out = validate_stops(raw_file("stops.txt", stops_csv(l)));
  EXPECT_EQ(ids(out.notices), expected_ids(l));
  ASSERT_EQ(out.records.size(), ROWS);
  for (std::size_t i : {0u, 2047u, 2048u, 8999u}) {
    EXPECT_EQ(out.records[i].stop_id, fmt::format("S{}", i + 1));
    EXPECT_EQ(out.records[i].line, i + 2);
  }
  // A repeated code names the first row that has it, however far back.
  for (const auto& n : out.notices) {
    if (n.rule_id != "STP_039") continue;
    EXPECT_EQ(n.message, fmt::format("stop_code 'R' hem 'S1' hem '{}' duraklarında kullanılıyor.", *n.entity_id));
  }
}

TEST(StopsBlocks, HeldBackBeyondTheLimitAcrossBlocksGivesOneSummary) {
  Layout l;
  for (std::size_t i = 0; i < 60; ++i) l.no_zone.insert(1 + i * 149);  // 60 rows, across every block
  l.bad_lat.insert(8000);
  const auto out = validate_stops(raw_file("stops.txt", stops_csv(l)));
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].id, "k2/STP_004#" + std::to_string(1 + 54));  // behind 54 held-back rows
  EXPECT_EQ(out.notices[1].id, "k2/STP_033#62");
  EXPECT_EQ(k2_fixture::render(out.notices[1]),
            "STP_033|-|-|zone_id|60|-|60 durakta zone_id eksik — ücret bölgesi tabanlı hesaplamalar etkilenebilir."
            "|affected_stops=60;example_stops=S1, S150, S299, S448, S597");
}

}  // namespace
