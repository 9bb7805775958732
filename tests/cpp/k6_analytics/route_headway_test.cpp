/*
 * Checks the route headway rules by giving each case a fresh feed, running the check on it and
 * comparing the rendered notices with an exact list. A case's setup adds trips through the
 * fixture, then run() indexes the feed and flattens each notice to one text line. Since whole
 * vectors are compared, a missing or extra notice fails a case, and so does a changed order.
 */
#include "pipeline/src/k6_analytics/route_headway.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/cpp/k6_analytics/k6_fixture.hpp"

namespace {

using namespace gtfs_pipeline::k6_analytics;
using k6_fixture::Call;
using k6_fixture::Feed;

// Feed times are in seconds, while the notices report minutes.
constexpr std::uint32_t H = 3600, M = 60;

struct Headway {
  Feed f;
  gtfs_config::ValidatorConfig config;
  int trips = 0;

  // One trip of the route per departure, over stops A and B.
  void departures(const std::string& route, const std::vector<std::uint32_t>& times,
                  std::optional<std::uint32_t> direction = 0u, const std::string& service = "S",
                  const std::string& last_stop = "B") {
    for (std::uint32_t d : times) {
      // The counter belongs to the fixture, so repeated departures() calls in one case never reuse
      // a trip id.
      const std::string id = fmt::format("t{}", trips++);
      f.trip(id, route, service, "");
      // Amends the trip just added, so this has to follow f.trip() directly.
      f.r.trips.back().direction_id = direction;
      f.stop_times(id, {Call{"A", 1, 0, d}, Call{last_stop, 2, 0, d + 600}});
    }
  }
  // The index is built from the feed as it stands here, so setup must be finished first. Each line
  // drops the notice id and its separator, then appends the expected value and the service, with
  // "-" for an absent one.
  std::vector<std::string> run() const {
    const StopTimesIndex idx = StopTimesIndex::build(f.r.stop_times_index, trip_shape_map(f.r), f.r.trips);
    std::vector<gtfs_core::notice::Notice> out;
    std::uint32_t counter = 0;
    check_route_headway(f.r, config, idx, out, counter);
    std::vector<std::string> lines;
    for (const auto& n : out)
      lines.push_back(fmt::format("{}|{}|{}", k6_fixture::render(n).substr(n.id.size() + 1),
                                  n.expected_value.value_or("-"), n.service_id.value_or("-")));
    return lines;
  }
};

// The OPR_001 line of a route whose largest gap is `minutes`, direction 0.
std::string long_gap(const std::string& route, const std::string& service, int minutes) {
  // Arguments are numbered because the route appears twice and the minutes come before the
  // service. It fits only routes reported by their id, since a short name would replace the quoted
  // one.
  return fmt::format(
      "OPR_001|{0}|-|-|{2}|'{0}' kodlu hattın 0 yönünde {1} çalışma takviminde maksimum sefer aralığı {2}dk — eşik "
      "240dk.|≤ 240|{1}",
      route, service, minutes);
}

struct Case {
  const char* name;
  std::function<void(Headway&)> setup;
  std::vector<std::string> expected;
};

class RouteHeadway : public testing::TestWithParam<Case> {};

TEST_P(RouteHeadway, Notices) {
  Headway h;
  GetParam().setup(h);
  // The case name is printed on failure because the generated test names carry only an index.
  EXPECT_EQ(h.run(), GetParam().expected) << GetParam().name;
}

const Case CASES[] = {
    {"long irregular gap",
     [](Headway& h) {
       h.f.route("R", 3u);
       h.f.r.routes.back().route_short_name = "12A";
       // The gaps are 60 and 300 minutes, and 300 exceeds the limit of 240.
       h.departures("R", {6 * H, 7 * H, 12 * H});
     },
     {"OPR_001|R|-|-|300|'12A' kodlu hattın 0 yönünde S çalışma takviminde maksimum sefer aralığı 300dk — eşik "
      "240dk.|≤ 240|S"}},
    {"rail limit",
     [](Headway& h) {
       h.f.route("R", 2u);
       // Same times as the case above, but route type 2 is not held to 240 minutes.
       h.departures("R", {6 * H, 7 * H, 12 * H});
     },
     {}},
    {"one gap only",
     [](Headway& h) {
       h.f.route("R", 3u);
       // A single gap of 360 minutes is not reported, as there is no second gap to compare it
       // with.
       h.departures("R", {6 * H, 12 * H});
     },
     {}},
    {"equal gaps",
     [](Headway& h) {
       h.f.route("R", 3u);
       // Both gaps are 300 minutes, over 240 but regular, so nothing is reported.
       h.departures("R", {6 * H, 11 * H, 16 * H});
     },
     {}},
    {"rural route, still bunched",
     [](Headway& h) {
       h.f.route("R", 3u);
       h.config.rural_route_ids = {"R"};
       // The 300 minute gap is tolerated for a rural route, but the last gap of 90 seconds is
       // still reported, shown as 2 minutes.
       h.departures("R", {6 * H, 7 * H, 12 * H, 12 * H + 90});
     },
     {"OPR_003|R|-|-|2|'R' kodlu hattın 0 yönünde S çalışma takviminde minimum sefer aralığı 2dk ≤ sıkışma eşiği "
      "2dk.|> 2|S"}},
    {"two minutes apart is not bunched",
     [](Headway& h) {
       h.f.route("R", 3u);
       // Exactly 120 seconds gives no notice, unlike the 90 seconds above that also display as 2.
       h.departures("R", {8 * H, 8 * H + 2 * M});
     },
     {}},
    {"repeated departures count once",
     [](Headway& h) {
       h.f.route("R", 3u);
       // Kept as separate departures, these would give gaps of zero and count as bunched.
       h.departures("R", {8 * H, 8 * H, 8 * H});
     },
     {}},
    {"patterns apart for bunching",
     [](Headway& h) {
       h.f.route("R", 3u);
       h.departures("R", {8 * H}, 0u, "S", "B");
       // Only 60 seconds after the other trip, but the last stop differs.
       h.departures("R", {8 * H + 60}, 0u, "S", "C");
     },
     {}},
    {"directions and services apart",
     [](Headway& h) {
       h.departures("R", {6 * H, 7 * H, 12 * H}, 1u);
       h.departures("R", {6 * H, 7 * H, 13 * H}, std::nullopt);
       h.departures("R", {6 * H, 7 * H, 14 * H}, 0u, "W");
       // Direction 5 gets no line of its own: its 480 minute gap appears nowhere below. The unset
       // direction prints as "-" and sorts before 0 and 1, and direction sorts ahead of service.
       h.departures("R", {6 * H, 7 * H, 15 * H}, 5u);
     },
     {"OPR_001|R|-|-|360|'R' kodlu hattın - yönünde S çalışma takviminde maksimum sefer aralığı 360dk — eşik "
      "240dk.|≤ 240|S",
      "OPR_001|R|-|-|420|'R' kodlu hattın 0 yönünde W çalışma takviminde maksimum sefer aralığı 420dk — eşik "
      "240dk.|≤ 240|W",
      "OPR_001|R|-|-|300|'R' kodlu hattın 1 yönünde S çalışma takviminde maksimum sefer aralığı 300dk — eşik "
      "240dk.|≤ 240|S"}},
    {"rail route id padded in routes.txt",
     [](Headway& h) {
       h.f.route("R1 ", 2u);
       // The padded id does not join, so the rail type is not applied and 300 minutes is reported
       // against 240. The notice names the file holding the padding.
       h.departures("R1", {6 * H, 7 * H, 12 * H});
     },
     {"OPR_001|R1|-|-|300|'R1' kodlu hattın 0 yönünde S çalışma takviminde maksimum sefer aralığı 300dk — eşik "
      "240dk.|whitespace_join_file=routes.txt|≤ 240|S"}},
    {"rail route id padded in trips.txt",
     [](Headway& h) {
       h.f.route("R1", 2u);
       h.departures(" R1", {6 * H, 7 * H, 12 * H});
     },
     {"OPR_001| R1|-|-|300|' R1' kodlu hattın 0 yönünde S çalışma takviminde maksimum sefer aralığı 300dk — eşik "
      "240dk.|whitespace_join_file=trips.txt|≤ 240|S"}},
    {"groups in byte order of their texts, not in file order",
     [](Headway& h) {
       // Bytewise, "Z" precedes "a" and the two-byte letter comes last. T is added before S to
       // show that services are sorted too.
       for (const char* route : {"b", "\xC3\xA9", "a", "Z"}) {
         h.departures(route, {6 * H, 7 * H, 12 * H}, 0u, "T");
         h.departures(route, {6 * H, 7 * H, 13 * H}, 0u, "S");
       }
     },
     {long_gap("Z", "S", 360), long_gap("Z", "T", 300), long_gap("a", "S", 360), long_gap("a", "T", 300),
      long_gap("b", "S", 360), long_gap("b", "T", 300), long_gap("\xC3\xA9", "S", 360),
      long_gap("\xC3\xA9", "T", 300)}},
    {"a trip without a first departure is left out",
     [](Headway& h) {
       h.departures("R", {6 * H, 7 * H, 12 * H});
       h.f.trip("late", "R", "S", "");
       h.f.r.trips.back().direction_id = 0u;
       // The first stop has no departure. Read as zero, it would open a 360 minute gap before
       // 06:00 and change the expected 300.
       h.f.stop_times("late", {Call{"A", 1, 0}, Call{"B", 2, 0, 13 * H}});
       h.f.trip("no rows", "R", "S", "");
     },
     {long_gap("R", "S", 300)}},
    {"each record of a repeated trip_id departs",
     [](Headway& h) {
       h.departures("R", {7 * H, 12 * H}, 0u, "S");
       h.departures("R", {7 * H, 13 * H}, 0u, "W");
       for (const char* service : {"S", "W"}) {
         // Both records share one set of stop times, so 06:00 joins each service. Without it each
         // group would have a single gap and report nothing.
         h.f.trip("twice", "R", service, "");
         h.f.r.trips.back().direction_id = 0u;
       }
       h.f.stop_times("twice", {Call{"A", 1, 0, 6 * H}, Call{"B", 2, 0, 6 * H + 600}});
     },
     {long_gap("R", "S", 300), long_gap("R", "W", 360)}},
    {"a shape id and a last stop of one text end one pattern",
     [](Headway& h) {
       h.f.route("R", 3u);
       // This trip has shape B but ends at stop C, while the next one has no shape and ends at
       // stop B. Both fall under the text "B", so their departures 60 seconds apart are bunched.
       h.f.trip("shaped", "R", "S", "B");
       h.f.r.trips.back().direction_id = 0u;
       h.f.stop_times("shaped", {Call{"A", 1, 0, 8 * H}, Call{"C", 2, 0, 8 * H + 600}});
       h.departures("R", {8 * H + 60}, 0u, "S", "B");
       // Ends at stop C with no shape: another pattern, though close by.
       h.departures("R", {8 * H + 30}, 0u, "S", "C");
     },
     {"OPR_003|R|-|-|1|'R' kodlu hattın 0 yönünde S çalışma takviminde minimum sefer aralığı 1dk ≤ sıkışma eşiği "
      "2dk.|> 2|S"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, RouteHeadway, testing::ValuesIn(CASES));

}  // namespace
