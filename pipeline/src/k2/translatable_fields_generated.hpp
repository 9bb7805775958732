#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace gtfs_pipeline::k2::translatable_fields_generated {

struct TranslatableField {
  std::string_view table;
  std::string_view column;
  std::uint8_t translatable;  // 1 translatable, 0 a standard column that is not
};

// Every standard (table, column) pair, sorted by table, then column, bytewise.
std::span<const TranslatableField> translatable_field_table();

// 1 translatable, 0 a standard column that is not translatable, 2 not a
// standard column. Exact, case-sensitive.
std::uint8_t spec_field_is_translatable(std::string_view table, std::string_view column);

}  // namespace gtfs_pipeline::k2::translatable_fields_generated
