/*
 * Checks the translation rules at three levels: whole rows through check_translations, the
 * language scan of has_ja_hrkt_language, and the lookups into the table of translatable fields.
 * The row test runs one file with the v4 profile off and on and expects the same notices except
 * for one. The lookup tests at the end explain some row results, such as why a listed but
 * non-standard column passes without a finding.
 */
#include "pipeline/src/k2/translations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "pipeline/src/k2/translatable_fields_generated.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace tr = gtfs_pipeline::k2::translations;
namespace tf = gtfs_pipeline::k2::translatable_fields_generated;
using k2_fixture::describe;
using k2_fixture::raw_file;

// Ends with a line break so that rows can be appended directly; used alone it is a file without
// rows.
constexpr const char* HEADER = "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n";

const std::vector<std::string> ROWS_WANT_COMMON = {
    "TRN_001 id=- line=2 field='table_name' observed='Stops' expected=- | table_name desteklenen bir GTFS tablosu "
    "değil.",
    "TRN_009 id=- line=2 field='record_id|field_value' observed=- expected=- | record_id ve field_value aynı anda "
    "kullanılamaz.",
    "TRN_014 id='S1' line=2 field='record_sub_id' observed='2' expected=- | record_sub_id yalnızca stop_times "
    "çevirileri için kullanılabilir.",
    "TRN_011 id=- line=4 field='field_name' observed='route_type' expected=- | field_name çevrilebilir bir "
    "metin/url/e-posta/telefon alanına benzemiyor.",
    "TRN_002 id=- line=5 field='field_name' observed='nonsense' expected=- | field_name bu table_name için geçerli "
    "değil.",
    "TRN_017 id='T1' line=6 field='record_sub_id' observed=- expected='stop_sequence' | stop_times çevirisinde "
    "record_id verilmiş ama record_sub_id eksik — çeviri hangi satıra ait olduğunu söylemiyor.",
    "TRN_013 id=- line=7 field='record_id|record_sub_id|field_value' observed=- expected=- | feed_info çevirileri "
    "record_id, record_sub_id veya field_value kullanamaz.",
    "TRN_014 id=- line=7 field='record_sub_id' observed='1' expected=- | record_sub_id yalnızca stop_times "
    "çevirileri için kullanılabilir.",
    "TRN_003 id=- line=9 field='language' observed='' expected=- | language geçerli bir BCP 47 etiketi değil.",
    "TRN_008 id=- line=9 field='translation' observed='' expected=- | translation değeri boş; çeviri içeriği "
    "sağlanmamış.",
    "TRN_015 id=- line=9 field='field_value' observed='' expected=- | record_id ve field_value ikisi de boş; "
    "çevirinin hangi kayda ait olduğu belirsiz.",
};

TEST(K2Translations, RowNoticesInOrderWithAndWithoutTheV4Profile) {
  const auto file = raw_file("translations.txt", std::string(HEADER) +
                                                     "Stops,stop_name,en,Main,S1,2,Main St\n"
                                                     "routes,jp_parent_route_id,ja,x,R1,,\n"
                                                     "routes,route_type,ja,x,R1,,\n"
                                                     "routes,nonsense,ja,x,R1,,\n"
                                                     "stop_times,stop_headsign,en,x,T1,,\n"
                                                     "feed_info,feed_publisher_name,en,x,,1,\n"
                                                     "feed_info,feed_publisher_name,en,x,,,\n"
                                                     "stops,stop_name,,,, NONE ,\n"
                                                     "agency,agency_name,en,x,A1,,A\n"
                                                     "stops,stop_id,en,x,S1,,");
  const std::vector<std::string> tail = {
      "TRN_009 id=- line=10 field='record_id|field_value' observed=- expected=- | record_id ve field_value aynı "
      "anda kullanılamaz.",
      "TRN_011 id=- line=11 field='field_name' observed='stop_id' expected=- | field_name çevrilebilir bir "
      "metin/url/e-posta/telefon alanına benzemiyor.",
  };
  std::vector<std::string> want = ROWS_WANT_COMMON;
  want.insert(want.end(), tail.begin(), tail.end());
  const auto plain = tr::check_translations(file, false);
  EXPECT_EQ(describe(plain.notices), want);

  // Under the v4 profile "none" is a record_sub_id like any other.
  std::vector<std::string> want_v4 = ROWS_WANT_COMMON;
  want_v4.push_back(
      "TRN_014 id=- line=9 field='record_sub_id' observed=' NONE ' expected=- | record_sub_id yalnızca stop_times "
      "çevirileri için kullanılabilir.");
  want_v4.insert(want_v4.end(), tail.begin(), tail.end());
  EXPECT_EQ(describe(tr::check_translations(file, true).notices), want_v4);

  ASSERT_EQ(plain.records.size(), 10u);
  EXPECT_EQ(plain.records[0].table_name, "Stops");
  EXPECT_EQ(plain.records[0].field_value, "Main St");
  // Ignoring the value in the check does not alter the record, which keeps the cell as written;
  // the empty record_id cell becomes nullopt.
  EXPECT_EQ(plain.records[7].record_sub_id, " NONE ");
  EXPECT_EQ(plain.records[7].record_id, std::nullopt);
}

TEST(K2Translations, NoTableColumnMeansNoTableFindings) {
  // The file also lacks record_id and field_value, yet TRN_015 is not raised either.
  const auto v =
      tr::check_translations(raw_file("translations.txt", "field_name,language,translation\nstop_name,en,x"), false);
  EXPECT_EQ(describe(v.notices), std::vector<std::string>{});
  EXPECT_TRUE(tr::check_translations(raw_file("translations.txt", HEADER), false).records.empty());
}

TEST(K2Translations, JaHrktLanguageTest) {
  // The whole tag must match after trimming and without regard to case, so "ja-Hrkt-x" fails. One
  // matching row is enough, as the last case shows with its match in the second row.
  const std::pair<const char*, bool> cases[] = {
      {"language\nja-Hrkt", true},     {"language\n ja-Hrkt ", true},  {"language\nJA-HRKT", true},
      {"language\nja", false},         {"language\nja-Hrkt-x", false}, {"language\nja-Kana", false},
      {"lang\nja-Hrkt", false},        {"x,language\nja-Hrkt", false},  // the row has no cell there
      {"language\nen\nja-hrkt", true},
  };
  for (const auto& [csv, want] : cases) {
    SCOPED_TRACE(csv);
    EXPECT_EQ(tr::has_ja_hrkt_language(raw_file("translations.txt", csv)), want);
  }
}

TEST(K2TranslatableFields, TableTotalsOrderAndLookups) {
  const auto table = tf::translatable_field_table();
  // The two counts below add up to this size (43 + 168 = 211), so each entry is marked either 1 or
  // 0.
  EXPECT_EQ(table.size(), 211u);
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& f) { return f.translatable == 1; }), 43);
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& f) { return f.translatable == 0; }), 168);
  // Order is by table first and then by column; equal neighbours would still pass this check.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return std::tie(a.table, a.column) < std::tie(b.table, b.column);
  }));
  // The result has three values: 1 for translatable, 0 for listed but not translatable, and 2 for
  // a pair that is not in the table. Names must match exactly, so "Stops" and "stop_name " with
  // its trailing space both give 2.
  const std::tuple<const char*, const char*, int> lookups[] = {
      {"agency", "agency_email", 1},
      {"trips", "wheelchair_accessible", 0},
      {"trips", "trip_short_name", 1},
      {"stop_times", "stop_headsign", 1},
      {"routes", "jp_parent_route_id", 2},
      {"Stops", "stop_name", 2},
      {"stops", "stop_name ", 2},
      {"agency", "", 2},
      {"zzz", "a", 2},
  };
  for (const auto& [t, c, want] : lookups) {
    SCOPED_TRACE(std::string(t) + "." + c);
    EXPECT_EQ(tf::spec_field_is_translatable(t, c), want);
  }
}

TEST(K2TranslatableFields, KnownTablesAndColumns) {
  for (const char* t : {"agency", "trips", "fare_leg_join_rules", "location_group_stops", "stop_times"})
    EXPECT_TRUE(tr::is_known_translation_table(t)) << t;
  // Matching is case sensitive, hence "Agency" fails where "agency" passes.
  for (const char* t : {"", "Agency", "agency_jp", "translations", "locations"})
    EXPECT_FALSE(tr::is_known_translation_table(t)) << t;
  // Membership is judged per table: route_id is refused for calendar. It says nothing about
  // translatability, so timepoint and monday are accepted here.
  const std::tuple<const char*, const char*, bool> fields[] = {
      {"routes", "jp_parent_route_id", true},  // listed, though no standard column
      {"stops", "tts_stop_name", true},       {"stop_times", "timepoint", true}, {"stop_times", "stop_headsign", true},
      {"calendar", "monday", true},           {"calendar", "route_id", false},   {"routes", "nonsense", false},
      {"trips", "jp_trip_desc", true},
  };
  for (const auto& [t, c, want] : fields) EXPECT_EQ(tr::table_has_field(t, c), want) << t << "." << c;
}

}  // namespace
