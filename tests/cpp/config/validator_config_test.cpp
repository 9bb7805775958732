/*
 * Merges JSON settings into a validator config and checks either the merged result or the exact
 * error text. Tables of cases hold the JSON; the tests pass each text to merge_delta over a base
 * config and compare what comes back. Cases with two faults fix which one is reported, for example
 * unknown keys before value types and list limits before ranges. Accepted cases run over a default
 * base and a customised one, so a setting absent from the JSON has to come through from the base.
 * The last tests cover defaults, size limits and calendar dates.
 */
#include "config/validator_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using gtfs_config::CalendarOverrideRule;
using gtfs_config::GtfsJpProfile;
using gtfs_config::merge_delta;
using gtfs_config::ValidatorConfig;

// The error is compared whole, so a change in wording, quoting or column number in the parser's
// messages fails the case.
struct ErrorCase {
  std::string json;
  std::string error;
};

// An override rule with the given parts, as JSON.
std::string rule(std::string route = "\"r1\"", std::string base = "[\"s1\"]", std::string over = "[\"s2\"]",
                 std::string start = "20240101", std::string end = "20240131") {
  // The parts go in as raw JSON, so a caller writes its own quotes and brackets. This lets a case
  // put a wrong type in one place: a start of -1 gives "start_date":-1, and a start with escaped
  // quotes gives a string where a number belongs.
  return "{\"route_id\":" + route + ",\"base_service_ids\":" + base + ",\"override_service_ids\":" + over +
         ",\"start_date\":" + start + ",\"end_date\":" + end + "}";
}

// Adds no separators: rules("5") gives {"calendar_override_rules":[5]}, and a caller with two
// rules joins them with a comma itself.
std::string rules(const std::string& items) { return "{\"calendar_override_rules\":[" + items + "]}"; }

// These two prefixes must stay above ERROR_CASES. Objects in one source file are initialised in
// order of definition, and the table builds its strings from them.
const std::string PROFILE = "'gtfs_jp_profile' parse hatası (auto, v3 veya v4 bekleniyor): ";
const std::string RULES = "'calendar_override_rules' parse hatası: ";

// Columns count from 1. For the trailing comma, the brace, the quoted key of 19 characters, the
// colon, the 1 and the comma take 23 columns, so the closing brace is column 24. For the recursion
// limit, 19 characters come before the 127 brackets, which gives 146. Among the u32 cases,
// 18446744073709551615 still fits a 64-bit integer and is reported as over the u32 limit, while
// one more no longer fits, is read as floating point and becomes a type error.
const ErrorCase ERROR_CASES[] = {
    // The text itself.
    {"", "JSON parse hatası: EOF while parsing a value at line 1 column 0"},
    {"{} x", "JSON parse hatası: trailing characters at line 1 column 4"},
    {"{\"max_speed_bus_kmh\":1,}", "JSON parse hatası: trailing comma at line 1 column 24"},
    {"{\n\"max_speed_bus_kmh\": 1e400}", "JSON parse hatası: number out of range at line 2 column 26"},
    {"{\"rural_route_ids\":" + std::string(127, '['),
     "JSON parse hatası: recursion limit exceeded at line 1 column 146"},
    {"[]", "JSON parse hatası: invalid type: sequence, expected a map at line 1 column 0"},
    {" 42", "JSON parse hatası: invalid type: integer `42`, expected a map at line 1 column 3"},
    {"\"x\"", "JSON parse hatası: invalid type: string \"x\", expected a map at line 1 column 3"},
    {"null", "JSON parse hatası: invalid type: null, expected a map at line 1 column 4"},
    // Unknown keys, in byte order, before any value is looked at.
    {R"({"b_key":1,"a_key":2,"max_file_rows":10,"stop_name_best_practices":1})",
     "Bilinmeyen config anahtarları: a_key, b_key, max_file_rows"},
    {R"({"Max_speed_bus_kmh":100})", "Bilinmeyen config anahtarları: Max_speed_bus_kmh"},
    // Per-key types, in their fixed order.
    {R"({"stop_name_best_practices":"yes"})", "'stop_name_best_practices' için bool bekleniyor, alınan: \"yes\""},
    {R"({"max_speed_bus_kmh":"x","stop_name_best_practices":null})",
     "'stop_name_best_practices' için bool bekleniyor, alınan: null"},
    {R"({"source_url":5})", "'source_url' için string veya null bekleniyor, alınan: 5"},
    {R"({"source_url":["a\"b",{"k":false}]})",
     "'source_url' için string veya null bekleniyor, alınan: [\"a\\\"b\",{\"k\":false}]"},
    {R"({"gtfs_jp_profile":"V4"})", PROFILE + "unknown variant `V4`, expected one of `auto`, `v3`, `v4`"},
    {R"({"gtfs_jp_profile":{"v4":1}})", PROFILE + "invalid type: integer `1`, expected unit"},
    {R"({"gtfs_jp_profile":{"V3":1}})", PROFILE + "unknown variant `V3`, expected one of `auto`, `v3`, `v4`"},
    {R"({"gtfs_jp_profile":{}})", PROFILE + "invalid value: map, expected map with a single key"},
    {R"({"gtfs_jp_profile":{"v3":null,"v4":null}})", PROFILE + "invalid value: map, expected map with a single key"},
    {R"({"gtfs_jp_profile":3})", PROFILE + "invalid type: integer `3`, expected string or map"},
    {R"({"gtfs_jp_profile":null})", PROFILE + "invalid type: null, expected string or map"},
    {R"({"gtfs_jp_profile":["v3"]})", PROFILE + "invalid type: sequence, expected string or map"},
    {R"({"max_speed_bus_kmh":"fast"})", "'max_speed_bus_kmh' için f64 bekleniyor, alınan: \"fast\""},
    {R"({"headway_outlier_sigma":null})", "'headway_outlier_sigma' için f64 bekleniyor, alınan: null"},
    {R"({"max_calendar_future_years":"x","max_speed_tram_kmh":[]})",
     "'max_speed_tram_kmh' için f64 bekleniyor, alınan: []"},
    {R"({"min_transfer_time_sec":5.0})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: 5.0"},
    {R"({"min_transfer_time_sec":-1})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: -1"},
    {R"({"min_transfer_time_sec":-0})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: -0.0"},
    {R"({"min_transfer_time_sec":2e2})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: 200.0"},
    {R"({"max_trips_per_route":true})", "'max_trips_per_route' için u32 bekleniyor, alınan: true"},
    {R"({"min_transfer_time_sec":4294967296})", "'min_transfer_time_sec' değeri u32 sınırını aşıyor: 4294967296"},
    {R"({"big_gap_days":18446744073709551615})", "'big_gap_days' değeri u32 sınırını aşıyor: 18446744073709551615"},
    {R"({"big_gap_days":18446744073709551616})", "'big_gap_days' için u32 bekleniyor, alınan: 1.8446744073709552e19"},
    {R"({"rural_route_ids":"r1"})", "'rural_route_ids' parse hatası: invalid type: string \"r1\", expected a sequence"},
    {R"({"rural_route_ids":["a",7]})", "'rural_route_ids' parse hatası: invalid type: integer `7`, expected a string"},
    {R"({"rural_route_ids":null})", "'rural_route_ids' parse hatası: invalid type: null, expected a sequence"},
    {R"({"calendar_override_rules":{}})", RULES + "invalid type: map, expected a sequence"},
    {rules("5"), RULES + "invalid type: integer `5`, expected struct CalendarOverrideRule"},
    {rules("\"r\""), RULES + "invalid type: string \"r\", expected struct CalendarOverrideRule"},
    {rules("{}"), RULES + "missing field `route_id`"},
    {rules(R"({"route_id":"r","start_date":1,"end_date":2})"), RULES + "missing field `base_service_ids`"},
    {rules(R"({"start_date":"x","route_id":1})"), RULES + "invalid type: integer `1`, expected a string"},
    {rules(R"({"start_date":"x","base_service_ids":3})"), RULES + "invalid type: integer `3`, expected a sequence"},
    {rules(rule("\"r\"", "[\"s\",null]")), RULES + "invalid type: null, expected a string"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "-1")), RULES + "invalid value: integer `-1`, expected u32"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "20240101", "4294967296")),
     RULES + "invalid value: integer `4294967296`, expected u32"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "20240101.5")),
     RULES + "invalid type: floating point `20240101.5`, expected u32"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "\"20240101\"")),
     RULES + "invalid type: string \"20240101\", expected u32"},
    {rules(R"(["r",["s"],["t"],20240101])"),
     RULES + "invalid length 4, expected struct CalendarOverrideRule with 5 elements"},
    {rules("[]"), RULES + "invalid length 0, expected struct CalendarOverrideRule with 5 elements"},
    {rules(R"(["r",["s"],["t"],20240101,20240102,"extra"])"),
     RULES + "invalid length 6, expected fewer elements in array"},
    {rules(R"([1,["s"],["t"],20240101,20240102,"extra"])"), RULES + "invalid type: integer `1`, expected a string"},
    // Checks of each parsed rule, from index 0.
    {rules(rule("\"\"")), "calendar_override_rules[0]: route_id boş olamaz"},
    {rules(rule() + "," + rule("\"r2\"", "[]")), "calendar_override_rules[1]: base_service_ids boş olamaz"},
    {rules(rule("\"r\"", "[\"s\"]", "[]", "1", "2")), "calendar_override_rules[0]: override_service_ids boş olamaz"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "20230229")),
     "calendar_override_rules[0]: start_date '20230229' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "20240101", "21000101")),
     "calendar_override_rules[0]: end_date '21000101' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)"},
    {rules(rule("\"r\"", "[\"s\"]", "[\"t\"]", "20240301", "20240229")),
     "calendar_override_rules[0]: start_date (20240301) > end_date (20240229)"},
    {R"({"disabled_rule_ids":"ARC_001"})",
     "'disabled_rule_ids' parse hatası: invalid type: string \"ARC_001\", expected a sequence"},
    {R"({"disabled_rule_ids_gtfs_jp":[1]})",
     "'disabled_rule_ids_gtfs_jp' parse hatası: invalid type: integer `1`, expected a string"},
    {R"({"disabled_rule_ids":["ARC_001"," "]})", "disabled_rule_ids[1] boş olamaz"},
    {R"({"disabled_rule_ids_gtfs_jp":["\u3000\u00a0"]})", "disabled_rule_ids_gtfs_jp[0] boş olamaz"},
    // Ranges, in field order, after everything else.
    {R"({"max_speed_bus_kmh":59.5})", "'max_speed_bus_kmh' aralık dışı: 59.5 (beklenen 60-200)"},
    {R"({"max_speed_bus_kmh":201})", "'max_speed_bus_kmh' aralık dışı: 201 (beklenen 60-200)"},
    {R"({"duration_outlier_sigma":6.000001})", "'duration_outlier_sigma' aralık dışı: 6.000001 (beklenen 1-6)"},
    {R"({"max_shape_jump_km":1e-7})", "'max_shape_jump_km' aralık dışı: 0.0000001 (beklenen 1-50)"},
    {R"({"service_day_start_hour":7})", "'service_day_start_hour' aralık dışı: 7 (beklenen 0-6)"},
    {R"({"min_transfer_time_sec":29})", "'min_transfer_time_sec' aralık dışı: 29 (beklenen 30-1800)"},
    {R"({"max_trips_per_route":20001})", "'max_trips_per_route' aralık dışı: 20001 (beklenen 50-20000)"},
    {R"({"max_calendar_future_years":0,"max_speed_rail_kmh":99})",
     "'max_speed_rail_kmh' aralık dışı: 99 (beklenen 100-400)"},
    {R"({"max_calendar_future_years":0,"disabled_rule_ids":[""]})", "disabled_rule_ids[0] boş olamaz"},
};

// Each text has a fault or two; where there are two, the expected text tells which one wins. The
// rule with an empty override list also has the impossible dates 1 and 2, so the empty list must
// be reported before the dates are looked at.
TEST(ConfigMerge, EachFaultGivesItsExactText) {
  const ValidatorConfig defaults;
  for (const auto& c : ERROR_CASES) {
    auto r = merge_delta(defaults, c.json);
    // ASSERT rather than EXPECT: if the text was accepted there is no error to read on the next
    // line. It also ends the whole loop, so later cases do not run after such a failure.
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// The expectation is written as a change to the base, not as a full config. Fields that the change
// does not touch must equal the base's, so each case also checks that nothing else was altered.
struct AcceptedCase {
  std::string json;
  std::function<void(ValidatorConfig&)> expect;  // applied to the base
};

// A base that differs from the defaults: the hour is 5 where the default is 3, and there is a URL
// where the default has none. A merge that began from fresh defaults instead of the given base
// would fail with this one.
ValidatorConfig base_with_url() {
  ValidatorConfig c;
  c.source_url = "https://old.example/feed.zip";
  c.service_day_start_hour = 5;
  c.rural_route_ids = {"kept"};
  return c;
}

// Null and blank text both clear source_url, and other text loses its outer blanks, including
// U+00A0 and U+3000. When a key is repeated the last value counts: max_speed_bus_kmh given as 1
// and then 200 is accepted, although 1 alone is out of range.
const AcceptedCase ACCEPTED_CASES[] = {
    {"{}", [](ValidatorConfig&) {}},
    {" \n\t{ }\r\n ", [](ValidatorConfig&) {}},
    {R"({"source_url":"  https://x.example/feed.zip \u00a0\u3000"})",
     [](ValidatorConfig& c) { c.source_url = "https://x.example/feed.zip"; }},
    {R"({"source_url":" \t "})", [](ValidatorConfig& c) { c.source_url.reset(); }},
    {R"({"source_url":null})", [](ValidatorConfig& c) { c.source_url.reset(); }},
    {R"({"stop_name_best_practices":true})", [](ValidatorConfig& c) { c.stop_name_best_practices = true; }},
    {R"({"gtfs_jp_profile":"v3"})", [](ValidatorConfig& c) { c.gtfs_jp_profile = GtfsJpProfile::V3; }},
    {R"({"gtfs_jp_profile":{"v4":null}})", [](ValidatorConfig& c) { c.gtfs_jp_profile = GtfsJpProfile::V4; }},
    {R"({"gtfs_jp_profile":"auto"})", [](ValidatorConfig& c) { c.gtfs_jp_profile = GtfsJpProfile::Auto; }},
    {R"({"max_speed_bus_kmh":100,"headway_outlier_sigma":1.25,"stop_too_close_m":2e1})",
     [](ValidatorConfig& c) {
       c.max_speed_bus_kmh = 100.0;
       c.headway_outlier_sigma = 1.25;
       // The exponent form 2e1 is read as 20 here, while a u32 key such as min_transfer_time_sec
       // refuses 2e2, because a number written that way is floating point.
       c.stop_too_close_m = 20;
     }},
    {R"({"max_speed_bus_kmh":1,"max_speed_bus_kmh":200})", [](ValidatorConfig& c) { c.max_speed_bus_kmh = 200; }},
    {R"({"service_day_start_hour":0,"min_transfer_time_sec":1800,"max_headway_warning_min_rail":2880})",
     [](ValidatorConfig& c) {
       // Ranges include their ends: 0 is the lowest start hour of 0-6, and 1800 is the highest
       // transfer time of 30-1800.
       c.service_day_start_hour = 0;
       c.min_transfer_time_sec = 1800;
       c.max_headway_warning_min_rail = 2880;
     }},
    {R"({"rural_route_ids":["  r1 ","r0","r0"]})",
     [](ValidatorConfig& c) {
       // Route ids are kept exactly as given, with their blanks, order and duplicates, unlike the
       // disabled rule ids in the next case.
       c.rural_route_ids = {"  r1 ", "r0", "r0"};
     }},
    {R"({"disabled_rule_ids":[" ARC_001","ARC_001 ","ARC_001","DQ_005b","ARC_002"],"disabled_rule_ids_gtfs_jp":[]})",
     [](ValidatorConfig& c) {
       // Trimming comes before duplicates are dropped: the first three ids all become ARC_001 and
       // one of them stays, so five entries end as three.
       c.disabled_rule_ids = {"ARC_001", "ARC_002", "DQ_005b"};
     }},
    {rules(R"({"route_id":"x","route_id":" ","note":1,"base_service_ids":["s1","s1"],"override_service_ids":["s2"],)"
           R"("start_date":20240229,"end_date":20240229})" +
           std::string(R"(,[" r2",["a"],["b"],20000101,20991231])")),
     [](ValidatorConfig& c) {
       // In the first rule the second route_id replaces "x". A single blank passes because route
       // ids are not trimmed before the empty check. The unknown member "note" is ignored, though
       // an unknown key at the top level is an error. Equal start and end dates make a valid
       // one-day rule. The second rule comes from the array form, whose elements follow the field
       // order, and its dates are the first and last days allowed.
       c.calendar_override_rules = {CalendarOverrideRule{" ", {"s1", "s1"}, {"s2"}, 20240229, 20240229},
                                    CalendarOverrideRule{" r2", {"a"}, {"b"}, 20000101, 20991231}};
     }},
};

// Runs each accepted text over both bases. The expected config is a copy of the base with the
// case's change applied, compared as a whole.
TEST(ConfigMerge, AcceptedSettingsOverlayTheBase) {
  const ValidatorConfig defaults;
  const ValidatorConfig custom = base_with_url();
  for (const ValidatorConfig* base : {&defaults, &custom}) {
    // Kept so that the end of the loop can show merge_delta left its input alone.
    const ValidatorConfig before = *base;
    for (const auto& c : ACCEPTED_CASES) {
      auto r = merge_delta(*base, c.json);
      // The result is dereferenced below, so a refused text has to stop the test here. The error
      // is read only when the assertion fails, which is when there is one.
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
      ValidatorConfig expected = *base;
      c.expect(expected);
      EXPECT_EQ(*r, expected) << c.json;
    }
    // Checked once after all the cases, so a change made to the base by any one of them still
    // shows.
    EXPECT_EQ(*base, before);
  }
}

// Pins a sample of the defaults. A deliberate change to one of them must be made here too.
TEST(ConfigMerge, DefaultsMatchTheTable) {
  const ValidatorConfig c;
  EXPECT_EQ(c.max_speed_bus_kmh, 120);
  EXPECT_EQ(c.min_transfer_time_sec, 180u);
  EXPECT_EQ(c.max_total_stop_times, 2000000u);
  EXPECT_EQ(c.max_file_rows, 1000000u);
  EXPECT_EQ(c.duration_outlier_sigma, 3.5);
  EXPECT_EQ(c.service_day_start_hour, 3u);
  EXPECT_EQ(c.gtfs_jp_profile, GtfsJpProfile::Auto);
  EXPECT_FALSE(c.source_url.has_value());
  // Each default has to lie within its own range. validate_ranges takes a whole config, not only
  // the keys that a delta has set.
  EXPECT_TRUE(gtfs_config::validate_ranges(c).has_value());
  // The name is the lower-case spelling that the JSON setting accepts, not the enumerator's.
  EXPECT_EQ(gtfs_config::gtfs_jp_profile_name(GtfsJpProfile::V4), "v4");
}

// A JSON array of `count` distinct texts of `width` bytes, starting at `first`.
std::string id_list(std::size_t count, std::size_t width, std::size_t first = 0, char pad = 'x') {
  // The ids are consecutive numbers, which keeps them distinct whatever the padding: id_list(2, 3)
  // gives ["xx0","xx1"].
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(first + i);
    // The width acts as a minimum: a number that is already as long or longer gets no padding.
    // With a width of 1, a list of 100,001 ids runs from "0" to "100000". Without this test the
    // subtraction would wrap around for the longer numbers, as both sizes are unsigned.
    if (id.size() < width) id.insert(0, width - id.size(), pad);
    if (i) out += ',';
    out += '"' + id + '"';
  }
  return out + "]";
}

// Probes each limit from both sides where the exact edge matters: 100,000 entries pass and 100,001
// fail, 4,194,304 bytes pass and one more fails.
TEST(ConfigMerge, ListAndTextLimits) {
  const ValidatorConfig defaults;
  struct LimitCase {
    std::string json;
    std::string error;  // empty: accepted
  };
  // The shared tail of the count messages; each case puts the list's name in front, or the rule's
  // index when a service list inside a rule is too long.
  const std::string over = "100000 öğelik güvenlik sınırını aşıyor";
  const std::string bytes_over = "config string alanları 4194304 baytlık güvenlik sınırını aşıyor";
  const std::string one_rule = "\"r\",[\"s\"],[\"t\"],20240101,20240102";
  std::string rules_100001 = "[";
  // Each rule is valid by itself and uses the short array form, so the number of rules is the only
  // thing that can be refused.
  for (int i = 0; i < 100001; ++i) rules_100001 += std::string(i ? "," : "") + "[" + one_rule + "]";
  rules_100001 += "]";
  // 100,001 ids of which two differ only by padding.
  std::string dup_ids = id_list(100000, 6, 0, '0');
  // Inserted just before the closing bracket. " 000000" trims to the list's first id, so 100,001
  // entries become 100,000 distinct ones and the list passes: the count is taken after trimming
  // and removal of duplicates.
  dup_ids.insert(dup_ids.size() - 1, ",\" 000000\"");
  // The byte totals can be followed by hand. In the trimming case, 63 x 65,536 is 4,128,768 bytes,
  // and the padded id of 65,537 bytes shrinks to "0", so one byte is added. In the override case
  // the same 4,128,768 is joined by "r", "s" and a service id of 65,535 bytes, which gives
  // 4,194,305, one over the limit. The 100,001 ids of 50 bytes exceed both limits, and the count
  // is the one reported.
  const LimitCase cases[] = {
      {"{\"rural_route_ids\":" + id_list(100000, 1) + "}", ""},
      {"{\"rural_route_ids\":" + id_list(100001, 1) + "}", "'rural_route_ids' " + over},
      {"{\"calendar_override_rules\":" + rules_100001 + "}", "'calendar_override_rules' " + over},
      {"{\"disabled_rule_ids\":" + id_list(100001, 6) + "}", "'disabled_rule_ids' " + over},
      {"{\"disabled_rule_ids_gtfs_jp\":" + id_list(100001, 6) + "}", "'disabled_rule_ids_gtfs_jp' " + over},
      {"{\"disabled_rule_ids\":" + dup_ids + "}", ""},
      // Counts come before the byte total: 100,001 long ids.
      {"{\"rural_route_ids\":" + id_list(100001, 50) + "}", "'rural_route_ids' " + over},
      // 64 x 65,536 bytes is exactly the limit; one byte more is over it.
      {"{\"rural_route_ids\":" + id_list(64, 65536) + "}", ""},
      {"{\"rural_route_ids\":" + id_list(64, 65536) + ",\"disabled_rule_ids\":[\"A\"]}", bytes_over},
      // Disabled ids count after trimming; override rules count route and service ids.
      {"{\"rural_route_ids\":" + id_list(63, 65536) + ",\"disabled_rule_ids\":" + id_list(1, 65537, 0, ' ') + "}", ""},
      {"{\"rural_route_ids\":" + id_list(63, 65536) + ",\"calendar_override_rules\":[[\"r\",[\"s\"]," +
           id_list(1, 65535) + ",20240101,20240102]]}",
       bytes_over},
      {"{\"calendar_override_rules\":[[" + one_rule + "],[\"r\"," + id_list(100001, 1) +
           ",[\"t\"],20240101,20240102]]}",
       "calendar_override_rules[1] servis listesi " + over},
      {"{\"calendar_override_rules\":[[\"r\",[\"s\"]," + id_list(100001, 1) + ",20240101,20240102]]}",
       "calendar_override_rules[0] servis listesi " + over},
      // Limits come before ranges.
      {"{\"max_speed_bus_kmh\":1,\"rural_route_ids\":" + id_list(100001, 1) + "}", "'rural_route_ids' " + over},
  };
  for (const auto& c : cases) {
    auto r = merge_delta(defaults, c.json);
    if (c.error.empty()) {
      // Failure output shows only the first 80 bytes, since the JSON of a case can run to more
      // than four million.
      EXPECT_TRUE(r.has_value()) << c.json.substr(0, 80) << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.json.substr(0, 80);
      EXPECT_EQ(r.error(), c.error) << c.json.substr(0, 80);
    }
  }
  // The loop above shows only that this list is accepted, so it is merged once more to look at the
  // ids that remain.
  auto deduped = merge_delta(defaults, "{\"disabled_rule_ids\":" + dup_ids + "}");
  ASSERT_TRUE(deduped.has_value());
  EXPECT_EQ(deduped->disabled_rule_ids.size(), 100000u);
}

// Checks the calendar itself, not just the digits' ranges.
TEST(ConfigDates, CalendarDatesOfThisCentury) {
  struct Case {
    std::uint32_t value;
    bool valid;
  };
  // The year must be 2000 to 2099. 29 February holds in 2024 and in 2000, which is divisible by
  // 400, but not in 2023. Month 13, month 0, day 0 and 31 April are refused. Zero and 4294967295,
  // the largest u32, show that any value of the type gets an answer.
  const Case cases[] = {
      {20000101, true},  {20991231, true},  {19991231, false}, {21000101, false}, {20240229, true},
      {20230229, false}, {20000229, true},  {20240431, false}, {20240430, true},  {20241301, false},
      {20240001, false}, {20240100, false}, {20240131, true},  {0, false},        {4294967295u, false},
  };
  for (const auto& c : cases) EXPECT_EQ(gtfs_config::valid_yyyymmdd(c.value), c.valid) << c.value;
}

}  // namespace
