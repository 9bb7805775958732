/*
 * Turns the rows of a timeframes table into typed records and reports missing group ids, bad times
 * and overlapping windows. A first pass builds one record per row and makes the checks that need
 * that row alone. A second pass runs over the finished records, groups the windows by group id and
 * service id, sorts each group by start and compares neighbours. Both passes draw notice ids from
 * one counter, so overlap notices are numbered after the row notices. The second pass keeps
 * pointers and views into the records, so the record list must not change once it begins.
 */
#include "pipeline/src/k2/timeframes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::timeframes {

namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;

// Hours reach 2^32 - 1, so seconds need 64 bits.
std::uint64_t seconds_of(const common::GtfsTime& t) {
  // 08:30:15 gives 28800 + 1800 + 15 = 30615.
  return std::uint64_t{t.hours} * 3600 + std::uint64_t{t.minutes} * 60 + t.seconds;
}

// 24:00:00 itself is allowed as the end of the day; 24:00:01 and 25:00:00 are over the ceiling.
bool after_midnight_ceiling(const common::GtfsTime& t) {
  return t.hours > 24 || (t.hours == 24 && (t.minutes != 0 || t.seconds != 0));
}

// One row's time span in seconds, with the line that an overlap notice reports.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line = 0;
};

}  // namespace

Validated<TimeframeRecord> validate_timeframes(const k1_parse::RawFile& file) {
  Validated<TimeframeRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  out.records.reserve(file.rows.size());
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col timeframe_group_id = row_access::column(table, "timeframe_group_id");
  const Col start_time = row_access::column(table, "start_time");
  const Col end_time = row_access::column(table, "end_time");
  const Col service_id = row_access::column(table, "service_id");

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    TimeframeRecord rec;
    const row_access::Row row(table, file.rows[i]);
    rec.line = static_cast<std::uint64_t>(i) + 2;
    rec.timeframe_group_id = std::string(row.cell(timeframe_group_id).value_or(std::string_view()));
    // An empty group id becomes no entity at all, so notices do not carry an empty id.
    const std::optional<std::string> entity =
        rec.timeframe_group_id.empty() ? std::nullopt : std::optional<std::string>(rec.timeframe_group_id);
    // Fills in what the row's notices share. `row` and `rec` are captured by reference, so it
    // serves only the current iteration.
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.file = name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };
    const auto trimmed = [&](const Col& c) { return row_access::owned(row.trimmed(c)); };

    // Fires when the cell is there but blank after trimming. A cell that yields no value is passed
    // over here.
    if (const auto g = row.trimmed(timeframe_group_id); g && g->empty())
      emit({.rule_id = "TFR_001",
            .field = "timeframe_group_id",
            .expected_value = std::string("dolu"),
            .message = "timeframe_group_id zorunludur.",
            .remediation = "Her zaman dilimi kaydı için bir timeframe_group_id girin."});
    rec.service_id = std::string(row.cell(service_id).value_or(std::string_view()));

    // A value that fails to parse is reported as TFR_003 and comes back empty, so the ceiling,
    // order and overlap checks leave it out.
    const auto read_time = [&](const Col& c, std::string_view remediation) -> std::optional<common::GtfsTime> {
      const auto t = row.parse_gtfs_time(c);
      if (t) return *t;
      emit({.rule_id = "TFR_003",
            .entity_id = entity,
            .field = c.name,
            .observed_value = trimmed(c),
            .expected_value = std::string("HH:MM:SS"),
            .message = t.error(),
            .remediation = remediation});
      return std::nullopt;
    };
    rec.start_time = read_time(start_time, "start_time için HH:MM:SS formatında geçerli bir değer girin.");
    rec.end_time = read_time(end_time, "end_time için HH:MM:SS formatında geçerli bir değer girin.");

    // "Set" is about the text: a value that failed to parse still counts.
    const auto is_set = [&](const Col& c) {
      const auto v = row.trimmed(c);
      return v && !v->empty();
    };
    const bool start_set = is_set(start_time);
    const bool end_set = is_set(end_time);
    // Fires when exactly one of the two is filled in, and names the empty one as the field: a
    // start of 08:00:00 with a blank end reports end_time.
    if (start_set != end_set) {
      const std::string_view given = start_set ? "start_time" : "end_time";
      const std::string_view missing = start_set ? "end_time" : "start_time";
      emit({.rule_id = "TFR_007",
            .entity_id = entity,
            .field = missing,
            .observed_value = std::string(),
            .expected_value = std::string("dolu"),
            .message = fmt::format("{} tanımlıyken {} da tanımlanmalıdır.", given, missing),
            .remediation =
                "timeframes.txt'te start_time ve end_time alanlarını birlikte doldurun veya ikisini de boş bırakın."});
    }

    // The times are tested separately, so a row with 25:00:00 and 26:00:00 gets two notices.
    for (const auto& [c, time] :
         {std::pair<const Col*, const std::optional<common::GtfsTime>*>{&start_time, &rec.start_time},
          {&end_time, &rec.end_time}}) {
      if (*time && after_midnight_ceiling(**time))
        emit({.rule_id = "TFR_006",
              .entity_id = entity,
              .field = c->name,
              .observed_value = trimmed(*c),
              .expected_value = std::string("<= 24:00:00"),
              .message = fmt::format("{} değeri 24:00:00'dan büyük olamaz.", c->name),
              .remediation = "timeframes.txt'te start_time/end_time değerlerini 24:00:00 ve altına indirin."});
    }

    // Equal times are reported too: 08:00:00 to 08:00:00 is a window of no length. Comparing
    // seconds spares a field-by-field comparison.
    if (rec.start_time && rec.end_time && seconds_of(*rec.end_time) <= seconds_of(*rec.start_time))
      emit({.rule_id = "TFR_004",
            .entity_id = entity,
            .field = "end_time",
            .observed_value = trimmed(end_time),
            .expected_value = std::string("> start_time"),
            .message = "end_time, start_time'dan büyük olmalıdır.",
            .remediation = "end_time değerini start_time'dan sonraya ayarlayın."});

    rec.raw = row.to_raw(columns);
    out.records.push_back(std::move(rec));
  }

  // Every window with both times takes part, also one reported above. Groups
  // in order of first appearance so that the output does not depend on
  // hashing.
  struct Group {
    const TimeframeRecord* first = nullptr;
    std::vector<Window> windows;
  };
  // The keys are views into the records' own strings, which spares a copy per row. They stay valid
  // because no record is added or moved while the map is in use.
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, std::size_t> group_slot;
  std::vector<Group> groups;
  for (const TimeframeRecord& r : out.records) {
    if (!r.start_time || !r.end_time) continue;
    // The value offered is the index the next group will get, so the slot is right for a new key,
    // and an existing key keeps its old slot.
    const auto [it, inserted] = group_slot.try_emplace(
        std::pair<std::string_view, std::string_view>(r.timeframe_group_id, r.service_id), groups.size());
    if (inserted) groups.push_back(Group{&r, {}});
    groups[it->second].windows.push_back(Window{seconds_of(*r.start_time), seconds_of(*r.end_time), r.line});
  }
  for (Group& g : groups) {
    if (g.windows.size() < 2) continue;
    // Stable, so windows with equal starts stay in file order and the same input reports the same
    // pairs.
    std::stable_sort(g.windows.begin(), g.windows.end(),
                     [](const Window& a, const Window& b) { return a.start < b.start; });
    // Only the neighbour in start order is compared: no running end.
    for (std::size_t k = 1; k < g.windows.size(); ++k) {
      const Window& prev = g.windows[k - 1];
      const Window& w = g.windows[k];
      // Touching windows do not overlap: 0–100 followed by 100–200 passes, while 0–100 followed by
      // 90–200 is reported.
      if (w.start >= prev.end) continue;
      // Two rows are involved, so no row is passed. The notice sits on the window that starts
      // later, and observed_value gives both lines, that one first.
      out.notices.push_back(common::make_k2_notice(
          counter, nullptr,
          {.rule_id = "TFR_005",
           .entity_type = EntityType::Row,
           .entity_id = g.first->timeframe_group_id,
           .file = name,
           .line = w.line,
           .field = "start_time",
           .observed_value = fmt::format("{} / {}", w.line, prev.line),
           .message = fmt::format("timeframe_group_id '{}' service_id '{}': {}–{}s ile {}s aralıkları örtüşüyor.",
                                  g.first->timeframe_group_id, g.first->service_id, prev.start, prev.end, w.start),
           .remediation = "Aynı grup ve service_id içindeki zaman aralıklarının örtüşmediğinden emin olun."}));
    }
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::timeframes
