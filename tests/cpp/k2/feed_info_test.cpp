/*
 * Parses small CSV texts as feed_info.txt, passes them to check_feed_info and compares the
 * rendered notices and the parsed records. Notices come row by row, and the one about the number
 * of rows comes last. A date cell can go wrong in three ways that the tests keep apart: a blank
 * one leads to FIN_014, a malformed one to its own notice (FIN_005 for the start, FIN_006 for the
 * end), and two good dates in the wrong order to FIN_012.
 */
#include "pipeline/src/k2/feed_info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::common::ServiceDate;
using gtfs_pipeline::k2::feed_info::check_feed_info;
using k2_fixture::describe;
using k2_fixture::raw_file;

// The placeholder takes the line number, so formatting it with 2 gives the text for the first data
// row.
constexpr const char* FIN_014_TEXT =
    "FIN_014 id=- line={} field=- observed=- expected=- | feed_start_date ve/veya feed_end_date eksik; feed "
    "geçerlilik aralığı belirlenemiyor.";

TEST(K2FeedInfo, MissingColumnsCountAsEmpty) {
  // With the publisher name as the sole column, the missing URL, language and version give notices
  // with observed='' as empty cells would. Both missing dates share a single FIN_014, and the
  // missing default_lang and contact columns give nothing.
  const auto v = check_feed_info(raw_file("feed_info.txt", "feed_publisher_name\nPub"));
  const std::vector<std::string> want = {
      "FIN_002 id=- line=2 field='feed_publisher_url' observed='' expected=- | feed_publisher_url eksik veya "
      "geçersiz.",
      "FIN_003 id=- line=2 field='feed_lang' observed='' expected=- | feed_lang eksik veya geçersiz.",
      fmt::format(FIN_014_TEXT, 2),
      "FIN_007 id=- line=2 field='feed_version' observed='' expected=- | feed_version önerilen ancak eksik.",
  };
  EXPECT_EQ(describe(v.notices), want);
}

TEST(K2FeedInfo, RowNoticesInOrderAndOneSummaryForSeveralRows) {
  // The first row has reversed dates and bad contact fields, the second has a malformed start with
  // a blank end, and the third is clean, so that the final FIN_015 is the only notice its presence
  // adds.
  const auto v = check_feed_info(raw_file(
      "feed_info.txt",
      "feed_publisher_name,feed_publisher_url,feed_lang,default_lang,feed_start_date,feed_end_date,feed_version,"
      "feed_contact_email,feed_contact_url\n"
      ",https://example.com,en, en,20240301,20240201,1,nobody,nowhere\n"
      "Pub,nope,12,en us,2024130,,,,\n"
      "Pub,https://example.com,ja,,20240101,20241231,2,a@example.com,https://example.com/c"));
  const std::vector<std::string> want = {
      "FIN_001 id=- line=2 field='feed_publisher_name' observed='' expected=- | feed_publisher_name zorunludur.",
      "FIN_004 id=- line=2 field='default_lang' observed=' en' expected=- | default_lang geçerli bir BCP 47 dil "
      "etiketi değil.",
      "FIN_012 id=- line=2 field='feed_start_date' observed='2024-03-01' expected='≤ 2024-02-01' | "
      "feed_start_date (2024-03-01) feed_end_date (2024-02-01)'den sonra.",
      "FIN_008 id=- line=2 field='feed_contact_email' observed='nobody' expected=- | feed_contact_email geçerli bir "
      "e-posta adresi değil.",
      "FIN_009 id=- line=2 field='feed_contact_url' observed='nowhere' expected=- | feed_contact_url geçerli bir "
      "URL değil.",
      "FIN_002 id=- line=3 field='feed_publisher_url' observed='nope' expected=- | feed_publisher_url eksik veya "
      "geçersiz.",
      "FIN_003 id=- line=3 field='feed_lang' observed='12' expected=- | feed_lang eksik veya geçersiz.",
      "FIN_004 id=- line=3 field='default_lang' observed='en us' expected=- | default_lang geçerli bir BCP 47 dil "
      "etiketi değil.",
      "FIN_005 id=- line=3 field='feed_start_date' observed='2024130' expected='YYYYMMDD' | 'feed_start_date' için "
      "YYYYMMDD bekleniyor, alınan: 2024130",
      fmt::format(FIN_014_TEXT, 3),
      "FIN_007 id=- line=3 field='feed_version' observed='' expected=- | feed_version önerilen ancak eksik.",
      "FIN_015 id=- line=- field=- observed='3' expected='1' | feed_info.txt'de 3 kayıt var; yalnızca 1 satır "
      "olmalıdır.",
  };
  EXPECT_EQ(describe(v.notices), want);
  // Only padding is wrong with " en"; "en us" is wrong in itself.
  EXPECT_TRUE(v.notices[1].whitespace_derived);
  EXPECT_FALSE(v.notices[7].whitespace_derived);
  ASSERT_EQ(v.records.size(), 3u);
  // Reversed dates are both valid in themselves, so FIN_012 does not cost the record its start
  // date.
  EXPECT_EQ(v.records[0].feed_start_date, (ServiceDate{2024, 3, 1}));
  // A date that failed to parse is absent from the record; its text survives in the notice.
  EXPECT_EQ(v.records[1].feed_start_date, std::nullopt);
  EXPECT_EQ(v.records[1].feed_version, std::nullopt);
  EXPECT_EQ(v.records[2].feed_lang, "ja");
  EXPECT_EQ(v.records[2].feed_contact_email, "a@example.com");
  EXPECT_EQ(v.records[0].raw.get("default_lang"), " en");
}

// feed_end_date as written in a row whose other fields are clean and whose
// start is 1 January 2000: the row's notices, and every field of its
// end-date notice when it has one.
struct EndDateCase {
  const char* name;
  // Pasted into the CSV text as it stands, so leading spaces become part of the cell.
  const char* cell;
  // The full list for the row in order, empty when the date is accepted.
  std::vector<std::string> notices;
  // The date the record should hold. It is set for '19991231' too, since lying before the start is
  // not a parsing failure.
  std::optional<ServiceDate> kept;
  // Compared on FIN_006 notices alone, so it has no effect in cases without one.
  bool whitespace_derived = false;
};

// Must stay above END_DATE_CASES: objects at namespace scope in one file are initialised in the
// order they stand, and that table builds its texts from this string.
const std::string FIN_006_PREFIX = "FIN_006 id=- line=2 field='feed_end_date' observed=";

// A cell that is not exactly eight digits gets the text asking for YYYYMMDD, while eight digits
// that name no real day get the 'takvimde olmayan tarih' text. The leap-year cases cover both
// sides of the century rule: 2100 is divisible by 100 but not by 400 and has no 29 February, while
// 2000 is divisible by 400 and has one.
const EndDateCase END_DATE_CASES[] = {
    {"seven digits",
     "2024123",
     {FIN_006_PREFIX + "'2024123' expected='YYYYMMDD' | 'feed_end_date' için YYYYMMDD bekleniyor, alınan: 2024123"},
     std::nullopt},
    {"nine digits",
     "202412311",
     {FIN_006_PREFIX + "'202412311' expected='YYYYMMDD' | 'feed_end_date' için YYYYMMDD bekleniyor, alınan: 202412311"},
     std::nullopt},
    {"dashes",
     "2024-12-31",
     {FIN_006_PREFIX +
      "'2024-12-31' expected='YYYYMMDD' | 'feed_end_date' için YYYYMMDD bekleniyor, alınan: 2024-12-31"},
     std::nullopt},
    {"month 13",
     "20241301",
     {FIN_006_PREFIX + "'20241301' expected='YYYYMMDD' | 'feed_end_date' takvimde olmayan tarih: 20241301"},
     std::nullopt},
    {"day 0",
     "20241200",
     {FIN_006_PREFIX + "'20241200' expected='YYYYMMDD' | 'feed_end_date' takvimde olmayan tarih: 20241200"},
     std::nullopt},
    {"30 February",
     "20240230",
     {FIN_006_PREFIX + "'20240230' expected='YYYYMMDD' | 'feed_end_date' takvimde olmayan tarih: 20240230"},
     std::nullopt},
    {"29 February of a century year",
     "21000229",
     {FIN_006_PREFIX + "'21000229' expected='YYYYMMDD' | 'feed_end_date' takvimde olmayan tarih: 21000229"},
     std::nullopt},
    // The stored value fails; the observed value is trimmed and the finding
    // is only one of padding. Being present, the date is not missing.
    {"padded",
     " 20241231",
     {FIN_006_PREFIX + "'20241231' expected='YYYYMMDD' | 'feed_end_date' için YYYYMMDD bekleniyor, alınan:  20241231"},
     std::nullopt,
     true},
    {"29 February of a leap year", "20240229", {}, ServiceDate{2024, 2, 29}},
    {"29 February of a year divisible by 400", "20000229", {}, ServiceDate{2000, 2, 29}},
    {"31 December", "20241231", {}, ServiceDate{2024, 12, 31}},
    {"earlier than the start",
     "19991231",
     {"FIN_012 id=- line=2 field='feed_start_date' observed='2000-01-01' expected='≤ 1999-12-31' | feed_start_date "
      "(2000-01-01) feed_end_date (1999-12-31)'den sonra."},
     ServiceDate{1999, 12, 31}},
    {"the start date itself", "20000101", {}, ServiceDate{2000, 1, 1}},
    {"blank", "", {fmt::format(FIN_014_TEXT, 2)}, std::nullopt},
    {"spaces only", "   ", {fmt::format(FIN_014_TEXT, 2)}, std::nullopt},
};

TEST(K2FeedInfo, EndDateNotice) {
  for (const EndDateCase& c : END_DATE_CASES) {
    SCOPED_TRACE(c.name);
    // The other cells are valid and the start is fixed at 20000101, so whatever notices appear
    // stem from the end date. An end of 20000101 must pass, because FIN_012 is about a start after
    // the end, not on it.
    std::string csv =
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "Pub,https://example.com,en,20000101,";
    csv += c.cell;
    csv += ",1";
    const auto v = check_feed_info(raw_file("feed_info.txt", csv));
    EXPECT_EQ(describe(v.notices), c.notices);
    // Stops the test here if there is no record, before the first one is read.
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].feed_end_date, c.kept);
    for (const auto& n : v.notices) {
      // The rendered text leaves out the id, severity, entity type, file and remediation, so they
      // are checked on the notice itself, for the one rule this table is about.
      if (n.rule_id != "FIN_006") continue;
      EXPECT_EQ(n.id, "k2/FIN_006#1");
      EXPECT_EQ(n.severity, gtfs_core::enums::Severity::HIGH);
      EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Feed);
      EXPECT_FALSE(n.scope_key.has_value());
      EXPECT_EQ(n.file, "feed_info.txt");
      EXPECT_EQ(n.remediation, "Alanı geçerli bir GTFS servis tarihi formatına (YYYYMMDD) ayarlayın.");
      EXPECT_EQ(n.whitespace_derived, c.whitespace_derived);
    }
  }
}

// Both cells are filled, so FIN_014 stays away, and with neither date parsed there is no order for
// FIN_012 to judge. 20240431 has eight digits but April has 30 days, while 2024 is too short, so
// the two notices use different texts.
TEST(K2FeedInfo, BothDatesMalformedGiveTheirOwnNoticesOnly) {
  const auto v = check_feed_info(raw_file("feed_info.txt",
                                          "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,"
                                          "feed_end_date,feed_version\n"
                                          "Pub,https://example.com,en,20240431,2024,1"));
  const std::vector<std::string> want = {
      "FIN_005 id=- line=2 field='feed_start_date' observed='20240431' expected='YYYYMMDD' | 'feed_start_date' "
      "takvimde olmayan tarih: 20240431",
      "FIN_006 id=- line=2 field='feed_end_date' observed='2024' expected='YYYYMMDD' | 'feed_end_date' için "
      "YYYYMMDD bekleniyor, alınan: 2024",
  };
  EXPECT_EQ(describe(v.notices), want);
  // The number after '#' runs across rules: this is the first FIN_006 of the result, but its
  // second notice.
  EXPECT_EQ(v.notices[1].id, "k2/FIN_006#2");
}

}  // namespace
