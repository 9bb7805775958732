/*
 * Turns feed cells into numbers, times and dates, and builds the K2 notices that report on them.
 * The parsers do no trimming and take the whole string or fail, so a caller that tolerates padding
 * has to trim first. make_k2_notice builds the notices made below: it takes the rule's metadata,
 * derives the scope key from the row, and for a parse failure trims the named cells and parses
 * them again to see whether padding alone was at fault. The caller's counter goes by reference
 * through each notice to notice_factory::build.
 */
#include "pipeline/src/k2/common.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k2::common {

namespace {

namespace text = k1_parse::text;

// The White_Space character of `len` bytes at s[pos], if the bytes there form
// one; invalid sequences are never white space, so trimming stops at them.
bool white_space_at(std::string_view s, std::size_t pos, std::size_t len) {
  // Checked before b() reads anything, so a sequence cut off by the end of the text is refused
  // rather than read past it.
  if (pos + len > s.size()) return false;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  char32_t cp;
  if (len == 1) {
    cp = b(0);
    if (cp >= 0x80) return false;
  } else if (len == 2) {
    if ((b(0) & 0xE0) != 0xC0 || (b(1) & 0xC0) != 0x80) return false;
    // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    cp = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  } else if (len == 3) {
    if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return false;
    // The bytes E3 80 80 give 0x3000, the ideographic space.
    cp = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  } else {
    return false;  // no White_Space character needs four bytes
  }
  return text::is_white_space(cp);
}

// Unicode White_Space trimming that is safe on any bytes.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    // The lead byte tells the length. A stray continuation byte (0x80 to 0xBF) falls through to 4,
    // which white_space_at refuses, so the loop ends there.
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (!white_space_at(s, 0, len)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Walks back over at most two continuation bytes to find the lead byte. For a four-byte
    // character it stops at a third continuation byte, which fails the lead test in
    // white_space_at, so the character stays whole.
    std::size_t len = 1;
    while (len < 3 && len < s.size() && (static_cast<unsigned char>(s[s.size() - len]) & 0xC0) == 0x80) ++len;
    if (!white_space_at(s, s.size() - len, len)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty string as well, so callers test emptiness or length themselves.
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Digits only, non-empty; saturates above the u32 range.
std::optional<std::uint64_t> digits_value(std::string_view s) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  // 2^32, one more than the largest u32, so callers can tell "too large" from "not a number" and
  // apply their own limit.
  constexpr std::uint64_t SATURATED = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  std::uint64_t v = 0;
  for (const char c : s) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Returning here keeps the sum from wrapping: v is below 2^32 before each step, so v * 10 + 9
    // fits in 64 bits however long the text is. Leading zeros do no harm.
    if (v >= SATURATED) return SATURATED;
  }
  return v;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool u32_in(std::string_view s, std::uint32_t lo, std::uint32_t hi) {
  // Both bounds are inclusive, and "+1" passes as 1 because parse_u32_text drops one plus sign.
  const auto v = parse_u32_text(s);
  return v && *v >= lo && *v <= hi;
}

bool is_route_type(std::string_view s) {
  const auto v = parse_u32_text(s);
  return v && (*v <= 7 || *v == 11 || *v == 12);
}

bool finite_decimal(std::string_view s, double& out) {
  const auto v = parse_decimal(s);
  // parse_decimal accepts "inf" and "nan" as values; they are turned away here, so the range tests
  // of the callers see finite numbers only. `out` is left alone on failure.
  if (!v || !std::isfinite(*v)) return false;
  out = *v;
  return true;
}

// Whether the trimmed value of `column` is a valid value of its type.
bool trimmed_value_valid(std::string_view rule_id, std::string_view column, std::string_view value) {
  double d = 0;
  // Matched by suffix, so one test serves every column whose name ends this way. The limits
  // themselves, -90 and 90, are valid.
  if (ends_with(column, "_lat")) return finite_decimal(value, d) && std::fabs(d) <= 90.0;
  if (ends_with(column, "_lon")) return finite_decimal(value, d) && std::fabs(d) <= 180.0;
  if (column == "date" || column == "start_date" || column == "end_date" || column == "feed_start_date" ||
      column == "feed_end_date") {
    return parse_service_date_text(value, column).has_value();
  }
  if (column == "price" || column == "amount" || column == "length" || column == "max_slope" || column == "level_index")
    return finite_decimal(value, d) && d >= 0.0;
  // Zero is refused here, unlike in the group above.
  if (column == "min_width") return finite_decimal(value, d) && d > 0.0;
  if (column == "monday" || column == "tuesday" || column == "wednesday" || column == "thursday" ||
      column == "friday" || column == "saturday" || column == "sunday" || column == "payment_method" ||
      column == "is_bidirectional")
    return u32_in(value, 0, 1);
  if (column == "transfers" || column == "stop_access" || column == "cars_allowed" || column == "bikes_allowed" ||
      column == "wheelchair_boarding" || column == "wheelchair_accessible")
    return u32_in(value, 0, 2);
  if (column == "location_type") return u32_in(value, 0, 4);
  if (column == "transfer_type") return u32_in(value, 0, 5);
  if (column == "pathway_mode") return u32_in(value, 1, 7);
  if (column == "route_type") return is_route_type(value);
  if (column == "traversal_time") return u32_in(value, 1, std::numeric_limits<std::uint32_t>::max());
  if (column == "stair_count") {
    // Negative counts are valid and only zero is refused, hence the signed parser.
    const auto v = parse_i32_text(value);
    return v && *v != 0;
  }
  // Chosen by rule instead of by column, and reached only when no column name above matched.
  if (rule_id == "RTS_004") return is_route_type(value);
  // A column without a check counts as valid, so for it whitespace_only_parser_failure accepts any
  // value that is not blank after trimming.
  return true;
}

// A parse failure is recognised by its message text alone. The date message "YYYYMMDD bekleniyor,
// alınan: ..." matches the first fragment; rewording a message so that no fragment is left in it
// stops make_k2_notice from checking that failure for padding.
constexpr std::string_view PARSE_FAILURE_FRAGMENTS[] = {"bekleniyor, alınan:", "sayı olarak okunamıyor",
                                                        "ondalık sayı olarak okunamıyor", "geçersiz."};

bool is_parse_failure_message(std::string_view message) {
  for (const auto fragment : PARSE_FAILURE_FRAGMENTS)
    if (message.find(fragment) != std::string_view::npos) return true;
  return false;
}

// Calls `f` for each "|"-separated name of `field`, stopping when it returns true.
template <typename F>
bool any_name(std::string_view field, F&& f) {
  while (true) {
    const std::size_t bar = field.find('|');
    // Called before the test for a last name, so the part after the final bar is visited too, and
    // an empty `field` still gives one call with an empty name.
    if (f(field.substr(0, bar))) return true;
    if (bar == std::string_view::npos) return false;
    field.remove_prefix(bar + 1);
  }
}

// Joins the trimmed cells of the rule's scope columns with "|": for "a|b" with cells " x " and "y"
// the key is "x|y". A rule without scope columns has no key; without a row the entity id stands
// in.
std::optional<std::string> scope_key(const gtfs_rules::registry::RuleMeta& meta, const row_access::Row* row,
                                     const std::optional<std::string>& entity_id) {
  if (!meta.scope_key_field) return std::nullopt;
  if (row == nullptr) return entity_id;
  std::string key;
  bool first = true;
  // The lambda returns true for an absent or blank cell, which stops the walk.
  const bool missing = any_name(*meta.scope_key_field, [&](std::string_view name) {
    const auto cell = row->cell(row->col(name));
    if (!cell) return true;
    const std::string_view v = trim(*cell);
    if (v.empty()) return true;
    if (!first) key.push_back('|');
    key.append(v);
    first = false;
    return false;
  });
  // A partly built key is dropped, since it could coincide with the key of another scope.
  if (missing) return entity_id;
  return key;
}

}  // namespace

// Takes one leading "+" and then digits only; "+" alone fails because digits_value refuses empty
// text.
std::optional<std::uint32_t> parse_u32_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto v = digits_value(s);
  // The saturated value 2^32 is caught here, so larger numbers fail and do not wrap.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> parse_i32_text(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto v = digits_value(s);
  if (!v) return std::nullopt;
  // The negative side reaches one further: "-2147483648" parses, "2147483648" does not. The
  // saturated 2^32 lies above both limits.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (*v > limit) return std::nullopt;
  // Negated in 64 bits, because 2147483648 has no positive form in 32 bits.
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v));
}

std::optional<double> parse_decimal(std::string_view s) {
  // The sign is cut off here and put back at the end, so from_chars sees none; a second sign, as
  // in "-+1", fails the digit check.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Infinity and NaN are results here, not failures; a caller that needs a finite number must test
  // for it, as finite_decimal does.
  if (k1_parse::text::ascii_iequals(s, "inf") || k1_parse::text::ascii_iequals(s, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (k1_parse::text::ascii_iequals(s, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  // from_chars alone would take "nan(...)", and reject "+" and never say
  // whether an out-of-range value overflowed, so the grammar is checked here.
  std::size_t i = 0, int_digits = 0, frac_digits = 0, leading_zeros = 0;
  bool seen_nonzero = false;
  std::int64_t point_shift = 0;  // decimal exponent of the first significant digit
  // Leading zeros do not count towards point_shift: "00120" gives 3.
  for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++point_shift;
  }
  if (i < s.size() && s[i] == '.') {
    // Counts the zeros between the point and the first non-zero digit, 2 for "0.0012"; after a
    // non-zero integer part it stays 0.
    for (++i; i < s.size() && is_digit(s[i]); ++i, ++frac_digits) {
      if (s[i] != '0' && !seen_nonzero) seen_nonzero = true;
      if (!seen_nonzero) ++leading_zeros;
    }
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "e5" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    // The exponent stops growing once it has reached 100000, so it stays below a million and
    // cannot overflow, while the remaining digits are still consumed for the end check.
    for (; i < s.size() && is_digit(s[i]); ++i, ++exp_digits)
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    // "1e" and "1e+" end up here.
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves `value` unset.
  if (ec == std::errc::result_out_of_range) {
    // Only the extremes are out of range: decide by the magnitude's order.
    const std::int64_t magnitude =
        (point_shift > 0 ? point_shift : -static_cast<std::int64_t>(leading_zeros)) + exponent;
    // "1e400" has magnitude 1 + 400 and becomes infinity; "0.001e-400" has -2 - 400 and becomes 0.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::expected<GtfsTime, std::string> parse_gtfs_time_text(std::string_view s, std::string_view column) {
  const std::size_t c1 = s.find(':');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  // Exactly two colons are required; with none or one c2 is npos, and a third is refused.
  if (c2 == std::string_view::npos || s.find(':', c2 + 1) != std::string_view::npos)
    return std::unexpected(fmt::format("'{}' için HH:MM:SS bekleniyor, alınan: {}", column, s));
  const std::string_view h = s.substr(0, c1), m = s.substr(c1 + 1, c2 - c1 - 1), sec = s.substr(c2 + 1);
  // The hour may have any number of digits, and no upper bound of 24 applies: "25:10:00" is valid,
  // as GTFS needs for trips running past midnight.
  if (h.empty() || !all_digits(h) || m.size() != 2 || !all_digits(m) || sec.size() != 2 || !all_digits(sec))
    return std::unexpected(
        fmt::format("'{}' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: {}", column, s));
  // The digits were checked above, so a value is present; an hour too large for u32 arrives
  // saturated and fails the next test.
  const std::uint64_t hours = *digits_value(h);
  if (hours > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("'{}' saat bölümü geçersiz: {}", column, s));
  const auto minutes = static_cast<std::uint32_t>((m[0] - '0') * 10 + (m[1] - '0'));
  const auto seconds = static_cast<std::uint32_t>((sec[0] - '0') * 10 + (sec[1] - '0'));
  if (minutes > 59 || seconds > 59)
    return std::unexpected(fmt::format("'{}' için dakika/saniye aralığı geçersiz: {}", column, s));
  return GtfsTime{static_cast<std::uint32_t>(hours), minutes, seconds};
}

std::expected<ServiceDate, std::string> parse_service_date_text(std::string_view s, std::string_view column) {
  if (s.size() != 8 || !all_digits(s))
    return std::unexpected(fmt::format("'{}' için YYYYMMDD bekleniyor, alınan: {}", column, s));
  // Every slice holds digits only after the check above, so the dereference has a value:
  // "20240229" gives 2024, 2 and 29.
  const auto num = [&](std::size_t pos, std::size_t len) {
    return static_cast<std::uint32_t>(*digits_value(s.substr(pos, len)));
  };
  const ServiceDate d{num(0, 4), num(4, 2), num(6, 2)};
  if (!is_valid_calendar_date(d.year, d.month, d.day))
    return std::unexpected(fmt::format("'{}' takvimde olmayan tarih: {}", column, s));
  return d;
}

bool is_valid_calendar_date(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  // The month must be tested first because it indexes DAYS below. The year is not limited, so year
  // 0 passes.
  if (month == 0 || month > 12 || day == 0) return false;
  constexpr std::uint32_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const std::uint32_t max_day = month == 2 && leap ? 29 : DAYS[month - 1];
  return day <= max_day;
}

// Gives a date only if trimming changed the cell and the rest is valid. An unpadded cell yields
// nothing even when its date is good, so a result means "valid apart from the padding".
std::optional<ServiceDate> whitespace_trimmed_service_date(std::optional<std::string_view> cell,
                                                           std::string_view column) {
  if (!cell) return std::nullopt;
  const std::string_view trimmed = trim(*cell);
  if (trimmed.empty() || trimmed.size() == cell->size()) return std::nullopt;
  const auto parsed = parse_service_date_text(trimmed, column);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// True if some column named in `field` holds a padded cell whose trimmed text is valid, such as "
// 20240229" in start_date.
bool whitespace_only_parser_failure(std::string_view rule_id, const row_access::Row& row, std::string_view field,
                                    std::optional<std::string_view> observed) {
  if (row.empty()) return false;
  return any_name(field, [&](std::string_view name) {
    const auto cell = row.cell(row.col(name));
    if (!cell) return false;
    const std::string_view stored = *cell;
    const std::string_view trimmed = trim(stored);
    if (trimmed.empty() || trimmed.size() == stored.size()) return false;
    // Ties the failure to this cell: with several names in `field`, a padded cell that is not the
    // observed value must not excuse another one's error.
    if (!observed || (*observed != stored && *observed != trimmed)) return false;
    return trimmed_value_valid(rule_id, name, trimmed);
  });
}

Notice make_k2_notice(std::uint32_t& counter, const row_access::Row* row, notice_factory::Fields f) {
  const auto* meta = gtfs_rules::registry::get_rule(f.rule_id);
  // An id absent from the registry is a programming error, not a feed error, so it throws instead
  // of yielding a notice.
  if (meta == nullptr) throw gtfs_core::InternalFault(fmt::format("K2: bilinmeyen rule_id {}", f.rule_id));
  // Replaces any scope key the caller has set.
  f.scope_key = scope_key(*meta, row, f.entity_id.get());
  // Worked out before `f` is moved into build, since the check reads its rule id, field, message
  // and observed value.
  bool whitespace_derived = false;
  if (row != nullptr && f.field.get() && is_parse_failure_message(f.message)) {
    const notice_factory::OptText& observed = f.observed_value.get();
    whitespace_derived = whitespace_only_parser_failure(
        f.rule_id, *row, *f.field.get(), observed ? std::optional<std::string_view>(*observed) : std::nullopt);
  }
  Notice n = notice_factory::build("K2", "k2", counter, std::move(f));
  // Only ever raised here; otherwise the notice keeps what build gave it.
  if (whitespace_derived) n.whitespace_derived = true;
  return n;
}

void require_nonempty(const row_access::RawRow& raw, std::string_view column, std::string_view rule_id,
                      std::optional<std::string> entity_id, std::string_view file, std::uint64_t line,
                      std::string message, std::string_view remediation, std::vector<Notice>& out,
                      std::uint32_t& counter) {
  const row_access::Row row = raw.row();
  const auto cell = row.cell(row.col(column));
  // An absent cell is not reported; only one that is present but blank after trimming leads to a
  // notice.
  if (!cell || !trim(*cell).empty()) return;
  out.push_back(make_k2_notice(counter, &row,
                               {.rule_id = rule_id,
                                .entity_type = gtfs_core::enums::EntityType::Row,
                                .entity_id = std::move(entity_id),
                                .file = file,
                                .line = line,
                                .field = column,
                                .observed_value = std::string(),
                                .expected_value = std::string("(dolu)"),
                                .message = std::move(message),
                                .remediation = remediation}));
}

// Sums up all the recorded rows of a file in one notice, at the line of the first, or gives none
// if the count is zero.
std::optional<Notice> arc033_summary(const k1_parse::Rfc4180Acc& acc, std::string_view file, std::uint32_t& counter) {
  if (acc.count == 0) return std::nullopt;
  const std::string_view kind = acc.kind ? std::string_view(*acc.kind) : k1_parse::KIND_QUOTE_IN_UNQUOTED;
  const std::string_view example = acc.example ? std::string_view(*acc.example) : std::string_view();
  // No row is passed, so if the rule has scope columns the key falls back to the entity id, here
  // the file name.
  return make_k2_notice(counter, nullptr,
                        {.rule_id = "ARC_033",
                         .entity_type = gtfs_core::enums::EntityType::File,
                         .entity_id = std::string(file),
                         .file = file,
                         .line = acc.first_line,
                         .observed_value = fmt::format("{} rows · {}", acc.count, kind),
                         .message = fmt::format("'{}' RFC 4180'e uymuyor: {} ({} satırda; ilk örnek: '{}').", file,
                                                kind, acc.count, example),
                         .remediation = "Tırnak veya virgül içeren alan değerlerini tırnak içine alın; değerin "
                                        "içindeki her tırnağı ikiye katlayarak "
                                        "kaçırın (\"12\"\" Street\")."});
}

Notice arc013_unclosed_stream(std::string_view file, std::uint32_t& counter) {
  return make_k2_notice(
      counter, nullptr,
      {.rule_id = "ARC_013",
       .entity_type = gtfs_core::enums::EntityType::File,
       .entity_id = std::string(file),
       .file = file,
       .observed_value = std::string(k1_parse::UNCLOSED_QUOTE_TEXT),
       .message = fmt::format("'{}' CSV tokenization hatası: {} — kaydın kalanı okunamadı.", file,
                              k1_parse::UNCLOSED_QUOTE_TEXT),
       .remediation = "CSV formatını kontrol edin; tırnak işaretlerinin doğru kapandığından emin olun."});
}

}  // namespace gtfs_pipeline::k2::common
