/*
 * Validates calendar_dates.txt from a zip built in memory and checks both results: the notices and
 * the per-service index of added and removed dates. The tests go through run(), which packs the
 * CSV text, calls the validator and unwraps its result. The parameterised suite compares full
 * notice rows for small inputs, and the remaining tests look at the index, the sorting of date
 * lists and the limit on exceptions per service.
 */
#include "pipeline/src/k2/calendar_dates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace cd = gtfs_pipeline::k2::calendar_dates;
using k2_fixture::Row;

// The text goes in twice, once to make the header file and once as the zip entry holding the rows,
// so both must come from the same string. The counter starts at zero in each call, which keeps
// runs independent. If validation fails, the EXPECT records it and an empty result is returned, so
// callers never dereference a missing value.
cd::CalendarDatesValidated run(const std::string& csv) {
  const auto zip = zip_test::single_entry("calendar_dates.txt", csv);
  std::uint64_t total = 0;
  auto out = cd::validate_calendar_dates_with_limits(k2_fixture::header_file("calendar_dates.txt", csv), zip, total);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : cd::CalendarDatesValidated{};
}

struct Case {
  // Becomes part of the gtest name, so it may hold just letters, digits and underscores and must
  // be unique within the suite.
  std::string name;
  std::string csv;
  std::vector<Row> expected;
};

const std::string H = "service_id,date,exception_type\n";

// Shortens the expected row for a date of service S1 that does not read or does not exist. Rows
// with another rule or without a service id are written out in full.
Row date_fault(std::uint64_t line, std::string cell, std::string message) {
  return {"CLD_002", line, "S1", "date", cell, "YYYYMMDD", message};
}

// The date is cut into four, two and two bytes, each read as a number that may carry a plus. So
// "+2020101" gives year 202, month 1, day 1 and fails just the year range (CLD_005), while
// "2024+1+5" is 5 January 2024 and raises nothing. 29 February passes in 2024 and 2000 but not in
// 2023 or 2100. The padding notice DQ_016 covers the whole file and follows the row notices.
std::vector<Case> cases() {
  return {
      {"dates",
       H + "S1,20240229,1\nS1,20230229,1\nS1,20000229,1\nS1,21000229,1\nS1,2024-01-01,1\nS1,2024AB01,1\n"
           "S1,AB240101,1\nS1,202401AB,1\nS1,20241301,1\nS1,20240100,1\nS1,+2020101,1\nS1,2024+1+5,1\n"
           "S1,19991231,1\nS1, ,1\n",
       {date_fault(3, "20230229", "'20230229' takvimde olmayan tarih."),
        date_fault(5, "21000229", "'21000229' takvimde olmayan tarih."),
        date_fault(6, "2024-01-01", "'2024-01-01' YYYYMMDD formatında değil."),
        date_fault(7, "2024AB01", "'2024AB01' geçersiz ay."),
        date_fault(8, "AB240101", "'AB240101' geçersiz yıl."),
        date_fault(9, "202401AB", "'202401AB' geçersiz gün."),
        date_fault(10, "20241301", "'20241301' takvimde olmayan tarih."),
        date_fault(11, "20240100", "'20240100' takvimde olmayan tarih."),
        {"CLD_005", 12, "S1", "date", "202-01-01", "2000–2099",
         "service_id 'S1' için tarih 202-01-01 makul yıl aralığı dışında."},
        {"CLD_005", 14, "S1", "date", "1999-12-31", "2000–2099",
         "service_id 'S1' için tarih 1999-12-31 makul yıl aralığı dışında."},
        {"CLD_002", 15, "S1", "date", "", "YYYYMMDD", "date zorunludur."},
        {"DQ_016", 15, "calendar_dates.txt", "date", "1 rows", std::nullopt,
         "'calendar_dates.txt' dosyasında 1 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: date."}}},
      // Eight bytes whose multi-byte characters straddle the cuts after
      // bytes 4 and 6: a part that does not read, never a crash.
      {"characters_across_cuts",
       H + "S1,202\xc3\xa7"
           "101,1\nS1,2024\xc3\xa7"
           "01,1\nS1,20240\xc3\xa7"
           "1,1\nS1,202401\xc3\xa7,1\n",
       {date_fault(2, "202ç101", "'202ç101' geçersiz yıl."), date_fault(3, "2024ç01", "'2024ç01' geçersiz ay."),
        date_fault(4, "20240ç1", "'20240ç1' geçersiz ay."), date_fault(5, "202401ç", "'202401ç' geçersiz gün.")}},
      {"exception_types",
       H + "S1,20240101,3\nS1,20240101,\nS1,20240101,x\nS1,20240101,+2\n,20240101,1\n,x,\n",
       {{"CLD_003", 2, "S1", "exception_type", "3", "1 or 2", "exception_type 1 veya 2 olmalıdır."},
        {"CLD_003", 3, "S1", "exception_type", "", "1 or 2", "exception_type zorunludur."},
        {"CLD_003", 4, "S1", "exception_type", "x", "1 or 2", "exception_type 'x' geçersiz; 1 veya 2 olmalıdır."},
        {"CLD_001", 6, std::nullopt, "service_id", "", std::nullopt, "service_id zorunludur."},
        {"CLD_001", 7, std::nullopt, "service_id", "", std::nullopt, "service_id zorunludur."},
        {"CLD_002", 7, std::nullopt, "date", "x", "YYYYMMDD", "'x' YYYYMMDD formatında değil."},
        {"CLD_003", 7, std::nullopt, "exception_type", "", "1 or 2", "exception_type zorunludur."}}},
      // Without the column there is no missing form; the date column is
      // needed whatever the header.
      {"columns_not_in_header",
       "service_id,exception_type\nS1,1\n",
       {{"CLD_002", 2, "S1", "date", "", "YYYYMMDD", "date zorunludur."}}},
      {"header_has_no_service_id", "date\n20240101\n", {}},
  };
}

class CalendarDatesRows : public ::testing::TestWithParam<Case> {};

TEST_P(CalendarDatesRows, GiveExactNotices) {
  EXPECT_EQ(k2_fixture::rows_of(run(GetParam().csv).notices), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(CalendarDates, CalendarDatesRows, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

using Dates = std::vector<std::uint32_t>;

TEST(CalendarDates, IndexPerService) {
  const std::string long_id(40, 'L');
  const auto out = run(H + "S1,20240301,1\nS1,20240105,1\nS1,20240105,1\nS2,20240101,2\nS2,bad,2\n" + H +
                       "S3,bad,1\nS3,20240101,3\n" + long_id + ",20240102,1\n" + long_id + ",20240101,1\n");
  const auto& x = out.index;
  EXPECT_EQ(x.data_rows, 9u);  // the header copy is not a data row
  // Sorted, with the repeated date kept twice; the index does not remove duplicates.
  EXPECT_EQ(x.added_dates.at("S1"), (Dates{20240105, 20240105, 20240301}));
  EXPECT_EQ(x.removed_dates.at("S2"), (Dates{20240101}));
  EXPECT_EQ(x.added_dates.at("S3"), Dates{});  // a key, though no date was valid
  // A service without rows of a type has no key in that map, so look-ups need contains() or find()
  // first.
  EXPECT_FALSE(x.removed_dates.contains("S1"));
  EXPECT_FALSE(x.removed_dates.contains("S3"));
  EXPECT_EQ(x.row_count.at("S1"), 3u);
  EXPECT_EQ(x.row_count.at("S3"), 2u);
  EXPECT_EQ(x.first_line.at("S1"), 2u);
  EXPECT_EQ(x.first_line.at("S3"), 8u);
  EXPECT_EQ(x.added_dates.at(long_id), (Dates{20240101, 20240102}));
  EXPECT_EQ(x.row_count.at(long_id), 2u);
}

// Dates listed in a few ascending runs, in many, or with repeats across
// runs: each list comes out sorted whatever its order in the file.
TEST(CalendarDates, DateListsSortedWhateverTheirOrder) {
  // Three shapes: three short runs with 20240101 in two of them; 300 dates stepping by 9 modulo
  // 28, which makes many short runs with repeats; and five runs of twenty days that overlap,
  // alternating between days 1 to 20 and 2 to 21. All stay within January, so no date is rejected.
  std::vector<Dates> orders(3);
  orders[0] = {20240103, 20240105, 20240101, 20240102, 20240104, 20240101};
  for (std::uint32_t i = 0; i < 300; ++i) orders[1].push_back(20240101 + (i * 37) % 28);
  // The loop variable hides the function run() in this loop only; the call further down still
  // reaches the function.
  for (std::uint32_t run = 0; run < 5; ++run)
    for (std::uint32_t d = 1; d <= 20; ++d) orders[2].push_back(20240100 + d + run % 2);
  for (const Dates& order : orders) {
    std::string csv = H;
    for (const std::uint32_t d : order) csv += "S," + std::to_string(d) + ",1\n";
    Dates sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // The expected list comes from std::sort on the same numbers, which also puts YYYYMMDD dates
    // in calendar order. The start of the CSV is printed to tell the three orders apart.
    EXPECT_EQ(run(csv).index.added_dates.at("S"), sorted) << csv.substr(0, 80);
  }
}

// Pins the limit from both sides: 60 rows raise nothing, 61 do. The rows of a service all repeat
// one date, so rows are counted, not distinct dates. B61 is placed before A61 so that output
// sorted by id would fail.
TEST(CalendarDates, ManyExceptionsFromSixtyOneRows) {
  std::string csv = H;
  for (int i = 0; i < 60; ++i) csv += "SIXTY,20240101,1\n";
  for (int i = 0; i < 61; ++i) csv += "B61,20240101,2\n";
  for (int i = 0; i < 61; ++i) csv += "A61,20240101,2\n";
  const auto out = run(csv);
  ASSERT_EQ(out.notices.size(), 2u);
  // The notice concerns the service as a whole, so it carries no line number.
  EXPECT_EQ(k2_fixture::rows_of(out.notices)[0], (Row{"CLD_006", std::nullopt, "B61", "service_id", "61", "≤ 60",
                                                      "'B61' servisinin 61 istisna günü var; bu çok fazla olabilir."}));
  EXPECT_EQ(out.notices[1].entity_id, "A61");  // in the order of the services' first rows
}

}  // namespace
