#include "pipeline/src/k4_cross_ref/xfl.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "pipeline/src/k4_cross_ref/translation_checks.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k4_cross_ref {

namespace xfl_detail {

std::set<std::string, std::less<>> DirInfo::departures() const {
  std::set<std::string, std::less<>> out;
  for (const std::uint32_t m : departure_minutes) out.insert(fmt::format("{:02}:{:02}", m / 60, m % 60));
  return out;
}

std::string join_capped(const std::set<std::string, std::less<>>& items, std::size_t cap) {
  if (items.empty()) return "—";
  std::string out;
  std::size_t n = 0;
  for (const std::string& item : items) {
    if (n == cap) break;
    if (n > 0) out += ", ";
    out += item;
    ++n;
  }
  if (items.size() > cap) out += fmt::format(" (+{})", items.size() - cap);
  return out;
}

namespace {

bool raw_empty(const k2::row_access::RawRow& row) { return !row.columns || row.columns->header.empty(); }
bool raw_empty(const k2::common::RowMap& row) { return row.empty(); }
bool raw_has(const k2::row_access::RawRow& row, std::string_view column) { return row.contains(column); }
bool raw_has(const k2::common::RowMap& row, std::string_view column) {
  return row.contains(absl::string_view(column.data(), column.size()));
}
std::optional<std::string_view> raw_get(const k2::row_access::RawRow& row, std::string_view column) {
  return row.get(column);
}
std::optional<std::string_view> raw_get(const k2::common::RowMap& row, std::string_view column) {
  const auto it = row.find(absl::string_view(column.data(), column.size()));
  if (it == row.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The column's cells over a whole-file table, when its first row has the column.
template <typename Records, typename RowOf>
std::optional<TextSet> column_values(const Records& records, std::string_view field, RowOf&& row_of) {
  if (records.empty()) return std::nullopt;
  const auto& first = row_of(records.front());
  if (raw_empty(first) || !raw_has(first, field)) return std::nullopt;
  TextSet out;
  for (const auto& r : records)
    if (const auto cell = raw_get(row_of(r), field)) out.insert(*cell);
  return out;
}

// The stop_headsign texts the stop-time index keeps, when it keeps any map of them.
template <typename I>
std::optional<TextSet> index_stop_headsigns(const I& index) {
  if constexpr (requires { std::string_view(index.stop_headsign.begin()->second); }) {
    TextSet out;
    for (const auto& [line, text] : index.stop_headsign) out.insert(std::string_view(text));
    if (out.empty() && index.rows.empty()) return std::nullopt;
    return out;
  } else {
    // Without the texts nothing can be matched; leaving the pair alone keeps
    // every stop_headsign translation from being called unmatched.
    return std::nullopt;
  }
}

}  // namespace

const std::optional<TextSet>& TranslationTargets::translation_target_values(std::string_view table,
                                                                            std::string_view field) {
  const std::pair<std::string, std::string> key(table, field);
  const auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  return cache_.emplace(key, compute(table, field)).first->second;
}

std::optional<TextSet> TranslationTargets::compute(std::string_view table, std::string_view field) const {
  const k2::EntityRecords& r = records_;
  const auto raw = [](const auto& rec) -> const auto& { return rec.raw; };
  if (table == "agency") return column_values(r.agency, field, raw);
  if (table == "stops") return column_values(r.stops, field, raw);
  if (table == "routes") return column_values(r.routes, field, raw);
  if (table == "levels") return column_values(r.levels, field, raw);
  if (table == "pathways") return column_values(r.pathways, field, raw);
  if (table == "fare_attributes") return column_values(r.fare_attributes, field, raw);
  if (table == "calendar") return column_values(r.calendar, field, raw);
  const auto row_map = [](const auto& rec) -> const auto& { return rec.row_map; };
  if (table == "feed_info") return column_values(r.feed_info, field, row_map);
  if (table == "trips") {
    if (r.trips.empty()) return std::nullopt;
    const auto& intern = r.trip_intern;
    const auto interned = [&](const std::vector<platform::SmallStr>& column, bool has_column,
                              std::uint32_t k2::trips::TripRecord::*member) -> std::optional<TextSet> {
      const bool any_value = std::any_of(column.begin(), column.end(), [](const auto& v) { return !v.empty(); });
      if (!has_column && !any_value) return std::nullopt;
      TextSet out;
      for (const auto& trip : r.trips) {
        const std::string_view v = k2::trips::TripInternTable::at(column, trip.*member);
        if (!v.empty()) out.insert(v);
      }
      return out;
    };
    if (field == "trip_headsign")
      return interned(intern.trip_headsign, intern.has_trip_headsign, &k2::trips::TripRecord::trip_headsign);
    if (field == "trip_short_name")
      return interned(intern.trip_short_name, intern.has_trip_short_name, &k2::trips::TripRecord::trip_short_name);
    if (field == "jp_trip_desc") {
      if (!intern.has_jp_trip_desc && intern.jp_trip_desc.empty()) return std::nullopt;
      TextSet out;
      for (const auto& trip : r.trips) {
        const auto it = intern.jp_trip_desc.find(trip.trip_id);
        if (it != intern.jp_trip_desc.end() && !it->second.empty()) out.insert(it->second.view());
      }
      return out;
    }
    return std::nullopt;
  }
  if (table == "stop_times" && field == "stop_headsign") return index_stop_headsigns(r.stop_times_index);
  return std::nullopt;
}

}  // namespace xfl_detail

namespace {

using gtfs_core::enums::EntityType;
using xfl_detail::DirInfo;
using xfl_detail::join_capped;
using RowCounts = absl::flat_hash_map<std::string_view, std::uint32_t>;

struct Xfl {
  const k2::EntityRecords& records;
  const k3_entity_graph::EntityMap& map;
  std::vector<Notice>& notices;
  std::uint32_t& counter;
  const StopTimeTrips& stop_time_trips;
  // Whether each trip of trips.txt has stop times, by position.
  std::vector<char> runs{};

  std::string_view trip_text(const std::vector<platform::SmallStr>& column, std::uint32_t index) const {
    return k2::trips::TripInternTable::at(column, index);
  }
  void push(Notice n) { notices.push_back(std::move(n)); }
};

// Trips that cannot run: none or only one stop time.
void check_trip_stop_times(Xfl& x) {
  const auto& intern = x.records.trip_intern;
  const auto& trips = x.records.trips;
  // Whether each trip has exactly one stop time, looked up side by side.
  std::vector<char> single(trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::string_view id = trips[i].trip_id.view();
      if (id.empty()) continue;
      if (x.stop_time_trips.rows(id) == 1u) single[i] = 1;
    }
  });
  for (std::size_t i = 0; i < trips.size(); ++i) {
    const auto& trip = trips[i];
    const std::string_view id = trip.trip_id.view();
    if (id.empty() || x.runs[i]) continue;
    const std::string_view headsign = x.trip_text(intern.trip_headsign, trip.trip_headsign);
    const std::string part = headsign.empty() ? std::string() : fmt::format(" '{}' istikametli", headsign);
    x.push(notice(x.counter, "XFL_002", EntityType::Trip, std::string(id), std::string(id), "trips.txt", trip.line,
                  "trip_id", std::string(id), std::nullopt,
                  fmt::format("'{}' hattının{} seferi tanımlanmış ama çalışma saatleri girilmemiş (stop_times.txt'te "
                              "kayıt yok).",
                              x.trip_text(intern.route_id, trip.route_id), part),
                  "Bu sefer için stop_times kayıtları ekleyin."));
  }
  for (std::size_t i = 0; i < trips.size(); ++i) {
    if (!single[i]) continue;
    const std::string_view id = trips[i].trip_id.view();
    const auto& trip = trips[i];
    x.push(notice(x.counter, "STM_033", EntityType::Trip, std::string(id), std::string(id), "trips.txt", trip.line,
                  "trip_id", "1", "≥ 2",
                  fmt::format("'{}' seferinin stop_times.txt'te yalnızca 1 durağı var; sefer kullanılamaz.", id),
                  "Sefere en az iki durak durağı ekleyin."));
  }
}

template <typename Fn>
void for_each_endpoint(const Xfl& x, Fn&& fn) {
  for (const auto& p : x.records.pathways) {
    fn(p, std::string_view("from_stop_id"), std::string_view(p.from_stop_id));
    fn(p, std::string_view("to_stop_id"), std::string_view(p.to_stop_id));
  }
}

void check_pathway_endpoints(Xfl& x) {
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop) {
    if (stop.empty() || x.map.stop_by_id.contains(stop)) return;
    x.push(notice(x.counter, field == "from_stop_id" ? "PTH_002" : "PTH_003", EntityType::Pathway, p.pathway_id,
                  p.pathway_id, "pathways.txt", p.line, field, std::string(stop), std::nullopt,
                  fmt::format("{} '{}' stops.txt'te tanımlı değil.", field, stop), "Geçerli bir stop_id kullanın."));
  });
}

// A blank identifier names nothing.
std::optional<std::string> id_or_none(std::string_view id) {
  return k1_parse::text::trim(id).empty() ? std::nullopt : std::optional<std::string>(id);
}

// The rows with blank days whose CAL_025 notices are built, in file order:
// all of them up to the cap; beyond it the first rows in the final order
// (service id, blank ones first, then line) that hold the first capped
// number of notices.
std::vector<std::uint32_t> rows_to_build(std::span<const k2::calendar::CalendarRecord> calendar,
                                         std::span<const std::uint8_t> blank_days, std::uint64_t notices) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t i = 0; i < calendar.size(); ++i)
    if (blank_days[i] != 0) rows.push_back(i);
  if (notices <= notice_cap::NOTICE_CAP) return rows;
  const auto entity = [&](std::uint32_t i) -> std::string_view {
    const std::string_view id = calendar[i].service_id;
    return k1_parse::text::trim(id).empty() ? std::string_view() : id;
  };
  const auto first = [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view ea = entity(a), eb = entity(b);
    if (ea != eb) return ea < eb;
    return calendar[a].line < calendar[b].line;
  };
  // Every row holds one notice at least.
  if (rows.size() > notice_cap::NOTICE_CAP) {
    std::nth_element(rows.begin(), rows.begin() + notice_cap::NOTICE_CAP, rows.end(), first);
    rows.resize(notice_cap::NOTICE_CAP);
  }
  std::sort(rows.begin(), rows.end(), first);
  std::size_t held = 0, take = 0;
  while (take < rows.size() && held < notice_cap::NOTICE_CAP) held += std::popcount(blank_days[rows[take++]]);
  rows.resize(take);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Present but blank identifiers and references of the optional files.
void check_empty_identifiers(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  using k2::common::require_nonempty;
  for (const auto& a : r.areas)
    require_nonempty(a.row_map, "area_id", "ARS_002", id_or_none(a.area_id), "areas.txt", a.line,
                     "areas.txt'te area_id zorunludur.", "Her alana benzersiz bir area_id verin.", x.notices,
                     x.counter);
  static constexpr std::string_view DAYS[] = {"monday", "tuesday",  "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
  {
    // A large calendar may leave days blank on every row: the blank days are
    // found and their notices built side by side, numbered as one pass over
    // the rows numbers them.
    const auto& calendar = r.calendar;
    std::vector<std::uint8_t> blank_days(calendar.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, calendar.size(), 4096), [&](const auto& range) {
      // The rows of a file share their columns: the days are found once per table.
      const k2::row_access::ColumnTable* table = nullptr;
      std::array<std::optional<std::uint32_t>, std::size(DAYS)> at{};
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const k2::row_access::RawRow& raw = calendar[i].raw;
        if (!raw.columns) continue;
        if (raw.columns.get() != table) {
          table = raw.columns.get();
          for (std::size_t d = 0; d < std::size(DAYS); ++d) at[d] = table->find(DAYS[d]);
        }
        for (std::size_t d = 0; d < std::size(DAYS); ++d) {
          if (!at[d]) continue;
          const bool blank =
              *at[d] >= raw.cells.size() || platform::unicode::trim_white_space(raw.cells[*at[d]].view()).empty();
          if (blank) blank_days[i] |= static_cast<std::uint8_t>(1u << d);
        }
      }
    });
    std::vector<std::uint32_t> before(calendar.size() + 1, 0);  // notices of the rows before each
    for (std::size_t i = 0; i < calendar.size(); ++i)
      before[i + 1] = before[i] + static_cast<std::uint32_t>(std::popcount(blank_days[i]));
    // Beyond the cap only the rows of the first notices in the final order
    // are built (by service, then line; a row's days by name): the others
    // are counted.
    const std::vector<std::uint32_t> rows = rows_to_build(calendar, blank_days, before.back());
    std::vector<std::uint32_t> slot(rows.size() + 1, 0);  // notices of the built rows before each
    for (std::size_t j = 0; j < rows.size(); ++j)
      slot[j + 1] = slot[j] + static_cast<std::uint32_t>(std::popcount(blank_days[rows[j]]));
    const std::size_t base = x.notices.size();
    const std::uint32_t first_number = x.counter;
    x.notices.resize(base + slot.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 1024), [&](const auto& range) {
      for (std::size_t j = range.begin(); j != range.end(); ++j) {
        const std::size_t i = rows[j];
        const auto& c = calendar[i];
        const k2::common::RowMap row = c.raw.to_row_map();
        std::uint32_t k = before[i];
        std::uint32_t at = slot[j];
        for (std::size_t d = 0; d < std::size(DAYS); ++d) {
          if ((blank_days[i] >> d & 1u) == 0) continue;
          std::uint32_t counter = first_number + k;
          x.notices[base + at] = k2::common::make_k2_notice(
              counter, "CAL_025", EntityType::Row, id_or_none(c.service_id), &row, "calendar.txt", c.line, DAYS[d],
              std::string(), std::string("(dolu)"),
              fmt::format("service_id '{}' için '{}' alanı boş; gün alanları zorunludur (0 veya 1).", c.service_id,
                          DAYS[d]),
              "Haftanın her günü için 0 ya da 1 girin.");
          ++k;
          ++at;
        }
      }
    });
    if (slot.back() < before.back()) x.notices[base].capped_beyond = before.back() - slot.back();
    x.counter = first_number + before.back();
  }
  for (const auto& m : r.fare_media)
    require_nonempty(m.row_map, "fare_media_id", "FMD_004", id_or_none(m.fare_media_id), "fare_media.txt", m.line,
                     "fare_media_id zorunludur.", "Her ücret aracına benzersiz bir fare_media_id verin.", x.notices,
                     x.counter);
  for (const auto& n : r.networks)
    require_nonempty(n.row_map, "network_id", "NET_004", id_or_none(n.network_id), "networks.txt", n.line,
                     "networks.txt'te network_id zorunludur.", "Her ağa benzersiz bir network_id verin.", x.notices,
                     x.counter);
  for (const auto& c : r.rider_categories)
    require_nonempty(c.row_map, "rider_category_id", "RCT_008", id_or_none(c.rider_category_id), "rider_categories.txt",
                     c.line, "rider_category_id zorunludur.",
                     "Her yolcu kategorisine benzersiz bir rider_category_id verin.", x.notices, x.counter);

  const auto blank = [](std::string_view v) { return k1_parse::text::trim(v).empty(); };
  const auto empty_cell = [&](std::string_view rule, std::string_view file, std::string_view field, std::uint64_t line,
                              std::string_view message, std::string_view remediation) {
    x.push(notice(x.counter, rule, EntityType::Row, std::nullopt, std::nullopt, file, line, field, std::string(),
                  "(dolu)", std::string(message), remediation));
  };
  if (r.location_groups_has_group_id.value_or(false))
    for (const auto& g : r.location_groups)
      if (blank(g.location_group_id))
        empty_cell("XFL_032", "location_groups.txt", "location_group_id", g.line,
                   "location_groups.txt'te location_group_id zorunludur.",
                   "Her konum grubuna benzersiz bir location_group_id verin.");
  for (const auto& s : r.location_group_stops) {
    if (r.location_group_stops_has_group_id.value_or(false) && blank(s.location_group_id))
      empty_cell("XFL_033", "location_group_stops.txt", "location_group_id", s.line,
                 "location_group_stops.txt'te location_group_id zorunludur.",
                 "Satırı bir location_group_id'ye bağlayın.");
    if (r.location_group_stops_has_stop_id.value_or(false) && blank(s.stop_id))
      empty_cell("XFL_034", "location_group_stops.txt", "stop_id", s.line,
                 "location_group_stops.txt'te stop_id zorunludur.", "Satırı bir stop_id'ye bağlayın.");
  }

  for (const auto& s : r.stop_areas) {
    require_nonempty(s.row_map, "area_id", "SAR_003", std::nullopt, "stop_areas.txt", s.line,
                     "stop_areas.txt'te area_id zorunludur.", "Satırı bir area_id'ye bağlayın.", x.notices, x.counter);
    require_nonempty(s.row_map, "stop_id", "SAR_004", std::nullopt, "stop_areas.txt", s.line,
                     "stop_areas.txt'te stop_id zorunludur.", "Satırı bir stop_id'ye bağlayın.", x.notices, x.counter);
  }
  for (const auto& t : r.timeframes)
    require_nonempty(t.raw, "service_id", "TFR_008", id_or_none(t.timeframe_group_id), "timeframes.txt", t.line,
                     "timeframes.txt'te service_id zorunludur.",
                     "Her zaman dilimini calendar'da tanımlı bir service_id'ye bağlayın.", x.notices, x.counter);
}

// Pathways that end on a platform whose boarding areas they should reach.
void check_platform_endpoints(Xfl& x) {
  absl::flat_hash_set<std::string_view> platforms;
  for (const auto& s : x.records.stops) {
    if (s.location_type != 4u || xfl_detail::raw_empty(s.raw)) continue;
    const std::string_view parent = row_field(s.raw, "parent_station");
    if (!parent.empty()) platforms.insert(parent);
  }
  if (platforms.empty() || x.records.pathways.empty()) return;
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop) {
    if (!platforms.contains(stop)) return;
    x.push(notice(x.counter, "PTH_030", EntityType::Row, p.pathway_id, p.pathway_id, "pathways.txt", p.line, field,
                  std::string(stop), std::nullopt,
                  fmt::format("pathway '{}' {}='{}' platformuna bağlanıyor ama o platformun boarding area'ları "
                              "tanımlı — pathway'ler boarding area'lara bağlanmalıdır.",
                              p.pathway_id, field, stop),
                  "Pathway'i platformun boarding area'sına (location_type=4) bağlayın."));
  });
}

// Stations and street-facing stops are no pathway endpoints.
void check_station_endpoints(Xfl& x) {
  if (x.records.pathways.empty() || x.map.stop_by_id.empty()) return;
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop_id) {
    const auto it = x.map.stop_by_id.find(stop_id);
    if (it == x.map.stop_by_id.end()) return;
    const auto& stop = x.records.stops.at(it->second);
    if (stop.location_type == 1u) {
      x.push(notice(x.counter, "PTH_026", EntityType::Pathway, p.pathway_id, p.pathway_id, "pathways.txt", p.line,
                    field, std::string(stop_id), "location_type 0, 2, 3 or 4",
                    fmt::format("{} '{}' bir istasyon (location_type=1); pathway uç noktası peron, giriş/çıkış, ara "
                                "düğüm veya biniş alanı olmalıdır.",
                                field, stop_id),
                    "pathways.txt'te istasyon yerine peron (location_type=0), giriş/çıkış (2), ara düğüm (3) veya "
                    "biniş alanı (4) referansı kullanın."));
    } else if (stop.location_type.value_or(0) == 0 && stop.stop_access == 1u) {
      x.push(notice(x.counter, "PTH_031", EntityType::Pathway, p.pathway_id, p.pathway_id, "pathways.txt", p.line,
                    field, std::string(stop_id), "stop_access ≠ 1",
                    fmt::format("{} '{}' stop_access=1 ile işaretli (sokaktan doğrudan erişilir); böyle bir durak "
                                "pathway uç noktası olamaz.",
                                field, stop_id),
                    "Durağın stop_access değerini 0 yapın ya da bu pathway kaydını kaldırın."));
    }
  });
}

bool any_runs(const std::vector<char>& runs, const std::vector<std::uint32_t>& trips) {
  return std::any_of(trips.begin(), trips.end(), [&](std::uint32_t t) { return runs[t] != 0; });
}

// Sorted and without repeats.
std::string join_sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Shapes, services and routes that nothing running uses, and shapes shared by both directions.
void check_usage(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  const auto& intern = r.trip_intern;
  const auto& index = r.stop_times_index;

  const std::vector<char>& runs = x.runs;

  // The first departure of the trips the shape-direction check reads,
  // looked up side by side.
  constexpr std::uint32_t NO_DEPARTURE = 0xFFFFFFFF;
  std::vector<std::uint32_t> departure(r.trips.size(), NO_DEPARTURE);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.trips.size(), 2048), [&](const auto& part) {
    for (std::size_t i = part.begin(); i != part.end(); ++i) {
      const auto& trip = r.trips[i];
      if (x.trip_text(intern.shape_id, trip.shape_id).empty() || !trip.direction_id || *trip.direction_id > 1) continue;
      const auto range = index.trip_ranges.find(trip.trip_id);
      if (range != index.trip_ranges.end() && range->second.first < range->second.second &&
          range->second.first < index.rows.size()) {
        const std::uint32_t dep = index.rows[range->second.first].departure;
        if (k2::stop_times::time_present(dep)) departure[i] = dep;
      }
    }
  });

  absl::flat_hash_map<std::string_view, std::vector<std::uint32_t>> shape_trips;
  for (std::uint32_t i = 0; i < r.trips.size(); ++i) {
    const std::string_view shape = x.trip_text(intern.shape_id, r.trips[i].shape_id);
    if (!shape.empty()) shape_trips[shape].push_back(i);
  }
  std::vector<std::pair<std::string_view, std::size_t>> idle_shapes;
  for (const auto& [shape, trips] : shape_trips)
    if (!any_runs(runs, trips)) idle_shapes.emplace_back(shape, trips.size());
  if (!idle_shapes.empty()) {
    // Sorted so that two runs over one feed agree.
    std::sort(idle_shapes.begin(), idle_shapes.end());
    absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
    for (const auto& p : r.shapes) {
      const std::string_view id = p.shape_id < r.shape_ids.size() ? r.shape_ids[p.shape_id].view() : std::string_view();
      if (p.shape_id != 0) first_line.try_emplace(id, p.line);
    }
    for (const auto& [shape, count] : idle_shapes) {
      const auto it = first_line.find(shape);
      x.push(notice(x.counter, "SHP_019", EntityType::Shape, std::string(shape), std::string(shape), "shapes.txt",
                    it == first_line.end() ? std::nullopt : std::optional<std::uint64_t>(it->second), "shape_id",
                    std::to_string(count), std::nullopt,
                    fmt::format("'{}' güzergah şekli {} sefer tarafından referans alınmış ama bu seferlerin hiçbirinde "
                                "stop_times kaydı yok.",
                                shape, count),
                    "Seferlere stop_times ekleyin veya ilgili sefer ve güzergah şekli kayıtlarını kaldırın."));
    }
  }

  {
    absl::flat_hash_set<std::string_view> calendar;
    for (const auto& c : r.calendar) calendar.insert(c.service_id);
    std::vector<std::string> cancelled_only;
    for (const auto& [service, dates] : r.calendar_dates.removed_dates)
      if (!calendar.contains(service.view()) && !r.calendar_dates.added_dates.contains(service))
        cancelled_only.emplace_back(service.view());
    if (!cancelled_only.empty()) {
      const std::string list = join_sorted(std::move(cancelled_only));
      x.push(notice(x.counter, "XFL_006", EntityType::Service, std::nullopt, std::nullopt, "calendar_dates.txt",
                    std::nullopt, "service_id", list, std::nullopt,
                    fmt::format("calendar_dates.txt'te yalnızca exception_type=2 (iptal) kaydı olan ve calendar.txt'te "
                                "tanımlı olmayan service_id'ler: {}. Bu servisler hiç aktif olamaz.",
                                list),
                    "calendar.txt'e servis ekleyin veya exception_type=1 kaydı tanımlayın."));
    }
  }

  {
    absl::flat_hash_map<std::string_view, std::vector<std::uint32_t>> route_trips;
    for (std::uint32_t i = 0; i < r.trips.size(); ++i) {
      const auto& trip = r.trips[i];
      const std::string_view route = x.trip_text(intern.route_id, trip.route_id);
      if (!route.empty() && !trip.trip_id.empty()) route_trips[route].push_back(i);
    }
    for (const auto& route : r.routes) {
      if (route.route_id.empty()) continue;
      const auto it = route_trips.find(route.route_id);
      if (it == route_trips.end() || any_runs(runs, it->second)) continue;
      x.push(notice(x.counter, "XFL_012", EntityType::Route, route.route_id, route.route_id, "routes.txt", route.line,
                    "route_id", route.route_id, std::nullopt,
                    fmt::format("route_id '{}' için tüm seferlerin stop_times.txt kaydı yok; rota fiilen hizmet "
                                "vermiyor.",
                                route.route_id),
                    "Bu rotanın seferlerine stop_times kayıtları ekleyin veya rotayı kaldırın."));
    }
  }

  {
    absl::flat_hash_map<std::string_view, std::pair<DirInfo, DirInfo>> shapes;
    // Most trips repeat texts their shape already has: those cost a look-up, not a copy.
    const auto add = [](std::set<std::string, std::less<>>& set, std::string_view text) {
      if (!set.contains(text)) set.emplace(text);
    };
    for (std::size_t i = 0; i < r.trips.size(); ++i) {
      const auto& trip = r.trips[i];
      const std::string_view shape = x.trip_text(intern.shape_id, trip.shape_id);
      if (shape.empty() || !trip.direction_id || *trip.direction_id > 1) continue;
      auto& pair = shapes[shape];
      DirInfo& dir = *trip.direction_id == 0 ? pair.first : pair.second;
      const std::string_view route = x.trip_text(intern.route_id, trip.route_id);
      if (!route.empty()) add(dir.routes, route);
      const std::string_view service = x.trip_text(intern.service_id, trip.service_id);
      if (!service.empty()) add(dir.services, service);
      if (const std::uint32_t dep = departure[i]; dep != NO_DEPARTURE) dir.departure_minutes.push_back(dep / 60);
    }
    std::vector<std::string_view> ids;
    ids.reserve(shapes.size());
    for (const auto& [id, pair] : shapes) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const std::string_view id : ids) {
      const auto& [fwd, bwd] = shapes.at(id);
      if (!fwd.used() || !bwd.used()) continue;
      const std::string texts[] = {join_capped(fwd.routes, 5),       join_capped(fwd.services, 5),
                                   join_capped(fwd.departures(), 6), join_capped(bwd.routes, 5),
                                   join_capped(bwd.services, 5),     join_capped(bwd.departures(), 6)};
      Notice n = notice(x.counter, "XFL_013", EntityType::Shape, std::string(id), std::string(id), "trips.txt",
                        std::nullopt, "shape_id", std::string(id), std::nullopt,
                        fmt::format("shape_id '{}' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde kullanılıyor. "
                                    "Gidiş → hat {}, takvim {}, kalkış {}; Dönüş → hat {}, takvim {}, kalkış {}.",
                                    id, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]),
                        "Gidiş ve dönüş yönleri için ayrı shape_id tanımlayın.");
      static constexpr std::string_view KEYS[] = {"fwd_routes", "fwd_services", "fwd_deps",
                                                  "bwd_routes", "bwd_services", "bwd_deps"};
      for (std::size_t i = 0; i < 6; ++i) n.set_detail(std::string(KEYS[i]), texts[i]);
      x.push(std::move(n));
    }
  }
}

// Translations and attributions that point nowhere, each as one feed-level summary.
void check_translation_targets(Xfl& x) {
  const k2::EntityRecords& r = x.records;

  {
    xfl_detail::TranslationTargets targets(r);
    std::vector<std::string> unmatched;
    for (const auto& t : r.translations) {
      if (!t.field_value || t.field_value->empty() || (t.record_id && !t.record_id->empty()) || t.field_name.empty())
        continue;
      const auto& values = targets.translation_target_values(t.table_name, t.field_name);
      if (!values || values->contains(*t.field_value)) continue;
      unmatched.push_back(fmt::format("{}.{}={}", t.table_name, t.field_name, *t.field_value));
    }
    if (!unmatched.empty()) {
      std::sort(unmatched.begin(), unmatched.end());
      unmatched.erase(std::unique(unmatched.begin(), unmatched.end()), unmatched.end());
      const std::size_t n = unmatched.size();
      std::string examples;
      for (std::size_t i = 0; i < std::min<std::size_t>(5, n); ++i) {
        if (i > 0) examples += ", ";
        examples += unmatched[i];
      }
      Notice notice_ = notice(
          x.counter, "TRN_016", EntityType::Feed, std::nullopt, std::nullopt, "translations.txt", std::nullopt,
          "field_value", std::to_string(n), std::nullopt,
          fmt::format("{} çeviri kaydının 'field_value' değeri hedef dosyada hiçbir satırla eşleşmiyor — bu çeviriler "
                      "uygulanmaz. Örnek: {}.",
                      n, examples),
          "field_value değerlerini hedef alanın gerçek içeriğiyle birebir eşleştirin (baştaki/sondaki boşluk ve "
          "büyük/küçük harf dahil).");
      notice_.set_detail("examples", examples);
      notice_.set_detail("unmatched_values", std::to_string(n));
      x.push(std::move(notice_));
    }
  }

  {
    const ExtraRecordIds extra = translation_extra_record_ids(r);
    std::vector<std::string> missing;
    for (const auto& t : r.translations) {
      if (!t.record_id || t.record_id->empty()) continue;
      if (translation_record_exists(x.map, extra, t.table_name, *t.record_id) == RecordExists::No)
        missing.push_back(fmt::format("{}:{}", t.table_name, *t.record_id));
    }
    if (!missing.empty()) {
      const std::string list = join_sorted(std::move(missing));
      x.push(notice(
          x.counter, "XFL_014", EntityType::Feed, std::nullopt, std::nullopt, "translations.txt", std::nullopt,
          "record_id", list, std::nullopt,
          fmt::format("translations.txt'te silinmiş veya tanımsız kayıtlara referans veren çeviriler: {}.", list),
          "İlgili çeviri satırlarını kaldırın veya eksik entity'leri tekrar ekleyin."));
    }
  }

  {
    std::vector<std::string> bad;
    for (const auto& a : r.attributions) {
      if (a.agency_id && !x.map.agency_by_id.contains(*a.agency_id)) bad.push_back("agency_id:" + *a.agency_id);
      if (a.route_id && !x.map.route_by_id.contains(*a.route_id)) bad.push_back("route_id:" + *a.route_id);
      if (a.trip_id && !x.map.trip_by_id.contains(*a.trip_id)) bad.push_back("trip_id:" + *a.trip_id);
    }
    if (!bad.empty()) {
      const std::string list = join_sorted(std::move(bad));
      x.push(notice(x.counter, "XFL_015", EntityType::Feed, std::nullopt, std::nullopt, "attributions.txt",
                    std::nullopt, std::nullopt, list, std::nullopt,
                    fmt::format("attributions.txt'te geçersiz referanslar: {}.", list),
                    "attributions.txt'teki agency_id, route_id ve trip_id referanslarını düzeltin."));
    }
  }

  const bool feed_info_translation = std::any_of(r.translations.begin(), r.translations.end(),
                                                 [](const auto& t) { return t.table_name == "feed_info"; });
  if (feed_info_translation && r.feed_info.empty()) {
    x.push(notice(x.counter, "XFL_016", EntityType::Feed, std::nullopt, std::nullopt, "translations.txt", std::nullopt,
                  "table_name", "feed_info", std::nullopt,
                  "translations.txt'te table_name='feed_info' kaydı var ama feed_info.txt dosyası yok.",
                  "feed_info.txt ekleyin veya ilgili çeviri satırını kaldırın."));
  }
}

// stop_id, locations.geojson ids and location_group_id share one namespace;
// a network is assigned in one place only.
void check_namespaces(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  absl::flat_hash_set<std::string_view> stop_ids;
  for (const auto& s : r.stops)
    if (!s.stop_id.empty()) stop_ids.insert(s.stop_id);
  std::vector<std::pair<std::string_view, std::string_view>> clashes;
  for (const auto& g : r.location_groups) {
    const std::string_view id = g.location_group_id;
    if (id.empty()) continue;
    if (stop_ids.contains(id))
      clashes.emplace_back(id, "stops.stop_id");
    else if (x.map.geojson_location_ids.contains(absl::string_view(id.data(), id.size())))
      clashes.emplace_back(id, "locations.geojson id");
  }
  for (const auto& id : x.map.geojson_location_ids)
    if (stop_ids.contains(id)) clashes.emplace_back(id, "stops.stop_id (locations.geojson id ile)");
  std::sort(clashes.begin(), clashes.end());
  clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
  for (const auto& [id, label] : clashes) {
    x.push(notice(x.counter, "XFL_031", EntityType::Row, std::string(id), std::string(id), "location_groups.txt",
                  std::nullopt, "location_group_id", std::string(id), std::nullopt,
                  fmt::format("'{}' kimliği '{}' ile çakışıyor — stop_id, locations.geojson id ve location_group_id "
                              "ortak bir isim alanını paylaşır.",
                              id, label),
                  "Çakışan kimliklerden birini yeniden adlandırın; bu üç kaynak arasında her kimlik benzersiz "
                  "olmalıdır."));
  }

  if (!r.route_networks_present && !r.networks_present) return;
  const bool routes_name_networks = std::any_of(r.routes.begin(), r.routes.end(), [](const auto& route) {
    return route.network_id && !route.network_id->empty();
  });
  if (!routes_name_networks) return;
  x.push(notice(x.counter, "XFL_019", EntityType::Feed, std::nullopt, std::nullopt, "routes.txt", std::nullopt,
                "network_id", std::nullopt, std::nullopt,
                fmt::format("routes.txt'te network_id tanımlı VE {} dosyası da mevcut — ağ tanımı iki yerde çakışıyor.",
                            r.route_networks_present ? "route_networks.txt" : "networks.txt"),
                "Ağ atamasını yalnızca bir yöntemle yapın: ya routes.txt'teki network_id sütununu kullanın ya da ayrı "
                "ağ dosyasını (networks.txt / route_networks.txt) kullanın."));
}

}  // namespace

void check_xfl(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
               std::vector<Notice>& notices, std::uint32_t& counter, const StopTimeTrips& stop_time_trips) {
  Xfl x{records, entity_map, notices, counter, stop_time_trips};
  x.runs.assign(records.trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.trips.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      x.runs[i] = stop_time_trips.contains(records.trips[i].trip_id.view());
  });
  const auto step = [&](std::string_view name, void (*check)(Xfl&)) {
    timing::Timer t = timing::Timer::fine(fmt::format("K4::xfl::{}", name));
    check(x);
  };
  step("trip_stop_times", check_trip_stop_times);
  step("pathway_endpoints", check_pathway_endpoints);
  step("empty_identifiers", check_empty_identifiers);
  step("platform_endpoints", check_platform_endpoints);
  step("station_endpoints", check_station_endpoints);
  step("usage", check_usage);
  step("translation_targets", check_translation_targets);
  step("namespaces", check_namespaces);
}

}  // namespace gtfs_pipeline::k4_cross_ref
