#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/notice_list.hpp"
#include "pipeline/src/k1_parse/text.hpp"

namespace gtfs_pipeline::k1_parse {

// Columns the feed format defines for a file (exact, case-sensitive name);
// empty for any other name.
std::span<const std::string_view> known_columns(std::string_view file);
// Required columns of a file; empty for unknown names and the GTFS-JP files.
std::span<const std::string_view> required_fields(std::string_view file);

// ARC_014, ARC_019, ARC_015, ARC_017 and ARC_025 for a known file's header:
// `raw_cells` as tokenized, `names` the same cells trimmed.
void check_header(std::string_view file, std::span<const std::string_view> raw_cells,
                  std::span<const std::string> names, std::uint32_t& counter, NoticeList notices);

// A data row that repeats the header: same number of cells, each equal,
// trimmed, to the column name at its position.
// Takes any ranges of string-like cells and names.
template <typename Cells, typename Names>
bool arc034_is_header_repeat(const Cells& cells, const Names& names) {
  if (std::size(names) == 0 || std::size(cells) != std::size(names)) return false;
  auto name = std::begin(names);
  for (const auto& cell : cells) {
    if (text::trim(std::string_view(cell)) != text::trim(std::string_view(*name))) return false;
    ++name;
  }
  return true;
}

gtfs_core::notice::Notice arc034_notice(std::uint32_t& counter, std::string_view file, std::uint64_t line);

}  // namespace gtfs_pipeline::k1_parse
