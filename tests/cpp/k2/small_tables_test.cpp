/*
 * Feeds short CSV texts to the readers and checkers of the small GTFS tables and compares the
 * records and notices they return. raw_file parses the text, the function under test turns it into
 * records, and for the three checked tables describe flattens the notices into strings whose order
 * also counts. The fare and rider tests show that a bad value leads to a notice and not to a
 * dropped row. The record table tests settle which fields keep their spaces, which are trimmed,
 * and how a blank cell or a missing column reads.
 */
#include <gtest/gtest.h>

#include "pipeline/src/k2/fare_media.hpp"
#include "pipeline/src/k2/fare_products.hpp"
#include "pipeline/src/k2/record_tables.hpp"
#include "pipeline/src/k2/rider_categories.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
using k2_fixture::describe;
using k2_fixture::raw_file;

TEST(K2RiderCategories, RowNoticesInOrder) {
  const auto v = k2::rider_categories::check_rider_categories(
      raw_file("rider_categories.txt",
               "rider_category_id,rider_category_name,is_default_fare_category,min_age,max_age,eligibility_url\n"
               "C1,Adult,2,12,10,nope\n"
               ",,yes,abc,5,\n"
               ",Kid,1,,,bad url\n"
               "C4,Senior,0,65,,https://example.com/senior"));
  const std::vector<std::string> want = {
      "RCT_003 id='C1' line=2 field='is_default_fare_category' observed='2' expected='0 or 1' | "
      "is_default_fare_category geçerli bir enum değeri değil.",
      "RCT_005 id='C1' line=2 field='max_age' observed='10' expected='>= 12' | max_age (10) min_age (12) değerinden "
      "küçük olamaz.",
      "RCT_007 id='C1' line=2 field='eligibility_url' observed='nope' expected=- | eligibility_url geçerli bir URL "
      "değil.",
      "RCT_002 id=- line=3 field='rider_category_name' observed=- expected='dolu' | rider_category_name zorunludur.",
      "RCT_003 id=- line=3 field='is_default_fare_category' observed='yes' expected='0 or 1' | "
      "'is_default_fare_category' için u32 bekleniyor, alınan: yes",
      "RCT_004 id=- line=3 field='min_age' observed='abc' expected='>= 0' | 'min_age' için u32 bekleniyor, alınan: "
      "abc",
      "RCT_007 id='' line=4 field='eligibility_url' observed='bad url' expected=- | eligibility_url geçerli bir URL "
      "değil.",
  };
  EXPECT_EQ(describe(v.notices), want);
  ASSERT_EQ(v.records.size(), 4u);
  // A number outside the enum stays in the record after its notice, so later code can still meet a
  // 2 here. Text that is no number leaves the field empty, as on the next row.
  EXPECT_EQ(v.records[0].is_default_fare_category, 2u);
  EXPECT_EQ(v.records[0].eligibility_url, "nope");  // kept although it is no URL
  EXPECT_EQ(v.records[1].is_default_fare_category, std::nullopt);
  EXPECT_EQ(v.records[1].min_age, std::nullopt);
  // The unreadable minimum does not discard the maximum beside it.
  EXPECT_EQ(v.records[1].max_age, 5u);
  EXPECT_EQ(v.records[3].min_age, 65u);
}

// The name is recommended for some types only: types 4 and 2 without a name draw FMD_003, type 3
// does not. M7 has a name of one space, which counts as missing. M1 has no name either, but its
// type 5 gives just the enum notice.
TEST(K2FareMedia, RowNoticesInOrder) {
  const auto v = k2::fare_media::check_fare_media(raw_file("fare_media.txt",
                                                           "fare_media_id,fare_media_name,fare_media_type\n"
                                                           "M1,,5\n"
                                                           "M2,,\n"
                                                           "M3,,4\n"
                                                           "M4,,x\n"
                                                           "M5,,3\n"
                                                           "M6,Card,2\n"
                                                           "M7, ,2"));
  const std::vector<std::string> want = {
      "FMD_002 id='M1' line=2 field='fare_media_type' observed='5' expected='0–4' | fare_media_type geçerli bir "
      "enum değeri değil.",
      "FMD_002 id='M2' line=3 field='fare_media_type' observed=- expected='0–4' | fare_media_type zorunludur.",
      "FMD_003 id='M3' line=4 field='fare_media_name' observed=- expected=- | fare_media_type=4 (mobil uygulama) "
      "için fare_media_name tavsiye edilir.",
      "FMD_002 id='M4' line=5 field='fare_media_type' observed='x' expected='0–4' | 'fare_media_type' için u32 "
      "bekleniyor, alınan: x",
      "FMD_003 id='M7' line=8 field='fare_media_name' observed=- expected=- | fare_media_type=2 (fiziksel transit "
      "kartı) için fare_media_name tavsiye edilir.",
  };
  EXPECT_EQ(describe(v.notices), want);
  // As with the rider flag, 5 is kept although it is outside 0–4, while the x of M4 leaves the
  // type empty.
  EXPECT_EQ(v.records[0].fare_media_type, 5u);
  EXPECT_EQ(v.records[3].fare_media_type, std::nullopt);
  EXPECT_EQ(v.records[5].fare_media_name, "Card");
  // Without the column the type is simply unknown.
  EXPECT_TRUE(k2::fare_media::check_fare_media(raw_file("fare_media.txt", "fare_media_id\nM1")).notices.empty());
}

TEST(K2FareProducts, RowNoticesThenDecimalsSummary) {
  const auto v = k2::fare_products::check_fare_products(raw_file("fare_products.txt",
                                                                 "fare_product_id,fare_product_name,amount,currency,"
                                                                 "rider_category_id\n"
                                                                 "P1,Single,5,EUR, C1 \n"
                                                                 "P2,Day,1.5,EUR,\n"
                                                                 "P3,X, 2.00,EUR,\n"
                                                                 "P4,Y,,JPY,\n"
                                                                 "P5,Z,inf,ABC,\n"
                                                                 "P6,W,150,JPY,"));
  // For P3 the observed value is trimmed, but the message repeats the cell with its space, hence
  // the two blanks before 2.00.
  const std::vector<std::string> want = {
      "FPD_002 id='P3' line=4 field='amount' observed='2.00' expected=- | 'amount' için sonlu bir f64 bekleniyor, "
      "alınan:  2.00",
      "FPD_002 id='P4' line=5 field='amount' observed=- expected='sayısal değer' | amount zorunludur.",
      "FPD_002 id='P5' line=6 field='amount' observed='inf' expected=- | 'amount' için sonlu bir f64 bekleniyor, "
      "alınan: inf",
      "FPD_003 id='P5' line=6 field='currency' observed='ABC' expected='ISO 4217' | currency geçerli bir ISO 4217 "
      "kodu değil.",
      "FPD_007 id=- line=2 field='amount' observed='2 rows' expected='2 decimal places' | fare_products.txt "
      "dosyasında 2 tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. satır 2: EUR 5 — 2 "
      "basamak beklenir).",
  };
  EXPECT_EQ(describe(v.notices), want);
  // The summary speaks for the file and not for one product, which is why it has no id.
  EXPECT_EQ(v.notices.back().entity_type, gtfs_core::enums::EntityType::File);
  ASSERT_EQ(v.records.size(), 6u);
  EXPECT_EQ(v.records[0].amount, 5.0);
  // The reference to a rider category keeps its spaces as written; an empty cell becomes no value.
  EXPECT_EQ(v.records[0].rider_category_id, " C1 ");
  EXPECT_EQ(v.records[1].rider_category_id, std::nullopt);
  EXPECT_EQ(v.records[2].amount, std::nullopt);
  EXPECT_EQ(v.records[4].amount, std::nullopt);

  // Without the currency column the currency reads as empty and is reported, unlike the missing
  // type column of fare media. There is also no decimals notice for the 3, as no currency says how
  // many it needs.
  const auto no_currency =
      k2::fare_products::check_fare_products(raw_file("fare_products.txt", "fare_product_id,amount\nP1,3"));
  const std::vector<std::string> want_currency = {
      "FPD_003 id='P1' line=2 field='currency' observed='' expected='ISO 4217' | currency geçerli bir ISO 4217 kodu "
      "değil."};
  EXPECT_EQ(describe(no_currency.notices), want_currency);
}

TEST(K2RecordTables, FieldsAsWrittenOrTrimmed) {
  // The second row is entirely blank and still yields a record, so records match rows one to one
  // and keep their line numbers. A cell of one space is no value in an optional field, the same as
  // the contains_id column that the header lacks.
  const auto fr = k2::fare_rules::read_fare_rules(
      raw_file("fare_rules.txt", "fare_id,route_id,origin_id,destination_id\n F1 ,R1, ,Z2\n,,,"));
  ASSERT_EQ(fr.size(), 2u);
  EXPECT_EQ(fr[0].fare_id, " F1 ");
  EXPECT_EQ(fr[0].route_id, "R1");
  EXPECT_EQ(fr[0].origin_id, std::nullopt);
  EXPECT_EQ(fr[0].destination_id, "Z2");
  EXPECT_EQ(fr[0].contains_id, std::nullopt);
  EXPECT_EQ(fr[1].line, 3u);

  // The id is trimmed in the field, while the raw row beside it keeps the text as written.
  const auto pj = k2::read_pattern_jp(raw_file("pattern_jp.txt", "jp_pattern_id,origin_stop,via_stop\n P1 , 渋谷 ,"));
  ASSERT_EQ(pj.size(), 1u);
  EXPECT_EQ(pj[0].id, "P1");
  EXPECT_EQ(pj[0].origin_stop, "渋谷");
  EXPECT_EQ(pj[0].via_stop, std::nullopt);
  EXPECT_EQ(pj[0].raw.get("jp_pattern_id"), " P1 ");

  const auto office = k2::read_office_jp(raw_file("office_jp.txt", "office_id,office_name\n O1 , 本社 "));
  // Here the id keeps its spaces and the name loses them, so whether an id is trimmed depends on
  // the table.
  EXPECT_EQ(office[0].office_id, " O1 ");
  EXPECT_EQ(office[0].office_name, "本社");
  EXPECT_EQ(k2::agency_jp::read_agency_jp(raw_file("agency_jp.txt", "agency_id\n ")).at(0).agency_id, std::nullopt);
  // An empty header leaves every field as for a missing column.
  const auto bare = k2::read_routes_jp(raw_file("routes_jp.txt", "\nR1"));
  // The row still becomes a record, but with no header columns its R1 belongs to nothing and the
  // raw row is empty.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].id, "");
  EXPECT_TRUE(bare[0].raw.empty());

  const auto areas = k2::areas::read_areas(raw_file("areas.txt", "area_id,area_name\n A1 , Centre "));
  EXPECT_EQ(areas[0].area_id, " A1 ");
  EXPECT_EQ(areas[0].area_name, "Centre");
  const auto nets = k2::read_networks(raw_file("networks.txt", "network_id,network_name\nN1,"));
  EXPECT_EQ(nets[0].network_name, std::nullopt);
  const auto rn = k2::route_networks::read_route_networks(raw_file("route_networks.txt", "route_id\nR1"));
  EXPECT_EQ(rn[0].route_id, "R1");
  // A plain text field has no empty state of its own, so a missing column reads as an empty
  // string; the optional network_name above reads as no value.
  EXPECT_EQ(rn[0].network_id, "");
  const auto sa = k2::read_stop_areas(raw_file("stop_areas.txt", "area_id,stop_id\nA1,S1"));
  EXPECT_EQ(sa[0].stop_id, "S1");
}

// The rule cells keep short texts inline and longer ones on the heap: each
// length around the edge survives the read, copies, moves and reassignment,
// and a blank cell stays apart from an empty one.
TEST(K2RecordTables, FareRuleCellsKeepEveryLength) {
  using k2::fare_rules::FareRuleRecord;
  using k2::fare_rules::OptionalRuleText;
  using k2::fare_rules::RuleText;
  // The second text is one longer than the first, so each pass also puts two neighbouring lengths
  // in one record, such as 15 and 16.
  for (const std::size_t n : {0u, 1u, 14u, 15u, 16u, 17u, 300u}) {
    const std::string text(n, 'x');
    const std::string other = std::string(n + 1, 'y');
    // The trailing comma leaves origin_id as an empty cell, which has to come back as no value.
    const std::string csv = "fare_id,route_id,origin_id\n" + text + "," + other + ",\n";
    const auto fr = k2::fare_rules::read_fare_rules(raw_file("fare_rules.txt", csv));
    ASSERT_EQ(fr.size(), 1u) << n;
    EXPECT_EQ(fr[0].fare_id.view(), text) << n;
    EXPECT_EQ(fr[0].route_id, other) << n;
    EXPECT_FALSE(fr[0].origin_id.has_value()) << n;

    FareRuleRecord copy = fr[0];
    FareRuleRecord moved = std::move(copy);
    EXPECT_EQ(moved.fare_id.view(), text) << n;
    EXPECT_EQ(*moved.route_id, other) << n;
    // Moving from a rule text leaves it empty. That is a promise of this type which the test holds
    // it to, not something a move gives in general.
    EXPECT_TRUE(copy.fare_id.empty()) << n;
    // Assigning a text to itself must not release its storage before the copy is made, which
    // matters for the 300 characters on the heap.
    moved.fare_id = moved.fare_id;  // self
    // The new text is one shorter than the old, so at the edge this assignment goes from heap
    // storage to inline. The source is the first record, which also shows that copying it left it
    // intact.
    moved.route_id = fr[0].fare_id.view();
    EXPECT_EQ(moved.fare_id.view(), text) << n;
    // With n = 0 this is a present but empty text, which must differ from the cleared state tested
    // below.
    EXPECT_EQ(moved.route_id, OptionalRuleText(text)) << n;
    EXPECT_EQ(moved.route_id->size(), n) << n;
    moved.route_id = std::nullopt;
    EXPECT_EQ(moved.route_id, std::nullopt) << n;
    EXPECT_EQ(moved.route_id.value_or("none"), "none") << n;
  }
  // Blank and present-but-empty are told apart, as std::optional does.
  OptionalRuleText empty{std::string_view()};
  // A default string_view has a null pointer and length zero, so presence can't be derived from
  // either of them.
  EXPECT_TRUE(empty.has_value());
  EXPECT_NE(empty, OptionalRuleText());
  // A text that is a prefix of another sorts before it.
  EXPECT_EQ(RuleText("ab") <=> RuleText("abc"), std::strong_ordering::less);
}

// The header flags tell a missing column from blank cells, since the ids read as empty strings in
// both cases. The records are still built, one per row.
TEST(K2RecordTables, LocationGroupHeaderFlags) {
  const auto groups = k2::read_location_groups(raw_file("location_groups.txt", "location_group_name\nA\nB"));
  EXPECT_FALSE(groups.has_group_id);
  ASSERT_EQ(groups.records.size(), 2u);
  EXPECT_EQ(groups.records[1].location_group_id, "");
  EXPECT_EQ(groups.records[1].line, 3u);

  const auto stops =
      k2::read_location_group_stops(raw_file("location_group_stops.txt", "location_group_id,Stop_id\nG1,S1"));
  EXPECT_TRUE(stops.has_group_id);
  // Stop_id differs from stop_id in case alone, so the column counts as missing and S1 is not
  // read.
  EXPECT_FALSE(stops.has_stop_id);  // names are exact
  EXPECT_EQ(stops.records[0].location_group_id, "G1");
  EXPECT_EQ(stops.records[0].stop_id, "");
}

}  // namespace
