/*
 * Turns the rows of a parsed booking rules file into typed records and raises BKR notices for
 * cells that are malformed, missing or at odds with the row's booking_type. validate_booking_rules
 * makes one pass: it reads a row's id, type, times and integers first, then compares the fields
 * with each other, then stores the record. No finding drops a row, so the output has one record
 * per input row, in file order. All notices draw on one counter, shared by reference between the
 * local emit helper and opt_int_checked, so the order of the checks is also the order of the
 * notices.
 */
#include "pipeline/src/k2/booking_rules.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2::booking_rules {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using row_access::Col;
using row_access::Row;

// Each name serves twice, to look up the column and as the `field` of notices, so the two cannot
// drift apart.
constexpr std::string_view DURATION_MIN = "prior_notice_duration_min";
constexpr std::string_view DURATION_MAX = "prior_notice_duration_max";
constexpr std::string_view LAST_DAY = "prior_notice_last_day";
constexpr std::string_view LAST_TIME = "prior_notice_last_time";
constexpr std::string_view START_DAY = "prior_notice_start_day";
constexpr std::string_view START_TIME = "prior_notice_start_time";
constexpr std::string_view SERVICE_ID = "prior_notice_service_id";

// Optional sign, then ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_text(std::string_view s) {
  // At most one sign is taken off. In "+-5" the second sign reaches the digit loop and the text is
  // rejected.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text. Without this the loop would not run and "-" would
  // read as 0.
  if (s.empty()) return std::nullopt;
  // The largest magnitude allowed: 2^63 for a negative number, 2^63 - 1 otherwise, as the signed
  // range reaches one further below zero than above it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d can never pass the limit or wrap. With the positive
    // limit 9223372036854775807 and v at 922337203685477580, a next digit of 7 gives a bound equal
    // to v and is accepted; an 8 gives a bound one lower and is rejected.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 has no positive signed counterpart to negate, so it maps straight to the
  // minimum. Each smaller magnitude fits and is negated after the cast.
  if (negative)
    return v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// Present and non-empty after trimming.
std::optional<std::string_view> set_text(const Row& row, const Col& column) {
  // Folds an absent cell and a blank one into the same empty result, so the rules below can test
  // "set" as a plain condition.
  const auto v = row.trimmed(column);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

// Appends to the caller's list and counter instead of handing a notice back, which keeps its
// findings in one sequence with those the caller raises itself. `entity_id` is a plain string
// here, so a row without an id is reported under an empty one.
std::optional<std::int64_t> opt_int_checked(const Row& row, const Col& column, std::string entity_id,
                                            std::string_view file, std::uint64_t line, std::vector<Notice>& notices,
                                            std::uint32_t& counter) {
  const auto text = set_text(row, column);
  if (!text) return std::nullopt;
  // Set text that does not parse goes on to the notice: "3.5" and "12a" fail on a character, a
  // number too large for 64 bits fails on the limit.
  if (const auto v = parse_i64_text(*text)) return v;
  notices.push_back(
      common::make_k2_notice(counter, &row,
                             {.rule_id = "BKR_023",
                              .entity_type = EntityType::Row,
                              .entity_id = std::move(entity_id),
                              .file = file,
                              .line = line,
                              .field = column.name,
                              .observed_value = std::string(*text),
                              .expected_value = std::string("tam sayı"),
                              .message = fmt::format("{} '{}' tam sayı olarak okunamıyor.", column.name, *text),
                              .remediation = "Bu alanı tam sayı olarak girin."}));
  // An unreadable value and a blank one both come back as none. A caller that must tell them apart
  // has to look at the cell text again, as validate_booking_rules does.
  return std::nullopt;
}

Validated<BookingRuleRecord> validate_booking_rules(const k1_parse::RawFile& file) {
  Validated<BookingRuleRecord> out;
  // Never reset between rows: notices are numbered through the whole file.
  std::uint32_t counter = 0;
  // Holds copies of the ids, because each record is moved away at the end of its row.
  absl::flat_hash_set<std::string> seen_ids;
  const std::string_view name = file.name;
  out.records.reserve(file.rows.size());
  // Must outlive the loop: `table` refers into it, and to_raw takes it again for each record.
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const row_access::ColumnTable& table = *columns;
  // Columns are resolved once here, so the loop reads cells through these handles and does no
  // lookup by name for each row.
  const Col booking_rule_id = row_access::column(table, "booking_rule_id");
  const Col booking_type = row_access::column(table, "booking_type");
  const Col duration_min_col = row_access::column(table, DURATION_MIN);
  const Col duration_max_col = row_access::column(table, DURATION_MAX);
  const Col last_day_col = row_access::column(table, LAST_DAY);
  const Col last_time_col = row_access::column(table, LAST_TIME);
  const Col start_day_col = row_access::column(table, START_DAY);
  const Col start_time_col = row_access::column(table, START_TIME);
  const Col service_id_col = row_access::column(table, SERVICE_ID);
  const Col booking_url = row_access::column(table, "booking_url");
  const Col info_url = row_access::column(table, "info_url");
  const Col phone_number = row_access::column(table, "phone_number");

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const Row row(table, file.rows[i]);
    BookingRuleRecord rec;
    rec.line = static_cast<std::uint64_t>(i) + 2;
    // The untrimmed cell. Keeping the optional separates a cell that is there but empty from one
    // that is absent, which step 1 treats differently.
    const auto id_cell = row.cell(booking_rule_id);
    if (id_cell) rec.booking_rule_id = std::string(*id_cell);
    // The id entity is absent for a missing id; a few rules carry the record's
    // (possibly empty) id instead.
    const std::optional<std::string> entity =
        rec.booking_rule_id.empty() ? std::nullopt : std::optional<std::string>(rec.booking_rule_id);
    // Fills in what the notices of a row have in common, so the rules give only what differs. It
    // reads rec.line by reference, so the line must be set before the first call.
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.file = name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    // 1. Identity. A whitespace-only id is an id: it joins the duplicate check.
    if (!rec.booking_rule_id.empty()) {
      // The first row with an id passes and each later one is reported, so three equal ids give
      // two notices. The comparison uses the raw cell: "a" and "a " are different ids.
      if (!seen_ids.insert(rec.booking_rule_id).second)
        emit({.rule_id = "BKR_019",
              .entity_id = entity,
              .field = "booking_rule_id",
              .observed_value = rec.booking_rule_id,
              .message = fmt::format("booking_rule_id '{}' yineleniyor; bu alan dosyanın birincil anahtarıdır.",
                                     rec.booking_rule_id),
              .remediation = "Her satıra benzersiz bir booking_rule_id verin."});
    } else if (id_cell) {
      // Reached only for a cell that is present and empty. When the cell is absent, neither branch
      // runs and no identity notice is raised.
      emit({.rule_id = "BKR_019",
            .entity_id = entity,
            .field = "booking_rule_id",
            .observed_value = std::string(),
            .message = "booking_rule_id zorunludur.",
            .remediation = "Her rezervasyon kuralına benzersiz bir booking_rule_id verin."});
    }

    // 2. booking_type.
    constexpr std::string_view TYPE_REMEDIATION =
        "booking_type alanını 0 (anlık), 1 (aynı gün) veya 2 (önceki gün) yapın.";
    // Absent and blank stay apart here too: an absent cell skips the whole step, a blank one is
    // reported as required.
    const auto type_field = row.trimmed(booking_type);
    // An owned copy of the type as written; several rules of step 5 report it as their observed
    // value.
    const std::string bt_text(type_field.value_or(std::string_view()));
    if (type_field) {
      const auto v = common::parse_u32_text(*type_field);
      // The bound makes the narrowing to uint8_t lossless. A value such as 3 leaves booking_type
      // unset, which also turns off steps 5 and 7 for the row, since what they require or forbid
      // depends on a known type.
      if (v && *v <= 2) {
        rec.booking_type = static_cast<std::uint8_t>(*v);
      } else if (type_field->empty()) {
        emit({.rule_id = "BKR_016",
              .entity_id = entity,
              .field = "booking_type",
              .observed_value = std::string(),
              .expected_value = std::string("0-2"),
              .message = "booking_type zorunludur.",
              .remediation = TYPE_REMEDIATION});
      } else {
        emit({.rule_id = "BKR_016",
              .entity_id = entity,
              .field = "booking_type",
              .observed_value = bt_text,
              .expected_value = std::string("0-2"),
              .message = fmt::format("booking_type '{}' geçerli bir değer değil (0, 1 veya 2 olmalıdır).", bt_text),
              .remediation = TYPE_REMEDIATION});
      }
    }

    // 3. Times: the parser's text is the observed value, the cell is quoted in
    // the message.
    for (const Col* column : {&start_time_col, &last_time_col}) {
      // Only the verdict of the parse is used; the record later takes the cell text, not the
      // parsed time. Dereferencing the trimmed cell in the message relies on a parse error arising
      // only where there is a cell.
      const auto t = row.parse_gtfs_time(*column);
      if (t) continue;
      emit({.rule_id = "BKR_025",
            .entity_id = entity,
            .field = column->name,
            .observed_value = t.error(),
            .expected_value = std::string("HH:MM:SS"),
            .message = fmt::format("{} '{}' geçerli bir GTFS saati değil.", column->name, *row.trimmed(*column)),
            .remediation =
                "Saati HH:MM:SS biçiminde yazın; gece yarısını aşan servisler için 24'ten büyük saat kullanın (örn. "
                "25:10:00)."});
    }

    // 4. Integers.
    rec.prior_notice_duration_min =
        opt_int_checked(row, duration_min_col, rec.booking_rule_id, name, rec.line, out.notices, counter);
    // These calls write to the same list and counter as emit, so their order fixes the order of
    // the BKR_023 notices within a row.
    rec.prior_notice_duration_max =
        opt_int_checked(row, duration_max_col, rec.booking_rule_id, name, rec.line, out.notices, counter);
    // The id is copied into each call, not moved, because later checks and the stored record still
    // need it.
    rec.prior_notice_last_day =
        opt_int_checked(row, last_day_col, rec.booking_rule_id, name, rec.line, out.notices, counter);
    rec.prior_notice_start_day =
        opt_int_checked(row, start_day_col, rec.booking_rule_id, name, rec.line, out.notices, counter);

    // "Set" is the text, whatever its parse gave.
    const auto duration_min = set_text(row, duration_min_col);
    // A duration_max of "abc" thus yields no number but still counts as set: it gets BKR_023 above
    // and, on a type 2 row, BKR_005 below as well.
    const auto duration_max = set_text(row, duration_max_col);
    const auto last_day = set_text(row, last_day_col);
    const auto last_time = set_text(row, last_time_col);
    const auto start_day = set_text(row, start_day_col);
    const auto start_time = set_text(row, start_time_col);
    const auto service_id = set_text(row, service_id_col);

    // 5. Which prior-notice fields each booking type requires or forbids.
    if (rec.booking_type) {
      // Can only be 0, 1 or 2 at this point, so `bt <= 1` below means "anything but 2".
      const unsigned bt = *rec.booking_type;
      // One notice covers all six fields and names prior_notice_duration_min whichever of them is
      // set. The rules below still run: a type 0 row with both a last day and a start day gets
      // this one and BKR_001 twice, once for each day. The service id is left out here because
      // BKR_014 handles it.
      if (bt == 0 && (duration_min || duration_max || last_day || last_time || start_day || start_time))
        emit({.rule_id = "BKR_004",
              .entity_id = entity,
              .field = DURATION_MIN,
              .observed_value = bt_text,
              .expected_value = std::string("(boş)"),
              .message = "booking_type=0 (anlık rezervasyon) iken prior_notice alanları dolu olmamalı.",
              .remediation =
                  "Anlık rezervasyon için prior_notice alanlarını kaldırın ya da booking_type değerini düzeltin."});
      if (bt == 2 && duration_max)
        emit({.rule_id = "BKR_005",
              .entity_id = entity,
              .field = DURATION_MAX,
              .observed_value = std::string(*duration_max),
              .expected_value = std::string("(boş)"),
              .message = "booking_type=2 iken prior_notice_duration_max yasaktır.",
              .remediation = "prior_notice_duration_max yalnızca booking_type=1 (aynı gün) ile kullanılabilir."});
      // Step 6 does not look at the type, so a duration_min of "0" on a type 2 row raises BKR_006
      // on top of this.
      if (bt == 2 && duration_min)
        emit({.rule_id = "BKR_012",
              .entity_id = entity,
              .field = DURATION_MIN,
              .observed_value = std::string(*duration_min),
              .expected_value = std::string("(boş)"),
              .message = "booking_type=2 iken prior_notice_duration_min yasaktır.",
              .remediation = "prior_notice_duration_min yalnızca booking_type=1 (aynı gün) ile kullanılabilir."});
      // Observed and expected values speak of the booking type, not of the forbidden cell: the row
      // is reported as having type 0 or 1 where the field calls for 2. BKR_001 for the last day
      // does the same.
      if (bt <= 1 && service_id)
        emit({.rule_id = "BKR_014",
              .entity_id = entity,
              .field = SERVICE_ID,
              .observed_value = bt_text,
              .expected_value = std::string("2"),
              .message = fmt::format(
                  "booking_type={} iken prior_notice_service_id yasaktır; bu alan yalnızca booking_type=2 ile "
                  "kullanılır.",
                  bt),
              .remediation =
                  "prior_notice_service_id alanını kaldırın ya da booking_type değerini 2 (önceki gün rezervasyonu) "
                  "yapın."});
      // Missing means no text. An unreadable duration such as "abc" is not reported here; it gets
      // BKR_023 from the integer step and BKR_006 from step 6.
      if (bt == 1 && !duration_min)
        emit({.rule_id = "BKR_007",
              .entity_id = entity,
              .field = DURATION_MIN,
              .expected_value = std::string("integer > 0"),
              .message = "booking_type=1 iken prior_notice_duration_min zorunludur.",
              .remediation = "Aynı gün rezervasyon için minimum önceden bildirim süresini (dakika) girin."});
      // Tests the text rather than the number, so an unreadable last day is forbidden here just
      // like a readable one.
      if (bt <= 1 && last_day)
        emit({.rule_id = "BKR_001",
              .entity_id = entity,
              .field = LAST_DAY,
              .observed_value = bt_text,
              .expected_value = std::string("2"),
              .message = fmt::format(
                  "booking_type={} iken prior_notice_last_day yasaktır; bu alan yalnızca booking_type=2 ile "
                  "kullanılır.",
                  bt),
              .remediation =
                  "prior_notice_last_day alanını yalnızca booking_type=2 ile kullanın ya da booking_type değerini "
                  "düzeltin."});
      // Type 1 allows a start day unless duration_max is set too. That combination also meets the
      // condition of step 7, so the row gets both BKR_001 and BKR_024. Type 2 never gets here,
      // which is why the message needs only two wordings.
      if (start_day && (bt == 0 || (bt == 1 && duration_max)))
        emit(
            {.rule_id = "BKR_001",
             .entity_id = entity,
             .field = START_DAY,
             .observed_value = bt_text,
             .expected_value = std::string("(boş)"),
             .message = fmt::format("{} iken prior_notice_start_day yasaktır.",
                                    bt == 0 ? "booking_type=0" : "booking_type=1 ve prior_notice_duration_max tanımlı"),
             .remediation =
                 "prior_notice_start_day alanını kaldırın ya da booking_type / prior_notice_duration_max değerlerini "
                 "düzeltin."});
      // As with the other required fields, no observed value is given, since there is no text to
      // show.
      if (bt == 2 && !last_day)
        emit({.rule_id = "BKR_008",
              .entity_id = entity,
              .field = LAST_DAY,
              .expected_value = std::string("integer ≥ 0"),
              .message = "booking_type=2 iken prior_notice_last_day zorunludur.",
              .remediation = "Önceki gün rezervasyonu için son bildirim gününü girin."});
      // Asked for whether or not the day is there: a type 2 row with neither gets BKR_008 and
      // BKR_009, and one with only the time gets BKR_008 here and BKR_013 in step 8.
      if (bt == 2 && !last_time)
        emit({.rule_id = "BKR_009",
              .entity_id = entity,
              .field = LAST_TIME,
              .expected_value = std::string("HH:MM:SS"),
              .message = "booking_type=2 iken prior_notice_last_time zorunludur.",
              .remediation = "Son bildirim günü için saat bilgisini girin (HH:MM:SS)."});
    }

    // 6. The minimum notice must be positive.
    if (duration_min) {
      // Runs for each booking type, also when the type is unknown. The text is known to be set, so
      // a missing number can only mean that the parse failed.
      if (rec.prior_notice_duration_min) {
        // Zero is rejected along with negatives. The observed value is printed from the number, so
        // a cell of "-05" is shown as -5.
        if (*rec.prior_notice_duration_min <= 0)
          emit({.rule_id = "BKR_006",
                .entity_id = entity,
                .field = DURATION_MIN,
                .observed_value = fmt::format("{}", *rec.prior_notice_duration_min),
                .expected_value = std::string("> 0"),
                .message = "prior_notice_duration_min sıfır veya negatif olamaz.",
                .remediation = "Minimum bildirim süresini pozitif bir dakika değeri olarak girin."});
      } else {
        // The second notice for the same cell, after the BKR_023 that opt_int_checked has already
        // raised, this time quoting the text.
        emit({.rule_id = "BKR_006",
              .entity_id = entity,
              .field = DURATION_MIN,
              .observed_value = std::string(*duration_min),
              .expected_value = std::string("integer > 0"),
              .message = "prior_notice_duration_min sayısal bir değer değil.",
              .remediation = "Geçerli bir tam sayı (dakika) girin."});
      }
    }

    // 7.
    if (rec.booking_type == 1 && start_day && duration_max)
      emit({.rule_id = "BKR_024",
            .entity_id = entity,
            .field = START_DAY,
            .observed_value = std::string(*start_day),
            .expected_value = std::string("(boş)"),
            .message = "booking_type=1 ve prior_notice_duration_max tanımlıyken prior_notice_start_day yasaktır.",
            .remediation = "prior_notice_start_day alanını boşaltın ya da prior_notice_duration_max'i kaldırın."});

    // 8. Day and time come in pairs; the window must not close before it opens.
    if (start_time && !start_day)
      emit({.rule_id = "BKR_003",
            .entity_id = entity,
            .field = START_TIME,
            .observed_value = std::string(*start_time),
            .message = "prior_notice_start_time yalnızca prior_notice_start_day ile birlikte kullanılabilir.",
            .remediation = "prior_notice_start_day ekleyin ya da prior_notice_start_time kaldırın."});
    // Applies to all types. The reverse case, a last day without its time, is reported only for
    // type 2, by BKR_009.
    if (last_time && !last_day)
      emit({.rule_id = "BKR_013",
            .entity_id = entity,
            .field = LAST_TIME,
            .observed_value = std::string(*last_time),
            .message = "prior_notice_last_time yalnızca prior_notice_last_day ile birlikte kullanılabilir.",
            .remediation = "prior_notice_last_day ekleyin ya da prior_notice_last_time kaldırın."});
    // For the start pair both directions are checked here, whatever the type, so exactly one of
    // the two being set always raises a notice.
    if (start_day && !start_time)
      emit({.rule_id = "BKR_010",
            .entity_id = entity,
            .field = START_TIME,
            .expected_value = std::string("HH:MM:SS"),
            .message = "prior_notice_start_day belirtilmişse prior_notice_start_time zorunludur.",
            .remediation = "Erken rezervasyon penceresi başlangıç saatini girin (HH:MM:SS)."});
    // Both values count days before travel, so the larger number is the earlier day. Start 7 with
    // last 2 is an open window, equal days pass, and start 2 with last 7 would close before it
    // opens. The check needs two readable numbers; if either failed to parse, it is skipped.
    if (rec.prior_notice_last_day && rec.prior_notice_start_day &&
        *rec.prior_notice_last_day > *rec.prior_notice_start_day)
      emit({.rule_id = "BKR_011",
            .entity_id = entity,
            .field = LAST_DAY,
            .observed_value =
                fmt::format("last_day={}, start_day={}", *rec.prior_notice_last_day, *rec.prior_notice_start_day),
            .message =
                fmt::format("prior_notice_last_day ({}) > prior_notice_start_day ({}): rezervasyon penceresi geçersiz.",
                            *rec.prior_notice_last_day, *rec.prior_notice_start_day),
            .remediation = "prior_notice_start_day değerini prior_notice_last_day değerinden büyük ya da eşit yapın."});

    // 9, 10. Addresses and the phone number carry the record id.
    if (const auto url = set_text(row, booking_url); url && !common::looks_like_url(*url))
      emit({.rule_id = "BKR_020",
            .entity_id = rec.booking_rule_id,
            .field = "booking_url",
            .observed_value = std::string(*url),
            .message = "booking_url geçerli bir URL değil.",
            .remediation = "booking_url için geçerli bir http/https URL'si kullanın."});
    // set_text filters out blank cells first, so leaving the column empty raises nothing and only
    // real text gets the format test.
    if (const auto url = set_text(row, info_url); url && !common::looks_like_url(*url))
      emit({.rule_id = "BKR_021",
            .entity_id = rec.booking_rule_id,
            .field = "info_url",
            .observed_value = std::string(*url),
            .message = "info_url geçerli bir URL değil.",
            .remediation = "info_url için geçerli bir http/https URL'si kullanın."});
    // A failed format test changes nothing in the record; the number stays available through `raw`
    // as it was written.
    if (const auto phone = set_text(row, phone_number); phone && !common::looks_like_phone(*phone))
      emit({.rule_id = "BKR_022",
            .entity_id = rec.booking_rule_id,
            .field = "phone_number",
            .observed_value = std::string(*phone),
            .message = fmt::format("phone_number '{}' geçerli bir telefon numarası formatında değil.", *phone),
            .remediation =
                "Çevrilebilir bir telefon numarası kullanın; numaranın dışında açıklayıcı metin bulunmasın."});

    // The views become owned strings, because the record outlives `row`. The text is stored even
    // when a rule above objected to it.
    rec.prior_notice_last_time = row_access::owned(last_time);
    rec.prior_notice_start_time = row_access::owned(start_time);
    rec.prior_notice_service_id = row_access::owned(service_id);
    rec.raw = row.to_raw(columns);
    // Must stay the last use of `rec`: emit reads its line and several rules its id, so a check
    // added after the move would work on a moved-from record.
    out.records.push_back(std::move(rec));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::booking_rules
