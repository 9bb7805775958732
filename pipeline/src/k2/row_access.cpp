#include "pipeline/src/k2/row_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::row_access {

std::shared_ptr<const ColumnTable> ColumnTable::from_header(std::span<const std::string> header) {
  auto t = std::make_shared<ColumnTable>();
  t->header.assign(header.begin(), header.end());
  t->positions.reserve(header.size());
  // A hostile header may hold a million names: each insert waits on memory
  // unless its slot is fetched a few names ahead.
  constexpr std::size_t AHEAD = 16;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i + AHEAD < header.size()) t->positions.prefetch(header[i + AHEAD]);
    t->positions.insert_or_assign(header[i], static_cast<std::uint32_t>(i));
  }
  return t;
}

std::optional<std::uint32_t> ColumnTable::find(std::string_view column) const {
  const auto it = positions.find(absl::string_view(column.data(), column.size()));
  if (it == positions.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> RawRow::get(std::string_view column) const {
  if (!columns) return std::nullopt;
  const auto pos = columns->find(column);
  if (!pos) return std::nullopt;
  return *pos < cells.size() ? cells[*pos].view() : std::string_view();
}

common::RowMap RawRow::to_row_map() const {
  if (!columns) return {};
  return common::build_row_map(columns->header, cells);
}

std::optional<std::string_view> Row::trimmed(const Col& c) const {
  const auto v = cell(c);
  if (!v) return std::nullopt;
  return platform::unicode::trim_white_space(*v);
}

std::optional<std::string_view> Row::lexical(const Col& c) const {
  const auto v = cell(c);
  if (!v || platform::unicode::trim_white_space(*v).empty()) return std::nullopt;
  return v;
}

common::ParseResult<std::uint32_t> Row::parse_u32(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  if (const auto n = common::parse_u32_text(*v)) return *n;
  return std::unexpected(fmt::format("'{}' için u32 bekleniyor, alınan: {}", c.name, *v));
}

common::ParseResult<double> Row::parse_finite_f64(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  if (const auto d = common::parse_decimal(*v); d && std::isfinite(*d)) return *d;
  return std::unexpected(fmt::format("'{}' için sonlu bir f64 bekleniyor, alınan: {}", c.name, *v));
}

const common::RowMap* Row::row_map() const {
  if (!map_) map_ = common::build_row_map(columns_.header, cells_);
  return &*map_;
}

RawRow Row::to_raw(const std::shared_ptr<const ColumnTable>& columns) const {
  const std::size_t n = std::min(cells_.size(), columns_.header.size());
  return RawRow{columns, std::vector<SmallStr>(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(n))};
}

}  // namespace gtfs_pipeline::k2::row_access
