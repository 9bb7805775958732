#include "pipeline/src/k2/row_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/support/owned_row.hpp"

namespace {

namespace ra = gtfs_pipeline::k2::row_access;

TEST(RowAccess, ShortLongAndRepeatedColumns) {
  const std::vector<std::string> header = {"stop_id", "stop_name", "stop_id", "stop_desc"};
  const test_support::OwnedRow row(header, {"a", "  Main St ", "b"});
  EXPECT_EQ(row.cell("stop_id"), "b");  // the later column wins
  EXPECT_EQ(row.trimmed("stop_name"), "Main St");
  EXPECT_EQ(row.lexical("stop_name"), "  Main St ");
  // A cell the row lacks is present but blank.
  EXPECT_EQ(row.trimmed("stop_desc"), "");
  EXPECT_EQ(row.lexical("stop_desc"), std::nullopt);
  EXPECT_FALSE(row.row().parse_u32(row.row().col("stop_desc")).value().has_value());
  EXPECT_EQ(row.trimmed("zone_id"), std::nullopt);
  EXPECT_EQ(row.cell("zone_id"), std::nullopt);

  const test_support::OwnedRow extra(header, {"x", "y", "z", "w", "beyond"});
  EXPECT_EQ(extra.cell("stop_desc"), "w");
  EXPECT_EQ(extra.raw().cells.size(), header.size());  // what lies beyond the header is not kept
  EXPECT_TRUE(test_support::OwnedRow({}, {"x"}).row().empty());
  EXPECT_TRUE(test_support::OwnedRow({}, {"x"}).raw().empty());
  EXPECT_TRUE(ra::RawRow{}.empty());
  EXPECT_TRUE(ra::RawRow{}.row().empty());
  EXPECT_EQ(ra::RawRow{}.get("a"), std::nullopt);
}

TEST(RowAccess, TrimsUnicodeWhiteSpaceOnly) {
  // U+200B is not White_Space, so it stays.
  EXPECT_EQ(test_support::one("v", "\u3000\u00a0 x\u200b\u2028\t").trimmed("v"), "x\u200b");
  EXPECT_EQ(test_support::one("v", "\u2003\u0085").lexical("v"), std::nullopt);
  // Invalid bytes are kept and never read past.
  EXPECT_EQ(test_support::one("v", " \xe2\x80").trimmed("v"), "\xe2\x80");
  EXPECT_EQ(test_support::one("v", "\xc2").trimmed("v"), "\xc2");
}

// A record's kept cells read as the row they were taken from, for every
// column of the header and for one it lacks.
TEST(RowAccess, KeptCellsReadAsTheRow) {
  const std::vector<std::string> header = {"a", "b", "a", "c", "d", "e", "f", "g"};
  const std::vector<std::vector<platform::SmallStr>> rows = {
      {"1", " 2 ", "3", "\u3000", "+7", "x", "4294967296", "20240229"},
      {"", "b"},  // short
      {"x", "y", "z", "w", " 5", "-1", "0", "20230229", "beyond"},
      {"20240101", " 20240101", "", "", "", "", "", "2024013"},
  };
  const auto table = ra::ColumnTable::from_header(header);
  for (const auto& cells : rows) {
    const ra::Row row(*table, cells);
    const ra::RawRow raw = row.to_raw(table);
    const ra::Row kept = raw.row();
    for (const std::string_view name : {"a", "b", "c", "d", "e", "f", "g", "missing"}) {
      const ra::Col c = row.col(name);
      SCOPED_TRACE(std::string(name));
      EXPECT_EQ(kept.cell(kept.col(name)), row.cell(c));
      EXPECT_EQ(raw.get(name), row.cell(c));
      EXPECT_EQ(raw.contains(name), c.present());
      EXPECT_EQ(kept.parse_u32(kept.col(name)), row.parse_u32(c));
      EXPECT_EQ(kept.parse_service_date(kept.col(name)), row.parse_service_date(c));
    }
  }
}

// A wide header, as a hostile file has one: every name resolves to its last
// position, and a name it lacks to none.
TEST(RowAccess, WideHeaderFindsTheLastOccurrence) {
  const auto x = [](std::size_t k) {
    std::string s = "x";
    s += std::to_string(k);
    return s;
  };
  for (const std::size_t width : {10u, 50'000u}) {
    std::vector<std::string> header;
    for (std::size_t i = 0; i < width; ++i) header.push_back(x(i % (width / 2)));
    header.push_back("x1");
    const auto table = ra::ColumnTable::from_header(header);
    SCOPED_TRACE(width);
    EXPECT_EQ(table->header, header);
    EXPECT_EQ(table->find("x0"), width / 2);
    EXPECT_EQ(table->find("x1"), width);
    EXPECT_EQ(table->find(x(width / 2 - 1)), width - 1);
    EXPECT_EQ(table->find(x(width / 2)), std::nullopt);
    EXPECT_EQ(table->find(""), std::nullopt);
  }
}

TEST(RowAccess, FiniteDecimals) {
  const std::vector<std::string> header = {"v"};
  const auto table = ra::ColumnTable::from_header(header);
  const auto parse = [&](std::string_view cell) {
    const std::vector<platform::SmallStr> cells = {platform::SmallStr(cell)};
    const ra::Row row(*table, cells);
    return row.parse_finite_f64(row.col("v"));
  };
  EXPECT_EQ(parse("-1.5e1").value(), -15.0);
  EXPECT_EQ(parse("   ").value(), std::nullopt);
  EXPECT_EQ(parse(" 1").error(), "'v' için sonlu bir f64 bekleniyor, alınan:  1");
  EXPECT_FALSE(parse("inf").has_value());
  EXPECT_FALSE(parse("-NaN").has_value());
  EXPECT_FALSE(parse("1e999").has_value());
}

}  // namespace
