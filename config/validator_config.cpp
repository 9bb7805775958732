/*
 * Lays a JSON settings object over a base record and returns either the merged record or the text
 * of the first fault. The merge parses the text, rejects unknown keys, copies the base and then
 * overwrites the fields whose keys are present. Small readers turn a JSON value into a typed value
 * or a fault text, which the merge wraps with the key it belongs to or passes on. One table of
 * numeric fields drives key recognition, type reading and range checks, so a number is described
 * in a single place. Size limits and ranges run last, on the merged record, so values inherited
 * from the base are checked too.
 */
#include "config/validator_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/number_format.hpp"

namespace gtfs_config {
namespace {

namespace json = platform::json;
using json::Value;

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Exactly one of the two member pointers is set; the loops test f64 and otherwise go through u32,
// so an entry with neither would dereference a null member pointer. Both bounds are inclusive and
// held as double for either kind, which loses nothing because a double represents any 32-bit
// integer exactly.
struct NumericField {
  std::string_view name;
  // False keeps the field out of the JSON: its name is then rejected as an unknown key and the
  // merge skips it, yet its range is still checked.
  bool has_key;
  double ValidatorConfig::*f64;
  std::uint32_t ValidatorConfig::*u32;
  double low;
  double high;
};

constexpr NumericField f64_field(std::string_view name, double ValidatorConfig::*f, double low, double high) {
  return {name, true, f, nullptr, low, high};
}
// The bounds must be whole and non-negative here, since the range message casts them to uint32
// before printing.
constexpr NumericField u32_field(std::string_view name, std::uint32_t ValidatorConfig::*f, double low, double high,
                                 bool has_key = true) {
  return {name, has_key, nullptr, f, low, high};
}

// Every numeric field in declaration order, which is also the order of the
// type checks and of the range checks.
constexpr std::array<NumericField, 36> NUMERIC_FIELDS = {{
    f64_field("max_speed_bus_kmh", &ValidatorConfig::max_speed_bus_kmh, 60, 200),
    f64_field("max_speed_tram_kmh", &ValidatorConfig::max_speed_tram_kmh, 40, 160),
    f64_field("max_speed_metro_kmh", &ValidatorConfig::max_speed_metro_kmh, 80, 250),
    f64_field("max_speed_rail_kmh", &ValidatorConfig::max_speed_rail_kmh, 100, 400),
    f64_field("max_speed_ferry_kmh", &ValidatorConfig::max_speed_ferry_kmh, 20, 150),
    f64_field("max_speed_cablecar_kmh", &ValidatorConfig::max_speed_cablecar_kmh, 10, 60),
    u32_field("min_transfer_time_sec", &ValidatorConfig::min_transfer_time_sec, 30, 1800),
    f64_field("max_transfer_distance_m", &ValidatorConfig::max_transfer_distance_m, 50, 2000),
    f64_field("max_shape_jump_km", &ValidatorConfig::max_shape_jump_km, 1, 50),
    f64_field("max_shape_jump_km_rail", &ValidatorConfig::max_shape_jump_km_rail, 1, 100),
    f64_field("stop_too_close_m", &ValidatorConfig::stop_too_close_m, 1, 20),
    f64_field("stop_far_from_shape_m", &ValidatorConfig::stop_far_from_shape_m, 20, 500),
    f64_field("stop_far_from_shape_m_rail", &ValidatorConfig::stop_far_from_shape_m_rail, 20, 1000),
    f64_field("stop_far_from_parent_m", &ValidatorConfig::stop_far_from_parent_m, 10, 1000),
    u32_field("feed_expiry_warning_days", &ValidatorConfig::feed_expiry_warning_days, 1, 60),
    u32_field("feed_info_expiry_warning_days", &ValidatorConfig::feed_info_expiry_warning_days, 1, 60),
    u32_field("service_gap_days", &ValidatorConfig::service_gap_days, 3, 30),
    u32_field("big_gap_days", &ValidatorConfig::big_gap_days, 7, 60),
    u32_field("upcoming_service_days", &ValidatorConfig::upcoming_service_days, 1, 90),
    f64_field("max_trip_duration_hours", &ValidatorConfig::max_trip_duration_hours, 8, 72),
    f64_field("max_trip_duration_hours_rail", &ValidatorConfig::max_trip_duration_hours_rail, 8, 168),
    u32_field("min_trip_duration_sec", &ValidatorConfig::min_trip_duration_sec, 10, 300),
    u32_field("max_headway_warning_min", &ValidatorConfig::max_headway_warning_min, 60, 720),
    u32_field("max_headway_warning_min_rail", &ValidatorConfig::max_headway_warning_min_rail, 60, 2880),
    u32_field("service_day_window_hours_rail", &ValidatorConfig::service_day_window_hours_rail, 24, 120),
    u32_field("bunching_threshold_min", &ValidatorConfig::bunching_threshold_min, 1, 10),
    f64_field("rail_stop_distance_km", &ValidatorConfig::rail_stop_distance_km, 50, 2000),
    u32_field("max_trips_per_route", &ValidatorConfig::max_trips_per_route, 50, 20000),
    u32_field("max_shape_points", &ValidatorConfig::max_shape_points, 10, 1000000, false),
    u32_field("max_stops_per_trip", &ValidatorConfig::max_stops_per_trip, 5, 100000, false),
    u32_field("max_total_stop_times", &ValidatorConfig::max_total_stop_times, 100, 100000000, false),
    u32_field("max_file_rows", &ValidatorConfig::max_file_rows, 10, 100000000, false),
    f64_field("duration_outlier_sigma", &ValidatorConfig::duration_outlier_sigma, 1, 6),
    f64_field("headway_outlier_sigma", &ValidatorConfig::headway_outlier_sigma, 1, 6),
    u32_field("service_day_start_hour", &ValidatorConfig::service_day_start_hour, 0, 6),
    u32_field("max_calendar_future_years", &ValidatorConfig::max_calendar_future_years, 1, 50),
}};

// Keys that have their own reading block in merge_delta. A new block needs its key here as well,
// or the merge rejects the key as unknown before the block is reached.
constexpr std::array<std::string_view, 7> OTHER_KEYS = {
    "source_url",      "stop_name_best_practices", "rural_route_ids",           "calendar_override_rules",
    "gtfs_jp_profile", "disabled_rule_ids",        "disabled_rule_ids_gtfs_jp",
};

// Decides by exact, case-sensitive comparison. A numeric field without a key falls through to the
// second list and so counts as unknown.
bool known_key(std::string_view key) {
  for (const auto& f : NUMERIC_FIELDS)
    if (f.has_key && f.name == key) return true;
  return std::find(OTHER_KEYS.begin(), OTHER_KEYS.end(), key) != OTHER_KEYS.end();
}

// Code points with the Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The texts come from the reader, so they are well-formed UTF-8.
std::string_view trim(std::string_view s) {
  // Sequence length from the lead byte: 0x41 gives 1, 0xC2 gives 2, 0xE3 gives 3, 0xF0 gives 4.
  auto lead_len = [](unsigned char b) -> std::size_t { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; };
  // The mask drops the length marker bits of the lead byte, then each further byte adds six bits.
  // For E3 80 80 the mask is 0xFF >> 4 = 0x0F, leaving 3; two shifts by six give 0xC0 and then
  // 0x3000, the ideographic space.
  auto decode = [](std::string_view t, std::size_t at, std::size_t len) {
    auto b0 = static_cast<unsigned char>(t[at]);
    char32_t cp = len == 1 ? b0 : b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[at + k]) & 0x3F);
    return cp;
  };
  while (!s.empty()) {
    // Capping the length at the bytes left keeps decode inside the view.
    std::size_t len = std::min(lead_len(static_cast<unsigned char>(s[0])), s.size());
    if (!white_space(decode(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // From the end the length is not known yet, so step back over continuation bytes (10xxxxxx) to
    // the lead byte. For "a" followed by C2 A0, start moves from 2 to 1, and the two bytes decode
    // to 0xA0 and are cut together.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!white_space(decode(s, start, s.size() - start))) break;
    s.remove_suffix(s.size() - start);
  }
  // The result still points into the caller's text, so it must be copied before that text changes
  // or goes away.
  return s;
}

using Fault = std::string;

// Copies the text, so the result doesn't depend on the parsed document staying alive.
std::expected<std::string, Fault> read_string(const Value& v) {
  if (auto s = v.as_string()) return std::string(*s);
  return std::unexpected(json::invalid_type(v, "a string"));
}

// Stops at the first item that isn't a string and drops what was read so far. Order, duplicates
// and empty strings are kept; callers that need more do it themselves.
std::expected<std::vector<std::string>, Fault> read_string_list(const Value& v) {
  auto items = v.as_array();
  if (!items) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    auto s = read_string(item);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Separates two faults: an integer that doesn't fit, such as 4294967296, is an invalid value,
// while anything that isn't an integer is an invalid type.
std::expected<std::uint32_t, Fault> read_u32(const Value& v) {
  if (v.kind() == json::Kind::Unsigned) {
    std::uint64_t u = *v.as_u64();
    if (u <= U32_MAX) return static_cast<std::uint32_t>(u);
    return std::unexpected(json::invalid_value(v, "u32"));
  }
  if (v.kind() == json::Kind::Integer) return std::unexpected(json::invalid_value(v, "u32"));
  return std::unexpected(json::invalid_type(v, "u32"));
}

// The position in this array is the index read_rule_field switches on and also the element order
// of the array form of a rule. Reordering it means changing the switch too.
constexpr std::array<std::string_view, 5> RULE_FIELDS = {"route_id", "base_service_ids", "override_service_ids",
                                                         "start_date", "end_date"};

std::expected<void, Fault> read_rule_field(std::size_t index, const Value& v, CalendarOverrideRule& rule) {
  // Moves a successful result into the slot, or passes the fault on and leaves the slot as it was.
  // Being generic, it serves the string, list and number readers alike.
  auto assign = [](auto& slot, auto&& result) -> std::expected<void, Fault> {
    if (!result) return std::unexpected(std::move(result.error()));
    slot = std::move(*result);
    return {};
  };
  switch (index) {
    case 0:
      return assign(rule.route_id, read_string(v));
    case 1:
      return assign(rule.base_service_ids, read_string_list(v));
    case 2:
      return assign(rule.override_service_ids, read_string_list(v));
    case 3:
      return assign(rule.start_date, read_u32(v));
    // Index 4, end_date. A field added to RULE_FIELDS without its own case would be written here.
    default:
      return assign(rule.end_date, read_u32(v));
  }
}

// Accepts an object with named fields or an array of five values in RULE_FIELDS order, such as
// ["R1", ["A"], ["B"], 20250101, 20250131]. Just shape and types are settled here; merge_delta
// checks for empty values and bad dates.
std::expected<CalendarOverrideRule, Fault> read_rule(const Value& v) {
  CalendarOverrideRule rule;
  if (auto members = v.as_object()) {
    // Present fields in key order, then the first missing one in field order;
    // other keys are ignored.
    std::array<bool, RULE_FIELDS.size()> seen{};
    for (const json::Member& m : *members) {
      auto f = std::find(RULE_FIELDS.begin(), RULE_FIELDS.end(), m.key());
      // More lenient than the top level of the settings, where an unknown key fails the whole
      // merge.
      if (f == RULE_FIELDS.end()) continue;
      auto i = static_cast<std::size_t>(f - RULE_FIELDS.begin());
      if (auto r = read_rule_field(i, m.value, rule); !r) return std::unexpected(std::move(r.error()));
      seen[i] = true;
    }
    for (std::size_t i = 0; i < RULE_FIELDS.size(); ++i)
      if (!seen[i]) return std::unexpected(json::missing_field(RULE_FIELDS[i]));
    return rule;
  }
  if (auto items = v.as_array()) {
    // Elements are read before the length is judged as a whole, so a wrong type early in a short
    // array is reported ahead of the missing element. Three good elements end with invalid length
    // 3.
    for (std::size_t i = 0; i < RULE_FIELDS.size(); ++i) {
      if (i >= items->size())
        return std::unexpected(json::invalid_length(i, "struct CalendarOverrideRule with 5 elements"));
      if (auto r = read_rule_field(i, (*items)[i], rule); !r) return std::unexpected(std::move(r.error()));
    }
    // Extra elements are noticed after the five fields have been read, so a type fault among those
    // wins over the excess length.
    if (items->size() > RULE_FIELDS.size())
      return std::unexpected(json::invalid_length(items->size(), "fewer elements in array"));
    return rule;
  }
  return std::unexpected(json::invalid_type(v, "struct CalendarOverrideRule"));
}

// One bad rule fails the whole list; there is no partial result.
std::expected<std::vector<CalendarOverrideRule>, Fault> read_rules(const Value& v) {
  auto items = v.as_array();
  if (!items) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<CalendarOverrideRule> out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    auto rule = read_rule(item);
    if (!rule) return std::unexpected(std::move(rule.error()));
    out.push_back(std::move(*rule));
  }
  return out;
}

// Indexed by the numeric value of GtfsJpProfile and cast back in profile_named, so the order must
// match the enum: "v4" at index 2 is V4 = 2.
constexpr std::array<std::string_view, 3> PROFILE_NAMES = {"auto", "v3", "v4"};

// The match is exact, so "V4" or " v4" ends in the unknown-variant fault.
std::expected<GtfsJpProfile, Fault> profile_named(std::string_view name) {
  for (std::size_t i = 0; i < PROFILE_NAMES.size(); ++i)
    if (PROFILE_NAMES[i] == name) return static_cast<GtfsJpProfile>(i);
  return std::unexpected(json::unknown_variant(name, PROFILE_NAMES));
}

// A name, or an object whose single key is the name and whose value is null.
std::expected<GtfsJpProfile, Fault> read_profile(const Value& v) {
  if (auto name = v.as_string()) return profile_named(*name);
  if (auto members = v.as_object()) {
    // An empty object fails here too, which is what makes front() valid below.
    if (members->size() != 1) return std::unexpected(json::invalid_value("map", "map with a single key"));
    const json::Member& m = members->front();
    auto profile = profile_named(m.key());
    // The name is judged before its value: {"v5": 1} reports the unknown name, {"v4": 1} the
    // non-null value.
    if (!profile) return profile;
    if (!m.value.is_null()) return std::unexpected(json::invalid_type(m.value, "unit"));
    return profile;
  }
  return std::unexpected(json::invalid_type(v, "string or map"));
}

// Establishes the trimmed, non-empty, strictly ascending form the header promises: [" b ", "a",
// "b"] becomes ["a", "b"]. The fault texts already carry the key, so merge_delta returns them
// unchanged.
std::expected<std::vector<std::string>, Fault> read_rule_ids(std::string_view key, const Value& v) {
  auto list = read_string_list(v);
  if (!list) return std::unexpected(fmt::format("'{}' parse hatası: {}", key, list.error()));
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::string& id = (*list)[i];
    std::string_view t = trim(id);
    // Sorting comes later, so i is still the position in the caller's own list.
    if (t.empty()) return std::unexpected(fmt::format("{}[{}] boş olamaz", key, i));
    // t views the buffer of id, so a separate string is built first and then moved in.
    id = std::string(t);
  }
  // unique removes neighbours alone, hence the sort before it; trimming has to precede both so
  // that " a" and "a" count as one.
  std::sort(list->begin(), list->end());
  list->erase(std::unique(list->begin(), list->end()), list->end());
  return list;
}

// Counts UTF-8 bytes, not characters.
std::size_t text_bytes(const std::vector<std::string>& texts) {
  std::size_t n = 0;
  for (const auto& t : texts) n += t.size();
  return n;
}

}  // namespace

// at() throws std::out_of_range for a value outside the three enumerators instead of reading past
// the array.
std::string_view gtfs_jp_profile_name(GtfsJpProfile p) { return PROFILE_NAMES.at(static_cast<std::size_t>(p)); }

// Splits the number by decimal position: 20240229 gives year 2024, month 202402 % 100 = 2 and day
// 29, which passes because 2024 is a leap year. 20230229 fails against 28.
bool valid_yyyymmdd(std::uint32_t value) {
  if (value < 20000000 || value > 20999999) return false;
  std::uint32_t year = value / 10000;
  std::uint32_t month = value / 100 % 100;
  std::uint32_t day = value % 100;
  // Must come before the table lookup, since month - 1 is the index: month 0 would wrap around and
  // month 13 would read past the end.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::uint32_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::uint32_t length = month == 2 && leap ? 29 : DAYS[month - 1];
  return day <= length;
}

// Works on a complete record, whatever the source of its values, and stops at the first field out
// of range in table order.
std::expected<void, std::string> validate_ranges(const ValidatorConfig& config) {
  for (const NumericField& f : NUMERIC_FIELDS) {
    if (f.f64) {
      double v = config.*f.f64;
      // The bounds themselves pass: with 60 to 200, a value of 200 is accepted and 200.5 is not.
      if (v < f.low || v > f.high) {
        using platform::number_format::shortest;
        return std::unexpected(fmt::format("'{}' aralık dışı: {} (beklenen {}-{})", f.name, shortest(v),
                                           shortest(f.low), shortest(f.high)));
      }
    } else {
      std::uint32_t v = config.*f.u32;
      if (v < f.low || v > f.high) {
        return std::unexpected(fmt::format("'{}' aralık dışı: {} (beklenen {}-{})", f.name, v,
                                           static_cast<std::uint32_t>(f.low), static_cast<std::uint32_t>(f.high)));
      }
    }
  }
  return {};
}

// The result is built in a copy, so a fault at any step leaves the caller with the text and an
// untouched base. An absent key keeps the base value, and a present list replaces the base list
// rather than extending it. The order of the blocks decides which fault is reported when several
// exist, not the order of keys in the text.
std::expected<ValidatorConfig, std::string> merge_delta(const ValidatorConfig& base, std::string_view text) {
  auto doc = json::parse_object(text);
  if (!doc) return std::unexpected("JSON parse hatası: " + doc.error().to_string());

  // Unknown keys are gathered into one message in member order, for example "foo, bar", so the
  // caller sees them together. This runs before any value is read, so a misspelt key wins over a
  // wrong type.
  std::string unknown;
  for (const json::Member& m : *doc->as_object()) {
    if (known_key(m.key())) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += m.key();
  }
  if (!unknown.empty()) return std::unexpected("Bilinmeyen config anahtarları: " + unknown);

  ValidatorConfig out = base;

  if (const Value* v = doc->find("stop_name_best_practices")) {
    auto b = v->as_bool();
    if (!b)
      return std::unexpected(
          fmt::format("'stop_name_best_practices' için bool bekleniyor, alınan: {}", json::compact(*v)));
    out.stop_name_best_practices = *b;
  }

  if (const Value* v = doc->find("source_url")) {
    // Three outcomes: null or a blank string clears a URL inherited from the base, other text is
    // stored trimmed, and an absent key leaves the base value alone.
    if (v->is_null()) {
      out.source_url.reset();
    } else if (auto s = v->as_string()) {
      std::string_view t = trim(*s);
      out.source_url = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
    } else {
      return std::unexpected(
          fmt::format("'source_url' için string veya null bekleniyor, alınan: {}", json::compact(*v)));
    }
  }

  if (const Value* v = doc->find("gtfs_jp_profile")) {
    auto p = read_profile(*v);
    if (!p)
      return std::unexpected(
          fmt::format("'gtfs_jp_profile' parse hatası (auto, v3 veya v4 bekleniyor): {}", p.error()));
    out.gtfs_jp_profile = *p;
  }

  // Just types and the 32-bit limit are checked here. A value such as 5 for max_speed_bus_kmh is
  // stored for now and refused by validate_ranges at the end.
  for (const NumericField& f : NUMERIC_FIELDS) {
    if (!f.has_key) continue;
    const Value* v = doc->find(f.name);
    if (!v) continue;
    if (f.f64) {
      auto d = v->as_f64();
      if (!d) return std::unexpected(fmt::format("'{}' için f64 bekleniyor, alınan: {}", f.name, json::compact(*v)));
      out.*f.f64 = *d;
    } else {
      if (v->kind() != json::Kind::Unsigned)
        return std::unexpected(fmt::format("'{}' için u32 bekleniyor, alınan: {}", f.name, json::compact(*v)));
      std::uint64_t u = *v->as_u64();
      // Without this test the cast below would wrap: 4294967476 would turn into 180 and pass the
      // range of min_transfer_time_sec.
      if (u > U32_MAX) return std::unexpected(fmt::format("'{}' değeri u32 sınırını aşıyor: {}", f.name, u));
      out.*f.u32 = static_cast<std::uint32_t>(u);
    }
  }

  // Stored as given, without the trimming, sorting or empty check that the disabled rule lists
  // get.
  if (const Value* v = doc->find("rural_route_ids")) {
    auto list = read_string_list(*v);
    if (!list) return std::unexpected("'rural_route_ids' parse hatası: " + list.error());
    out.rural_route_ids = std::move(*list);
  }

  if (const Value* v = doc->find("calendar_override_rules")) {
    auto rules = read_rules(*v);
    if (!rules) return std::unexpected("'calendar_override_rules' parse hatası: " + rules.error());
    // Checked before the list is stored, rule by rule; the zero-based index in the text is the
    // position in the caller's list.
    for (std::size_t i = 0; i < rules->size(); ++i) {
      const CalendarOverrideRule& r = (*rules)[i];
      if (r.route_id.empty())
        return std::unexpected(fmt::format("calendar_override_rules[{}]: route_id boş olamaz", i));
      if (r.base_service_ids.empty())
        return std::unexpected(fmt::format("calendar_override_rules[{}]: base_service_ids boş olamaz", i));
      if (r.override_service_ids.empty())
        return std::unexpected(fmt::format("calendar_override_rules[{}]: override_service_ids boş olamaz", i));
      if (!valid_yyyymmdd(r.start_date))
        return std::unexpected(fmt::format(
            "calendar_override_rules[{}]: start_date '{}' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)", i,
            r.start_date));
      if (!valid_yyyymmdd(r.end_date))
        return std::unexpected(
            fmt::format("calendar_override_rules[{}]: end_date '{}' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)",
                        i, r.end_date));
      // Plain number comparison orders YYYYMMDD values by date, as 20251231 < 20260101 shows.
      // Equal dates pass and give a one-day rule.
      if (r.end_date < r.start_date)
        return std::unexpected(
            fmt::format("calendar_override_rules[{}]: start_date ({}) > end_date ({})", i, r.start_date, r.end_date));
    }
    out.calendar_override_rules = std::move(*rules);
  }

  // Both lists follow the same path and differ in the target member, reached through a member
  // pointer. Each is replaced independently of the other.
  for (auto [key, field] :
       {std::pair{std::string_view("disabled_rule_ids"), &ValidatorConfig::disabled_rule_ids},
        std::pair{std::string_view("disabled_rule_ids_gtfs_jp"), &ValidatorConfig::disabled_rule_ids_gtfs_jp}}) {
    const Value* v = doc->find(key);
    if (!v) continue;
    auto ids = read_rule_ids(key, *v);
    if (!ids) return std::unexpected(std::move(ids.error()));
    out.*field = std::move(*ids);
  }

  // Safety limits; the texts name the limit, not the count found.
  if (out.rural_route_ids.size() > LIST_ITEM_LIMIT)
    return std::unexpected(fmt::format("'rural_route_ids' {} öğelik güvenlik sınırını aşıyor", LIST_ITEM_LIMIT));
  // A list of exactly LIST_ITEM_LIMIT items passes. Lists taken over from the base count as well,
  // since the merged record is measured.
  if (out.calendar_override_rules.size() > LIST_ITEM_LIMIT)
    return std::unexpected(
        fmt::format("'calendar_override_rules' {} öğelik güvenlik sınırını aşıyor", LIST_ITEM_LIMIT));
  // Duplicates in a list read from the JSON are already gone, so the distinct ids are what counts.
  if (out.disabled_rule_ids.size() > LIST_ITEM_LIMIT)
    return std::unexpected(fmt::format("'disabled_rule_ids' {} öğelik güvenlik sınırını aşıyor", LIST_ITEM_LIMIT));
  if (out.disabled_rule_ids_gtfs_jp.size() > LIST_ITEM_LIMIT)
    return std::unexpected(
        fmt::format("'disabled_rule_ids_gtfs_jp' {} öğelik güvenlik sınırını aşıyor", LIST_ITEM_LIMIT));
  // One budget shared by the id texts; source_url is not part of it. A rule with route "R1", base
  // ["WK"] and override ["HOL"] adds 2 + 2 + 3 = 7 bytes.
  std::size_t bytes =
      text_bytes(out.rural_route_ids) + text_bytes(out.disabled_rule_ids) + text_bytes(out.disabled_rule_ids_gtfs_jp);
  for (const CalendarOverrideRule& r : out.calendar_override_rules)
    bytes += r.route_id.size() + text_bytes(r.base_service_ids) + text_bytes(r.override_service_ids);
  if (bytes > TEXT_BYTE_LIMIT)
    return std::unexpected(fmt::format("config string alanları {} baytlık güvenlik sınırını aşıyor", TEXT_BYTE_LIMIT));
  // Follows the byte total, so a service list that breaks both limits is reported with the byte
  // message.
  for (std::size_t i = 0; i < out.calendar_override_rules.size(); ++i) {
    const CalendarOverrideRule& r = out.calendar_override_rules[i];
    if (r.base_service_ids.size() > LIST_ITEM_LIMIT || r.override_service_ids.size() > LIST_ITEM_LIMIT)
      return std::unexpected(fmt::format(
          "calendar_override_rules[{}] servis listesi {} öğelik güvenlik sınırını aşıyor", i, LIST_ITEM_LIMIT));
  }

  // Last on purpose of order: a range fault appears once types, rules and size limits have passed.
  // It also covers the fields without a key, whose values come from the base.
  if (auto ranges = validate_ranges(out); !ranges) return std::unexpected(std::move(ranges.error()));
  return out;
}

}  // namespace gtfs_config
