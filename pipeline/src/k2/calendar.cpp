/*
 * Reads calendar rows into records of a service id, seven day flags and a date range, and raises
 * CAL notices for what is missing, unreadable or out of range. check_calendar cuts the rows into
 * blocks and runs check_rows on them, in place for a single block and in parallel for several,
 * each with its own output and counter. The parts are then joined in row order and their notice
 * ids shifted by the number of notices raised in earlier blocks. For this to match a single pass,
 * a counter must count each notice raised, including those that are collapsed or never built.
 */
#include "pipeline/src/k2/calendar.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/section_fields.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k2::calendar {
namespace {

using common::ServiceDate;
using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;

constexpr std::string_view DAY_REMEDIATION = "Her gün alanını 0 veya 1 olarak ayarlayın.";

// Packs a date into the number its YYYYMMDD form spells, so integer order is date order and the
// value can be printed as is: 5 March 2024 gives 20240000 + 300 + 5 = 20240305.
constexpr std::uint64_t date_number(const ServiceDate& d) {
  return std::uint64_t{d.year} * 10000 + std::uint64_t{d.month} * 100 + d.day;
}

}  // namespace

namespace {

// Checks rows [from, to) into `out`, numbering its notices from 1 on
// `counter`. A notice that de-duplication would drop for one raised just
// before is not kept (a short row repeated a million times raises the same
// findings for its service on every row).
void check_rows(const k1_parse::RawFile& file, const std::shared_ptr<const row_access::ColumnTable>& columns,
                std::size_t from, std::size_t to, Validated<CalendarRecord>& out, std::uint32_t& counter) {
  // Sees the notices of this block only; check_calendar runs another one over the joined blocks.
  notice_cap::Collapser collapse;
  const std::string_view name = file.name;
  const row_access::ColumnTable& table = *columns;
  const Col service_id = row_access::column(table, "service_id");
  const Col start_date = row_access::column(table, "start_date");
  const Col end_date = row_access::column(table, "end_date");
  // Pairs each column with the record field it fills, so one loop serves all seven days. The order
  // here is the order of their notices.
  const std::pair<Col, std::optional<std::uint32_t> CalendarRecord::*> days[] = {
      {row_access::column(table, "monday"), &CalendarRecord::monday},
      {row_access::column(table, "tuesday"), &CalendarRecord::tuesday},
      {row_access::column(table, "wednesday"), &CalendarRecord::wednesday},
      {row_access::column(table, "thursday"), &CalendarRecord::thursday},
      {row_access::column(table, "friday"), &CalendarRecord::friday},
      {row_access::column(table, "saturday"), &CalendarRecord::saturday},
      {row_access::column(table, "sunday"), &CalendarRecord::sunday}};
  // A row whose cells repeat the row before it raises that row's notices
  // again on a later line: where the collapser absorbs every one of them,
  // they are numbered and not built.
  std::span<const platform::SmallStr> previous;
  // Starts false, so the first row of a block is never taken for a twin.
  bool previous_absorbed = false;
  for (std::size_t i = from; i < to; ++i) {
    // `i` counts from the start of the file, not of the block, so line numbers need no shift when
    // the blocks are joined.
    const std::uint64_t line = i + 2;
    const std::span<const platform::SmallStr> cells = file.rows[i];
    // The flag is tested first, which spares the cell comparison when the row before raised
    // something that must be repeated in full.
    const bool twin = previous_absorbed && std::ranges::equal(cells, previous, [](const auto& a, const auto& b) {
                        return a.view() == b.view();
                      });
    // Set only after the twin test, which needs the cells of the row before.
    previous = cells;
    // Stays true for a row that raises nothing; its twin then has nothing to skip either.
    bool absorbed = true;
    const row_access::Row row(table, cells);
    CalendarRecord r;
    r.service_id = std::string(row.cell(service_id).value_or(std::string_view()));
    const std::optional<std::string> entity_id = section_fields::non_empty(r.service_id);
    const auto note = [&](notice_factory::Fields f) {
      // The counter still moves on by one, so the notices of later rows get the same numbers as if
      // this one had been built.
      if (twin) {
        ++counter;
        return;
      }
      f.entity_type = EntityType::Service;
      f.file = name;
      f.line = line;
      Notice n = common::make_k2_notice(counter, &row, std::move(f));
      // A single notice that would not absorb its later twins is enough to have the next equal row
      // built in full. The test comes before the push, which moves the notice away.
      absorbed = absorbed && notice_cap::Collapser::absorbs_later_twins(n);
      collapse.push(out.notices, std::move(n));
    };

    if (const auto sid = row.trimmed(service_id); sid && sid->empty())
      note({.rule_id = "CAL_022",
            .field = "service_id",
            .observed_value = std::string(),
            .message = "service_id zorunludur.",
            .remediation = "service_id alanını doldurun."});

    // Both flags look at days that parsed as numbers. If none did, the check for an all-zero week
    // below stays silent.
    bool any_day = false, any_one = false;
    for (const auto& [column, member] : days) {
      const auto stored = row.lexical(column);
      if (!stored) continue;
      // Padding around an otherwise valid day is accepted here.
      const std::string_view value = k1_parse::text::trim(*stored);
      // The trimmed text is parsed and reported as the observed value, while the message quotes
      // the cell with its padding.
      const auto v = common::parse_u32_text(value);
      if (!v) {
        note({.rule_id = "CAL_002",
              .entity_id = entity_id,
              .field = column.name,
              .observed_value = std::string(value),
              .expected_value = std::string("0 or 1"),
              .message = fmt::format("'{}' için u32 bekleniyor, alınan: {}", column.name, *stored),
              .remediation = DAY_REMEDIATION});
        continue;
      }
      // Stored before the range test, so a value such as 2 is kept in the record and reported too.
      r.*member = *v;
      any_day = true;
      any_one = any_one || *v == 1;
      if (*v > 1)
        note({.rule_id = "CAL_002",
              .entity_id = entity_id,
              .field = column.name,
              .observed_value = std::to_string(*v),
              .expected_value = std::string("0 or 1"),
              .message = fmt::format("{} alanı 0 veya 1 olmalıdır.", column.name),
              .remediation = DAY_REMEDIATION});
    }
    if (any_day && !any_one)
      note({.rule_id = "CAL_006",
            .entity_id = entity_id,
            .field = "monday|tuesday|wednesday|thursday|friday|saturday|sunday",
            .message =
                fmt::format("'{}' takviminde haftalık gün alanlarının tümü 0 — haftalık tekrar yok; servis yalnızca "
                            "calendar_dates.txt istisnalarıyla aktif olabilir.",
                            r.service_id),
            .remediation = "Bilinçli bir dates-only servisse işlem gerekmez; değilse en az bir gün alanını 1 yapın."});

    // Has three outcomes: a date; none, reported as required only if the column is present; or a
    // parse error, reported with the parser's own text.
    const auto date = [&](std::string_view rule, const Col& column, std::string_view remediation) {
      auto parsed = row.parse_service_date(column);
      if (parsed) {
        if (!*parsed && column.present())
          note({.rule_id = rule,
                .entity_id = entity_id,
                .field = column.name,
                .observed_value = std::string(),
                .message = fmt::format("{} zorunludur.", column.name),
                .remediation = remediation});
        return *parsed;
      }
      note({.rule_id = rule,
            .entity_id = entity_id,
            .field = column.name,
            .observed_value = std::string(row.trimmed(column).value_or(std::string_view())),
            .expected_value = std::string("YYYYMMDD"),
            .message = std::move(parsed.error()),
            .remediation = remediation});
      // A date whose only fault is its padding still takes part in the range check.
      return common::whitespace_trimmed_service_date(row.cell(column), column.name);
    };
    r.start_date = date("CAL_003", start_date, "start_date alanını YYYYMMDD formatında doldurun.");
    // Called after the start date, so CAL_003 precedes CAL_004 in a row where both fail.
    r.end_date = date("CAL_004", end_date, "end_date alanını YYYYMMDD formatında doldurun.");
    // Needs both dates. Equal dates pass as a one-day range; a start of 20240601 with an end of
    // 20240531 is reported.
    if (r.start_date && r.end_date) {
      const std::uint64_t start = date_number(*r.start_date), end = date_number(*r.end_date);
      if (end < start)
        note({.rule_id = "CAL_005",
              .entity_id = entity_id,
              .field = "end_date",
              .observed_value = std::to_string(end),
              .expected_value = fmt::format(">= {}", start),
              .message = fmt::format("end_date ({}), start_date ({}) tarihinden önce.", end, start),
              .remediation = "end_date tarihini start_date tarihine eşit veya sonrasına ayarlayın."});
    }
    r.raw = row.to_raw(columns);
    r.line = line;
    out.records.push_back(std::move(r));
    // A twin built no notices, so its own `absorbed` says nothing and the earlier verdict stands
    // for the next row.
    if (!twin) previous_absorbed = absorbed;
  }
}

// Rows per task of a large calendar.
constexpr std::size_t ROW_BLOCK = 8192;

}  // namespace

Validated<CalendarRecord> check_calendar(const k1_parse::RawFile& file) {
  const std::size_t rows = file.rows.size();
  // Rounds up: 8192 rows make one block, 8193 make two, and an empty file makes none and takes the
  // direct path below.
  const std::size_t blocks = (rows + ROW_BLOCK - 1) / ROW_BLOCK;
  Validated<CalendarRecord> out;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  if (blocks < 2) {
    std::uint32_t counter = 0;
    check_rows(file, columns, 0, rows, out, counter);
    return out;
  }
  // A large calendar is checked a block of rows at a time, side by side; the
  // blocks are joined in order and their notices numbered on as one pass
  // numbers them.
  std::vector<Validated<CalendarRecord>> parts(blocks);
  // One slot per block, allocated up front, so each task writes only to its own elements and needs
  // no lock.
  std::vector<std::uint32_t> counters(blocks, 0);
  // The last block is cut at the row count: 20000 rows give three blocks, the third covering rows
  // 16384 to 19999.
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    check_rows(file, columns, b * ROW_BLOCK, std::min(rows, (b + 1) * ROW_BLOCK), parts[b], counters[b]);
  });
  std::size_t notices = 0;
  for (const auto& part : parts) notices += part.notices.size();
  out.records.reserve(rows);
  out.notices.reserve(notices);
  // Collapses across block borders, where equal findings met different collapsers.
  notice_cap::Collapser collapse;
  std::uint64_t before = 0;  // notices raised in the blocks before
  for (std::size_t b = 0; b < blocks; ++b) {
    auto& part = parts[b];
    // If the blocks before raised 5 notices, number 2 of this block becomes 7. This has to happen
    // before push_all compares and takes them.
    for (Notice& n : part.notices) notice_factory::add_to_id_number(n.id, before);
    collapse.push_all(out.notices, part.notices);
    // Adds the counter, not the size of the list, since collapsed and skipped notices have used up
    // numbers too.
    before += counters[b];
    std::move(part.records.begin(), part.records.end(), std::back_inserter(out.records));
    // Drops what the block still holds before the next one is joined.
    part = {};
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::calendar
