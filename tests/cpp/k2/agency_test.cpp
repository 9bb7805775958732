/*
 * Runs the agency validator on small in-memory CSV tables and compares the complete list of
 * notices, so an extra, missing or reordered notice fails. Most rules are covered by a
 * parameterised table in which each case pairs a CSV text with its rendered notices. Two further
 * tests look at what a rendered line does not show: the records built alongside the notices, and
 * the flag that marks a fault caused by padding alone.
 */
#include "pipeline/src/k2/agency.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/notice_text.hpp"

namespace {

using gtfs_pipeline::k2::agency::validate_agency;
using k2_fixture::raw_file;
using k2_fixture::render_all;

struct Case {
  const char* name;
  const char* csv;
  // Each rendered notice reads rule, entity id, line, field, observed value, expected value and
  // message. A dash means the value is absent, while nothing between two bars means it is present
  // but empty.
  std::vector<std::string> notices;
};

const char* const HEADER = "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone\n";

std::string with_header(std::string_view rows) { return std::string(HEADER) + std::string(rows); }

class AgencyRows : public testing::TestWithParam<Case> {};

TEST_P(AgencyRows, GiveExactlyTheseNotices) {
  const auto out = validate_agency(raw_file("agency.txt", GetParam().csv));
  EXPECT_EQ(render_all(out.notices), GetParam().notices);
}

// Padding around a name, a regional language tag and an empty phone number are all accepted. The
// text is a named constant because Case keeps only a pointer to it.
const std::string CLEAN = with_header(
    "A,Metro,https://metro.example,Europe/Istanbul,tr,+90 212 555 00 00\n"
    "B, Bus ,https://bus.example/a?b=c,Asia/Tokyo,ja-JP,\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, AgencyRows,
    testing::Values(
        Case{"clean", CLEAN.c_str(), {}}, Case{"header_only", HEADER, {}},
        // A single agency may leave its id out; its name is the entity id.
        Case{"single_row_without_id",
             "agency_name,agency_url,agency_timezone\nMetro,ftp://x.example,Europe/Istanbul\n",
             {"AGN_003|Metro|2|agency_url|ftp://x.example|-|agency_url geçerli bir URL değil."}},
        Case{"two_rows_without_id",
             "agency_name,agency_url,agency_timezone\n"
             "Metro,https://m.example,Europe/Istanbul\n"
             " ,https://b.example,Europe/Istanbul\n",
             {"AGN_014|-|2|agency_id||-|Birden fazla kuruluş tanımlıyken agency_id zorunludur.",
              "AGN_014|-|3|agency_id||-|Birden fazla kuruluş tanımlıyken agency_id zorunludur.",
              "AGN_002|-|3|agency_name||-|agency_name zorunludur."}},
        Case{"url_scheme",
             "agency_id,agency_url\nA,http://m.example\nB,HTTP://m.example\nC, http://m.example\nD, \n",
             {"AGN_015|A|2|agency_url|http://m.example|https://|agency_url güvensiz 'http://' kullanıyor — "
              "'https://' önerilir.",
              "AGN_003|C|4|agency_url| http://m.example|-|agency_url geçerli bir URL değil.",
              "AGN_003|D|5|agency_url||-|agency_url zorunludur."}},
        // The placeholder test reads only the digits; the syntax test follows.
        Case{"placeholder_phone",
             "agency_id,agency_phone\nA,+1 (888) 281-2681\nB,888.281.2681\nC,0888 281 2681\nD,call us\n",
             {"AGN_016|A|2|agency_phone|+1 (888) 281-2681|-|agency_phone '+1 (888) 281-2681' bilinen bir "
              "yer-tutucu/hizmet-dışı numara — gerçek iletişim numarası olmayabilir.",
              "AGN_016|B|3|agency_phone|888.281.2681|-|agency_phone '888.281.2681' bilinen bir "
              "yer-tutucu/hizmet-dışı numara — gerçek iletişim numarası olmayabilir.",
              "AGN_007|D|5|agency_phone|call us|-|agency_phone 'call us' geçerli bir telefon numarası formatında "
              "değil."}},
        Case{"time_zone",
             "agency_id,agency_timezone\nA,Europe/Istanbul\nB,europe/istanbul\nC,   \nD, Europe/Istanbul \n",
             {"AGN_004|B|3|agency_timezone|europe/istanbul|-|agency_timezone 'europe/istanbul' geçerli bir IANA "
              "saat dilimi değil.",
              "AGN_004|C|4|agency_timezone||-|agency_timezone zorunludur."}},
        Case{"language_is_not_trimmed",
             "agency_id,agency_lang\nA,tr\nB,tr \nC,\n",
             {"AGN_006|B|3|agency_lang|tr |-|agency_lang 'tr ' geçerli bir BCP-47 dil kodu değil."}},
        Case{"fare_url_and_email",
             "agency_id,agency_fare_url,agency_email\nA, https://f.example, info@m.example\nB,nope,nope\n",
             {"AGN_008|A|2|agency_fare_url| https://f.example|-|agency_fare_url geçerli bir URL değil.",
              "AGN_009|A|2|agency_email| info@m.example|-|agency_email geçerli bir e-posta adresi değil.",
              "AGN_008|B|3|agency_fare_url|nope|-|agency_fare_url geçerli bir URL değil.",
              "AGN_009|B|3|agency_email|nope|-|agency_email geçerli bir e-posta adresi değil."}},
        Case{"cemv_support",
             "agency_id,cemv_support\nA,2\nB,3\nC,x\nD,\n",
             {"AGN_012|B|3|cemv_support|3|0, 1 or 2|cemv_support 0, 1 veya 2 olmalıdır.",
              "AGN_012|C|4|cemv_support|x|0, 1 or 2|'cemv_support' için u32 bekleniyor, alınan: x"}},
        // Missing columns raise nothing for the values they would hold.
        Case{"no_required_columns", "agency_id\nA\nB\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Agency, RecordsKeepWhatCouldBeRead) {
  const auto out = validate_agency(
      raw_file("agency.txt",
               "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone,agency_fare_url,agency_email,"
               "cemv_support,agency_id\n"
               " X , Metro ,http://m.example, Nowhere/City ,tr ,  +90 1 ,bad,a@b.example,7,A2\n"
               ",,,,,,,\n"));
  // Invalid values do not drop a row: both rows become records, even the second one, which has no
  // content.
  ASSERT_EQ(out.records.size(), 2u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.agency_id, "A2");  // the later column of a repeated name wins
  EXPECT_EQ(a.agency_name, "Metro");
  EXPECT_EQ(a.agency_url, "http://m.example");
  EXPECT_EQ(a.agency_timezone, "Nowhere/City");
  // The language keeps its trailing space, unlike the name, time zone and phone number, which are
  // stored trimmed.
  EXPECT_EQ(a.agency_lang, "tr ");
  EXPECT_EQ(a.agency_phone, "+90 1");
  EXPECT_EQ(a.agency_fare_url, "bad");
  EXPECT_EQ(a.agency_email, "a@b.example");
  // The number 7 is outside 0 to 2 but can be read as a number, so the record keeps it.
  EXPECT_EQ(a.cemv_support, 7u);
  EXPECT_EQ(a.line, 2u);
  // The raw view returns the cell with its padding, next to the trimmed field above.
  EXPECT_EQ(a.raw.get("agency_name"), " Metro ");
  EXPECT_EQ(a.raw.get("agency_id"), "A2");
  // An unknown column gives nullopt, which differs from the empty string that a known column gives
  // when the row is too short.
  EXPECT_EQ(a.raw.get("nope"), std::nullopt);

  const auto& b = out.records[1];
  // Blank optional values, the id among them, become nullopt, whereas the required URL becomes an
  // empty string.
  EXPECT_EQ(b.agency_id, std::nullopt);
  EXPECT_EQ(b.agency_url, "");
  EXPECT_EQ(b.agency_lang, std::nullopt);
  EXPECT_EQ(b.cemv_support, std::nullopt);
  EXPECT_EQ(b.raw.get("cemv_support"), "");  // a short row's missing cell
  EXPECT_EQ(b.line, 3u);
}

// The padding flag of the two format tests is set by the validator itself;
// that of the parser failure by the notice builder.
TEST(Agency, WhitespaceFlags) {
  // Row A holds values that would be valid without their leading space. Row B fails for reasons
  // trimming cannot cure, including a space inside the URL. Both rows break the same three rules,
  // so only the flag tells them apart.
  const auto out = validate_agency(raw_file("agency.txt",
                                            "agency_id,agency_fare_url,agency_email,cemv_support\n"
                                            "A, https://f.example, info@m.example, 1\n"
                                            "B,https://f.example x,info.m.example,1x\n"));
  ASSERT_EQ(test_support::rule_ids(out.notices),
            (std::vector<std::string>{"AGN_008", "AGN_009", "AGN_012", "AGN_008", "AGN_009", "AGN_012"}));
  // The first three notices belong to row A and the next three to row B; the rule list asserted
  // above fixes that order and makes the indexes valid.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(out.notices[i].whitespace_derived) << i;
  for (std::size_t i = 3; i < 6; ++i) EXPECT_FALSE(out.notices[i].whitespace_derived) << i;
  EXPECT_EQ(out.notices[0].remediation, "agency_fare_url için geçerli bir http/https URL'si kullanın.");
  // The number after # counts all notices of the run, not those of one rule: this is the first
  // AGN_012 but the third notice.
  EXPECT_EQ(out.notices[2].id, "k2/AGN_012#3");
}

}  // namespace
