/*
 * Runs check_data_quality on feeds built in memory and compares the notices with exact expected
 * text. The parameterized cases start from clean(), which yields no notice, let a lambda alter the
 * records, config or date, and pass the result to run(). Since whole lists are compared, an extra
 * notice or a changed order fails a case just as a missing one does. Separate tests cover files
 * marked unusable and tables large enough to be split, where order and numbering must still hold.
 */
#include "pipeline/src/k6_analytics/data_quality.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cpp/support/notice_text.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using gtfs_pipeline::FilesContext;
using gtfs_pipeline::k6_analytics::CalendarBitmap;
using gtfs_pipeline::k6_analytics::check_data_quality;

// Holds the inputs of one check_data_quality call so that a case can alter them in place. The
// methods append, so a case that wants to replace the stops or trips has to clear the old ones
// first.
struct Feed {
  k2::EntityRecords r;
  CalendarBitmap calendar;
  gtfs_config::ValidatorConfig config;
  std::uint32_t today = 20250310;

  // The parent is written only to the raw parent_station cell, so the parent name rule is
  // exercised through the raw row. The id is copied rather than moved because the raw cell needs
  // it as well.
  void stop(std::string id, std::optional<std::string> name, std::string parent = "") {
    k2::stops::StopRecord s;
    s.stop_id = id;
    s.stop_name = std::move(name);
    s.stop_lat = 41.0;
    s.stop_lon = 29.0;
    const std::vector<std::string> header{"stop_id", "parent_station"};
    s.raw.columns = k2::row_access::ColumnTable::from_header(header);
    s.raw.cells = {platform::SmallStr(id), platform::SmallStr(parent)};
    s.line = r.stops.size() + 2;
    r.stops.push_back(std::move(s));
  }
  void route(std::string id, std::optional<std::string> agency, std::optional<std::string> short_name = {}) {
    k2::routes::RouteRecord rt;
    rt.route_id = std::move(id);
    rt.agency_id = std::move(agency);
    rt.route_short_name = std::move(short_name);
    const std::vector<std::string> header{"route_id", "route_desc", "route_url"};
    rt.raw.columns = k2::row_access::ColumnTable::from_header(header);
    // Uses rt.route_id because id has already been moved from. The filled description and URL keep
    // DQ_003 and DQ_004 quiet until a case empties these cells.
    rt.raw.cells = {platform::SmallStr(rt.route_id), platform::SmallStr("Hat"), platform::SmallStr("https://x")};
    rt.line = r.routes.size() + 2;
    r.routes.push_back(std::move(rt));
  }
  // The first shapeless trips get shape_id 0, which counts as missing, and the others get 1:
  // trips(10, 9) leaves T0 to T8 without a shape and gives T9 one. Ids restart at T0 on each call,
  // so a second call without clearing r.trips would repeat them.
  void trips(int n, int shapeless) {
    r.trip_intern.shape_id.emplace_back("SH");
    for (int i = 0; i < n; ++i) {
      k2::trips::TripRecord t;
      t.trip_id = platform::SmallStr(fmt::format("T{}", i));
      t.shape_id = i < shapeless ? 0 : 1;
      r.trips.push_back(t);
    }
  }
  void service(std::string id, std::vector<std::uint32_t> dates) {
    calendar.emplace(std::move(id), gtfs_pipeline::k5_derived::ServiceDates::from_dates(dates));
  }
};

// A feed that passes every rule, for the cases to spoil.
Feed clean() {
  Feed f;
  f.r.agency.emplace_back();
  // Three stops, like the three trips below, satisfy the minimums of 2 stops and 3 trips. The
  // names differ, so none comes near the 80% limit of DQ_022.
  for (int i = 0; i < 3; ++i) f.stop(fmt::format("S{}", i), fmt::format("Durak {}", i));
  f.route("R1", "A1");
  f.trips(3, 0);
  // The default today is the first of these dates; moving it past 20250311 leaves no active
  // service.
  f.service("WK", {20250310, 20250311});
  f.r.shapes.emplace_back();
  k2::feed_info::FeedInfoRecord info;
  info.feed_start_date = k2::common::ServiceDate{2025, 1, 1};
  info.feed_end_date = k2::common::ServiceDate{2025, 12, 31};
  info.feed_contact_email = "ops@example.com";
  f.r.feed_info.push_back(info);
  // A single row is enough to keep DQ_009 quiet, as that rule reports a feed with trips but zero
  // stop times.
  k2::stop_times::CompactStopTime row;
  row.stop = 0;
  f.r.stop_times_index.rows.push_back(row);
  return f;
}

struct Case {
  // Becomes part of the gtest test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::function<void(Feed&)> spoil;
  std::vector<std::string> expected;  // rule|entity|observed|expected|message
};

// Each call starts with an empty list and a zero counter. With the default files argument no table
// is marked unusable.
std::vector<std::string> run(Feed& f, const FilesContext& files = {}) {
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_data_quality(f.r, f.calendar, f.config, f.today, files, out, counter);
  return test_support::notice_texts(out, "{rule}|{entity}|{observed}|{expected}|{message}");
}

class DataQuality : public ::testing::TestWithParam<Case> {};

TEST_P(DataQuality, ReportsExactly) {
  Feed f = clean();
  GetParam().spoil(f);
  EXPECT_EQ(run(f), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataQuality,
    ::testing::Values(
        Case{"clean", [](Feed&) {}, {}},
        Case{"zip_url_with_query_passes", [](Feed& f) { f.config.source_url = "https://x.org/feed.ZIP?v=1"; }, {}},
        Case{"zip_bak_url",
             [](Feed& f) { f.config.source_url = "https://x.org/feed.zip.bak"; },
             {"ARC_028|-|https://x.org/feed.zip.bak|kalıcı URL .../dosya.zip|GTFS yayın URL'si bir .zip dosya adıyla "
              "bitmiyor: 'https://x.org/feed.zip.bak'."}},
        Case{"generic_words_and_parent_names",
             [](Feed& f) {
               f.config.stop_name_best_practices = true;
               // Generic words match whole and in any letter case: STOP is reported here, while
               // the Stopover below passes.
               f.stop("B", "Bus STOP 5");
               f.stop("C", "Stopover");
               // Passes with the generic word at the end; the next stop has the same words
               // followed by North and is reported.
               f.stop("D", "Central Station");
               f.stop("E", "Central Station North");
               f.stop("P", "Main St");
               // The padded parent id still resolves to P, whose name 'Main St' is absent from
               // 'Platform 2'. K2 holds it in capitals and passes, and K3 names an unknown parent,
               // so there is nothing to compare.
               f.stop("K1", "Platform 2", " P ");
               f.stop("K2", "MAIN ST Platform 2", "P");
               f.stop("K3", "Platform 3", "NOPE");
             },
             {"STP_040|B|Bus STOP 5|-|stop_id 'B' adı gereksiz genel 'stop/station' sözcüğü içeriyor: 'Bus STOP 5'.",
              "STP_040|E|Central Station North|-|stop_id 'E' adı gereksiz genel 'stop/station' sözcüğü içeriyor: "
              "'Central Station North'.",
              "STP_041|K1|Platform 2|Main St içermeli|Alt durak 'Platform 2' adı üst istasyon 'Main St' adını "
              "içermiyor."}},
        Case{"no_service_from_today",
             [](Feed& f) { f.today = 20250312; },
             {"DQ_005|-|-|-|Feed'de bugün itibarıyla aktif seferi olan servis bulunamadı."}},
        Case{"nine_of_ten_without_shape",
             [](Feed& f) {
               f.r.trips.clear();
               // 9 of 10 is 90%, above the 80% limit.
               f.trips(10, 9);
             },
             {"DQ_006|-|90%|≤ %80|Seferlerin %90'ında shape_id eksik — harita gösterimi ve coğrafi analiz kısıtlı."}},
        Case{"eight_of_ten_without_shape",
             [](Feed& f) {
               f.r.trips.clear();
               // 8 of 10 is exactly 80%, and the limit itself is still accepted.
               f.trips(10, 8);
             },
             {}},
        Case{"no_stop_times",
             [](Feed& f) { f.r.stop_times_index.rows.clear(); },
             {"DQ_009|-|0 stop_times kaydı|-|Feed'de sefer var ancak hiç stop_times kaydı yok."}},
        Case{"one_stop_two_trips",
             [](Feed& f) {
               // The one stop left carries 100% of the names, yet DQ_022 is not expected for so
               // small a feed.
               f.r.stops.resize(1);
               f.r.trips.resize(2);
             },
             {"DQ_011|-|1|≥ 2|Feed'de yalnızca 1 durak var — işlevsel transit verisi oluşturulamaz.",
              "DQ_013|-|2|≥ 3|Feed'de yalnızca 2 sefer var — işlevsel transit veri için en az 3 sefer önerilir."}},
        Case{"single_agency_routes_without_agency",
             [](Feed& f) {
               // A blank agency_id counts as empty, just like the absent one of R3. The message
               // shows the short name '2' here and falls back to the id for R3.
               f.route("R2", "  ", "2");
               f.route("R3", std::nullopt);
             },
             {"RTS_025|R2|-|-|'2' hattında agency_id boş — önerilen alan; tek işletici olsa bile doldurulması iyi "
              "uygulamadır.",
              "RTS_025|R3|-|-|'R3' hattında agency_id boş — önerilen alan; tek işletici olsa bile doldurulması iyi "
              "uygulamadır."}},
        Case{"six_agencies_no_agency_on_routes",
             [](Feed& f) {
               f.r.agency.resize(6);
               // With several agencies and no route assigned to one, a single feed-wide notice is
               // expected instead of RTS_025 per route.
               f.r.routes[0].agency_id.reset();
             },
             {"DQ_012|-|-|-|Feed'de 6 işletici var ancak hiçbir rotada agency_id atanmamış."}},
        Case{"route_fields_missing_in_two_passes",
             [](Feed& f) {
               f.route("R2", "A1", "2");
               // The rows now end after route_id although the header still names the other
               // columns; the missing cells count as empty. DQ_003 is expected for both routes
               // before any DQ_004, not route by route.
               for (auto& rt : f.r.routes) rt.raw.cells = {platform::SmallStr(rt.route_id)};
             },
             {"DQ_003|R1|R1|-|'R1' (R1) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.",
              "DQ_003|R2|R2|-|'R2' (2) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.",
              "DQ_004|R1|R1|-|'R1' (R1) hattında route_url alanı boş; yolcular hat web sayfasına yönlendirilemiyor.",
              "DQ_004|R2|R2|-|'R2' (2) hattında route_url alanı boş; yolcular hat web sayfasına "
              "yönlendirilemiyor."}},
        Case{"coordinates_near_zero",
             [](Feed& f) {
               f.r.stops[0].stop_lat = 0.5;
               f.r.stops[0].stop_lon = -0.99;
               // Latitude 1.0 is already outside, since both coordinates must be less than 1
               // degree from zero; only the first stop counts.
               f.r.stops[1].stop_lat = 1.0;
               f.r.stops[1].stop_lon = 0.0;
             },
             {"DQ_017|-|1|-|1 durağın koordinatı (0°, 0°) civarında — bu Afrika kıyısı açıklarıdır; muhtemelen "
              "yanlış değer."}},
        Case{"shared_stop_names",
             [](Feed& f) {
               f.r.stops.clear();
               // 5 of 6 is 83.3%, shown as 83% and above the limit.
               for (int i = 0; i < 6; ++i) f.stop(fmt::format("S{}", i), i < 5 ? "Test" : "Other");
             },
             {"DQ_022|-|83%|≤80%|Durakların 5/6 tanesinin adı 'Test' — yer tutucu veya test verisi olabilir."}},
        Case{"four_of_five_names_are_not_reported",
             [](Feed& f) {
               f.r.stops.clear();
               for (int i = 0; i < 5; ++i) f.stop(fmt::format("S{}", i), i < 4 ? "Test" : "Other");
             },
             {}},
        // Stops are counted in blocks side by side: a block where another
        // name leads does not hide the name of most stops.
        Case{"shared_stop_names_over_many_stops",
             [](Feed& f) {
               f.r.stops.clear();
               for (int i = 0; i < 40000; ++i) f.stop(fmt::format("S{}", i), i < 5000 ? "Other" : "Test");
               // Leaves 34999 of 39999 named stops called 'Test', or 87.5% shown as 87%: a stop
               // without a name drops out of both counts.
               f.r.stops[30000].stop_name.reset();
             },
             {"DQ_022|-|87%|≤80%|Durakların 34999/39999 tanesinin adı 'Test' — yer tutucu veya test verisi "
              "olabilir."}},
        Case{"duplicate_stop",
             [](Feed& f) { f.stop("S0", "Durak 0 bis"); },
             {"DQ_021|S0|S0|-|stop_id 'S0' stops.txt'de birden fazla kez tanımlanmış."}},
        Case{"no_shapes_no_feed_info",
             [](Feed& f) {
               f.r.shapes.clear();
               f.r.feed_info.clear();
             },
             {"ARC_020|-|-|-|Feed'de shapes.txt ve feed_info.txt dosyaları yok — her ikisi de önerilir."}},
        Case{"continuous_route_needs_no_shapes",
             [](Feed& f) {
               f.r.shapes.clear();
               // Only shapes are missing here, as feed_info stays, and even a route with
               // continuous_pickup 0 must not bring a notice.
               f.r.routes[0].continuous_pickup = 0;
             },
             {}},
        // An invalid today is unknown: the service test falls back to "has any
        // date" and the feed_info window is not compared with it.
        Case{"invalid_today_is_unknown",
             [](Feed& f) {
               // Month 15 makes the date invalid. The missing contact email must stay unreported
               // too.
               f.today = 20241501;
               f.r.feed_info[0].feed_start_date = k2::common::ServiceDate{2020, 1, 1};
               f.r.feed_info[0].feed_end_date = k2::common::ServiceDate{2021, 1, 1};
               f.r.feed_info[0].feed_contact_email.reset();
             },
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The repeated S0 would give DQ_021 and the single trip DQ_013, but both source files are listed
// as unusable, so an empty result is expected.
TEST(DataQuality, UnusableFilesSwitchTheirRulesOff) {
  Feed f = clean();
  f.r.stops.resize(1);
  f.r.trips.resize(1);
  f.stop("S0", "again");
  FilesContext files{{"stops.txt", "trips.txt"}, nullptr};
  EXPECT_EQ(run(f, files), std::vector<std::string>{});
}

}  // namespace

namespace {

// Large tables are worked side by side: the notices keep file order and the
// family's numbering runs on from the notices before them.
TEST(DataQuality, LargeTablesKeepFileOrderAndNumbering) {
  Feed f = clean();
  f.config.source_url = "https://x.org/feed";  // ARC_028 first, #1
  f.r.routes.clear();
  std::vector<std::string> want;
  std::vector<std::string> want_url;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so the ids are distinct but out of order (R0, R1919, R838).
    // Output sorted by id would therefore fail.
    const std::string id = fmt::format("R{}", (i * 7919) % 3000);
    f.route(id, "A1");
    if (i % 3 == 0) f.r.routes.back().raw.cells[1] = platform::SmallStr(" ");
    if (i % 5 == 0) f.r.routes.back().raw.cells[2] = platform::SmallStr("");
    if (i % 3 == 0) want.push_back("DQ_003|" + id);
    if (i % 5 == 0) want_url.push_back("DQ_004|" + id);
  }
  // The 1000 DQ_003 notices come first, then the 600 DQ_004 ones, each group in file order.
  want.insert(want.end(), want_url.begin(), want_url.end());
  f.r.trips.clear();
  f.trips(50000, 45000);
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  check_data_quality(f.r, f.calendar, f.config, f.today, {}, out, counter);
  // Stops the test here on a wrong size, because the code below indexes out by position. The 2 are
  // ARC_028 and DQ_006.
  ASSERT_EQ(out.size(), want.size() + 2);
  EXPECT_EQ(out[0].id, "k6/ARC_028#1");
  EXPECT_EQ(out[1].id, "k6/DQ_006#2");
  EXPECT_EQ(*out[1].observed_value, "90%");
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& n = out[i + 2];
    EXPECT_EQ(fmt::format("{}|{}", n.rule_id, n.entity_id.value_or("-")), want[i]) << i;
    // want[0] sits at out[2], the third notice, and so carries number 3.
    EXPECT_EQ(n.id, fmt::format("k6/{}#{}", n.rule_id, i + 3)) << i;
  }
  EXPECT_EQ(counter, out.size());
}

}  // namespace
