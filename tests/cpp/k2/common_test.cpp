/*
 * Pins down the shared K2 helpers: text parsers for integers, decimals, times and dates, the test
 * for values that fail only through padding, and the builders that turn a finding into a notice.
 * Most tests wrap values in an OwnedRow and call a helper on the row taken from it. Parser results
 * have two layers: the outer one holds success or an error text, the inner one is empty for a
 * blank or missing cell. Those error texts matter later, because the notice builder sets its
 * whitespace mark partly by the wording of the message. Each notice takes its number from a
 * counter passed by reference, so the order of calls on one counter shows up in the ids.
 */
#include "pipeline/src/k2/common.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/src/internal_fault.hpp"
#include "rules/registry.hpp"
#include "tests/cpp/support/owned_row.hpp"

namespace {

namespace common = gtfs_pipeline::k2::common;
using gtfs_core::enums::EntityType;
using test_support::one;
using test_support::OwnedRow;

// The parsers as a validator calls them on a row.
auto parse_u32(const OwnedRow& r, std::string_view column) { return r.row().parse_u32(r.row().col(column)); }
auto parse_gtfs_time(const OwnedRow& r, std::string_view column) {
  return r.row().parse_gtfs_time(r.row().col(column));
}
auto parse_service_date(const OwnedRow& r, std::string_view column) {
  return r.row().parse_service_date(r.row().col(column));
}
// Works on the stored cell text instead of calling a parser on the row, because the helper has to
// see the padding itself.
std::optional<common::ServiceDate> whitespace_trimmed_service_date(const OwnedRow& r, std::string_view column) {
  return common::whitespace_trimmed_service_date(r.cell(column), column);
}
bool whitespace_only_parser_failure(std::string_view rule, const OwnedRow& r, std::string_view field,
                                    std::optional<std::string_view> observed) {
  return common::whitespace_only_parser_failure(rule, r.row(), field, observed);
}
// Stands for a row in which every column lookup fails, to show that a missing column is handled
// apart from a malformed value.
const OwnedRow NO_COLUMNS({}, {});

// Reads error() only when there is no value. An unexpected success becomes "<ok>", so it shows up
// as an ordinary string mismatch in the test output.
std::string failure_of(const auto& result) { return result.has_value() ? std::string("<ok>") : result.error(); }

struct U32Case {
  const char* value;
  std::optional<std::uint32_t> expected;  // nullopt: failure
};

TEST(K2CommonParsers, U32) {
  // One leading plus and leading zeros are accepted, while padding, a decimal point and non-ASCII
  // bytes are refused. The pair 4294967295 and 4294967296 straddles the largest 32-bit value, so
  // the second must fail and not wrap to 0.
  const U32Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1.0", std::nullopt},
      {"++1", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xd9\xa3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = parse_u32(one("route_type", c.value), "route_type");
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.value;
      // The arrow goes through the outer result and value() through the inner optional, so a cell
      // wrongly read as blank would throw here.
      EXPECT_EQ(r->value(), *c.expected) << c.value;
    } else {
      // The message ends with the value exactly as stored. For " 12" that leaves two spaces after
      // the colon, one from the template and one from the cell.
      EXPECT_EQ(failure_of(r), std::string("'route_type' için u32 bekleniyor, alınan: ") + c.value);
    }
  }
  // Blank text and a missing column are successes without a number, not failures. The outer
  // value() would throw if either came back as an error.
  EXPECT_FALSE(parse_u32(one("x", "  "), "x").value().has_value());
  EXPECT_FALSE(parse_u32(NO_COLUMNS, "x").value().has_value());
}

TEST(K2CommonParsers, SignedAndDecimalTextForms) {
  // Both ends of the signed range are reachable, and 2147483648, one past the top, gives nullopt.
  // A sign without digits is no number.
  EXPECT_EQ(common::parse_i32_text("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(common::parse_i32_text("+2147483647"), 2147483647);
  EXPECT_EQ(common::parse_i32_text("2147483648"), std::nullopt);
  EXPECT_EQ(common::parse_i32_text("-"), std::nullopt);

  struct DecimalCase {
    const char* text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Digits may be missing on one side of the point but not on both, and an exponent needs digits.
  // Values out of range still parse: 1e400 becomes infinity, and 0.0000001e-330, which is 1e-337,
  // becomes 0 because the smallest double is about 4.9e-324. Infinity is read in any of the letter
  // cases listed, but hexadecimal, a decimal comma and padding are refused.
  const DecimalCase cases[] = {
      {"0", 0.0},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-1", 0.25},
      {"-.5e1", -5.0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"0.0000001e-330", 0.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"4.9e-324", 4.9e-324},
      {".", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"infinit", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e5.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = common::parse_decimal(c.text);
    // Presence is compared first and stops the test on a mismatch, so both dereferences below are
    // valid.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      // Exact equality is intended, since a correctly rounded parse gives the same double as the
      // literal. NaN can't be in this table because it never equals itself.
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  // Negative zero compares equal to zero, so only the sign bit can show that the minus survived.
  EXPECT_TRUE(std::signbit(*common::parse_decimal("-0")));
  EXPECT_TRUE(std::isnan(*common::parse_decimal("NaN")));
  EXPECT_TRUE(std::isnan(*common::parse_decimal("-nan")));
}

TEST(K2CommonParsers, GtfsTime) {
  struct Case {
    const char* value;
    std::optional<common::GtfsTime> time;
    const char* failure;  // template with the value appended
  };
  const char* THREE_PARTS = "'arrival_time' için HH:MM:SS bekleniyor, alınan: ";
  const char* TWO_DIGITS = "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: ";
  const char* RANGE = "'arrival_time' için dakika/saniye aralığı geçersiz: ";
  const char* HOURS = "'arrival_time' saat bölümü geçersiz: ";
  // Four failures are told apart. "080000" has no colons and so fails on the number of parts;
  // "08:0:00" has three parts but a one-digit minute; "4294967296:00:00" has the right shape but
  // hours beyond 32 bits; "08:60:00" is well formed with a minute above 59. Hours of 24 and more
  // are valid, because GTFS times run past midnight within one service day. A sign or space before
  // the hours counts as a wrong shape.
  const Case cases[] = {
      {"25:00:00", common::GtfsTime{25, 0, 0}, nullptr},
      {"8:00:00", common::GtfsTime{8, 0, 0}, nullptr},
      {"00:59:59", common::GtfsTime{0, 59, 59}, nullptr},
      {"4294967295:00:00", common::GtfsTime{4294967295u, 0, 0}, nullptr},
      {"08:00", std::nullopt, THREE_PARTS},
      {"08:00:00:00", std::nullopt, THREE_PARTS},
      {"080000", std::nullopt, THREE_PARTS},
      {"08:0:00", std::nullopt, TWO_DIGITS},
      {":00:00", std::nullopt, TWO_DIGITS},
      {"+8:00:00", std::nullopt, TWO_DIGITS},
      {" 08:00:00", std::nullopt, TWO_DIGITS},
      {"08:00:0a", std::nullopt, TWO_DIGITS},
      {"4294967296:00:00", std::nullopt, HOURS},
      {"08:60:00", std::nullopt, RANGE},
      {"08:00:60", std::nullopt, RANGE},
  };
  for (const auto& c : cases) {
    const auto r = parse_gtfs_time(one("arrival_time", c.value), "arrival_time");
    if (c.time) {
      // The error text is streamed only when the assertion fails, which is the one situation where
      // error() may be read.
      ASSERT_TRUE(r.has_value()) << c.value << ": " << r.error();
      EXPECT_EQ(r->value(), *c.time) << c.value;
    } else {
      EXPECT_EQ(failure_of(r), std::string(c.failure) + c.value);
    }
  }
}

TEST(K2CommonParsers, ServiceDateAndCalendar) {
  struct Case {
    const char* value;
    std::optional<common::ServiceDate> date;
    bool calendar_failure;
  };
  // Text must be eight digits before the calendar is consulted: "+2024011" has eight characters
  // but still gets the format message. Leap years follow the Gregorian rule, so 2000 and year 0
  // have a 29 February (both divide by 400) and 2100 does not. Month 0, month 13 and day 0 are
  // calendar failures, not format failures.
  const Case cases[] = {
      {"20240229", common::ServiceDate{2024, 2, 29}, false},
      {"20000229", common::ServiceDate{2000, 2, 29}, false},
      {"00000229", common::ServiceDate{0, 2, 29}, false},
      {"99991231", common::ServiceDate{9999, 12, 31}, false},
      {"21000229", std::nullopt, true},
      {"20240230", std::nullopt, true},
      {"20240431", std::nullopt, true},
      {"20241301", std::nullopt, true},
      {"20240001", std::nullopt, true},
      {"20240100", std::nullopt, true},
      {"2024-01-01", std::nullopt, false},
      {"2024011", std::nullopt, false},
      {"+2024011", std::nullopt, false},
      {" 20240101", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto r = parse_service_date(one("date", c.value), "date");
    if (c.date) {
      ASSERT_TRUE(r.has_value()) << c.value;
      EXPECT_EQ(r->value(), *c.date) << c.value;
    } else if (c.calendar_failure) {
      EXPECT_EQ(failure_of(r), std::string("'date' takvimde olmayan tarih: ") + c.value);
    } else {
      EXPECT_EQ(failure_of(r), std::string("'date' için YYYYMMDD bekleniyor, alınan: ") + c.value);
    }
  }
  // The calendar check can also be called with the numbers directly. 2023 is no leap year and
  // November has 30 days.
  EXPECT_FALSE(common::is_valid_calendar_date(2023, 2, 29));
  EXPECT_TRUE(common::is_valid_calendar_date(2023, 12, 31));
  EXPECT_FALSE(common::is_valid_calendar_date(2023, 11, 31));
}

TEST(K2CommonParsers, WhitespaceTrimmedServiceDate) {
  // A date comes back only if the cell was padded and the trimmed text is a real date.
  EXPECT_EQ(whitespace_trimmed_service_date(one("date", " 20240101\t"), "date"),
            (common::ServiceDate{2024, 1, 1}));
  // A valid date without padding gives nullopt too, so an empty result doesn't mean that the cell
  // is unreadable.
  EXPECT_EQ(whitespace_trimmed_service_date(one("date", "20240101"), "date"), std::nullopt);
  EXPECT_EQ(whitespace_trimmed_service_date(one("date", " 20240230"), "date"), std::nullopt);
  EXPECT_EQ(whitespace_trimmed_service_date(one("date", "   "), "date"), std::nullopt);
  EXPECT_EQ(whitespace_trimmed_service_date(NO_COLUMNS, "date"), std::nullopt);
}

struct WsCase {
  const char* rule;
  const char* column;
  const char* stored;
  std::optional<const char*> observed;  // nullopt: none given
  bool expected;
};

TEST(K2CommonWhitespace, OnlyParserFailure) {
  // For true, the stored cell must be padded and not blank, the observed value must equal it raw
  // or trimmed, and the trimmed value must pass the limits for that rule and column. So " 3 "
  // passes for RTS_005 but "8 " does not. Limits depend on the column: latitude stops at 90,
  // longitude at 180. Zero is refused for min_width, traversal_time and stair_count, yet
  // stair_count takes negatives. "-0" is a valid price because it is not below zero.
  const WsCase cases[] = {
      {"RTS_005", "route_type", " 3 ", " 3 ", true},
      {"RTS_005", "route_type", " 3 ", "3", true},
      {"RTS_005", "route_type", "8 ", "8 ", false},
      {"RTS_005", "route_type", " 3 ", std::nullopt, false},
      {"RTS_005", "route_type", " 3 ", "x", false},
      {"RTS_005", "route_type", "3", "3", false},      // not padded
      {"RTS_005", "route_type", "   ", "   ", false},  // blank
      {"RTS_004", "route_kind", " 12", " 12", true},
      {"RTS_004", "route_kind", " 9", " 9", false},
      {"XYZ_001", "route_kind", " 9", " 9", true},  // outside the table: any value
      {"STP_001", "stop_lat", " -90.0", " -90.0", true},
      {"STP_001", "stop_lat", " 90.5", " 90.5", false},
      {"STP_001", "stop_lat", " inf", " inf", false},
      {"STP_001", "stop_lon", " -180", "-180", true},
      {"STP_001", "shape_pt_lon", " 181", "181", false},
      {"CAL_001", "start_date", " 20240101", " 20240101", true},
      {"CAL_001", "end_date", " 20240230", " 20240230", false},
      {"FAR_001", "price", " -0", " -0", true},
      {"FAR_001", "price", " -1", " -1", false},
      {"PTH_001", "min_width", " 0", " 0", false},
      {"PTH_001", "min_width", " 0.5", " 0.5", true},
      {"CAL_001", "monday", " 1", " 1", true},
      {"CAL_001", "sunday", " 2", " 2", false},
      {"TRP_001", "wheelchair_accessible", "2 ", "2 ", true},
      {"TRP_001", "bikes_allowed", "3 ", "3 ", false},
      {"STP_001", "location_type", " 4", " 4", true},
      {"STP_001", "location_type", " 5", " 5", false},
      {"TRF_001", "transfer_type", " 5", " 5", true},
      {"TRF_001", "transfer_type", " 6", " 6", false},
      {"PTH_001", "pathway_mode", " 0", " 0", false},
      {"PTH_001", "pathway_mode", " 7", " 7", true},
      {"PTH_001", "traversal_time", " 0", " 0", false},
      {"PTH_001", "traversal_time", " +1", " +1", true},
      {"PTH_001", "stair_count", " -3", " -3", true},
      {"PTH_001", "stair_count", " 0", " 0", false},
      {"PTH_001", "stair_count", " -2147483649", " -2147483649", false},
  };
  for (const auto& c : cases) {
    const OwnedRow row = one(c.column, c.stored);
    // Keeps "none given" distinct from an empty string. Both arms need a common type, hence the
    // explicit optional around the view.
    const std::optional<std::string_view> observed =
        c.observed ? std::optional<std::string_view>(*c.observed) : std::nullopt;
    EXPECT_EQ(whitespace_only_parser_failure(c.rule, row, c.column, observed), c.expected)
        << c.rule << " " << c.column << " '" << c.stored << "'";
  }
  // Without the column there is no stored cell to compare, so a padded observed value alone proves
  // nothing.
  EXPECT_FALSE(whitespace_only_parser_failure("RTS_005", NO_COLUMNS, "route_type", " 3"));
}

TEST(K2CommonWhitespace, JoinedFieldTakesFirstPassingName) {
  const OwnedRow row({"from_stop_id", "transfer_type", "min_transfer_time"}, {"A", " 2", "x "});
  // from_stop_id holds "A", which is neither padded nor equal to " 2", so the search moves on to
  // transfer_type.
  EXPECT_TRUE(whitespace_only_parser_failure("TRF_001", row, "from_stop_id|transfer_type", " 2"));
  // A name without a column is passed over, and "A" doesn't match, so no name is left to pass.
  EXPECT_FALSE(whitespace_only_parser_failure("TRF_001", row, "missing|from_stop_id", " 2"));
  // transfer_type trims to "2" and differs from "x", but "x " in min_transfer_time trims to "x".
  // It passes although it is no number, so under TRF_001 that column has no value check.
  EXPECT_TRUE(whitespace_only_parser_failure("TRF_001", row, "transfer_type|min_transfer_time", "x"));
}

// A rule of the registry with the given kind of scope-key column; skips
// while the registry does not hold one yet.
const gtfs_rules::registry::RuleMeta* find_rule(bool joined, bool with_scope = true) {
  for (const auto& r : gtfs_rules::registry::all_rules()) {
    // With with_scope false the search wants a rule without scope-key columns, and joined then
    // plays no part.
    if (r.scope_key_field.has_value() != with_scope) continue;
    if (with_scope && (r.scope_key_field->find('|') != std::string_view::npos) != joined) continue;
    return &r;
  }
  // No match is reported as nullptr, so callers must test the pointer before using it.
  return nullptr;
}

TEST(K2CommonNotice, ScopeKeyFromTheRulesColumns) {
  const auto* joined = find_rule(true);
  const auto* single = find_rule(false);
  // FAIL() returns from the test, so both pointers can be dereferenced from here on.
  if (joined == nullptr || single == nullptr) FAIL() << "the registry holds no rule with a scope-key column";

  // Builds a notice for the given rule that differs between calls only in the row. The counter
  // starts afresh each time, as ids don't matter here. The optional holds the row so that the
  // pointer passed on stays valid through the call.
  auto build = [](const gtfs_rules::registry::RuleMeta& rule, const OwnedRow* owned) {
    std::uint32_t counter = 0;
    const std::optional<gtfs_pipeline::k2::row_access::Row> row =
        owned ? std::optional(owned->row()) : std::nullopt;
    return common::make_k2_notice(counter, row ? &*row : nullptr,
                                  {.rule_id = rule.id,
                                   .entity_type = EntityType::Row,
                                   .entity_id = std::string("E1"),
                                   .file = "x.txt",
                                   .line = 2,
                                   .message = "m",
                                   .remediation = "r"});
  };
  const std::string_view joined_field = *joined->scope_key_field;
  const std::string first(joined_field.substr(0, joined_field.find('|')));
  // Takes the text between the first and second bar. For "ab|cd|ef" the start is 3 and the length
  // 5 - 2 - 1 = 2, giving "cd". With just two columns the second find returns npos, the length
  // becomes huge, and substr cuts it to what remains.
  const std::string second(
      joined_field.substr(joined_field.find('|') + 1, joined_field.find('|', first.size() + 1) - first.size() - 1));
  std::vector<std::string> columns, values;
  for (std::string_view rest = joined_field;;) {
    const auto bar = rest.find('|');
    columns.emplace_back(rest.substr(0, bar));
    // Each value is padded, as in " v0 " and " v1 ", so the key can only match if every part is
    // trimmed.
    values.push_back(" v" + std::to_string(values.size()) + " ");
    // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed and
    // the loop would never end.
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  std::string expected;
  // Two columns give "v0|v1": trimmed parts in the rule's column order, with bars between them.
  for (std::size_t i = 0; i < values.size(); ++i) expected += (i ? "|v" : "v") + std::to_string(i);
  OwnedRow row(columns, values);
  EXPECT_EQ(build(*joined, &row).scope_key, expected);
  // A joined rule has at least two columns, so index 1 exists. The assertion below confirms that
  // it is the second name in the rule's field.
  values[1] = "  ";
  ASSERT_EQ(columns[1], second);
  row = OwnedRow(columns, values);
  // One blank part discards the whole key, and the entity id takes its place. A partial key such
  // as "v0|" is never built. The next check shows the same fallback when there is no row at all.
  EXPECT_EQ(build(*joined, &row).scope_key, "E1");
  EXPECT_EQ(build(*joined, nullptr).scope_key, "E1");

  const OwnedRow single_row = one(std::string(*single->scope_key_field), "\tS9 ");
  EXPECT_EQ(build(*single, &single_row).scope_key, "S9");
  EXPECT_EQ(build(*single, &row).scope_key, "E1");  // column missing

  std::uint32_t counter = 0;
  const auto no_entity = common::make_k2_notice(
      counter, nullptr,
      {.rule_id = single->id, .entity_type = EntityType::Row, .file = "x.txt", .message = "m", .remediation = "r"});
  // With neither a row nor an entity id there is nothing to fall back on, so the key stays empty.
  EXPECT_EQ(no_entity.scope_key, std::nullopt);
  // A rule without scope-key columns gets no key even though build supplies the entity id "E1".
  // The check runs only if the registry has such a rule.
  if (const auto* none = find_rule(false, false)) {
    EXPECT_EQ(build(*none, &single_row).scope_key, std::nullopt);
  }
}

TEST(K2CommonNotice, WhitespaceMarkNeedsAParseFailureMessage) {
  const auto& rules = gtfs_rules::registry::all_rules();
  ASSERT_FALSE(rules.empty());
  // The builder throws for an unknown id, so one is borrowed from the registry instead of being
  // made up.
  const std::string_view rule = rules.front().id;
  const OwnedRow owned = one("route_type", " 12");
  const gtfs_pipeline::k2::row_access::Row row = owned.row();
  // The text comes from the parser itself, which ties its wording to the builder's recognition of
  // it. Changing one without the other would drop the mark.
  const std::string u32_failure = failure_of(parse_u32(owned, "route_type"));
  EXPECT_EQ(u32_failure, "'route_type' için u32 bekleniyor, alınan:  12");

  struct Case {
    std::string message;
    bool with_row;
    std::optional<std::string_view> field;
    std::optional<std::string> observed;
    bool mark;
  };
  // The mark needs a row, a field, an observed value equal to the cell raw or trimmed, and a
  // recognised message. "13" doesn't match the cell " 12", so it gets none. The general message
  // counts only with its full stop, and the time-format message doesn't count for this cell.
  const Case cases[] = {
      {u32_failure, true, "route_type", " 12", true},
      {u32_failure, true, "route_type", "12", true},
      {u32_failure, true, "route_type", "13", false},
      {u32_failure, false, "route_type", " 12", false},
      {u32_failure, true, std::nullopt, " 12", false},
      {"'route_type' sayı olarak okunamıyor", true, "route_type", " 12", true},
      {"'route_type' ondalık sayı olarak okunamıyor", true, "route_type", " 12", true},
      {"Değer geçersiz.", true, "route_type", " 12", true},
      {"Değer geçersiz", true, "route_type", " 12", false},
      {"'route_type' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan:  12", true, "route_type", " 12",
       false},
  };
  for (const auto& c : cases) {
    // Starting at 4 shows that the counter is raised before it is used, so the id ends in 5.
    std::uint32_t counter = 4;
    const auto n = common::make_k2_notice(counter, c.with_row ? &row : nullptr,
                                          {.rule_id = rule,
                                           .entity_type = EntityType::Route,
                                           .entity_id = std::string("R1"),
                                           .file = "routes.txt",
                                           .line = 7,
                                           .field = c.field,
                                           .observed_value = c.observed,
                                           .expected_value = std::string("0-7"),
                                           .message = c.message,
                                           .remediation = "fix"});
    EXPECT_EQ(n.whitespace_derived, c.mark) << c.message;
    EXPECT_EQ(counter, 5u);
    EXPECT_EQ(n.id, fmt::format("k2/{}#5", rule));
    EXPECT_EQ(n.file, "routes.txt");
    EXPECT_EQ(n.line, 7u);
    EXPECT_EQ(n.field, c.field ? std::optional<std::string>(std::string(*c.field)) : std::nullopt);
    EXPECT_EQ(n.observed_value, c.observed);
    EXPECT_EQ(n.expected_value, "0-7");
    EXPECT_EQ(n.message, c.message);
    EXPECT_EQ(n.remediation, "fix");
    // The candidate flag is separate from the derived mark and stays false even in the cases where
    // that mark is set.
    EXPECT_FALSE(n.whitespace_candidate);
  }
}

TEST(K2CommonNotice, UnknownRuleIsAnInternalFault) {
  std::uint32_t counter = 0;
  try {
    common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "NOPE_999", .entity_type = EntityType::Row, .file = "x.txt", .message = "m", .remediation = "r"});
    // Reached only if the call returns normally, so a silently accepted id fails the test.
    FAIL() << "no fault raised";
  } catch (const gtfs_core::InternalFault& e) {
    EXPECT_STREQ(e.what(), "K2: bilinmeyen rule_id NOPE_999");
  }
}

TEST(K2CommonNotice, RequireNonempty) {
  const auto& rules = gtfs_rules::registry::all_rules();
  ASSERT_FALSE(rules.empty());
  const std::string_view rule = rules.front().id;
  std::vector<gtfs_core::notice::Notice> out;
  std::uint32_t counter = 0;
  const auto row = one("stop_name", "   ").raw();
  // This row has no stop_id column, and a missing column is not reported as an empty value. The
  // next call finds " a ", which has text once trimmed, so it adds nothing either.
  common::require_nonempty(row, "stop_id", rule, std::string("S1"), "stops.txt", 3, "m", "r", out, counter);
  common::require_nonempty(one("stop_name", " a ").raw(), "stop_name", rule, std::string("S1"), "stops.txt", 3, "m", "r", out,
                           counter);
  EXPECT_TRUE(out.empty());
  common::require_nonempty(row, "stop_name", rule, std::string("S1"), "stops.txt", 3, "boş", "doldurun", out, counter);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entity_type, EntityType::Row);
  EXPECT_EQ(out[0].entity_id, "S1");
  EXPECT_EQ(out[0].field, "stop_name");
  EXPECT_EQ(out[0].line, 3u);
  // The three stored spaces are reported as an empty string, not as they stood in the cell.
  EXPECT_EQ(out[0].observed_value, std::optional<std::string>(""));
  EXPECT_EQ(out[0].expected_value, "(dolu)");
  EXPECT_EQ(out[0].message, "boş");
  // Only the call that added a notice used up a number; the two earlier calls left the counter at
  // 0.
  EXPECT_EQ(counter, 1u);
}

}  // namespace

namespace {

TEST(K2CommonStreamNotices, Arc033AndArc013ReadLikeStageK1) {
  if (gtfs_rules::registry::get_rule("ARC_033") == nullptr || gtfs_rules::registry::get_rule("ARC_013") == nullptr)
    FAIL() << "ARC_013 / ARC_033 missing from the registry";
  // Shared by all three notices below, which therefore end in #1, #2 and #3. Reordering the calls
  // would change the expected ids.
  std::uint32_t counter = 0;
  gtfs_pipeline::k1_parse::Rfc4180Acc acc;
  // An accumulator without any notes gives no notice and uses no number.
  EXPECT_FALSE(common::arc033_summary(acc, "trips.txt", counter));
  EXPECT_EQ(counter, 0u);

  // Three notes fall on two lines, and the summary says 2 rows, so it counts lines and not notes.
  // Kind, sample and line number come from the first note: later ones, on the same line or
  // another, don't replace them.
  acc.note(5, gtfs_pipeline::k1_parse::KIND_TEXT_AFTER_QUOTE, "ab");
  acc.note(5, gtfs_pipeline::k1_parse::KIND_QUOTE_IN_UNQUOTED, "zz");
  acc.note(9, gtfs_pipeline::k1_parse::KIND_QUOTE_IN_UNQUOTED, "zz");
  const auto n = common::arc033_summary(acc, "trips.txt", counter);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id, "k2/ARC_033#1");
  EXPECT_EQ(n->entity_type, EntityType::File);
  EXPECT_EQ(n->entity_id, "trips.txt");
  EXPECT_EQ(n->file, "trips.txt");
  EXPECT_EQ(n->line, 5u);
  EXPECT_EQ(n->field, std::nullopt);
  EXPECT_EQ(n->expected_value, std::nullopt);
  EXPECT_EQ(n->observed_value, "2 rows · kapanış tırnağından sonra karakter var");
  EXPECT_EQ(n->message,
            "'trips.txt' RFC 4180'e uymuyor: kapanış tırnağından sonra karakter var (2 satırda; ilk örnek: 'ab').");
  EXPECT_EQ(n->remediation,
            "Tırnak veya virgül içeren alan değerlerini tırnak içine alın; değerin içindeki her tırnağı ikiye "
            "katlayarak kaçırın (\"12\"\" Street\").");

  gtfs_pipeline::k1_parse::Rfc4180Acc bare;
  // Sets a count without any note, to reach the default texts: the summary falls back to the
  // unquoted-field wording, an empty sample and no line number.
  bare.count = 1;
  const auto defaults = common::arc033_summary(bare, "shapes.txt", counter);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->message,
            "'shapes.txt' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor (1 satırda; ilk örnek: '').");
  EXPECT_EQ(defaults->line, std::nullopt);

  const auto u = common::arc013_unclosed_stream("calendar_dates.txt", counter);
  EXPECT_EQ(u.id, "k2/ARC_013#3");
  EXPECT_EQ(u.entity_type, EntityType::File);
  EXPECT_EQ(u.entity_id, "calendar_dates.txt");
  EXPECT_EQ(u.line, std::nullopt);
  EXPECT_EQ(u.observed_value, "Kapanmamış tırnak işareti (unclosed quote)");
  EXPECT_EQ(u.message,
            "'calendar_dates.txt' CSV tokenization hatası: Kapanmamış tırnak işareti (unclosed quote) — kaydın "
            "kalanı okunamadı.");
  EXPECT_EQ(u.remediation, "CSV formatını kontrol edin; tırnak işaretlerinin doğru kapandığından emin olun.");
}

}  // namespace
