#include "pipeline/src/k2/feed_info.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::common::ServiceDate;
using gtfs_pipeline::k2::feed_info::check_feed_info;
using k2_fixture::describe;
using k2_fixture::raw_file;

constexpr const char* FIN_014_TEXT =
    "FIN_014 id=- line={} field=- observed=- expected=- | feed_start_date ve/veya feed_end_date eksik; feed "
    "geçerlilik aralığı belirlenemiyor.";

TEST(K2FeedInfo, MissingColumnsCountAsEmpty) {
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
  EXPECT_EQ(v.records[0].feed_start_date, (ServiceDate{2024, 3, 1}));
  EXPECT_EQ(v.records[1].feed_start_date, std::nullopt);
  EXPECT_EQ(v.records[1].feed_version, std::nullopt);
  EXPECT_EQ(v.records[2].feed_lang, "ja");
  EXPECT_EQ(v.records[2].feed_contact_email, "a@example.com");
  EXPECT_EQ(v.records[0].row_map.at("default_lang"), " en");
}

}  // namespace
