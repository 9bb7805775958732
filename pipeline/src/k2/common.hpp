#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/enums.hpp"
#include "core/src/notice.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "platform/small_str.hpp"

// Row access, field parsers and the notice builder shared by every stage-k2
// validator.
namespace gtfs_pipeline::k2::row_access {
class Row;
struct RawRow;
}  // namespace gtfs_pipeline::k2::row_access

namespace gtfs_pipeline::k2::common {

using gtfs_core::notice::Notice;

// Outcome of a field parser: a failure text, or a value that is absent when
// the column is missing or blank.
template <typename T>
using ParseResult = std::expected<std::optional<T>, std::string>;

struct GtfsTime {
  std::uint32_t hours = 0;  // may exceed 23
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  friend bool operator==(const GtfsTime&, const GtfsTime&) = default;
};

struct ServiceDate {
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  friend bool operator==(const ServiceDate&, const ServiceDate&) = default;
};

// The date of a non-blank cell as stored, or the parser's failure text.
std::expected<ServiceDate, std::string> parse_service_date_text(std::string_view stored, std::string_view column);
// A stored time value as parse_gtfs_time reads it.
std::expected<GtfsTime, std::string> parse_gtfs_time_text(std::string_view stored, std::string_view column);

bool is_valid_calendar_date(std::uint32_t year, std::uint32_t month, std::uint32_t day);

// The date of a cell whose only fault is surrounding white space.
std::optional<ServiceDate> whitespace_trimmed_service_date(std::optional<std::string_view> cell,
                                                           std::string_view column);

// Text forms behind the parsers, for validators that read typed values
// themselves. Unsigned: optional "+", ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32_text(std::string_view s);
// Optional "+" or "-", ASCII digits, within the 32-bit signed range.
std::optional<std::int32_t> parse_i32_text(std::string_view s);
// A double in text form: optional sign, then digits with an optional point
// (digits on at least one side) and an optional exponent ("e"/"E", optional
// sign, digits), or "inf", "infinity", "nan" in any case. Nothing else, no
// white space. Out-of-range magnitudes give infinity or zero.
std::optional<double> parse_decimal(std::string_view s);

// The stage-k2 wrapper of the notice factory: derives the scope key from the
// rule's scope-key column and marks parse failures that only padding causes.
// `field` is one column name or several joined by "|". An unknown rule id
// throws gtfs_core::InternalFault.
// `row` (or null) is the data row the notice is raised on.
Notice make_k2_notice(std::uint32_t& counter, const row_access::Row* row, notice_factory::Fields fields);

// True when a failure on `field` (one name or several joined by "|") would
// disappear if the value were trimmed: the first listed column whose padded
// value matches `observed` and whose trimmed value is valid for the column.
bool whitespace_only_parser_failure(std::string_view rule_id, const row_access::Row& row, std::string_view field,
                                    std::optional<std::string_view> observed);

// Appends one notice (observed "", expected "(dolu)") when `column` is present
// and blank; nothing when it is missing or filled.
void require_nonempty(const row_access::RawRow& row, std::string_view column, std::string_view rule_id,
                      std::optional<std::string> entity_id, std::string_view file, std::uint64_t line,
                      std::string message, std::string_view remediation, std::vector<Notice>& out,
                      std::uint32_t& counter);

// File-level findings of the streamed readers, worded as stage k1 words them.
std::optional<Notice> arc033_summary(const k1_parse::Rfc4180Acc& acc, std::string_view file, std::uint32_t& counter);
Notice arc013_unclosed_stream(std::string_view file, std::uint32_t& counter);

}  // namespace gtfs_pipeline::k2::common
