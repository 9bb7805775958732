/*
 * Runs check_fares_v2 over small in-memory feeds and compares its notices on references between
 * the Fares v2 files, on default rider categories and on timeframe services. The helper run builds
 * the feed, passes on the names of files to treat as unavailable, and returns the notices with the
 * labels of skipped checks. Most situations sit in one table whose expected lines come from
 * brief(), compared in order and in full. Separate tests cover the feed-level category notice, its
 * example cap and the skipping of the timeframe check.
 */
#include "pipeline/src/k4_cross_ref/fares_v2.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cpp/k4_cross_ref/fare_feed_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using fare_test::brief;
using fare_test::Feed;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Run {
  std::vector<gtfs_core::notice::Notice> notices;
  // Labels of the checks that were left out, as check_fares_v2 appends them; empty when everything
  // ran.
  std::vector<std::string> skipped;
};

// The unavailable names are independent of the files map: leaving a file out of the map alone does
// not cause a check to be skipped, as the last test shows.
Run run(const std::map<std::string, std::string>& files, std::vector<std::string> unavailable = {}) {
  Feed feed{files, nullptr, {}};
  feed.build();
  Run out;
  std::uint32_t counter = 0;
  const gtfs_pipeline::FilesContext context{std::move(unavailable), nullptr};
  // Needs the feed built first, because the call dereferences feed.records.
  gtfs_pipeline::k4_cross_ref::check_fares_v2(*feed.records, feed.map, out.notices, counter, context, out.skipped);
  return out;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  // One line per notice, in the order raised. A dash stands for an absent value, while an empty
  // observed value leaves two blanks in a row, as in the FLG_008 lines.
  std::vector<std::string> expected;
};

class FaresV2 : public ::testing::TestWithParam<Case> {};

TEST_P(FaresV2, FindsExactlyTheseNotices) {
  // The match is exact in both directions, so an additional notice fails a case just as a lost one
  // does, and a case with no expected lines proves silence.
  EXPECT_THAT(brief(run(GetParam().files).notices), ElementsAreArray(GetParam().expected));
}

// Neither category is flagged as default, so a product open to both has no default to fall back
// on.
const std::string kAdultChild = "rider_category_id,is_default_fare_category\nadult,\nchild,\n";

// A product row without a category is open to every category, one with categories only to those.
// With adult and child as defaults, P names none and gets 2 defaults, Q (senior, child) and R
// (adult, senior) get 1 each, and the unknown category of S raises only its reference notice. If
// no category is a default, a single affected product is named itself, while two share one
// feed-level notice. In the leg rules, a blank product raises FLG_008 alone, but two spaces raise
// FLG_001 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaresV2,
    ::testing::Values(
        Case{"product_references",
             {{"fare_media.txt", "fare_media_id\nM1\n"},
              {"rider_categories.txt", "rider_category_id\nadult\n"},
              {"fare_products.txt",
               "fare_product_id,fare_media_id,rider_category_id\nP1,M1,adult\nP2,M9,kid\nP3,,kid\n"}},
             {"FPD_004 P2 P2 3 fare_media_id M9 - | 'M9' odeme araci fare_media.txt te tanimli degil.",
              "FPD_005 P2 P2 3 rider_category_id kid - | 'kid' yolcu kategorisi rider_categories.txt te tanimli "
              "degil.",
              "FPD_005 P3 P3 4 rider_category_id kid - | 'kid' yolcu kategorisi rider_categories.txt te tanimli "
              "degil."}},
        Case{"one_applicable_category_needs_no_default",
             {{"rider_categories.txt", kAdultChild},
              {"fare_products.txt", "fare_product_id,rider_category_id\nP,adult\n"}},
             {}},
        Case{"single_flagged_product_without_any_default",
             {{"rider_categories.txt", kAdultChild},
              {"fare_products.txt", "fare_product_id,rider_category_id\nP,adult\nP,child\n"}},
             {"RCT_006 P P 2 - 0 1 | 'P' ucret urununde 2 uygun yolcu kategorisi var ancak hicbiri varsayilan degil; "
              "tam olarak 1 olmali."}},
        Case{"two_defaults_per_product_sorted",
             {{"rider_categories.txt", "rider_category_id,is_default_fare_category\nadult,1\nchild,1\nsenior,0\n"},
              {"fare_products.txt",
               "fare_product_id,rider_category_id\nQ,senior\nQ,child\nP\nR,adult\nR,senior\nS,unknown\nS,adult\n"}},
             {"FPD_005 S S 7 rider_category_id unknown - | 'unknown' yolcu kategorisi rider_categories.txt te tanimli "
              "degil.",
              "RCT_006 P P 4 - 2 1 | 'P' ucret urunu 2 varsayilan yolcu kategorisine bagli; en fazla 1 olmali."}},
        Case{"disjoint_products_without_default_anywhere",
             {{"rider_categories.txt",
               "rider_category_id,is_default_fare_category\nadult,0\nchild,\nsenior,\nstudent,\n"},
              {"fare_products.txt", "fare_product_id,rider_category_id\nP2,senior\nP1,adult\nP1,child\nP2,student\n"}},
             {"RCT_006 - - - is_default_fare_category 2 - | Feed'de hicbir rider_category varsayilan degil: 2 ucret "
              "urununun her birinde tam olarak 1 varsayilan kategori olmali. Tek bir kategoriyi varsayilan yapmak "
              "yetmez; urunlerin uygunluk kumeleri ortusmuyor."}},
        Case{"leg_rules",
             {{"fare_products.txt", "fare_product_id\nP\n"},
              {"networks.txt", "network_id\nN\n"},
              {"areas.txt", "area_id\nA\n"},
              {"timeframes.txt", "timeframe_group_id,service_id\nTF,\n"},
              {"fare_leg_rules.txt",
               "leg_group_id,fare_product_id,network_id,from_area_id,to_area_id,from_timeframe_group_id,to_timeframe_"
               "group_id\nL1,P,N,A,A,TF,TF\n,,N9,,,,\nL3,  ,,A9,B9,T8,T9\nL4,Q,,,,,\n"}},
             {"FLG_008 - - 3 fare_product_id  - | fare_product_id zorunludur.",
              "FLG_002 - - 3 network_id N9 - | 'N9' ag kodu networks.txt/routes.txt/route_networks.txt te tanimli "
              "degil.",
              "FLG_008 L3 L3 4 fare_product_id  - | fare_product_id zorunludur.",
              "FLG_001 L3 L3 4 fare_product_id    - | '  ' ucret urunu fare_products.txt te tanimli degil.",
              "FLG_003 L3 L3 4 from_area_id A9 - | 'A9' alan kodu areas.txt te tanimli degil.",
              "FLG_004 L3 L3 4 to_area_id B9 - | 'B9' alan kodu areas.txt te tanimli degil.",
              "FLG_005 L3 L3 4 from_timeframe_group_id T8 - | 'T8' zaman dilimi timeframes.txt te tanimli degil.",
              "FLG_006 L3 L3 4 to_timeframe_group_id T9 - | 'T9' zaman dilimi timeframes.txt te tanimli degil.",
              "FLG_001 L4 L4 5 fare_product_id Q - | 'Q' ucret urunu fare_products.txt te tanimli degil."}},
        Case{"transfer_rules",
             {{"fare_products.txt", "fare_product_id\nP\n"},
              {"fare_leg_rules.txt", "leg_group_id,fare_product_id\nL,P\n"},
              {"fare_transfer_rules.txt", "from_leg_group_id,to_leg_group_id,fare_product_id\nL,L,P\nX,Y,Z\n,,Z\n"}},
             {"FTR_002 X X 3 from_leg_group_id X - | 'X' bacak grubu fare_leg_rules.txt te tanimli degil.",
              "FTR_003 Y Y 3 to_leg_group_id Y - | 'Y' bacak grubu fare_leg_rules.txt te tanimli degil.",
              "FTR_004 X X 3 fare_product_id Z - | 'Z' ucret urunu fare_products.txt te tanimli degil.",
              "FTR_004 - - 4 fare_product_id Z - | 'Z' ucret urunu fare_products.txt te tanimli degil."}},
        Case{"stop_areas_and_location_group_stops",
             {{"stops.txt", "stop_id\nS\n"},
              {"areas.txt", "area_id\nA\n"},
              {"location_groups.txt", "location_group_id\nG\n"},
              {"stop_areas.txt", "area_id,stop_id\nA,S\n,S\nA9,S9\n"},
              {"location_group_stops.txt", "location_group_id,stop_id\nG,S\nG9,S9\n,\n"}},
             {"SAR_001 A9 A9 4 area_id A9 - | 'A9' alan kodu areas.txt te tanimli degil.",
              "SAR_002 S9 S9 4 stop_id S9 - | 'S9' durak stops.txt te tanimli degil.",
              "XFL_022 G9 G9 3 location_group_id G9 - | 'G9' konum grubu location_groups.txt'te tanimli degil.",
              "XFL_023 S9 S9 3 stop_id S9 - | 'S9' durak stops.txt'te tanimli degil."}},
        Case{"timeframe_services",
             {{"calendar.txt", "service_id\nWK\n"},
              {"timeframes.txt", "timeframe_group_id,service_id\nTF,WK\nTF,SA\nTG,\n"}},
             {"TFR_002 TF TF 3 service_id SA - | 'SA' servis takvimi tanimli degil."}}),
    [](const auto& info) { return std::string(info.param.name); });

// P1 and P2 name no category and so accept all three; P3 accepts only adult and needs no default.
// Two products are affected, and the categories common to both are the ones that would resolve the
// finding. The disjoint case in the table above has no such common category and gets the other
// wording.
TEST(FaresV2, FeedLevelDefaultCategoryNamesTheResolvingCategories) {
  const auto out = run({{"rider_categories.txt", "rider_category_id\nchild\nadult\nsenior\n"},
                        {"fare_products.txt", "fare_product_id,rider_category_id\nP2\nP1\nP3,adult\n"}});
  // Fatal, because the lines below read the first notice.
  ASSERT_EQ(out.notices.size(), 1u);
  const auto& n = out.notices[0];
  EXPECT_EQ(n.rule_id, "RCT_006");
  EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Feed);
  EXPECT_EQ(n.file, "rider_categories.txt");
  // The categories are listed sorted, although the file has child first; the products in the
  // details are sorted as well.
  EXPECT_EQ(n.message,
            "Feed'de hicbir rider_category varsayilan degil: 2 ucret urununun her birinde tam olarak 1 varsayilan "
            "kategori olmali. Su kategorilerden BIRINI is_default_fare_category=1 yapmak bulgularin tamamini "
            "kapatir: adult, child, senior.");
  EXPECT_EQ(*n.details, (gtfs_core::notice::Details{{"affected_products", "2"},
                                                    {"example_products", "P1, P2"},
                                                    {"resolving_categories", "adult, child, senior"}}));
}

TEST(FaresV2, ExampleProductsStopAtFive) {
  std::string products = "fare_product_id\n";
  // The shuffled file order shows that the examples are the five smallest ids and not the first
  // five rows.
  for (const char* p : {"P7", "P3", "P1", "P6", "P2", "P5", "P4"}) products += std::string(p) + "\n";
  const auto out = run({{"rider_categories.txt", "rider_category_id\na\nb\n"}, {"fare_products.txt", products}});
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_EQ(out.notices[0].details->at("example_products"), "P1, P2, P3, P4, P5");
  // The count covers the seven products although only five are named.
  EXPECT_EQ(out.notices[0].details->at("affected_products"), "7");
}

// Without both calendar files every service id would look undefined, so the
// timeframe service check is skipped and its label recorded.
TEST(FaresV2, TimeframeServicesAreSkippedWithoutTheCalendars) {
  // WK is defined nowhere and leg group X is undefined too. The transfer rule is there to show
  // that the other checks still run when the timeframe check is skipped.
  const std::map<std::string, std::string> files = {{"timeframes.txt", "timeframe_group_id,service_id\nTF,WK\n"},
                                                    {"fare_transfer_rules.txt", "from_leg_group_id\nX\n"}};
  const auto skipped = run(files, {"calendar_dates.txt", "calendar.txt"});
  EXPECT_THAT(test_support::rule_ids(skipped.notices), ElementsAre("FTR_002"));
  EXPECT_THAT(skipped.skipped, ElementsAre("K4::fares_v2::timeframes"));
  // One usable calendar file is enough to run the check, so naming only one of them, or neither,
  // still reports WK and records no label.
  for (const std::vector<std::string>& one :
       {std::vector<std::string>{"calendar.txt"}, std::vector<std::string>{"calendar_dates.txt"},
        std::vector<std::string>{}}) {
    const auto ran = run(files, one);
    EXPECT_THAT(test_support::rule_ids(ran.notices), ElementsAre("FTR_002", "TFR_002"));
    EXPECT_THAT(ran.skipped, IsEmpty());
  }
}

}  // namespace
