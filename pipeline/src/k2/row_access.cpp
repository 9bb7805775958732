/*
 * Finds columns by name and reads a row's cells as text, numbers, dates or times. The header is
 * indexed once into pairs of name hash and position; a Col resolved through that index then
 * reaches its cell in each row by position alone. The typed readers go through lexical(), so a
 * missing column or blank cell gives no value, while text that does not parse gives an error.
 */
#include "pipeline/src/k2/row_access.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

#include "absl/hash/hash.h"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::row_access {

namespace {

std::uint64_t name_hash(std::string_view name) { return absl::Hash<std::string_view>{}(name); }

}  // namespace

std::shared_ptr<const ColumnTable> ColumnTable::from_header(std::span<const std::string> header) {
  auto t = std::make_shared<ColumnTable>();
  constexpr std::size_t SIDE_BY_SIDE = 4096;
  const std::size_t n = header.size();
  if (n < SIDE_BY_SIDE) {
    t->header.assign(header.begin(), header.end());
    t->by_hash.reserve(n);
    for (std::size_t i = 0; i < n; ++i) t->by_hash.emplace_back(name_hash(header[i]), static_cast<std::uint32_t>(i));
    // Equal hashes end up ordered by position, which find() relies on to return the later of two
    // repeated columns.
    std::sort(t->by_hash.begin(), t->by_hash.end());
    return t;
  }
  t->header.resize(n);
  t->by_hash.resize(n);
  // Both vectors already have their full size, so each index writes only its own slots and the
  // tasks need no lock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, SIDE_BY_SIDE), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      t->header[i] = header[i];
      t->by_hash[i] = {name_hash(header[i]), static_cast<std::uint32_t>(i)};
    }
  });
  tbb::parallel_sort(t->by_hash.begin(), t->by_hash.end());
  return t;
}

std::optional<std::uint32_t> ColumnTable::find(std::string_view column) const {
  const std::uint64_t h = name_hash(column);
  // Position 0 is the lowest possible, so the search lands on the first entry with this hash.
  auto it = std::lower_bound(by_hash.begin(), by_hash.end(), std::pair<std::uint64_t, std::uint32_t>(h, 0));
  std::optional<std::uint32_t> last;
  // Names are compared because different names can share a hash. For the header a,b,a, looking up
  // a visits positions 0 and 2 and returns 2.
  for (; it != by_hash.end() && it->first == h; ++it)
    if (header[it->second] == column) last = it->second;
  return last;
}

std::optional<std::string_view> RawRow::get(std::string_view column) const {
  if (!columns) return std::nullopt;
  const auto pos = columns->find(column);
  if (!pos) return std::nullopt;
  return *pos < cells.size() ? cells[*pos].view() : std::string_view();
}

// The Row borrows this record's table and cells, so it must not outlive the record.
Row RawRow::row() const {
  // Static because Row keeps a reference to its table, which must still exist after the return.
  static const ColumnTable none;
  return Row(columns ? *columns : none, cells);
}

std::optional<std::string_view> Row::trimmed(const Col& c) const {
  const auto v = cell(c);
  if (!v) return std::nullopt;
  return platform::unicode::trim_white_space(*v);
}

std::optional<std::string_view> Row::lexical(const Col& c) const {
  const auto v = cell(c);
  // Trimming only decides blankness: " 7 " is returned with its spaces.
  if (!v || platform::unicode::trim_white_space(*v).empty()) return std::nullopt;
  return v;
}

common::ParseResult<std::uint32_t> Row::parse_u32(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  if (const auto n = common::parse_u32_text(*v)) return *n;
  return std::unexpected(fmt::format("'{}' için u32 bekleniyor, alınan: {}", c.name, *v));
}

common::ParseResult<common::ServiceDate> Row::parse_service_date(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  auto d = common::parse_service_date_text(*v, c.name);
  if (!d) return std::unexpected(std::move(d.error()));
  return *d;
}

common::ParseResult<common::GtfsTime> Row::parse_gtfs_time(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  auto t = common::parse_gtfs_time_text(*v, c.name);
  if (!t) return std::unexpected(std::move(t.error()));
  return *t;
}

common::ParseResult<double> Row::parse_finite_f64(const Col& c) const {
  const auto v = lexical(c);
  if (!v) return std::nullopt;
  if (const auto d = common::parse_decimal(*v); d && std::isfinite(*d)) return *d;
  return std::unexpected(fmt::format("'{}' için sonlu bir f64 bekleniyor, alınan: {}", c.name, *v));
}

RawRow Row::to_raw(const std::shared_ptr<const ColumnTable>& columns) const {
  // Five cells under three columns keep three; a short row stays short, and get() reads its
  // missing cells as empty.
  const std::size_t n = std::min(cells_.size(), columns_.header.size());
  return RawRow{columns, std::vector<SmallStr>(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(n))};
}

}  // namespace gtfs_pipeline::k2::row_access
