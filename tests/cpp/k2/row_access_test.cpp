#include "pipeline/src/k2/row_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace common = gtfs_pipeline::k2::common;
namespace ra = gtfs_pipeline::k2::row_access;

// The per-row cell access reads exactly what the row map reads, for every
// column of the header and for one it lacks.
TEST(RowAccess, ReadsAsTheRowMapReads) {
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
    const common::RowMap map = common::build_row_map(header, cells);
    for (const std::string_view name : {"a", "b", "c", "d", "e", "f", "g", "missing"}) {
      const ra::Col c = row.col(name);
      SCOPED_TRACE(std::string(name));
      EXPECT_EQ(row.trimmed(c), common::get_trimmed_field(map, name));
      EXPECT_EQ(row.lexical(c), common::get_lexical_field(map, name));
      EXPECT_EQ(row.parse_u32(c), common::parse_u32(map, name));
      EXPECT_EQ(row.parse_service_date(c), common::parse_service_date(map, name));
      EXPECT_EQ(common::whitespace_trimmed_service_date(row.cell(c), name),
                common::whitespace_trimmed_service_date(map, name));
      EXPECT_EQ(row.cell(c).has_value(), map.contains(std::string(name)));
    }
    EXPECT_EQ(*row.row_map(), map);
    // A record takes the whole map whether a notice built it first or not,
    // and a notice raised after that still sees it.
    EXPECT_EQ(row.take_row_map(), map);
    EXPECT_EQ(*row.row_map(), map);
    EXPECT_EQ(ra::Row(*table, cells).take_row_map(), map);
    const ra::RawRow raw = row.to_raw(table);
    EXPECT_EQ(raw.to_row_map(), map);
    EXPECT_EQ(raw.get("a"), map.at(std::string("a")));
    EXPECT_FALSE(raw.contains("missing"));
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
