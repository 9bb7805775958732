/*
 * Runs a fixed series of checks across files: trips without enough stop times, pathway endpoints,
 * blank identifiers, shapes and routes that no running trip uses, translation and attribution
 * targets, and clashing id namespaces. One Xfl value carries the records, the entity map, the
 * notice list and the counter through the checks. The flags telling which trips have stop times
 * are filled before the first check, since two checks read them. Large loops run in parallel, but
 * they reserve places and numbers in the notice list beforehand, so the result reads like that of
 * a serial pass.
 */
#include "pipeline/src/k4_cross_ref/xfl.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Turns minutes after midnight into HH:MM texts, sorted and without repeats by way of the set.
// Hours are not wrapped at 24: 1505 minutes become 25:05.
std::set<std::string, std::less<>> DirInfo::departures() const {
  std::set<std::string, std::less<>> out;
  for (const std::uint32_t m : departure_minutes) out.insert(fmt::format("{:02}:{:02}", m / 60, m % 60));
  return out;
}

// Joins at most cap items in the set's order and adds how many were left out. Seven items with a
// cap of 5 give five names and " (+2)"; an empty set gives a dash, so the message has no gap.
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

// The column's cells over a whole-file table, when its first row has the column.
template <typename Records, typename RowOf>
std::optional<TextSet> column_values(const Records& records, std::string_view field, RowOf&& row_of) {
  // None means that nothing can be judged, whereas an empty set means that no text can match. The
  // first row stands for the whole file when looking for the column, so a file without it yields
  // none.
  if (records.empty()) return std::nullopt;
  const auto& first = row_of(records.front());
  if (first.empty() || !first.contains(field)) return std::nullopt;
  TextSet out;
  for (const auto& r : records)
    if (const auto cell = row_of(r).get(field)) out.insert(*cell);
  return out;
}

// The stop_headsign texts the stop-time index keeps, when it keeps any map of them.
template <typename I>
std::optional<TextSet> index_stop_headsigns(const I& index) {
  // The test is made at compile time on the index type. The function has to stay a template,
  // because only then is the branch that does not fit the type left uncompiled.
  if constexpr (requires { std::string_view(index.stop_headsign.begin()->second); }) {
    TextSet out;
    for (const auto& [line, text] : index.stop_headsign) out.insert(std::string_view(text));
    // With no rows at all there is nothing to judge. With rows but no texts the empty set is
    // returned, and a stop_headsign translation keyed by value is then unmatched.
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
  // The key owns its strings, so the cache does not depend on the translation row that asked
  // first.
  const std::pair<std::string, std::string> key(table, field);
  const auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  // An answer of none is stored too, so a table or field that cannot be judged is worked out only
  // once.
  return cache_.emplace(key, compute(table, field)).first->second;
}

// Picks the source of the texts by table name. Tables with a raw row per record share
// column_values, while trips and stop_times are stored differently and have their own ways. A
// table or field not covered gives none, and its translations are left unjudged.
std::optional<TextSet> TranslationTargets::compute(std::string_view table, std::string_view field) const {
  const k2::EntityRecords& r = records_;
  // The declared return type keeps this a reference; without it each call would copy the record's
  // row.
  const auto raw = [](const auto& rec) -> const auto& { return rec.raw; };
  if (table == "agency") return column_values(r.agency, field, raw);
  if (table == "stops") return column_values(r.stops, field, raw);
  if (table == "routes") return column_values(r.routes, field, raw);
  if (table == "levels") return column_values(r.levels, field, raw);
  if (table == "pathways") return column_values(r.pathways, field, raw);
  if (table == "fare_attributes") return column_values(r.fare_attributes, field, raw);
  if (table == "calendar") return column_values(r.calendar, field, raw);
  if (table == "feed_info") return column_values(r.feed_info, field, raw);
  if (table == "trips") {
    if (r.trips.empty()) return std::nullopt;
    const auto& intern = r.trip_intern;
    // Covers the trip texts stored once in a list and named by number in each trip. The member
    // pointer says which number of the trip belongs to the column passed in.
    const auto interned = [&](const std::vector<platform::SmallStr>& column, bool has_column,
                              std::uint32_t k2::trips::TripRecord::*member) -> std::optional<TextSet> {
      const bool any_value = std::any_of(column.begin(), column.end(), [](const auto& v) { return !v.empty(); });
      // Either sign of the column is enough: the header flag or one non-empty text. A column that
      // is there but blank throughout gives an empty set, not none.
      if (!has_column && !any_value) return std::nullopt;
      TextSet out;
      // The set is filled from the trips, not from the list, so it holds just the texts that a
      // trip refers to.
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
    // This text is found by trip_id in a map rather than by a number in the trip, so it cannot go
    // through the lambda above.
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

// The state shared by the checks of one run. It holds references to the caller's data and owns
// only the flags, so it must not outlive the call to check_xfl. Notices are appended through push
// or written straight into reserved places.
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
  // Each task writes only the elements of its own range, so the loop needs no lock. Bytes are used
  // because the packed bits of std::vector<bool> would make neighbouring trips share memory.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::string_view id = trips[i].trip_id.view();
      // A trip without an id keeps 0 and therefore gives no STM_033 below.
      if (id.empty()) continue;
      if (x.stop_time_trips.rows(id) == 1u) single[i] = 1;
    }
  });
  // The notices are built serially in the order of trips.txt, first all trips without stop times
  // and then those with a single one. Joining the two loops would change the order and the
  // numbers.
  for (std::size_t i = 0; i < trips.size(); ++i) {
    const auto& trip = trips[i];
    const std::string_view id = trip.trip_id.view();
    if (id.empty() || x.runs[i]) continue;
    const std::string_view headsign = x.trip_text(intern.trip_headsign, trip.trip_headsign);
    // The part brings its own leading space, so the sentence has no double space when the trip has
    // no headsign.
    const std::string part = headsign.empty() ? std::string() : fmt::format(" '{}' istikametli", headsign);
    x.push(notice(
        x.counter,
        {.rule_id = "XFL_002",
         .entity_type = EntityType::Trip,
         .entity_id = std::string(id),
         .scope_key = std::string(id),
         .file = "trips.txt",
         .line = trip.line,
         .field = "trip_id",
         .observed_value = std::string(id),
         .message = fmt::format("'{}' hattının{} seferi tanımlanmış ama çalışma saatleri girilmemiş (stop_times.txt'te "
                                "kayıt yok).",
                                x.trip_text(intern.route_id, trip.route_id), part),
         .remediation = "Bu sefer için stop_times kayıtları ekleyin."}));
  }
  // Reads the flags found in parallel above, so no stop-time lookup is repeated here.
  for (std::size_t i = 0; i < trips.size(); ++i) {
    if (!single[i]) continue;
    const std::string_view id = trips[i].trip_id.view();
    const auto& trip = trips[i];
    x.push(notice(x.counter, {.rule_id = "STM_033",
                              .entity_type = EntityType::Trip,
                              .entity_id = std::string(id),
                              .scope_key = std::string(id),
                              .file = "trips.txt",
                              .line = trip.line,
                              .field = "trip_id",
                              .observed_value = "1",
                              .expected_value = "≥ 2",
                              .message = fmt::format(
                                  "'{}' seferinin stop_times.txt'te yalnızca 1 durağı var; sefer kullanılamaz.", id),
                              .remediation = "Sefere en az iki durak durağı ekleyin."}));
  }
}

// Calls fn twice for each pathway, with the from end before the to end, and passes the column name
// so that one callback can report both. The three endpoint checks build on it and so share this
// order.
template <typename Fn>
void for_each_endpoint(const Xfl& x, Fn&& fn) {
  for (const auto& p : x.records.pathways) {
    fn(p, std::string_view("from_stop_id"), std::string_view(p.from_stop_id));
    fn(p, std::string_view("to_stop_id"), std::string_view(p.to_stop_id));
  }
}

void check_pathway_endpoints(Xfl& x) {
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop) {
    // An empty endpoint names no stop and is passed over; only a given id that is not in stops.txt
    // is reported.
    if (stop.empty() || x.map.stop_by_id.contains(stop)) return;
    x.push(notice(x.counter, {.rule_id = field == "from_stop_id" ? "PTH_002" : "PTH_003",
                              .entity_type = EntityType::Pathway,
                              .entity_id = p.pathway_id,
                              .scope_key = p.pathway_id,
                              .file = "pathways.txt",
                              .line = p.line,
                              .field = field,
                              .observed_value = std::string(stop),
                              .message = fmt::format("{} '{}' stops.txt'te tanımlı değil.", field, stop),
                              .remediation = "Geçerli bir stop_id kullanın."}));
  });
}

// A blank identifier names nothing.
std::optional<std::string> id_or_none(std::string_view id) {
  // Trimming serves only the test. An id such as " A " comes back with its spaces, as the file has
  // it.
  return k1_parse::text::trim(id).empty() ? std::nullopt : std::optional<std::string>(id);
}

// The rows with blank days whose CAL_025 notices are built, in file order:
// all of them up to the cap; beyond it the first rows in the final order
// (service id, blank ones first, then line) that hold the first capped
// number of notices.
std::vector<std::uint32_t> rows_to_build(std::span<const k2::calendar::CalendarRecord> calendar,
                                         std::span<const std::uint8_t> blank_days, std::uint64_t notices) {
  // Takes one bit set per calendar row and the total of the set bits. Rows without a blank day
  // never enter the list.
  std::vector<std::uint32_t> rows;
  for (std::uint32_t i = 0; i < calendar.size(); ++i)
    if (blank_days[i] != 0) rows.push_back(i);
  if (notices <= notice_cap::NOTICE_CAP) return rows;
  // Blank ids become the empty text, which sorts before the others. This agrees with the notices,
  // whose entity_id is none for a blank service_id.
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
    // As each row holds at least one notice, the first capped number of rows is always enough.
    // nth_element brings them to the front without sorting the whole list, and the size test
    // ensures that the position lies before the end.
    std::nth_element(rows.begin(), rows.begin() + notice_cap::NOTICE_CAP, rows.end(), first);
    rows.resize(notice_cap::NOTICE_CAP);
  }
  std::sort(rows.begin(), rows.end(), first);
  // Whole rows are taken until the cap is reached, so the last one may go past it. With a cap of 5
  // and rows of 2, 2, 7 and 1 blank days, held runs 2, 4, 11 and three rows are taken.
  std::size_t held = 0, take = 0;
  while (take < rows.size() && held < notice_cap::NOTICE_CAP) held += std::popcount(blank_days[rows[take++]]);
  rows.resize(take);
  // Back to file order, because the caller hands out places and numbers in that order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Present but blank identifiers and references of the optional files.
void check_empty_identifiers(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  using k2::common::require_nonempty;
  // For a blank area_id, id_or_none passes no entity id at all instead of a blank one. The loops
  // for fare media, networks and rider categories do the same.
  for (const auto& a : r.areas)
    require_nonempty(a.raw, "area_id", "ARS_002", id_or_none(a.area_id), "areas.txt", a.line,
                     "areas.txt'te area_id zorunludur.", "Her alana benzersiz bir area_id verin.", x.notices,
                     x.counter);
  // The position is the bit number in blank_days: monday is bit 0 and sunday bit 6, so a week fits
  // in one byte.
  static constexpr std::string_view DAYS[] = {"monday", "tuesday",  "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
  {
    // A large calendar may leave days blank on every row: the blank days are
    // found and their notices built side by side, numbered as one pass over
    // the rows numbers them.
    const auto& calendar = r.calendar;
    // One byte per row, written only by the task whose range holds the row.
    std::vector<std::uint8_t> blank_days(calendar.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, calendar.size(), 4096), [&](const auto& range) {
      // The rows of a file share their columns: the days are found once per table.
      const k2::row_access::ColumnTable* table = nullptr;
      std::array<std::optional<std::uint32_t>, std::size(DAYS)> at{};
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        const k2::row_access::RawRow& raw = calendar[i].raw;
        // A row without a column table keeps 0 and gives no notices.
        if (!raw.columns) continue;
        // The column positions are looked up again only when the table changes, which spares seven
        // searches per row. The remembered pointer is local to the range, so tasks share nothing.
        if (raw.columns.get() != table) {
          table = raw.columns.get();
          for (std::size_t d = 0; d < std::size(DAYS); ++d) at[d] = table->find(DAYS[d]);
        }
        for (std::size_t d = 0; d < std::size(DAYS); ++d) {
          // A day column that the header lacks is not counted as a blank cell here.
          if (!at[d]) continue;
          // A row shorter than the header counts as blank for the columns it does not reach: with
          // 8 cells, a day at position 8 is blank. The size test has to come first, since it
          // guards the access to the cell.
          const bool blank =
              *at[d] >= raw.cells.size() || platform::unicode::trim_white_space(raw.cells[*at[d]].view()).empty();
          if (blank) blank_days[i] |= static_cast<std::uint8_t>(1u << d);
        }
      }
    });
    // Running totals give each row its first number without walking the rows before it. Rows with
    // 2, 0 and 1 blank days give 0, 2, 2, 3, and the last entry is the total.
    std::vector<std::uint32_t> before(calendar.size() + 1, 0);  // notices of the rows before each
    for (std::size_t i = 0; i < calendar.size(); ++i)
      before[i + 1] = before[i] + static_cast<std::uint32_t>(std::popcount(blank_days[i]));
    // Beyond the cap only the rows of the first notices in the final order
    // are built (by service, then line; a row's days by name): the others
    // are counted.
    const std::vector<std::uint32_t> rows = rows_to_build(calendar, blank_days, before.back());
    // Kept apart from before because the two differ past the cap: slot gives the place in the
    // notice list, where only built rows count, and before gives the number, where skipped rows
    // count too.
    std::vector<std::uint32_t> slot(rows.size() + 1, 0);  // notices of the built rows before each
    for (std::size_t j = 0; j < rows.size(); ++j)
      slot[j + 1] = slot[j] + static_cast<std::uint32_t>(std::popcount(blank_days[rows[j]]));
    const std::size_t base = x.notices.size();
    const std::uint32_t first_number = x.counter;
    // The list grows once before the loop. Growing it inside would move the elements that other
    // tasks are writing to.
    x.notices.resize(base + slot.back());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 1024), [&](const auto& range) {
      for (std::size_t j = range.begin(); j != range.end(); ++j) {
        const std::size_t i = rows[j];
        const auto& c = calendar[i];
        const k2::row_access::Row row = c.raw.row();
        std::uint32_t k = before[i];
        std::uint32_t at = slot[j];
        for (std::size_t d = 0; d < std::size(DAYS); ++d) {
          if ((blank_days[i] >> d & 1u) == 0) continue;
          // Each notice gets a counter of its own, so the tasks do not touch x.counter. With
          // first_number 10 and 2 notices in the rows before, the row's first blank day starts
          // from 12 and its second from 13.
          std::uint32_t counter = first_number + k;
          x.notices[base + at] = k2::common::make_k2_notice(
              counter, &row,
              {.rule_id = "CAL_025",
               .entity_type = EntityType::Row,
               .entity_id = id_or_none(c.service_id),
               .file = "calendar.txt",
               .line = c.line,
               .field = DAYS[d],
               .observed_value = std::string(),
               .expected_value = std::string("(dolu)"),
               .message = fmt::format("service_id '{}' için '{}' alanı boş; gün alanları zorunludur (0 veya 1).",
                                      c.service_id, DAYS[d]),
               .remediation = "Haftanın her günü için 0 ya da 1 girin."});
          ++k;
          ++at;
        }
      }
    });
    // Holds only past the cap. The first notice of this batch then carries how many were counted
    // but not built: 1000 blank days with 400 built leave 600.
    if (slot.back() < before.back()) x.notices[base].capped_beyond = before.back() - slot.back();
    // The counter moves on by all blank days, built or not, so the notices that follow have the
    // same numbers whether the cap was reached or not.
    x.counter = first_number + before.back();
  }
  for (const auto& m : r.fare_media)
    require_nonempty(m.raw, "fare_media_id", "FMD_004", id_or_none(m.fare_media_id), "fare_media.txt", m.line,
                     "fare_media_id zorunludur.", "Her ücret aracına benzersiz bir fare_media_id verin.", x.notices,
                     x.counter);
  for (const auto& n : r.networks)
    require_nonempty(n.raw, "network_id", "NET_004", id_or_none(n.network_id), "networks.txt", n.line,
                     "networks.txt'te network_id zorunludur.", "Her ağa benzersiz bir network_id verin.", x.notices,
                     x.counter);
  for (const auto& c : r.rider_categories)
    require_nonempty(c.raw, "rider_category_id", "RCT_008", id_or_none(c.rider_category_id), "rider_categories.txt",
                     c.line, "rider_category_id zorunludur.",
                     "Her yolcu kategorisine benzersiz bir rider_category_id verin.", x.notices, x.counter);

  const auto blank = [](std::string_view v) { return k1_parse::text::trim(v).empty(); };
  // Fills in what the three location group rules have in common; the callers give the rule, file,
  // line, field and texts.
  const auto empty_cell = [&](notice_factory::Fields fields) {
    fields.entity_type = EntityType::Row;
    fields.observed_value = std::string();
    fields.expected_value = "(dolu)";
    x.push(notice(x.counter, std::move(fields)));
  };
  // The blank ids are reported only when the column is known to be there. An unset flag counts as
  // no column, which avoids one notice per row for a file that lacks it.
  if (r.location_groups_has_group_id.value_or(false))
    for (const auto& g : r.location_groups)
      if (blank(g.location_group_id))
        empty_cell({.rule_id = "XFL_032",
                    .file = "location_groups.txt",
                    .line = g.line,
                    .field = "location_group_id",
                    .message = "location_groups.txt'te location_group_id zorunludur.",
                    .remediation = "Her konum grubuna benzersiz bir location_group_id verin."});
  // The two columns are tested apart, so a row with both cells blank gives XFL_033 and then
  // XFL_034.
  for (const auto& s : r.location_group_stops) {
    if (r.location_group_stops_has_group_id.value_or(false) && blank(s.location_group_id))
      empty_cell({.rule_id = "XFL_033",
                  .file = "location_group_stops.txt",
                  .line = s.line,
                  .field = "location_group_id",
                  .message = "location_group_stops.txt'te location_group_id zorunludur.",
                  .remediation = "Satırı bir location_group_id'ye bağlayın."});
    if (r.location_group_stops_has_stop_id.value_or(false) && blank(s.stop_id))
      empty_cell({.rule_id = "XFL_034",
                  .file = "location_group_stops.txt",
                  .line = s.line,
                  .field = "stop_id",
                  .message = "location_group_stops.txt'te stop_id zorunludur.",
                  .remediation = "Satırı bir stop_id'ye bağlayın."});
  }

  // No entity id is passed for these rows; a notice is placed by its file and line.
  for (const auto& s : r.stop_areas) {
    require_nonempty(s.raw, "area_id", "SAR_003", std::nullopt, "stop_areas.txt", s.line,
                     "stop_areas.txt'te area_id zorunludur.", "Satırı bir area_id'ye bağlayın.", x.notices, x.counter);
    require_nonempty(s.raw, "stop_id", "SAR_004", std::nullopt, "stop_areas.txt", s.line,
                     "stop_areas.txt'te stop_id zorunludur.", "Satırı bir stop_id'ye bağlayın.", x.notices, x.counter);
  }
  // The checked column is service_id, but the entity is the timeframe group, since a blank
  // service_id could not name the row.
  for (const auto& t : r.timeframes)
    require_nonempty(t.raw, "service_id", "TFR_008", id_or_none(t.timeframe_group_id), "timeframes.txt", t.line,
                     "timeframes.txt'te service_id zorunludur.",
                     "Her zaman dilimini calendar'da tanımlı bir service_id'ye bağlayın.", x.notices, x.counter);
}

// Pathways that end on a platform whose boarding areas they should reach.
void check_platform_endpoints(Xfl& x) {
  // Holds the parent_station of each stop with location_type 4, that is, the platforms that have
  // boarding areas. The texts are views into the stop rows.
  absl::flat_hash_set<std::string_view> platforms;
  for (const auto& s : x.records.stops) {
    // A stop without a location_type does not equal 4 and is passed over. A stop without a raw row
    // has no parent_station to read.
    if (s.location_type != 4u || s.raw.empty()) continue;
    const std::string_view parent = row_field(s.raw, "parent_station");
    if (!parent.empty()) platforms.insert(parent);
  }
  if (platforms.empty() || x.records.pathways.empty()) return;
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop) {
    // An endpoint that names a boarding area itself passes here unless that id is also some
    // boarding area's parent.
    if (!platforms.contains(stop)) return;
    x.push(notice(x.counter, {.rule_id = "PTH_030",
                              .entity_type = EntityType::Row,
                              .entity_id = p.pathway_id,
                              .scope_key = p.pathway_id,
                              .file = "pathways.txt",
                              .line = p.line,
                              .field = field,
                              .observed_value = std::string(stop),
                              .message = fmt::format(
                                  "pathway '{}' {}='{}' platformuna bağlanıyor ama o platformun boarding area'ları "
                                  "tanımlı — pathway'ler boarding area'lara bağlanmalıdır.",
                                  p.pathway_id, field, stop),
                              .remediation = "Pathway'i platformun boarding area'sına (location_type=4) bağlayın."}));
  });
}

// Stations and street-facing stops are no pathway endpoints.
void check_station_endpoints(Xfl& x) {
  if (x.records.pathways.empty() || x.map.stop_by_id.empty()) return;
  for_each_endpoint(x, [&](const auto& p, std::string_view field, std::string_view stop_id) {
    const auto it = x.map.stop_by_id.find(stop_id);
    // An unknown stop is left to check_pathway_endpoints, so one endpoint is not reported as both
    // missing and of the wrong kind.
    if (it == x.map.stop_by_id.end()) return;
    // The map gives a position in records.stops, so it has to come from the same, unchanged list;
    // at() throws if it lies outside.
    const auto& stop = x.records.stops.at(it->second);
    if (stop.location_type == 1u) {
      x.push(notice(
          x.counter,
          {.rule_id = "PTH_026",
           .entity_type = EntityType::Pathway,
           .entity_id = p.pathway_id,
           .scope_key = p.pathway_id,
           .file = "pathways.txt",
           .line = p.line,
           .field = field,
           .observed_value = std::string(stop_id),
           .expected_value = "location_type 0, 2, 3 or 4",
           .message = fmt::format("{} '{}' bir istasyon (location_type=1); pathway uç noktası peron, giriş/çıkış, ara "
                                  "düğüm veya biniş alanı olmalıdır.",
                                  field, stop_id),
           .remediation =
               "pathways.txt'te istasyon yerine peron (location_type=0), giriş/çıkış (2), ara düğüm (3) veya "
               "biniş alanı (4) referansı kullanın."}));
    } else if (stop.location_type.value_or(0) == 0 && stop.stop_access == 1u) {
      // A missing location_type counts as 0, the default for a stop or platform. A missing
      // stop_access does not equal 1 and so is not reported.
      x.push(notice(
          x.counter,
          {.rule_id = "PTH_031",
           .entity_type = EntityType::Pathway,
           .entity_id = p.pathway_id,
           .scope_key = p.pathway_id,
           .file = "pathways.txt",
           .line = p.line,
           .field = field,
           .observed_value = std::string(stop_id),
           .expected_value = "stop_access ≠ 1",
           .message = fmt::format("{} '{}' stop_access=1 ile işaretli (sokaktan doğrudan erişilir); böyle bir durak "
                                  "pathway uç noktası olamaz.",
                                  field, stop_id),
           .remediation = "Durağın stop_access değerini 0 yapın ya da bu pathway kaydını kaldırın."}));
    }
  });
}

// Sorted and without repeats.
std::string join_sorted(std::vector<std::string> items) {
  // The list is taken by value and sorted in place, which also puts equal texts side by side as
  // std::unique needs. The items b, a, b give "a, b".
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Marks the lack of an entry in lists of numbers: a trip without a shape or route, a shape that is
// not idle, or a shape without a group. It has to be tested before it is used as an index.
constexpr std::uint32_t NO_NUMBER = 0xFFFFFFFFu;

// For each number of an intern list, the first number with the same text
// (never another when interned), so that tallies by number are tallies by
// text.
std::vector<std::uint32_t> canonical_numbers(const std::vector<platform::SmallStr>& column) {
  // For the texts "", "A", "B", "A" the result is 0, 1, 2, 1: the second "A" points to the first.
  // try_emplace keeps the earlier number when the text is already there.
  std::vector<std::uint32_t> out(column.size());
  absl::flat_hash_map<std::string_view, std::uint32_t> first;
  for (std::uint32_t k = 0; k < column.size(); ++k) out[k] = first.try_emplace(column[k].view(), k).first->second;
  return out;
}

// Appends `count` notices built side by side by `build(j, counter)`, numbered
// as building them one after another on x.counter numbers them.
template <class Build>
void push_numbered(Xfl& x, std::size_t count, Build&& build) {
  // The position and the number are read before the list grows. As builds run in any order, build
  // must depend only on j and its own counter and must leave x.notices and x.counter alone.
  const std::size_t base = x.notices.size();
  const std::uint32_t first = x.counter;
  x.notices.resize(base + count);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 256), [&](const auto& range) {
      for (std::size_t j = range.begin(); j != range.end(); ++j) {
        // Each notice uses one number, so item j starts from first plus j: with first 10, item 3
        // starts from 13.
        std::uint32_t counter = first + static_cast<std::uint32_t>(j);
        x.notices[base + j] = build(j, counter);
      }
    });
  });
  // Set once after the loop, as if the notices had been built in turn.
  x.counter = first + static_cast<std::uint32_t>(count);
}

// Tasks may set bits of the same shape or route at once, and a plain write could lose one of them.
// Relaxed order is enough because the flags are read only after the parallel loop has ended.
void mark(std::uint8_t& flag, std::uint8_t bits) {
  std::atomic_ref<std::uint8_t>(flag).fetch_or(bits, std::memory_order_relaxed);
}

// Shapes, services and routes that nothing running uses, and shapes shared by both directions.
static void usage_of_shapes_and_routes(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  const auto& intern = r.trip_intern;
  const auto& index = r.stop_times_index;
  const auto& trips = r.trips;
  const std::vector<char>& runs = x.runs;

  // Every trip is tallied by the numbers of its shape and route, side by
  // side; the reports then read the tallies, in the order of the texts.
  const std::vector<std::uint32_t> shape_canon = canonical_numbers(intern.shape_id);
  const std::vector<std::uint32_t> route_canon = canonical_numbers(intern.route_id);
  // Gives the canonical number of a text, or NO_NUMBER when the number lies outside the list or
  // its text is empty. The results can therefore index the tallies once they are tested.
  const auto number_of = [](const std::vector<platform::SmallStr>& column, const std::vector<std::uint32_t>& canon,
                            std::uint32_t k) { return k < column.size() && !column[k].empty() ? canon[k] : NO_NUMBER; };
  constexpr std::uint32_t NO_DEPARTURE = 0xFFFFFFFF;
  // Two bits per route: 1 means that a trip names it, 3 that at least one of its trips also has
  // stop times.
  constexpr std::uint8_t HAS_TRIP = 1, RUNS = 2;
  // Kept by trip position, so that the XFL_013 reports further down need not look up the stop
  // times again.
  std::vector<std::uint32_t> departure(trips.size(), NO_DEPARTURE);
  std::vector<std::uint32_t> shape_trips(intern.shape_id.size(), 0);
  std::vector<std::uint8_t> shape_runs(intern.shape_id.size(), 0);
  // Bit d: a trip of direction d gives the shape a route, a service or a departure.
  std::vector<std::uint8_t> shape_directions(intern.shape_id.size(), 0);
  std::vector<std::uint8_t> route_use(intern.route_id.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 2048), [&](const auto& part) {
    for (std::size_t i = part.begin(); i != part.end(); ++i) {
      const auto& trip = trips[i];
      const std::uint32_t shape = number_of(intern.shape_id, shape_canon, trip.shape_id);
      const std::uint32_t route = number_of(intern.route_id, route_canon, trip.route_id);
      // Done before the shape is tested, because a trip without a shape still counts for its
      // route. Trips without an id do not count.
      if (route != NO_NUMBER && !trip.trip_id.empty()) mark(route_use[route], runs[i] ? HAS_TRIP | RUNS : HAS_TRIP);
      if (shape == NO_NUMBER) continue;
      std::atomic_ref<std::uint32_t>(shape_trips[shape]).fetch_add(1, std::memory_order_relaxed);
      if (runs[i]) mark(shape_runs[shape], 1);
      // Past this point the direction is 0 or 1. Other values are kept out because the direction
      // becomes a bit number here and an array index later.
      if (!trip.direction_id || *trip.direction_id > 1) continue;
      const auto range = index.trip_ranges.find(trip.trip_id);
      if (range != index.trip_ranges.end() && range->second.first < range->second.second &&
          range->second.first < index.rows.size()) {
        // The first row of the trip's range gives the departure. The tests before it keep an empty
        // range or one outside the rows from being read.
        const std::uint32_t dep = index.rows[range->second.first].departure;
        if (k2::stop_times::time_present(dep)) departure[i] = dep;
      }
      // A trip without a route, service or departure could add nothing to the XFL_013 message, so
      // it does not mark its direction as used.
      if (route != NO_NUMBER || !x.trip_text(intern.service_id, trip.service_id).empty() ||
          departure[i] != NO_DEPARTURE)
        mark(shape_directions[shape], static_cast<std::uint8_t>(1u << *trip.direction_id));
    }
  });

  std::vector<std::pair<std::string_view, std::size_t>> idle_shapes;
  // Number 0 is passed over, and the canonical test takes each text once. A shape that no trip
  // names has a tally of 0 and is not reported here.
  for (std::uint32_t k = 1; k < intern.shape_id.size(); ++k)
    if (shape_canon[k] == k && shape_trips[k] > 0 && !shape_runs[k])
      idle_shapes.emplace_back(intern.shape_id[k].view(), shape_trips[k]);
  if (!idle_shapes.empty()) {
    // Sorted so that two runs over one feed agree.
    std::sort(idle_shapes.begin(), idle_shapes.end());
    // The first point of each idle shape in file order, found side by side.
    absl::flat_hash_map<std::string_view, std::uint32_t> idle_of_text;
    // Filled after the sort, since the stored positions refer to the sorted list. Shape points use
    // numbers of their own, r.shape_ids, so the text links them to the numbers of the trips.
    for (std::uint32_t j = 0; j < idle_shapes.size(); ++j) idle_of_text.emplace(idle_shapes[j].first, j);
    // Turns the text lookup into an array read per point; the entries of shapes that are not idle
    // stay NO_NUMBER.
    std::vector<std::uint32_t> idle_of_number(r.shape_ids.size(), NO_NUMBER);
    for (std::size_t k = 1; k < r.shape_ids.size(); ++k)
      if (const auto it = idle_of_text.find(r.shape_ids[k].view()); it != idle_of_text.end())
        idle_of_number[k] = it->second;
    constexpr std::uint64_t NO_POINT = ~std::uint64_t{0};
    std::vector<std::uint64_t> first_point(idle_shapes.size(), NO_POINT);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, r.shapes.size(), 1 << 14), [&](const auto& part) {
      for (std::size_t i = part.begin(); i != part.end(); ++i) {
        const std::uint32_t number = r.shapes[i].shape_id;
        // Skips points without a usable shape number and those of shapes that are not idle, which
        // need no first point.
        if (number == 0 || number >= idle_of_number.size() || idle_of_number[number] == NO_NUMBER) continue;
        std::atomic_ref<std::uint64_t> at(first_point[idle_of_number[number]]);
        std::uint64_t seen = at.load(std::memory_order_relaxed);
        // Keeps the smallest position whichever task comes first. If the entry is 900 and i is
        // 400, it becomes 400; a task with 700 then finds 400 and stops. A failed exchange reloads
        // seen, so the comparison is made anew.
        while (i < seen && !at.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
      }
    });
    // A shape that trips name but shapes.txt lacks has no first point, and its notice then carries
    // no line.
    push_numbered(x, idle_shapes.size(), [&](std::size_t j, std::uint32_t& counter) {
      const auto& [shape, count] = idle_shapes[j];
      return notice(
          counter,
          {.rule_id = "SHP_019",
           .entity_type = EntityType::Shape,
           .entity_id = std::string(shape),
           .scope_key = std::string(shape),
           .file = "shapes.txt",
           .line =
               first_point[j] == NO_POINT ? std::nullopt : std::optional<std::uint64_t>(r.shapes[first_point[j]].line),
           .field = "shape_id",
           .observed_value = std::to_string(count),
           .message =
               fmt::format("'{}' güzergah şekli {} sefer tarafından referans alınmış ama bu seferlerin hiçbirinde "
                           "stop_times kaydı yok.",
                           shape, count),
           .remediation = "Seferlere stop_times ekleyin veya ilgili sefer ve güzergah şekli kayıtlarını kaldırın."});
    });
  }

  {
    absl::flat_hash_set<std::string_view> calendar;
    for (const auto& c : r.calendar) calendar.insert(c.service_id);
    // A service qualifies when it has removed dates, no calendar.txt row and no added date. One
    // added date is enough to leave it out, since it runs on that day.
    std::vector<std::string> cancelled_only;
    for (const auto& [service, dates] : r.calendar_dates.removed_dates)
      if (!calendar.contains(service.view()) && !r.calendar_dates.added_dates.contains(service))
        cancelled_only.emplace_back(service.view());
    if (!cancelled_only.empty()) {
      // All these services share one notice. Sorting makes its text independent of the order in
      // which the map is walked.
      const std::string list = join_sorted(std::move(cancelled_only));
      x.push(notice(x.counter,
                    {.rule_id = "XFL_006",
                     .entity_type = EntityType::Service,
                     .file = "calendar_dates.txt",
                     .field = "service_id",
                     .observed_value = list,
                     .message = fmt::format(
                         "calendar_dates.txt'te yalnızca exception_type=2 (iptal) kaydı olan ve calendar.txt'te "
                         "tanımlı olmayan service_id'ler: {}. Bu servisler hiç aktif olamaz.",
                         list),
                     .remediation = "calendar.txt'e servis ekleyin veya exception_type=1 kaydı tanımlayın."}));
    }
  }

  {
    // Holds only routes that at least one trip names, so a route without trips is not found below
    // and gives no XFL_012.
    absl::flat_hash_map<std::string_view, std::uint32_t> route_number;
    for (std::uint32_t k = 1; k < intern.route_id.size(); ++k)
      if (route_canon[k] == k && route_use[k] != 0) route_number.emplace(intern.route_id[k].view(), k);
    for (const auto& route : r.routes) {
      if (route.route_id.empty()) continue;
      const auto it = route_number.find(route.route_id);
      // With the bits of route_use, 1 is reported because the trips have no stop times, while 3 is
      // passed over.
      if (it == route_number.end() || (route_use[it->second] & RUNS) != 0) continue;
      x.push(notice(
          x.counter,
          {.rule_id = "XFL_012",
           .entity_type = EntityType::Route,
           .entity_id = route.route_id,
           .scope_key = route.route_id,
           .file = "routes.txt",
           .line = route.line,
           .field = "route_id",
           .observed_value = route.route_id,
           .message = fmt::format("route_id '{}' için tüm seferlerin stop_times.txt kaydı yok; rota fiilen hizmet "
                                  "vermiyor.",
                                  route.route_id),
           .remediation = "Bu rotanın seferlerine stop_times kayıtları ekleyin veya rotayı kaldırın."}));
    }
  }

  {
    // Shapes that both directions use, in byte order, with the trips of
    // each gathered by a counting sort; their reports are built side by side.
    std::vector<std::pair<std::string_view, std::uint32_t>> shared;
    // The value 3 is bit 0 and bit 1 together, so both directions have been marked for the shape.
    for (std::uint32_t k = 1; k < intern.shape_id.size(); ++k)
      if (shape_canon[k] == k && shape_directions[k] == 3) shared.emplace_back(intern.shape_id[k].view(), k);
    std::sort(shared.begin(), shared.end());
    // Leads from a shape's canonical number to its place in the sorted list; the other shapes stay
    // NO_NUMBER.
    std::vector<std::uint32_t> group_of(intern.shape_id.size(), NO_NUMBER);
    for (std::uint32_t g = 0; g < shared.size(); ++g) group_of[shared[g].second] = g;
    // Used by the counting pass and by the filling pass. Both must accept exactly the same trips,
    // or the places counted would not match the places filled.
    const auto group_of_trip = [&](const k2::trips::TripRecord& trip) {
      if (!trip.direction_id || *trip.direction_id > 1) return NO_NUMBER;
      const std::uint32_t shape = number_of(intern.shape_id, shape_canon, trip.shape_id);
      return shape == NO_NUMBER ? NO_NUMBER : group_of[shape];
    };
    // Group g is counted in entry g + 1, so that the running sum turns counts into starts. Groups
    // of 3 and 2 trips give 0, 3, 2 and then 0, 3, 5: the second group takes places 3 and 4.
    std::vector<std::uint32_t> start(shared.size() + 1, 0);
    if (!shared.empty())
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& part) {
        for (std::size_t i = part.begin(); i != part.end(); ++i)
          if (const std::uint32_t g = group_of_trip(trips[i]); g != NO_NUMBER)
            std::atomic_ref<std::uint32_t>(start[g + 1]).fetch_add(1, std::memory_order_relaxed);
      });
    for (std::size_t g = 0; g < shared.size(); ++g) start[g + 1] += start[g];
    // In any order within a shape: what is gathered are sets.
    std::vector<std::uint32_t> members(start.back());
    {
      // A copy of the starts serves as the next free place of each group. fetch_add hands each
      // place to one trip only, and start itself stays whole for the reads below.
      std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
      if (!shared.empty())
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trips.size(), 4096), [&](const auto& part) {
          for (std::size_t i = part.begin(); i != part.end(); ++i)
            if (const std::uint32_t g = group_of_trip(trips[i]); g != NO_NUMBER)
              members[std::atomic_ref<std::uint32_t>(fill[g]).fetch_add(1, std::memory_order_relaxed)] =
                  static_cast<std::uint32_t>(i);
        });
    }
    push_numbered(x, shared.size(), [&](std::size_t g, std::uint32_t& counter) {
      const std::string_view id = shared[g].first;
      DirInfo dirs[2];
      // Repeats are removed as numbers first, so a text is made once per distinct number and not
      // once per trip.
      std::vector<std::uint32_t> route_numbers[2], service_numbers[2];
      for (std::uint32_t k = start[g]; k < start[g + 1]; ++k) {
        const std::uint32_t i = members[k];
        const auto& trip = trips[i];
        // The direction is set and is 0 or 1 here, because group_of_trip let no other trip into
        // members.
        const std::uint32_t d = *trip.direction_id;
        if (!x.trip_text(intern.route_id, trip.route_id).empty()) route_numbers[d].push_back(trip.route_id);
        if (!x.trip_text(intern.service_id, trip.service_id).empty()) service_numbers[d].push_back(trip.service_id);
        // Departures are in seconds and are cut to whole minutes: 90300 becomes 1505, shown as
        // 25:05. Trips without a known departure add none.
        if (const std::uint32_t dep = departure[i]; dep != NO_DEPARTURE) dirs[d].departure_minutes.push_back(dep / 60);
      }
      for (std::size_t d = 0; d < 2; ++d) {
        const auto gather = [&](std::vector<std::uint32_t>& numbers, const std::vector<platform::SmallStr>& column,
                                std::set<std::string, std::less<>>& set) {
          std::sort(numbers.begin(), numbers.end());
          numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
          // These are the trips' own numbers, not the canonical ones, so two numbers may share a
          // text; the set merges them.
          for (const std::uint32_t k : numbers) set.emplace(column[k].view());
        };
        gather(route_numbers[d], intern.route_id, dirs[d].routes);
        gather(service_numbers[d], intern.service_id, dirs[d].services);
      }
      const DirInfo& fwd = dirs[0];
      const DirInfo& bwd = dirs[1];
      // The order has to match the placeholders of the message and the KEYS below. Routes and
      // services are cut at 5 and departures at 6 to keep the message short.
      const std::string texts[] = {join_capped(fwd.routes, 5),       join_capped(fwd.services, 5),
                                   join_capped(fwd.departures(), 6), join_capped(bwd.routes, 5),
                                   join_capped(bwd.services, 5),     join_capped(bwd.departures(), 6)};
      Notice n =
          notice(counter,
                 {.rule_id = "XFL_013",
                  .entity_type = EntityType::Shape,
                  .entity_id = std::string(id),
                  .scope_key = std::string(id),
                  .file = "trips.txt",
                  .field = "shape_id",
                  .observed_value = std::string(id),
                  .message = fmt::format("shape_id '{}' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde kullanılıyor. "
                                         "Gidiş → hat {}, takvim {}, kalkış {}; Dönüş → hat {}, takvim {}, kalkış {}.",
                                         id, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]),
                  .remediation = "Gidiş ve dönüş yönleri için ayrı shape_id tanımlayın."});
      static constexpr std::string_view KEYS[] = {"fwd_routes", "fwd_services", "fwd_deps",
                                                  "bwd_routes", "bwd_services", "bwd_deps"};
      // Stores the same capped texts as details, so the parts can be read without taking the
      // message apart.
      for (std::size_t i = 0; i < 6; ++i) n.set_detail(std::string(KEYS[i]), texts[i]);
      return n;
    });
  }
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void check_usage(Xfl& x) {
  tbb::this_task_arena::isolate([&] { usage_of_shapes_and_routes(x); });
}

// Translations and attributions that point nowhere, each as one feed-level summary.
void check_translation_targets(Xfl& x) {
  const k2::EntityRecords& r = x.records;

  {
    xfl_detail::TranslationTargets targets(r);
    std::vector<std::string> unmatched;
    for (const auto& t : r.translations) {
      // Only rows that find their target by field_value are looked at. A row with a non-empty
      // record_id is covered by the record check below, and one without a field name has no column
      // to search.
      if (!t.field_value || t.field_value->empty() || (t.record_id && !t.record_id->empty()) || t.field_name.empty())
        continue;
      const auto& values = targets.translation_target_values(t.table_name, t.field_name);
      // None means the column could not be read, which is no proof of a miss. Otherwise the text
      // has to be in the set as it stands, spaces and letter case included.
      if (!values || values->contains(*t.field_value)) continue;
      unmatched.push_back(fmt::format("{}.{}={}", t.table_name, t.field_name, *t.field_value));
    }
    if (!unmatched.empty()) {
      // Language is not part of the text, so one value translated into three languages counts
      // once. The sort also fixes which examples are shown.
      std::sort(unmatched.begin(), unmatched.end());
      unmatched.erase(std::unique(unmatched.begin(), unmatched.end()), unmatched.end());
      const std::size_t n = unmatched.size();
      std::string examples;
      // The first five in sorted order are named; the message gives the full number beside them.
      for (std::size_t i = 0; i < std::min<std::size_t>(5, n); ++i) {
        if (i > 0) examples += ", ";
        examples += unmatched[i];
      }
      Notice notice_ = notice(
          x.counter,
          {.rule_id = "TRN_016",
           .entity_type = EntityType::Feed,
           .file = "translations.txt",
           .field = "field_value",
           .observed_value = std::to_string(n),
           .message = fmt::format(
               "{} çeviri kaydının 'field_value' değeri hedef dosyada hiçbir satırla eşleşmiyor — bu çeviriler "
               "uygulanmaz. Örnek: {}.",
               n, examples),
           .remediation =
               "field_value değerlerini hedef alanın gerçek içeriğiyle birebir eşleştirin (baştaki/sondaki boşluk ve "
               "büyük/küçük harf dahil)."});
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
      // Unchecked tables are passed over. The lookup is the one behind TRN_004, which reports row
      // by row, while all misses go into one notice here.
      if (translation_record_exists(x.map, extra, t.table_name, *t.record_id) == RecordExists::No)
        missing.push_back(fmt::format("{}:{}", t.table_name, *t.record_id));
    }
    if (!missing.empty()) {
      const std::string list = join_sorted(std::move(missing));
      x.push(notice(x.counter,
                    {.rule_id = "XFL_014",
                     .entity_type = EntityType::Feed,
                     .file = "translations.txt",
                     .field = "record_id",
                     .observed_value = list,
                     .message = fmt::format(
                         "translations.txt'te silinmiş veya tanımsız kayıtlara referans veren çeviriler: {}.", list),
                     .remediation = "İlgili çeviri satırlarını kaldırın veya eksik entity'leri tekrar ekleyin."}));
    }
  }

  {
    // One row can add up to three entries, one per reference. The prefix tells them apart, as the
    // same text may be unknown as both a route and a trip.
    std::vector<std::string> bad;
    for (const auto& a : r.attributions) {
      if (a.agency_id && !x.map.agency_by_id.contains(*a.agency_id)) bad.push_back("agency_id:" + *a.agency_id);
      if (a.route_id && !x.map.route_by_id.contains(*a.route_id)) bad.push_back("route_id:" + *a.route_id);
      if (a.trip_id && !x.map.trip_by_id.contains(*a.trip_id)) bad.push_back("trip_id:" + *a.trip_id);
    }
    if (!bad.empty()) {
      const std::string list = join_sorted(std::move(bad));
      x.push(notice(x.counter,
                    {.rule_id = "XFL_015",
                     .entity_type = EntityType::Feed,
                     .file = "attributions.txt",
                     .observed_value = list,
                     .message = fmt::format("attributions.txt'te geçersiz referanslar: {}.", list),
                     .remediation = "attributions.txt'teki agency_id, route_id ve trip_id referanslarını düzeltin."}));
    }
  }

  const bool feed_info_translation = std::any_of(r.translations.begin(), r.translations.end(),
                                                 [](const auto& t) { return t.table_name == "feed_info"; });
  // Such rows cannot be caught by the record lookup, which leaves feed_info unchecked, so the
  // missing file is tested on its own.
  if (feed_info_translation && r.feed_info.empty()) {
    x.push(notice(x.counter,
                  {.rule_id = "XFL_016",
                   .entity_type = EntityType::Feed,
                   .file = "translations.txt",
                   .field = "table_name",
                   .observed_value = "feed_info",
                   .message = "translations.txt'te table_name='feed_info' kaydı var ama feed_info.txt dosyası yok.",
                   .remediation = "feed_info.txt ekleyin veya ilgili çeviri satırını kaldırın."}));
  }
}

// stop_id, locations.geojson ids and location_group_id share one namespace;
// a network is assigned in one place only.
void check_namespaces(Xfl& x) {
  const k2::EntityRecords& r = x.records;
  absl::flat_hash_set<std::string_view> stop_ids;
  for (const auto& s : r.stops)
    if (!s.stop_id.empty()) stop_ids.insert(s.stop_id);
  // Pairs of an id and the place it clashes with. They are gathered first so that they can be
  // sorted and freed of repeats before any notice takes a number.
  std::vector<std::pair<std::string_view, std::string_view>> clashes;
  for (const auto& g : r.location_groups) {
    const std::string_view id = g.location_group_id;
    if (id.empty()) continue;
    // Stops are tested first, and a group id found there is not also compared with the geojson
    // ids. An id present in all three places still gets a second notice, from the loop that
    // follows.
    if (stop_ids.contains(id))
      clashes.emplace_back(id, "stops.stop_id");
    else if (x.map.geojson_location_ids.contains(absl::string_view(id.data(), id.size())))
      clashes.emplace_back(id, "locations.geojson id");
  }
  for (const auto& id : x.map.geojson_location_ids)
    if (stop_ids.contains(id)) clashes.emplace_back(id, "stops.stop_id (locations.geojson id ile)");
  // Fixes the order by id and then by label, whatever order the containers are walked in. A group
  // id repeated in location_groups.txt shrinks to one notice here.
  std::sort(clashes.begin(), clashes.end());
  clashes.erase(std::unique(clashes.begin(), clashes.end()), clashes.end());
  for (const auto& [id, label] : clashes) {
    x.push(notice(
        x.counter,
        {.rule_id = "XFL_031",
         .entity_type = EntityType::Row,
         .entity_id = std::string(id),
         .scope_key = std::string(id),
         .file = "location_groups.txt",
         .field = "location_group_id",
         .observed_value = std::string(id),
         .message = fmt::format("'{}' kimliği '{}' ile çakışıyor — stop_id, locations.geojson id ve location_group_id "
                                "ortak bir isim alanını paylaşır.",
                                id, label),
         .remediation = "Çakışan kimliklerden birini yeniden adlandırın; bu üç kaynak arasında her kimlik benzersiz "
                        "olmalıdır."}));
  }

  // From here on the function is only about networks and may return early, so a new namespace test
  // has to go above this line.
  if (!r.route_networks_present && !r.networks_present) return;
  const bool routes_name_networks = std::any_of(r.routes.begin(), r.routes.end(), [](const auto& route) {
    return route.network_id && !route.network_id->empty();
  });
  if (!routes_name_networks) return;
  // One notice serves the whole feed, however many routes name a network. When both files are
  // there, route_networks.txt is the one named.
  x.push(notice(
      x.counter,
      {.rule_id = "XFL_019",
       .entity_type = EntityType::Feed,
       .file = "routes.txt",
       .field = "network_id",
       .message =
           fmt::format("routes.txt'te network_id tanımlı VE {} dosyası da mevcut — ağ tanımı iki yerde çakışıyor.",
                       r.route_networks_present ? "route_networks.txt" : "networks.txt"),
       .remediation =
           "Ağ atamasını yalnızca bir yöntemle yapın: ya routes.txt'teki network_id sütununu kullanın ya da ayrı "
           "ağ dosyasını (networks.txt / route_networks.txt) kullanın."}));
}

}  // namespace

void check_xfl(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
               std::vector<Notice>& notices, std::uint32_t& counter, const StopTimeTrips& stop_time_trips) {
  // The values are given in the order of the struct's members, so a member added between them has
  // to be added here too.
  Xfl x{records, entity_map, notices, counter, stop_time_trips};
  // Sized before the loop, one flag per trip, since the tasks write by position. Later checks
  // index it with positions in trips.txt.
  x.runs.assign(records.trips.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.trips.size(), 2048), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      x.runs[i] = stop_time_trips.contains(records.trips[i].trip_id.view());
  });
  // Times each check under its own name; the timer lives until the check has returned.
  const auto step = [&](std::string_view name, void (*check)(Xfl&)) {
    timing::Timer t = timing::Timer::fine(fmt::format("K4::xfl::{}", name));
    check(x);
  };
  // The order of the steps fixes the order and the numbers of the notices. Moving a step changes
  // both for those after it.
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
