/*
 * Runs the agency check and the stop hierarchy check one at a time through run_section, on records
 * made by hand, and compares the notices as brief lines. Such a line gives the rule, entity, line
 * number, field, observed value and expected value, with a dash for an absent part. Rows are
 * numbered from 2 in the order they are added, so the order of the add calls decides the line
 * numbers expected. The brief lines leave out message, file and the whitespace mark, which are
 * checked separately where they matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/src/k4_cross_ref/agency_consistency.hpp"
#include "pipeline/src/k4_cross_ref/stop_hierarchy.hpp"
#include "tests/cpp/k4_cross_ref/sections_fixture.hpp"

namespace {

using namespace k4_sections_test;
using gtfs_pipeline::k4_cross_ref::check_agency_consistency;
using gtfs_pipeline::k4_cross_ref::check_stop_hierarchy;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The default time zone is the same for each agency, so tests about languages or ids do not also
// raise the AGN_005 notice about differing zones.
void add_agency(EntityRecords& r, std::optional<std::string> id, std::optional<std::string> lang,
                std::string tz = "Europe/Istanbul") {
  auto& a = r.agency.emplace_back();
  a.agency_id = std::move(id);
  a.agency_lang = std::move(lang);
  a.agency_timezone = std::move(tz);
  a.line = r.agency.size() + 1;
}

TEST(AgencySection, LanguagesAgainstFeedInfoCompareInLowerCase) {
  EntityRecords r;
  r.feed_info.emplace_back().feed_lang = "tr";
  // TR equals the feed's tr once lowered, so only en is reported against feed_info, and the agency
  // without a language is passed over. The second notice lists the distinct lowered values in
  // sorted order, en before tr, although TR was added first.
  add_agency(r, "A1", "TR");
  add_agency(r, std::nullopt, "en");
  add_agency(r, "A3", std::nullopt);
  const auto out = run_section(check_agency_consistency, r);
  ASSERT_THAT(brief(out.notices), ElementsAre("AGN_013 - - agency_lang en tr", "AGN_017 - - agency_lang en, tr -"));
  EXPECT_EQ(out.notices[0].message, "agency_lang 'en' feed_info.txt'deki feed_lang 'tr' ile uyuşmuyor.");
  EXPECT_EQ(out.notices[1].message,
            "Feed'deki agency'ler farklı agency_lang değerleri taşıyor (en, tr) — diller arası tutarsızlık.");
}

TEST(AgencySection, NoFeedLanguageNoComparison) {
  // The feed language can be missing in two ways, with no feed_info record or with a record whose
  // feed_lang is unset. Both must keep the agency's en from being compared.
  for (const bool with_record : {false, true}) {
    EntityRecords r;
    if (with_record) r.feed_info.emplace_back();  // feed_lang empty
    add_agency(r, "A1", "en");
    EXPECT_THAT(run_section(check_agency_consistency, r).notices, IsEmpty());
  }
}

TEST(AgencySection, TimeZonesCountOnlyKnownNamesAndAliasesAreDistinct) {
  struct Case {
    std::vector<std::string> zones;
    std::vector<std::string> expected;
  };
  // In the first three cases one usable name is left: padding is trimmed, and an unknown or empty
  // zone does not count. In the fourth, Berlin is listed before Istanbul although it was added
  // second, because the observed names are sorted.
  const std::vector<Case> cases = {
      {{"Europe/Istanbul", "  Europe/Istanbul "}, {}},
      {{"Europe/Istanbul", "Mars/Olympus"}, {}},
      {{"Europe/Istanbul", ""}, {}},
      {{"Europe/Istanbul", "Europe/Berlin"}, {"AGN_005 - - agency_timezone Europe/Berlin, Europe/Istanbul -"}},
      // "Japan" is a link to Asia/Tokyo and still a second name.
      {{"Asia/Tokyo", "Japan"}, {"AGN_005 - - agency_timezone Asia/Tokyo, Japan -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.zones));
    EntityRecords r;
    for (const auto& z : c.zones) add_agency(r, std::nullopt, std::nullopt, z);
    const auto out = run_section(check_agency_consistency, r);
    EXPECT_THAT(brief(out.notices), ElementsAreArray(c.expected));
    for (const auto& n : out.notices) EXPECT_EQ(n.message, "Birden fazla işletici farklı timezone değeri kullanıyor.");
  }
}

TEST(AgencySection, MissingAgencyIdsOnlyWithSeveralAgencies) {
  EntityRecords r;
  add_agency(r, "A1", std::nullopt);
  // None of these four routes names an agency, but the last has an empty route_id and is not
  // counted, hence 3 in the notice below. The fare attribute is counted although no fare_id is set
  // on it.
  for (const char* id : {"R1", "R2", "R3", ""}) r.routes.emplace_back().route_id = id;
  r.fare_attributes.emplace_back();
  EXPECT_THAT(run_section(check_agency_consistency, r).notices, IsEmpty());

  // The second agency is the only change to the records, so it alone turns the missing ids into
  // notices.
  add_agency(r, "A2", std::nullopt);
  const auto out = run_section(check_agency_consistency, r);
  ASSERT_THAT(brief(out.notices),
              ElementsAre("AGN_011 - - agency_id 3 routes dolu", "AGN_011 - - agency_id 1 ücret dolu"));
  EXPECT_EQ(out.notices[0].file, "routes.txt");
  EXPECT_EQ(out.notices[0].message,
            "Feed'de 2 işletici var; 3 hatta agency_id belirtilmemiş — hangi işleticinin çalıştırdığı belirlenemiyor.");
  EXPECT_EQ(out.notices[1].file, "fare_attributes.txt");
}

TEST(StopsSection, HierarchyCasesGiveTheirNotices) {
  struct Case {
    const char* name;
    // The values of a spec stand in the order id, location_type, parent, level, stop_access; those
    // left off the end are absent.
    std::vector<StopSpec> stops;
    std::vector<std::string> expected;
  };
  // Each case isolates one rule, so its other stops must be valid. The entrance E has the parent X
  // to avoid STP_011, and X stands after E, which shows that parents are found whatever the row
  // order. A station whose parent does not exist breaks two rules and gives two notices. The
  // parent " S" is not trimmed before lookup, so the expected text has two spaces before the S.
  // With a blank parent, stop_access 1 gives no STP_043, because there the blank counts as a
  // parent.
  const std::vector<Case> cases = {
      {"platform under a station", {{"S", 1u}, {"P", 0u, "S"}}, {}},
      {"parent without location_type", {{"S"}, {"P", 0u, "S"}}, {"STP_010 P 3 parent_station - 1"}},
      {"boarding area under a platform", {{"P", 0u}, {"B", 4u, "P"}}, {}},
      {"boarding area under an entrance",
       {{"E", 2u, "X"}, {"X", 1u}, {"B", 4u, "E"}},
       {"STP_021 B 4 parent_station E (location_type=2) location_type=0"}},
      {"entrance without parent", {{"E", 2u}}, {"STP_011 E 2 parent_station - must be set"}},
      {"station with a missing parent",
       {{"S", 1u, "NOPE"}},
       {"STP_009 S 2 parent_station NOPE -", "STP_036 S 2 parent_station NOPE must be empty"}},
      {"padded parent is looked up as written", {{"S", 1u}, {"P", 0u, " S"}}, {"STP_009 P 3 parent_station  S -"}},
      // Blanks only: empty for steps 1-2, present for steps 4, 6 and 7.
      {"blank parent on an entrance", {{"E", 2u, "  "}}, {"STP_011 E 2 parent_station - must be set"}},
      {"blank parent with stop_access", {{"P", std::nullopt, "  ", std::nullopt, "1"}}, {}},
      {"stop_access 2", {{"P", std::nullopt, std::nullopt, std::nullopt, "2"}}, {"STP_026 P 2 stop_access 2 0 or 1"}},
      {"stop_access without parent",
       {{"P", std::nullopt, std::nullopt, std::nullopt, " 1 "}},
       {"STP_043 P 2 stop_access 1 (boş)"}},
      {"stop_access on an entrance",
       {{"S", 1u}, {"E", 2u, "S", std::nullopt, "0"}},
       {"STP_043 E 3 stop_access 0 (boş)"}},
      {"stop_access on a platform with parent", {{"S", 1u}, {"P", 0u, "S", std::nullopt, "1"}}, {}},
      {"unknown level", {{"P", 0u, std::nullopt, "L9"}, {"Q", 0u, std::nullopt, "L1"}}, {"STP_015 P 2 level_id L9 -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRecords r;
    for (const auto& s : c.stops) add_stop(r, s);
    // L1 is the one level that exists in every case, so L9 is unknown while Q's level is found.
    auto& level = r.levels.emplace_back();
    level.level_id = "L1";
    level.line = 2;
    EXPECT_THAT(brief(run_section(check_stop_hierarchy, r).notices), ElementsAreArray(c.expected));
  }
}

TEST(StopsSection, MessagesCarryTheirValues) {
  EntityRecords r;
  add_stop(r, {"E", 2u});
  add_stop(r, {"P", std::nullopt, std::nullopt, std::nullopt, "1"});
  // X has a parent, so the reason given for its stop_access is its location type and not an empty
  // parent. P above has no parent and gets the other wording.
  add_stop(r, {"X", 2u, "S", std::nullopt, "1"});
  add_stop(r, {"S", 1u});
  const auto out = run_section(check_stop_hierarchy, r);
  std::vector<std::string> messages;
  for (const auto& n : out.notices) messages.push_back(n.message);
  EXPECT_THAT(messages,
              ElementsAre("location_type=2 olan durak için parent_station zorunludur.",
                          "stop_access yalnız üst istasyonu olan platformlarda kullanılabilir (parent_station "
                          "boş).",
                          "stop_access yalnız üst istasyonu olan platformlarda kullanılabilir "
                          "(location_type=2)."));
}

TEST(StopsSection, PaddedParentMarksTheNoticeAsWhitespaceCandidate) {
  EntityRecords r;
  add_stop(r, {"S", 1u});
  // The trailing blank makes the lookup of "S " fail although S exists. The notice is still given,
  // but marked, since the padding may be its cause.
  add_stop(r, {"P", 0u, "S "});
  const auto out = run_section(check_stop_hierarchy, r);
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_TRUE(out.notices[0].whitespace_candidate);
}

TEST(StopsSection, StopTimesUseAndPathwayPlatforms) {
  EntityRecords r;
  add_stop(r, {"ST", 1u});
  add_stop(r, {"P", std::nullopt});
  add_stop(r, {"Q", 0u, "ST"});
  auto& p = r.pathways.emplace_back();
  p.from_stop_id = "P";
  p.to_stop_id = "Q";
  Options opt;
  // The ids used by stop_times are handed over directly, without building an index. ST is a
  // station and may not be used there; P has no location_type, which is allowed.
  opt.tables.stop_time_stop_ids = {"ST", "P"};
  const auto out = run_section(check_stop_hierarchy, r, opt);
  EXPECT_THAT(brief(out.notices),
              ElementsAre("STP_012 ST 2 location_type 1 0 or empty", "STP_032 P 3 parent_station - -"));
  EXPECT_EQ(out.notices[0].message,
            "stop_id 'ST' stop_times'ta kullanılıyor ama location_type=1 (sadece 0 veya boş olmalı).");
}

}  // namespace
