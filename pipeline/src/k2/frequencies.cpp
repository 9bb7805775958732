/*
 * Turns the tokenized rows of a frequencies table into typed records and a list of notices, in two
 * passes over the same data. The first pass parses each row, raises notices on its single fields
 * and on its own time window, and stores a record whatever it found. The second groups the usable
 * windows by trip, sorts them by start and reports those that overlap. The second pass relies on
 * records and rows sharing one index, and both draw on one notice counter. Working out how many
 * runs a record yields is separate and rechecks every field it needs, since stored records may be
 * incomplete.
 */
#include "pipeline/src/k2/frequencies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::frequencies {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;
using row_access::Row;

// False when the row gives no value for the column, so an absent column does not raise the
// "required" notices; only a cell that is there but empty after trimming does.
bool present_and_blank(const Row& row, const Col& column) {
  const auto v = row.trimmed(column);
  return v && v->empty();
}

// A usable time window in seconds after midnight. `record` indexes both the records and the file's
// rows, so a finding can get back to its source row after sorting.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t record = 0;
};

}  // namespace

// The guards come before the arithmetic because records with a zero headway or a reversed window
// are stored too. From 21600 to 25200 with headway 600 gives 6; the division drops any remainder,
// so an end of 25500 also gives 6.
std::optional<std::uint64_t> run_count(const FrequencyRecord& record) {
  if (record.trip_id.empty() || !record.start_time || !record.end_time || !record.headway_secs ||
      *record.headway_secs == 0)
    return std::nullopt;
  const std::uint64_t start = seconds_of(*record.start_time);
  const std::uint64_t end = seconds_of(*record.end_time);
  // The times are unsigned: with an end before the start, the subtraction below would wrap to a
  // huge count.
  if (end <= start) return std::nullopt;
  return (end - start) / *record.headway_secs;
}

Validated<FrequencyRecord> validate_frequencies(const k1_parse::RawFile& file) {
  Validated<FrequencyRecord> out;
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  out.records.reserve(file.rows.size());
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  const Col trip_id = row_access::column(table, "trip_id");
  const Col start_time = row_access::column(table, "start_time");
  const Col end_time = row_access::column(table, "end_time");
  const Col headway_secs = row_access::column(table, "headway_secs");
  const Col exact_times = row_access::column(table, "exact_times");

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const Row row(table, file.rows[i]);
    FrequencyRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    // Kept untrimmed, and the overlap pass groups by this exact text, so ids that differ only in
    // padding count as different trips.
    rec.trip_id = std::string(row.cell(trip_id).value_or(std::string_view()));
    const std::optional<std::string> entity =
        rec.trip_id.empty() ? std::nullopt : std::optional<std::string>(rec.trip_id);
    // Fills in what all notices of this row share; callers give the rule, the field and, where
    // known, the entity. It captures the row's locals by reference, so it must not outlive the
    // iteration.
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Trip;
      f.file = name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    if (present_and_blank(row, trip_id))
      emit({.rule_id = "FRQ_001",
            .field = "trip_id",
            .observed_value = std::string(),
            .message = "trip_id zorunludur.",
            .remediation = "trip_id alanını doldurun."});

    // Three outcomes: an unreadable time raises `rule` with the parser's own message, a blank cell
    // raises the same rule with `required`, and an absent value passes silently. All three leave
    // the field empty, which later checks take as "skip".
    const auto read_time = [&](const Col& column, std::string_view rule, std::string_view required,
                               std::string_view remediation) -> std::optional<common::GtfsTime> {
      const auto t = row.parse_gtfs_time(column);
      if (!t) {
        emit({.rule_id = rule,
              .entity_id = entity,
              .field = column.name,
              .observed_value = row_access::owned(row.trimmed(column)),
              .expected_value = std::string("HH:MM:SS"),
              .message = t.error(),
              .remediation = remediation});
        return std::nullopt;
      }
      if (!t->has_value() && present_and_blank(row, column))
        emit({.rule_id = rule,
              .entity_id = entity,
              .field = column.name,
              .observed_value = std::string(),
              .expected_value = std::string("HH:MM:SS"),
              .message = std::string(required),
              .remediation = remediation});
      return *t;
    };
    rec.start_time =
        read_time(start_time, "FRQ_002", "start_time zorunludur.", "HH:MM:SS formatında start_time girin.");
    rec.end_time = read_time(end_time, "FRQ_003", "end_time zorunludur.", "HH:MM:SS formatında end_time girin.");

    constexpr std::string_view HEADWAY_REMEDIATION = "headway_secs pozitif bir tam sayı olarak girin.";
    const auto headway = row.parse_u32(headway_secs);
    if (!headway) {
      emit({.rule_id = "FRQ_004",
            .entity_id = entity,
            .field = "headway_secs",
            .observed_value = row_access::owned(row.trimmed(headway_secs)),
            .expected_value = std::string("> 0"),
            .message = headway.error(),
            .remediation = HEADWAY_REMEDIATION});
    } else if (!headway->has_value()) {
      if (present_and_blank(row, headway_secs))
        emit({.rule_id = "FRQ_004",
              .entity_id = entity,
              .field = "headway_secs",
              .observed_value = std::string(),
              .expected_value = std::string("> 0"),
              .message = "headway_secs zorunludur.",
              .remediation = HEADWAY_REMEDIATION});
    } else {
      // Stored before the range checks, so a zero reaches the record and every later division has
      // to test for it.
      rec.headway_secs = **headway;
      const std::uint32_t h = **headway;
      // One notice at most: 0 raises FRQ_008, 1 to 59 raise FRQ_009, and 60 passes.
      if (h == 0)
        emit({.rule_id = "FRQ_008",
              .entity_id = entity,
              .field = "headway_secs",
              .observed_value = std::string("0"),
              .expected_value = std::string("> 0"),
              .message = "headway_secs sıfırdan büyük olmalıdır.",
              .remediation = "headway_secs değerini pozitif bir saniye sayısına ayarlayın."});
      else if (h < 60)
        emit({.rule_id = "FRQ_009",
              .entity_id = entity,
              .field = "headway_secs",
              .observed_value = fmt::format("{}s", h),
              .expected_value = std::string("≥ 60s"),
              .message = fmt::format("headway_secs '{}' saniye — 1 dakikadan kısa frekans gerçekçi değil.", h),
              .remediation = "headway_secs değerini en az 60 saniye olarak ayarlayın."});
    }

    if (rec.start_time && rec.end_time) {
      const std::uint64_t start = seconds_of(*rec.start_time);
      const std::uint64_t end = seconds_of(*rec.end_time);
      const std::string end_text = row.trimmed_text(end_time);
      // An end equal to the start fails too, as the window would be empty.
      if (end <= start)
        emit({.rule_id = "FRQ_005",
              .entity_id = entity,
              .field = "end_time",
              .observed_value = end_text,
              .expected_value = std::string("start_time'dan sonra"),
              .message = "end_time, start_time'dan sonra olmalıdır.",
              .remediation = "end_time değerini start_time'dan sonra olacak şekilde ayarlayın."});
      // The text "1", not the number: "+1" and "01" are not the boundary case.
      if (rec.headway_secs && *rec.headway_secs != 0 && end > start &&
          row.trimmed(exact_times) == std::optional<std::string_view>("1") && (end - start) % *rec.headway_secs == 0) {
        // Example: 21600 to 25200 with headway 600 divides evenly, so the last departure before
        // the end is 24600 and the end lies a full headway after it; the notice asks for 1 to 599
        // seconds instead. The zero test stands before the remainder in the condition because a
        // remainder by zero is undefined.
        const std::uint32_t h = *rec.headway_secs;
        emit({.rule_id = "FRQ_012",
              .entity_id = entity,
              .field = "end_time",
              .observed_value = end_text,
              .expected_value = fmt::format("last departure + 1..{} s", h - 1),
              .message = fmt::format(
                  "exact_times=1 iken end_time ({}) son seferin kalkışına headway ({} sn) kadar uzakta — son "
                  "sefer belirsiz kalıyor.",
                  end_text, h),
              .remediation =
                  "end_time'ı son seferin kalkışından sonra, bir sonraki kalkıştan ÖNCE bir değere ayarlayın."});
      }
    }

    constexpr std::string_view EXACT_REMEDIATION =
        "exact_times değerini 0 (frekans bazlı) veya 1 (tarifeli) olarak ayarlayın.";
    const auto exact = row.parse_u32(exact_times);
    if (!exact) {
      emit({.rule_id = "FRQ_007",
            .entity_id = entity,
            .field = "exact_times",
            .observed_value = row_access::owned(row.trimmed(exact_times)),
            .expected_value = std::string("0 or 1"),
            .message = exact.error(),
            .remediation = EXACT_REMEDIATION});
    } else if (exact->has_value()) {
      rec.exact_times = **exact;
      // An empty result raises nothing here, unlike for headway_secs: the field may be left blank.
      if (**exact > 1)
        emit({.rule_id = "FRQ_007",
              .entity_id = entity,
              .field = "exact_times",
              .observed_value = fmt::format("{}", **exact),
              .expected_value = std::string("0 or 1"),
              .message = "exact_times 0 veya 1 olmalıdır.",
              .remediation = EXACT_REMEDIATION});
    }

    rec.raw = row.to_raw(columns);
    // Every row is stored, failing ones included. Skipping one would shift the indexes and make
    // the overlap pass quote the wrong row.
    out.records.push_back(std::move(rec));
  }

  // Windows per trip, trips in order of first appearance so that the output
  // does not depend on hashing. Record i is row i.
  absl::flat_hash_map<std::string_view, std::size_t> trip_slot;
  std::vector<std::vector<Window>> trips;
  for (std::size_t i = 0; i < out.records.size(); ++i) {
    const FrequencyRecord& r = out.records[i];
    // Records without a trip or a readable time cannot be compared with others.
    if (r.trip_id.empty() || !r.start_time || !r.end_time) continue;
    const Window w{seconds_of(*r.start_time), seconds_of(*r.end_time), i};
    // Empty or reversed windows already raised FRQ_005 and would only distort the overlap test.
    if (w.end <= w.start) continue;
    // The map's keys view the trip_id strings inside `out.records`, so that vector must not grow
    // or change during this pass. A new trip gets the next free slot, which the following line
    // creates.
    const auto [it, inserted] = trip_slot.try_emplace(r.trip_id, trips.size());
    if (inserted) trips.emplace_back();
    trips[it->second].push_back(w);
  }
  for (auto& windows : trips) {
    if (windows.size() < 2) continue;
    // Stable, so windows with equal starts keep their row order and the later row is the one
    // reported.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Window& a, const Window& b) { return a.start < b.start; });
    // A running end: a window nested in a long earlier one overlaps it even
    // when the windows in between ended sooner.
    std::uint64_t running_end = windows.front().end;
    for (std::size_t k = 1; k < windows.size(); ++k) {
      const Window& w = windows[k];
      // Strict, so 06:00–07:00 followed by 07:00–08:00 is no overlap. With 06:00–10:00,
      // 07:00–08:00 and 09:00–11:00, the third is reported as well: it starts before the running
      // end of 10:00, though the second ended at 08:00.
      if (w.start < running_end) {
        const FrequencyRecord& r = out.records[w.record];
        const Row row(table, file.rows[w.record]);
        out.notices.push_back(common::make_k2_notice(
            counter, &row,
            {.rule_id = "FRQ_011",
             .entity_type = EntityType::Trip,
             .entity_id = r.trip_id,
             .file = name,
             .line = r.line,
             .field = "start_time",
             .observed_value = row_access::owned(row.trimmed(start_time)),
             .expected_value = std::string("önceki dönemle çakışmamalı"),
             .message = fmt::format("trip_id '{}' için frequencies dönemleri zaman aralığı çakışıyor.", r.trip_id),
             .remediation = "Aynı trip'in frequencies dönemlerini çakışmayacak biçimde ayarlayın."}));
      }
      // The maximum keeps a short nested window from pulling the end back.
      running_end = std::max(running_end, w.end);
    }
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::frequencies
