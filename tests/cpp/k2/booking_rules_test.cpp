/*
 * Runs the booking_rules validator over small in-memory tables and compares its notices and typed
 * records with exact expectations. Two case tables pair raw CSV rows with rendered notices: one
 * covers the general rules, the other the rules that tie a window's time to its day. Both loops
 * take the same path: HEADER and the rows become a raw file, the validator runs, show_all renders
 * the notices, and whole lists are compared. Cells are placed by position, so reordering HEADER
 * would change the meaning of the rows in both tables. Typed fields do not appear in the rendered
 * text, so a separate test reads them.
 */
#include "pipeline/src/k2/booking_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace bk = gtfs_pipeline::k2::booking_rules;
using k2_fixture::show_all;

// Cells: id, type, duration min, duration max, last day, last time, start day,
// start time, service, booking url, info url, phone.
constexpr std::string_view HEADER =
    "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_duration_max,prior_notice_last_day,"
    "prior_notice_last_time,prior_notice_start_day,prior_notice_start_time,prior_notice_service_id,booking_url,"
    "info_url,phone_number";

struct Case {
  const char* name;
  // These are views, not copies, so the text must outlive the case; the string literals used in
  // both tables do.
  std::vector<std::string_view> rows;
  // Listed in the order the validator emits them, row by row. Within a row, faults of identity and
  // of unreadable cells come before the booking-type matrix, and the pairing of times with days
  // comes last. An empty list demands that nothing at all is raised.
  std::vector<std::string> notices;
};

// Several rows sit on a boundary. R7 has last day 2 and start day 2 and is clean, while I2 with 3
// and 2 raises BKR_011, so equal days are allowed. I1's duration "abc" raises BKR_023 and BKR_006
// but not the "required" rule BKR_007, because the cell is set. I4 has no booking_type and skips
// the matrix, yet its start day +2 without a time still raises BKR_010. I6 uses the ends of the
// signed 64-bit range: 9223372036854775807 reads as a last day, and one more, as a start day, does
// not.
const Case CASES[] = {
    {"clean rules of each booking type",
     {"R0,0,,,,,,,,https://example.com/book,https://example.com/info,+1 555 010 0100", "R1,1,30,120,,,,,,,,",
      "R2,2,,,1,17:00:00,,,S1,,,", "R3,2,,,1,17:00:00,7,08:00:00,,,,", "R4,+1,30,,,,,,,,,", "R5,01,30,,,,,,,,,",
      "R6,1,30,,,,2,25:10:00,,,,", "R7,2,,,2,17:00:00,2,08:00:00,,,,"},
     {}},
    {"identity: duplicates, padded and whitespace-only ids, a missing id",
     {"R1,0,,,,,,,,,,", "R1,0,,,,,,,,,,", " R1,0,,,,,,,,,,", "   ,0,,,,,,,,,,", "   ,0,,,,,,,,,,", ",0,,,,,,,,,,"},
     {"BKR_019 L3 booking_rule_id id='R1' obs='R1' exp=- | booking_rule_id 'R1' yineleniyor; bu alan dosyanın birincil "
      "anahtarıdır.",
      "BKR_019 L6 booking_rule_id id='   ' obs='   ' exp=- | booking_rule_id '   ' yineleniyor; bu alan dosyanın "
      "birincil anahtarıdır.",
      "BKR_019 L7 booking_rule_id id=- obs='' exp=- | booking_rule_id zorunludur."}},
    {"booking_type not valid: no matrix rules",
     {"B1,3,,,,,,,S1,,,", "B2,,,,,,,,,,,", "B3, 2x,,,,,,,,,,"},
     {"BKR_016 L2 booking_type id='B1' obs='3' exp='0-2' | booking_type '3' geçerli bir değer değil (0, 1 veya 2 "
      "olmalıdır).",
      "BKR_016 L3 booking_type id='B2' obs='' exp='0-2' | booking_type zorunludur.",
      "BKR_016 L4 booking_type id='B3' obs='2x' exp='0-2' | booking_type '2x' geçerli bir değer değil (0, 1 veya 2 "
      "olmalıdır)."}},
    {"the booking-type matrix",
     {"M1,0,,,,,,,S1,,,", "M2,0,10,,,,,,,,,", "M3,1,,,,,,,,,,", "M4,1,0,,,,,,,,,", "M5,1,30,60,,,2,,,,,",
      "M6,2,,,,,,,,,,", "M7,2,5,9,1,17:00:00,,,,,,", "M8,1,30,,2,,,,,,,", "M9,0,,,,,3,,,,,"},
     {"BKR_014 L2 prior_notice_service_id id='M1' obs='0' exp='2' | booking_type=0 iken prior_notice_service_id "
      "yasaktır; bu alan yalnızca booking_type=2 ile kullanılır.",
      "BKR_004 L3 prior_notice_duration_min id='M2' obs='0' exp='(boş)' | booking_type=0 (anlık rezervasyon) iken "
      "prior_notice alanları dolu olmamalı.",
      "BKR_007 L4 prior_notice_duration_min id='M3' obs=- exp='integer > 0' | booking_type=1 iken "
      "prior_notice_duration_min zorunludur.",
      "BKR_006 L5 prior_notice_duration_min id='M4' obs='0' exp='> 0' | prior_notice_duration_min sıfır veya negatif "
      "olamaz.",
      "BKR_001 L6 prior_notice_start_day id='M5' obs='1' exp='(boş)' | booking_type=1 ve prior_notice_duration_max "
      "tanımlı iken prior_notice_start_day yasaktır.",
      "BKR_024 L6 prior_notice_start_day id='M5' obs='2' exp='(boş)' | booking_type=1 ve prior_notice_duration_max "
      "tanımlıyken prior_notice_start_day yasaktır.",
      "BKR_010 L6 prior_notice_start_time id='M5' obs=- exp='HH:MM:SS' | prior_notice_start_day belirtilmişse "
      "prior_notice_start_time zorunludur.",
      "BKR_008 L7 prior_notice_last_day id='M6' obs=- exp='integer ≥ 0' | booking_type=2 iken prior_notice_last_day "
      "zorunludur.",
      "BKR_009 L7 prior_notice_last_time id='M6' obs=- exp='HH:MM:SS' | booking_type=2 iken prior_notice_last_time "
      "zorunludur.",
      "BKR_005 L8 prior_notice_duration_max id='M7' obs='9' exp='(boş)' | booking_type=2 iken "
      "prior_notice_duration_max yasaktır.",
      "BKR_012 L8 prior_notice_duration_min id='M7' obs='5' exp='(boş)' | booking_type=2 iken "
      "prior_notice_duration_min yasaktır.",
      "BKR_001 L9 prior_notice_last_day id='M8' obs='1' exp='2' | booking_type=1 iken prior_notice_last_day yasaktır; "
      "bu alan yalnızca booking_type=2 ile kullanılır.",
      "BKR_004 L10 prior_notice_duration_min id='M9' obs='0' exp='(boş)' | booking_type=0 (anlık rezervasyon) iken "
      "prior_notice alanları dolu olmamalı.",
      "BKR_001 L10 prior_notice_start_day id='M9' obs='0' exp='(boş)' | booking_type=0 iken prior_notice_start_day "
      "yasaktır.",
      "BKR_010 L10 prior_notice_start_time id='M9' obs=- exp='HH:MM:SS' | prior_notice_start_day belirtilmişse "
      "prior_notice_start_time zorunludur."}},
    {"numbers and times that do not read still count as set",
     {"I1,1,abc,,,,,,,,,", "I2,2,,,3,17:00:00,2,08:00:00,,,,", "I3,2,,,1,17:0,1,8 :00:00,,,,", "I4,, , 5 ,x,,+2,,,,,",
      ",1,q,,,,,,,,,", "I6,1,-9223372036854775808,,9223372036854775807,,9223372036854775808,08:00:00,,,,"},
     {"BKR_023 L2 prior_notice_duration_min id='I1' obs='abc' exp='tam sayı' | prior_notice_duration_min 'abc' tam "
      "sayı olarak okunamıyor.",
      "BKR_006 L2 prior_notice_duration_min id='I1' obs='abc' exp='integer > 0' | prior_notice_duration_min sayısal "
      "bir değer değil.",
      "BKR_011 L3 prior_notice_last_day id='I2' obs='last_day=3, start_day=2' exp=- | prior_notice_last_day (3) > "
      "prior_notice_start_day (2): rezervasyon penceresi geçersiz.",
      "BKR_025 L4 prior_notice_start_time id='I3' obs=''prior_notice_start_time' için [H]H:MM:SS bekleniyor "
      "(dakika/saniye iki basamaklı), alınan: 8 :00:00' exp='HH:MM:SS' | prior_notice_start_time '8 :00:00' geçerli "
      "bir GTFS saati değil.",
      "BKR_025 L4 prior_notice_last_time id='I3' obs=''prior_notice_last_time' için HH:MM:SS bekleniyor, alınan: "
      "17:0' exp='HH:MM:SS' | prior_notice_last_time '17:0' geçerli bir GTFS saati değil.",
      "BKR_016 L5 booking_type id='I4' obs='' exp='0-2' | booking_type zorunludur.",
      "BKR_023 L5 prior_notice_last_day id='I4' obs='x' exp='tam sayı' | prior_notice_last_day 'x' tam sayı olarak "
      "okunamıyor.",
      "BKR_010 L5 prior_notice_start_time id='I4' obs=- exp='HH:MM:SS' | prior_notice_start_day belirtilmişse "
      "prior_notice_start_time zorunludur.",
      "BKR_019 L6 booking_rule_id id=- obs='' exp=- | booking_rule_id zorunludur.",
      "BKR_023 L6 prior_notice_duration_min id='' obs='q' exp='tam sayı' | prior_notice_duration_min 'q' tam sayı "
      "olarak okunamıyor.",
      "BKR_006 L6 prior_notice_duration_min id=- obs='q' exp='integer > 0' | prior_notice_duration_min sayısal bir "
      "değer değil.",
      "BKR_023 L7 prior_notice_start_day id='I6' obs='9223372036854775808' exp='tam sayı' | prior_notice_start_day "
      "'9223372036854775808' tam sayı olarak okunamıyor.",
      "BKR_001 L7 prior_notice_last_day id='I6' obs='1' exp='2' | booking_type=1 iken prior_notice_last_day yasaktır; "
      "bu alan yalnızca booking_type=2 ile kullanılır.",
      "BKR_006 L7 prior_notice_duration_min id='I6' obs='-9223372036854775808' exp='> 0' | prior_notice_duration_min "
      "sıfır veya negatif olamaz."}},
    {"addresses and phone numbers carry the record id",
     {"U1,0,,,,,,,,ftp://x,notaurl,call us", ",0,,,,,,,, bad ,,"},
     {"BKR_020 L2 booking_url id='U1' obs='ftp://x' exp=- | booking_url geçerli bir URL değil.",
      "BKR_021 L2 info_url id='U1' obs='notaurl' exp=- | info_url geçerli bir URL değil.",
      "BKR_022 L2 phone_number id='U1' obs='call us' exp=- | phone_number 'call us' geçerli bir telefon numarası "
      "formatında değil.",
      "BKR_019 L3 booking_rule_id id=- obs='' exp=- | booking_rule_id zorunludur.",
      "BKR_020 L3 booking_url id='' obs='bad' exp=- | booking_url geçerli bir URL değil."}},
    {"header only", {}, {}},
};

// Walks the general table in one test. The checks inside are EXPECT, not ASSERT, so a failing case
// does not hide the ones after it.
TEST(K2BookingRules, RowsGiveExactNotices) {
  for (const Case& c : CASES) {
    // Adds the case name to any failure below. It is only printed, so it may hold spaces and
    // punctuation, unlike a name passed to gtest for a parameterised test.
    SCOPED_TRACE(c.name);
    // The same HEADER goes with each case, including "header only", whose empty row list gives a
    // file without data.
    const auto file = k2_fixture::raw_file("booking_rules.txt", HEADER, c.rows);
    const auto out = bk::validate_booking_rules(file);
    // Comparing the lists whole makes an extra, missing or reordered notice fail. The observed
    // value is not always the named cell: for M5, BKR_001 shows booking_type 1 while BKR_024 shows
    // the start day 2, and both are expected on that one cell.
    EXPECT_EQ(show_all(out.notices), c.notices);
    // A faulty row still yields a record. The identity case, for example, has six rows and three
    // notices and must give six records; code that dropped duplicates or rows without an id would
    // fail here.
    EXPECT_EQ(out.records.size(), c.rows.size());
    // The entity type is not part of the rendered text, so a wrong one would slip through the
    // comparison above.
    for (const auto& n : out.notices) EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Row);
  }
}

// Checks how cells become typed fields: what is trimmed, what is kept as stored, and what turns
// into nullopt. The first row mixes padded, unreadable and forbidden cells on purpose, since none
// of these may stop the record from being built.
TEST(K2BookingRules, Records) {
  auto file =
      k2_fixture::raw_file("booking_rules.txt", HEADER,
                           {"  R1  , 2 ,x, 5 ,1, 17:00 ,-3,08:00:00, S1 ,,,", "R2,3,,,,,,,,,,", "   ,+1,,,,,,,,,,"});
  // The notices of this run are not compared; the same kinds of fault are covered by the case
  // tables.
  const auto out = bk::validate_booking_rules(file);
  // ASSERT, because the lines below index the records and would read past the end of a shorter
  // list.
  ASSERT_EQ(out.records.size(), 3u);
  const auto& a = out.records[0];
  // The id keeps its spaces, which matters for identity: in the duplicates case " R1" does not
  // clash with "R1", though the two would be equal after trimming.
  EXPECT_EQ(a.booking_rule_id, "  R1  ");
  // Numbers are read after trimming, so " 2 " gives 2.
  EXPECT_EQ(a.booking_type, 2);
  // "x" does not read, so the field is empty, just as for a blank cell. The record alone therefore
  // cannot tell "unreadable" from "not given"; the rules that count an unreadable cell as set need
  // the cell's text.
  EXPECT_EQ(a.prior_notice_duration_min, std::nullopt);
  // The value is kept although booking_type 2 forbids a maximum duration; a matrix fault is
  // reported, not repaired.
  EXPECT_EQ(a.prior_notice_duration_max, 5);
  EXPECT_EQ(a.prior_notice_last_day, 1);
  EXPECT_EQ(a.prior_notice_last_time, "17:00");  // trimmed text, valid or not
  // The sign survives, so the field has to stay signed; an unsigned type would turn -3 into a huge
  // day number.
  EXPECT_EQ(a.prior_notice_start_day, -3);
  EXPECT_EQ(a.prior_notice_start_time, "08:00:00");
  EXPECT_EQ(a.prior_notice_service_id, "S1");
  // The raw row still holds the padded cell whose typed field above is "S1", so trimming must not
  // write back into the raw data.
  EXPECT_EQ(a.raw.get("prior_notice_service_id"), " S1 ");
  EXPECT_EQ(a.line, 2u);
  // 3 reads as a number but lies outside 0 to 2, so the field is empty, as it would be for a
  // missing type.
  EXPECT_EQ(out.records[1].booking_type, std::nullopt);
  // An empty optional cell becomes nullopt, not an empty string.
  EXPECT_EQ(out.records[1].prior_notice_service_id, std::nullopt);
  // An id of spaces only counts as present. Trimming it would turn it into a missing id and raise
  // BKR_019 for the wrong reason.
  EXPECT_EQ(out.records[2].booking_rule_id, "   ");
  // A leading plus is accepted, as in row R4 of the case table.
  EXPECT_EQ(out.records[2].booking_type, 1);
  // Without a booking_rule_id or booking_type column nothing is required.
  const auto bare = bk::validate_booking_rules(k2_fixture::raw_file("booking_rules.txt", "phone_number", {""}));
  // With a column in the header, an empty cell can be a fault; with the column absent it is not.
  // The single blank row given here would otherwise raise BKR_019 and BKR_016.
  EXPECT_TRUE(bare.notices.empty());
  // The id falls back to an empty string when its column is absent, while optional fields use
  // nullopt. The blank line also has to count as a row, or there would be no record to read.
  EXPECT_EQ(bare.records[0].booking_rule_id, "");
}

// A window's time without its day, for the start (BKR_003) and the last
// (BKR_013) side; a day counts as given when its text is set, whether or
// not it reads as a number, and a time whatever its form.
const Case PAIRING_CASES[] = {
    {"start time without its day",
     {"P1,2,,,1,17:00:00,,08:00:00,,,,"},
     {"BKR_003 L2 prior_notice_start_time id='P1' obs='08:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir."}},
    {"last time without its day",
     {"P1,1,30,,,17:00:00,,,,,,"},
     {"BKR_013 L2 prior_notice_last_time id='P1' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir."}},
    {"both times without their days, start first",
     {"P1,1,30,,,17:00:00,,08:00:00,,,,"},
     {"BKR_003 L2 prior_notice_start_time id='P1' obs='08:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir.",
      "BKR_013 L2 prior_notice_last_time id='P1' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir."}},
    {"times with their days", {"P1,2,,,1,17:00:00,3,08:00:00,,,,", "P2,2,,,0,00:00:00,0,00:00:00,,,,"}, {}},
    {"days that do not read are still given",
     {"P1,2,,,x,17:00:00,y,08:00:00,,,,"},
     {"BKR_023 L2 prior_notice_last_day id='P1' obs='x' exp='tam sayı' | prior_notice_last_day 'x' tam sayı olarak "
      "okunamıyor.",
      "BKR_023 L2 prior_notice_start_day id='P1' obs='y' exp='tam sayı' | prior_notice_start_day 'y' tam sayı olarak "
      "okunamıyor."}},
    {"days of spaces are not given",
     {"P1,1,30,,  ,17:00:00,   ,08:00:00,,,,"},
     {"BKR_003 L2 prior_notice_start_time id='P1' obs='08:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir.",
      "BKR_013 L2 prior_notice_last_time id='P1' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir."}},
    {"times of spaces are not given", {"P1,1,30,,,   ,, ,,,,"}, {}},
    {"times that do not read are still given, observed trimmed",
     {"P1,1,30,,,17:0, , 8:00:00 ,,,,"},
     {"BKR_025 L2 prior_notice_start_time id='P1' obs=''prior_notice_start_time' için [H]H:MM:SS bekleniyor "
      "(dakika/saniye iki basamaklı), alınan:  8:00:00 ' exp='HH:MM:SS' | prior_notice_start_time '8:00:00' geçerli "
      "bir GTFS saati değil.",
      "BKR_025 L2 prior_notice_last_time id='P1' obs=''prior_notice_last_time' için HH:MM:SS bekleniyor, alınan: "
      "17:0' exp='HH:MM:SS' | prior_notice_last_time '17:0' geçerli bir GTFS saati değil.",
      "BKR_003 L2 prior_notice_start_time id='P1' obs='8:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir.",
      "BKR_013 L2 prior_notice_last_time id='P1' obs='17:0' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir."}},
    {"after the matrix, also for booking types that skip it",
     {"P1,0,,,,17:00:00,,08:00:00,,,,", "P2,2,,,,17:00:00,2,08:00:00,,,,", "P3,7,,,,17:00:00,,,,,,",
      ",,,,,,,08:00:00,,,,"},
     {"BKR_004 L2 prior_notice_duration_min id='P1' obs='0' exp='(boş)' | booking_type=0 (anlık rezervasyon) iken "
      "prior_notice alanları dolu olmamalı.",
      "BKR_003 L2 prior_notice_start_time id='P1' obs='08:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir.",
      "BKR_013 L2 prior_notice_last_time id='P1' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir.",
      "BKR_008 L3 prior_notice_last_day id='P2' obs=- exp='integer ≥ 0' | booking_type=2 iken prior_notice_last_day "
      "zorunludur.",
      "BKR_013 L3 prior_notice_last_time id='P2' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir.",
      "BKR_016 L4 booking_type id='P3' obs='7' exp='0-2' | booking_type '7' geçerli bir değer değil (0, 1 veya 2 "
      "olmalıdır).",
      "BKR_013 L4 prior_notice_last_time id='P3' obs='17:00:00' exp=- | prior_notice_last_time yalnızca "
      "prior_notice_last_day ile birlikte kullanılabilir.",
      "BKR_019 L5 booking_rule_id id=- obs='' exp=- | booking_rule_id zorunludur.",
      "BKR_016 L5 booking_type id=- obs='' exp='0-2' | booking_type zorunludur.",
      "BKR_003 L5 prior_notice_start_time id=- obs='08:00:00' exp=- | prior_notice_start_time yalnızca "
      "prior_notice_start_day ile birlikte kullanılabilir."}},
};

// Runs the pairing table like the general one, then looks closer at the two pairing notices, whose
// severity, file, remediation and scope do not show in the rendered text.
TEST(K2BookingRules, WindowTimeWithoutItsDay) {
  for (const Case& c : PAIRING_CASES) {
    SCOPED_TRACE(c.name);
    const auto file = k2_fixture::raw_file("booking_rules.txt", HEADER, c.rows);
    const auto out = bk::validate_booking_rules(file);
    // Comes before the filtered loop for a reason: if a pairing notice were missing altogether,
    // the loop would have nothing to check and would pass.
    EXPECT_EQ(show_all(out.notices), c.notices);
    for (const auto& n : out.notices) {
      // Some cases also raise other rules, such as BKR_023 for a day that does not read; the
      // expectations below do not apply to those.
      if (n.rule_id != "BKR_003" && n.rule_id != "BKR_013") continue;
      // Past the filter just two rules remain, so one flag is enough to choose the text: true for
      // the start side, false for the last side.
      const bool start = n.rule_id == "BKR_003";
      EXPECT_EQ(n.severity, gtfs_core::enums::Severity::HIGH);
      EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Row);
      EXPECT_EQ(n.file, "booking_rules.txt");
      // Either remedy clears the notice: adding the missing day or removing the time that lacks
      // it.
      EXPECT_EQ(n.remediation, start ? "prior_notice_start_day ekleyin ya da prior_notice_start_time kaldırın."
                                     : "prior_notice_last_day ekleyin ya da prior_notice_last_time kaldırın.");
      EXPECT_EQ(n.scope_key, n.entity_id);
    }
  }
}

}  // namespace
