/*
 * Runs small in-memory fare tables through validate_fare_attributes_inner and checks what comes
 * back: notices, parsed records and counts of suppressed findings. The table-driven test compares
 * notices as one-line strings, so wording, order and absence are all fixed at once. The later
 * tests look at what those strings leave out, such as entity types, ids, whitespace marks and the
 * record fields. Findings on a row appear in row order, and the summary of wrong decimal places
 * follows them.
 */
#include "pipeline/src/k2/fare_attributes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

namespace fa = gtfs_pipeline::k2::fare_attributes;
using k2_fixture::raw_file;
using k2_fixture::show_all;

// Rows are matched to these columns by position, so "F1,1.50,EUR,0,0,," leaves ic_price and
// transfer_duration blank.
constexpr std::string_view HEADER = "fare_id,price,currency_type,payment_method,transfers,ic_price,transfer_duration";

struct Case {
  const char* name;
  std::string_view header;
  std::vector<std::string_view> rows;
  bool whitespace_root;
  std::vector<std::string> notices;
  std::map<std::string, std::uint64_t> suppressed;  // rule -> count under fare_attributes.txt
};

// In the currency case three amounts count: 1.5 and 2 lack EUR's two decimals, and 150.0 has one
// where JPY has none. 9.99 XYZ is left out because the currency is unknown, and abc because it is
// no number. The summary quotes the earliest such row. For ic_price, -1.0000000001 passes and
// -1.00001 does not, so -1 is compared with a small tolerance.
const Case CASES[] = {
    {"clean rows, -0 and the ic_price forms that pass",
     HEADER,
     {"F1,1.50,EUR,0,0,,", "F2,150,JPY,1,2,-1,3600", "F3,0.00,EUR,1,,inf,0", "F4,-0.00,EUR,0,1,-1.0000000001,",
      "F5,0,JPY,0,0,0,"},
     false,
     {},
     {}},
    {"decimals not matching the currency give one summary with the first row",
     HEADER,
     {"F1,1.5,EUR,0,0,,", "F2,2,EUR,0,0,,", "F3,9.99,XYZ,0,0,,", "F4,150.0,JPY,0,0,,", "F5,abc,EUR,0,0,,"},
     false,
     {"FAR_003 L4 currency_type id='F3' obs='XYZ' exp='ISO 4217' | currency_type geçerli bir ISO 4217 kodu değil.",
      "FAR_002 L6 price id='F5' obs='abc' exp=- | 'price' için sonlu bir f64 bekleniyor, alınan: abc",
      "FAR_013 L2 price id=- obs='3 rows' exp='2 decimal places' | fare_attributes.txt dosyasında 3 tutar, para "
      "biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. satır 2: 1.5 EUR — 2 basamak beklenir)."},
     {}},
    {"price: negative, unreadable, padded, blank, non-finite",
     HEADER,
     {"F1,-0.50,EUR,0,0,,", "F2, 1.00,EUR,0,0,,", "F3,,EUR,0,0,,", "F4,inf,EUR,0,0,,", "F5,nan,EUR,0,0,,"},
     false,
     {"FAR_002 L2 price id='F1' obs='-0.5' exp='>= 0' | price negatif olamaz.",
      "FAR_002 L3 price id='F2' obs='1.00' exp=- | 'price' için sonlu bir f64 bekleniyor, alınan:  1.00",
      "FAR_002 L4 price id='F3' obs='' exp='sayısal değer' | price zorunludur ve boş bırakılamaz.",
      "FAR_002 L5 price id='F4' obs='inf' exp=- | 'price' için sonlu bir f64 bekleniyor, alınan: inf",
      "FAR_002 L6 price id='F5' obs='nan' exp=- | 'price' için sonlu bir f64 bekleniyor, alınan: nan",
      // inf and nan read as numbers without decimals, so they miss EUR's two.
      "FAR_013 L5 price id=- obs='2 rows' exp='2 decimal places' | fare_attributes.txt dosyasında 2 tutar, para "
      "biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. satır 5: inf EUR — 2 basamak beklenir)."},
     {}},
    {"a whitespace root counts padded price, payment_method and transfers",
     HEADER,
     {"F1, 1.00,EUR, 1,2 ,,", "F2,1.00 ,EUR,0, 0,,", "F3,1.00,EUR, 7,0,, 5"},
     true,
     {"FAR_004 L4 payment_method id='F3' obs='7' exp=- | 'payment_method' için u32 bekleniyor, alınan:  7",
      "FAR_006 L4 transfer_duration id='F3' obs='5' exp='>= 0' | 'transfer_duration' için u32 bekleniyor, alınan:  5"},
     {{"FAR_002", 2}, {"FAR_004", 1}, {"FAR_005", 2}}},
    {"ic_price values that are neither -1 nor >= 0",
     HEADER,
     {"F1,1.00,EUR,0,0,-2,", "F2,1.00,EUR,0,0,x,", "F3,1.00,EUR,0,0,-inf,", "F4,1.00,EUR,0,0,nan,",
      "F5,1.00,EUR,0,0,-1.00001,"},
     false,
     {"GGL_002 L2 ic_price id='F1' obs='-2' exp='-1 or >= 0' | ic_price '-2' geçersiz: -1 veya sıfır/pozitif (>= 0) "
      "bir değer olmalıdır.",
      "GGL_002 L3 ic_price id='F2' obs='x' exp='-1 or >= 0' | ic_price 'x' sayısal değil.",
      "GGL_002 L4 ic_price id='F3' obs='-inf' exp='-1 or >= 0' | ic_price '-inf' geçersiz: -1 veya sıfır/pozitif (>= "
      "0) bir değer olmalıdır.",
      "GGL_002 L5 ic_price id='F4' obs='NaN' exp='-1 or >= 0' | ic_price 'NaN' geçersiz: -1 veya sıfır/pozitif (>= 0) "
      "bir değer olmalıdır.",
      "GGL_002 L6 ic_price id='F5' obs='-1.00001' exp='-1 or >= 0' | ic_price '-1.00001' geçersiz: -1 veya "
      "sıfır/pozitif (>= 0) bir değer olmalıdır."},
     {}},
    {"enumerations, the blank payment method and transfer_duration",
     HEADER,
     {"F1,1.00,try,2,3,,-1", "F2,1.00,EUR,,,,"},
     false,
     {"FAR_003 L2 currency_type id='F1' obs='try' exp='ISO 4217' | currency_type geçerli bir ISO 4217 kodu değil.",
      "FAR_004 L2 payment_method id='F1' obs='2' exp=- | payment_method alanı geçerli bir enum değeri değil.",
      "FAR_005 L2 transfers id='F1' obs='3' exp=- | transfers alanı geçerli bir enum değeri değil.",
      "FAR_006 L2 transfer_duration id='F1' obs='-1' exp='>= 0' | 'transfer_duration' için u32 bekleniyor, alınan: -1",
      "FAR_011 L3 payment_method id='F2' obs='' exp=- | payment_method zorunludur."},
     {}},
    {"a blank fare_id: FAR_012 without an id, the row's other notices keep the spaces",
     HEADER,
     {"  ,1.00,EUR,5,0,,", ",1.00,EUR,0,0,,"},
     false,
     {"FAR_012 L2 fare_id id=- obs='' exp=- | fare_id zorunludur.",
      "FAR_004 L2 payment_method id='  ' obs='5' exp=- | payment_method alanı geçerli bir enum değeri değil.",
      "FAR_012 L3 fare_id id=- obs='' exp=- | fare_id zorunludur."},
     {}},
    {"missing columns: FAR_003 on every row, nothing for the missing price or payment method",
     "fare_id,transfers",
     {"F1,0", "F2,1"},
     false,
     {"FAR_003 L2 currency_type id='F1' obs='' exp='ISO 4217' | currency_type geçerli bir ISO 4217 kodu değil.",
      "FAR_003 L3 currency_type id='F2' obs='' exp='ISO 4217' | currency_type geçerli bir ISO 4217 kodu değil."},
     {}},
    {"header only", HEADER, {}, true, {}, {}},
};

TEST(K2FareAttributes, RowsGiveExactNotices) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto file = raw_file("fare_attributes.txt", c.header, c.rows);
    // With whitespace_root set, a value that is wrong only through padding is counted, not
    // reported: " 1.00" and "1.00 " give FAR_002 a count of 2. " 7" is still reported because 7 is
    // no valid payment method. A padded transfer_duration is reported as well, even though 5 would
    // be valid.
    const auto out = fa::validate_fare_attributes_inner(file, c.whitespace_root);
    EXPECT_EQ(show_all(out.notices), c.notices);
    // Every row yields a record, including rows with a blank fare_id or an unreadable price.
    EXPECT_EQ(out.records.size(), c.rows.size());
    std::map<std::string, std::uint64_t> suppressed;
    for (const auto& [f, rules] : out.suppressions.counts) {
      // The flattened map below drops the file name, so it is checked here; counts under a second
      // file would otherwise blend in unnoticed.
      EXPECT_EQ(f, "fare_attributes.txt");
      for (const auto& [rule, n] : rules) suppressed[rule] = n;
    }
    EXPECT_EQ(suppressed, c.suppressed);
  }
}

TEST(K2FareAttributes, NoticeShapeAndRecords) {
  // The first row mixes padded text with two invalid values, the second ends in two blank cells,
  // and the third has a padded price.
  const auto file = raw_file("fare_attributes.txt", "fare_id,price,currency_type,payment_method,transfers,agency_id",
                             {" F1 ,-0.50, EUR ,2,1, A1 ", "F2,1.00,EUR,0,,", "F3, 1.00,EUR,0,0,"});
  const auto out = fa::validate_fare_attributes_inner(file, false);
  ASSERT_EQ(out.records.size(), 3u);
  const auto& r = out.records[0];
  // fare_id and agency_id keep their spaces while currency_type is trimmed. The raw row still
  // holds the untrimmed currency.
  EXPECT_EQ(r.fare_id, " F1 ");
  // A negative price is reported but stays in the record. In the third row the padded price can't
  // be read, so that record has none.
  EXPECT_EQ(r.price, -0.5);
  EXPECT_EQ(r.currency_type, "EUR");
  EXPECT_EQ(r.payment_method, 2u);  // kept although FAR_004 rejects it
  EXPECT_EQ(r.transfers, 1u);
  EXPECT_EQ(r.agency_id, " A1 ");
  EXPECT_EQ(r.line, 2u);
  EXPECT_EQ(r.raw.get("currency_type"), " EUR ");
  EXPECT_EQ(out.records[1].transfers, std::nullopt);
  EXPECT_EQ(out.records[1].agency_id, std::nullopt);
  EXPECT_EQ(out.records[2].price, std::nullopt);

  ASSERT_EQ(out.notices.size(), 3u);
  EXPECT_EQ(out.notices[0].entity_type, gtfs_core::enums::EntityType::Fare);
  EXPECT_EQ(out.notices[0].file, "fare_attributes.txt");
  // One counter serves all rules in the file, so the number after the hash continues from notice
  // to notice and doesn't restart for each rule.
  EXPECT_EQ(out.notices[0].id, "k2/FAR_002#1");
  EXPECT_EQ(out.notices[1].id, "k2/FAR_004#2");
  EXPECT_EQ(out.notices[1].remediation, "Alanı geçerli bir spec enum değerine ayarlayın.");
  // Reported outside a whitespace root, but marked as caused by padding.
  EXPECT_EQ(out.notices[2].rule_id, "FAR_002");
  EXPECT_TRUE(out.notices[2].whitespace_derived);
  EXPECT_FALSE(out.notices[0].whitespace_derived);
}

TEST(K2FareAttributes, SummaryIsAFileNotice) {
  // Both amounts miss their currency's decimals: EUR takes two and 1.5 has one, JPY takes none and
  // 150.0 has one. They still produce a single notice.
  const auto file = raw_file("fares/fare_attributes.txt", "fare_id,price,currency_type,payment_method,transfers",
                             {"F1,1.5,EUR,0,0", "F2,150.0,JPY,0,0"});
  const auto out = fa::validate_fare_attributes_inner(file, false);
  ASSERT_EQ(out.notices.size(), 1u);
  const auto& n = out.notices[0];
  EXPECT_EQ(n.rule_id, "FAR_013");
  EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::File);
  // The notice keeps the full entry path, so it can be traced to the file that was read.
  EXPECT_EQ(n.file, "fares/fare_attributes.txt");
  EXPECT_EQ(n.expected_value, "2 decimal places");
  // The message names the file by its usual name whatever the entry is called.
  EXPECT_NE(n.message.find("fare_attributes.txt dosyasında 2 tutar"), std::string::npos);
  EXPECT_EQ(n.message.find("fares/"), std::string::npos);
}

TEST(K2FareAttributes, IcPriceNoticesAreRowNotices) {
  const auto out = fa::validate_fare_attributes_inner(
      raw_file("fare_attributes.txt", "fare_id,price,currency_type,payment_method,transfers,ic_price",
               {"F1,1.00,EUR,0,0,-3"}),
      false);
  ASSERT_EQ(out.notices.size(), 1u);
  // -3 is neither -1 nor at least 0. The resulting notice belongs to the row, unlike the price
  // notice above, whose entity type is Fare.
  EXPECT_EQ(out.notices[0].entity_type, gtfs_core::enums::EntityType::Row);
}

}  // namespace
