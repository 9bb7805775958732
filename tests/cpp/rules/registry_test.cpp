/*
 * Pins the rule table to fixed totals and checks that its lookup index agrees with it. The
 * counting tests walk all_rules() and compare tallies by severity, class, weight, scope key or
 * report list, so adding or reclassifying one rule usually means updating several tables here
 * together. Other tests check rows against each other: blocked ids must resolve through get_rule,
 * and aggregation steps must form one gapless order. The closing tests share a helper that looks
 * up the whole table from several threads, first in this process and then in a fresh one.
 */
#include "rules/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::string_view_literals;

namespace {
using gtfs_core::enums::ReportId;
using gtfs_core::enums::RuleClass;
using gtfs_core::enums::Severity;
using gtfs_rules::registry::all_rules;
using gtfs_rules::registry::get_rule;
using gtfs_rules::registry::RuleMeta;

// The cast turns the signed count from std::count_if into the unsigned type of the expected
// totals, which avoids mixed-sign comparisons.
template <class Pred>
std::size_t count_if_rule(Pred pred) {
  auto rows = all_rules();
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), pred));
}

bool has_report(const RuleMeta& r, ReportId id) {
  return std::find(r.reports.begin(), r.reports.end(), id) != r.reports.end();
}

// Whether `w` occurs in `t` as a whole space-separated word.
bool has_word(std::string_view t, std::string_view w) {
  // A hit inside a longer word moves the search on by one byte instead of ending it. In "island
  // is", looking for "is" first hits at 0, where 'l' follows, then at 7, where the text ends, so
  // the result is true. Punctuation is no separator: "yok)" does not contain the word "yok".
  for (std::size_t at = t.find(w); at != std::string_view::npos; at = t.find(w, at + 1)) {
    bool starts = at == 0 || t[at - 1] == ' ';
    bool ends = at + w.size() == t.size() || t[at + w.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// Counts UTF-8 code points; false when the bytes are not well-formed UTF-8.
bool utf8_length(std::string_view s, std::size_t& n) {
  n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC5, which starts "ş", shifted right by
    // 5 is 0x6, so 2 bytes. A continuation byte in lead position matches no pattern and gets 0,
    // which is rejected below; that check also stops a truncated sequence before its missing bytes
    // are read.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
    ++n;
  }
  return true;
}
}  // namespace

TEST(RuleRegistry, SeverityAndClassTotals) {
  EXPECT_EQ(all_rules().size(), 616u);

  // Both this breakdown and the one by class add up to 616, so a row with a value outside the
  // listed ones would make some total fall short.
  const std::pair<Severity, std::size_t> by_severity[] = {
      {Severity::CRITICAL, 195}, {Severity::HIGH, 114}, {Severity::MEDIUM, 125},
      {Severity::LOW, 91},       {Severity::INFO, 91},
  };
  for (auto [sev, n] : by_severity)
    EXPECT_EQ(count_if_rule([&](const RuleMeta& r) { return r.severity == sev; }), n) << static_cast<int>(sev);

  const std::pair<RuleClass, std::size_t> by_class[] = {
      {RuleClass::SPEC, 313},
      {RuleClass::INTEROP, 42},
      {RuleClass::QUALITY, 178},
      {RuleClass::ANALYTICS, 83},
  };
  for (auto [cls, n] : by_class)
    EXPECT_EQ(count_if_rule([&](const RuleMeta& r) { return r.rule_class == cls; }), n) << static_cast<int>(cls);

  // The cross table catches what the marginal totals miss, such as two rules swapping classes at
  // different severities. Its cells add up to the totals above: the CRITICAL ones are 186 + 3 + 6
  // + 0 = 195.
  struct Cell {
    Severity sev;
    RuleClass cls;
    std::size_t n;
  };
  const Cell cells[] = {
      {Severity::CRITICAL, RuleClass::SPEC, 186},  {Severity::CRITICAL, RuleClass::INTEROP, 3},
      {Severity::CRITICAL, RuleClass::QUALITY, 6}, {Severity::CRITICAL, RuleClass::ANALYTICS, 0},
      {Severity::HIGH, RuleClass::SPEC, 52},       {Severity::HIGH, RuleClass::INTEROP, 25},
      {Severity::HIGH, RuleClass::QUALITY, 22},    {Severity::HIGH, RuleClass::ANALYTICS, 15},
      {Severity::MEDIUM, RuleClass::SPEC, 44},     {Severity::MEDIUM, RuleClass::INTEROP, 6},
      {Severity::MEDIUM, RuleClass::QUALITY, 57},  {Severity::MEDIUM, RuleClass::ANALYTICS, 18},
      {Severity::LOW, RuleClass::SPEC, 31},        {Severity::LOW, RuleClass::INTEROP, 6},
      {Severity::LOW, RuleClass::QUALITY, 51},     {Severity::LOW, RuleClass::ANALYTICS, 3},
      {Severity::INFO, RuleClass::SPEC, 0},        {Severity::INFO, RuleClass::INTEROP, 2},
      {Severity::INFO, RuleClass::QUALITY, 42},    {Severity::INFO, RuleClass::ANALYTICS, 47},
  };
  for (const Cell& c : cells)
    EXPECT_EQ(count_if_rule([&](const RuleMeta& r) { return r.severity == c.sev && r.rule_class == c.cls; }), c.n)
        << static_cast<int>(c.sev) << "/" << static_cast<int>(c.cls);
}

TEST(RuleRegistry, WeightEffortAndDedupTotals) {
  // 30 + 586 is the full 616, so no rule carries a weight other than 0 or 1. Both values are exact
  // in floating point, so == is reliable here.
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return r.weight == 0.0; }), 30u);
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return r.weight == 1.0; }), 586u);

  // Indexed by the effort value itself: no rule has effort 0, and 437 + 143 + 36 covers all 616
  // rows.
  const std::size_t effort[] = {0, 437, 143, 36};
  for (std::uint8_t e = 0; e < 4; ++e)
    EXPECT_EQ(count_if_rule([&](const RuleMeta& r) { return r.base_effort == e; }), effort[e]) << int{e};

  using enum gtfs_rules::registry::DedupKind;
  const std::pair<gtfs_rules::registry::DedupKind, std::size_t> dedup[] = {
      {PerRule, 94}, {PerFile, 45}, {PerEntity, 286}, {PerLine, 174}, {PerLineAndField, 17}};
  for (const auto& [kind, n] : dedup)
    EXPECT_EQ(count_if_rule([&](const RuleMeta& r) { return r.dedup_kind == kind; }), n) << static_cast<int>(kind);
}

TEST(RuleRegistry, AggregatedRulesAndTheirSteps) {
  // The aggregation pass's steps in their order; every other row has none.
  constexpr std::string_view STEPS[] = {"STM_036", "DQ_021",  "ARC_012", "CLD_003", "SHP_005", "STM_008",
                                        "STM_047", "PTH_007", "TRP_003", "TRN_001", "STP_004", "STP_005",
                                        "TRF_005", "PTH_012", "STP_042", "STP_032", "TRP_005", "STM_022",
                                        "FRQ_007", "TRF_019", "CAL_008", "GGL_001", "FAR_010"};
  // One slot per step, filled at step - 1 because steps count from 1 and 0 means not aggregated.
  // STM_036 at step 1 lands in slot 0 and FAR_010 at step 23 in slot 22.
  std::vector<std::string_view> by_row(std::size(STEPS));
  for (const RuleMeta& r : all_rules()) {
    if (r.aggregation_step == 0) continue;
    // Must stay an ASSERT: a step above 23 would index past the end of by_row in the next lines.
    ASSERT_LE(r.aggregation_step, std::size(STEPS)) << r.id;
    EXPECT_EQ(by_row[r.aggregation_step - 1], ""sv) << r.id << " shares step " << int{r.aggregation_step};
    by_row[r.aggregation_step - 1] = r.id;
  }
  // A step that no rule claims leaves its slot empty, so this comparison finds gaps as well as
  // wrong order.
  EXPECT_EQ(by_row, std::vector<std::string_view>(std::begin(STEPS), std::end(STEPS)));
  std::vector<std::string_view> listed;
  for (const RuleMeta* r : gtfs_rules::registry::aggregated_rules()) listed.push_back(r->id);
  EXPECT_EQ(listed, by_row);
  // Compares pointers, so aggregated_rules() has to refer to the same row objects that get_rule
  // returns, not to copies with equal ids.
  for (const RuleMeta* r : gtfs_rules::registry::aggregated_rules()) EXPECT_EQ(get_rule(r->id), r) << r->id;
}

TEST(RuleRegistry, ScopeKeyColumns) {
  // A composite key such as "from_stop_id|to_stop_id" is counted as one string of its own and adds
  // nothing to "from_stop_id". The expected counts sum to 448, which with the 168 rules that have
  // no key makes 616.
  std::map<std::string_view, std::size_t> seen;
  for (const RuleMeta& r : all_rules())
    if (r.scope_key_field) ++seen[*r.scope_key_field];
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return !r.scope_key_field.has_value(); }), 168u);

  const std::map<std::string_view, std::size_t> expected = {
      {"trip_id", 85},
      {"route_id", 60},
      {"stop_id", 57},
      {"shape_id", 30},
      {"service_id", 25},
      {"pathway_id", 24},
      {"booking_rule_id", 22},
      {"agency_id", 18},
      {"fare_id", 16},
      {"attribution_id", 12},
      {"from_leg_group_id", 10},
      {"record_id", 10},
      {"leg_group_id", 8},
      {"timeframe_group_id", 8},
      {"level_id", 7},
      {"rider_category_id", 7},
      {"from_stop_id|to_stop_id", 6},
      {"fare_product_id", 5},
      {"location_group_id", 5},
      {"area_id", 4},
      {"fare_media_id", 4},
      {"office_id", 3},
      {"file", 2},
      {"network_id", 2},
      {"agency_phone", 1},
      {"agency_url", 1},
      {"block_id", 1},
      {"drop_off_booking_rule_id", 1},
      {"fare_product_id|rider_category_id|fare_media_id", 1},
      {"from_network_id", 1},
      {"from_route_id", 1},
      {"from_stop_id", 1},
      {"from_trip_id", 1},
      {"jp_pattern_id", 1},
      {"location_id", 1},
      {"pickup_booking_rule_id", 1},
      {"stop_code", 1},
      {"to_leg_group_id", 1},
      {"to_network_id", 1},
      {"to_route_id", 1},
      {"to_stop_id", 1},
      {"to_trip_id", 1},
  };
  // Whole-map equality also fails on a column that is missing from the expected list, which
  // separate lookups would overlook.
  EXPECT_EQ(seen, expected);
}

TEST(RuleRegistry, ReportListForms) {
  using R = ReportId;
  // The whole report list is the key, so order and repeats matter. The sort check makes sure that
  // rows with the same reports fall under one form instead of being split by order.
  std::map<std::vector<R>, std::size_t> forms;
  for (const RuleMeta& r : all_rules()) {
    EXPECT_TRUE(std::is_sorted(r.reports.begin(), r.reports.end())) << r.id;
    ++forms[std::vector<R>(r.reports.begin(), r.reports.end())];
  }
  const std::map<std::vector<R>, std::size_t> expected = {
      {{R::R2, R::R5, R::R9}, 294},       {{R::R1, R::R2, R::R5, R::R9}, 187},       {{R::R2, R::R3, R::R5, R::R9}, 69},
      {{R::R2, R::R5, R::R8, R::R9}, 42}, {{R::R2, R::R3, R::R4, R::R5, R::R9}, 16}, {{R::R2, R::R5, R::R7, R::R9}, 5},
      {{R::R2, R::R4, R::R5, R::R9}, 2},  {{R::R2, R::R3, R::R5, R::R7, R::R9}, 1},
  };
  EXPECT_EQ(forms, expected);

  // R1 is the blocker report: CRITICAL SPEC rules plus the generic duplicate-key rule; R8 is exactly INTEROP.
  for (const RuleMeta& r : all_rules()) {
    // This agrees with the forms above: 186 CRITICAL SPEC rules plus DQ_021 give the 187 lists
    // that contain R1. Both checks work in both directions, so a report that is present without
    // its condition fails too.
    bool blocker = (r.severity == Severity::CRITICAL && r.rule_class == RuleClass::SPEC) || r.id == "DQ_021";
    EXPECT_EQ(has_report(r, R::R1), blocker) << r.id;
    EXPECT_EQ(has_report(r, R::R8), r.rule_class == RuleClass::INTEROP) << r.id;
  }
  // These follow from the forms table and must change with it: R3 is 69 + 16 + 1 = 86, R4 is 16 +
  // 2 = 18 and R7 is 5 + 1 = 6.
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return has_report(r, R::R3); }), 86u);
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return has_report(r, R::R4); }), 18u);
  EXPECT_EQ(count_if_rule([](const RuleMeta& r) { return has_report(r, R::R7); }), 6u);
}

TEST(RuleRegistry, BlockedLists) {
  std::size_t with_blocks = 0;
  std::size_t entries = 0;
  for (const RuleMeta& r : all_rules()) {
    if (r.blocks.empty()) continue;
    ++with_blocks;
    entries += r.blocks.size();
    // The set drops repeats, so a smaller size than the list means that an id is blocked twice.
    std::set<std::string_view> distinct(r.blocks.begin(), r.blocks.end());
    EXPECT_EQ(distinct.size(), r.blocks.size()) << r.id;
    for (std::string_view b : r.blocks) {
      EXPECT_NE(get_rule(b), nullptr) << r.id << " blocks unknown " << b;
      EXPECT_NE(b, r.id);
    }
  }
  EXPECT_EQ(with_blocks, 51u);
  EXPECT_EQ(entries, 149u);

  // The listed order is kept.
  const RuleMeta* arc = get_rule("ARC_002");
  ASSERT_NE(arc, nullptr);
  const std::vector<std::string_view> arc_blocks(arc->blocks.begin(), arc->blocks.end());
  EXPECT_EQ(arc_blocks, (std::vector<std::string_view>{"ARC_010", "AGN_003", "AGN_009", "FIN_008", "ATR_010", "STP_022",
                                                       "DQ_016"}));
}

TEST(RuleRegistry, IdsAreUniqueAndWellFormed) {
  std::set<std::string_view> ids;
  std::size_t three_letter = 0;
  std::size_t dq = 0;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const RuleMeta& r : all_rules()) {
    EXPECT_TRUE(ids.insert(r.id).second) << "duplicate " << r.id;
    std::string_view id = r.id;
    // Splits at the first underscore: "DQ_005b" gives prefix "DQ" and rest "005b".
    std::size_t us = id.find('_');
    ASSERT_NE(us, std::string_view::npos) << id;
    std::string_view prefix = id.substr(0, us);
    std::string_view rest = id.substr(us + 1);
    EXPECT_TRUE(std::all_of(prefix.begin(), prefix.end(), upper)) << id;
    // The size test comes first so that begin() + 3 never passes the end of a short id. Only the
    // first three characters are checked here; the length checks below limit what may follow them.
    EXPECT_TRUE(rest.size() >= 3 && std::all_of(rest.begin(), rest.begin() + 3, digit)) << id;
    if (prefix.size() == 3) {
      ++three_letter;
      EXPECT_EQ(rest.size(), 3u) << id;
    } else {
      EXPECT_EQ(prefix, "DQ") << id;
      ++dq;
      // These two ids are the only ones allowed a fourth character after the underscore. A new
      // suffixed id has to be added here.
      bool suffixed = id == "DQ_005b" || id == "DQ_005c";
      EXPECT_EQ(rest.size(), suffixed ? 4u : 3u) << id;
    }
  }
  EXPECT_EQ(three_letter, 598u);
  EXPECT_EQ(dq, 18u);
}

TEST(RuleRegistry, TitlesAreShortTurkishPhrases) {
  // A title has a Turkish letter or a Turkish predicate; English words mean an untranslated title.
  const std::string_view turkish_letters[] = {"ç", "ğ", "ı", "ö", "ş", "ü", "Ç", "Ğ", "İ", "Ö", "Ş", "Ü"};
  // Covers titles spelled with plain ASCII letters, such as "trip_id eksik veya yineleniyor".
  // These must match as whole words.
  const std::string_view turkish_words[] = {"eksik",   "yineleniyor", "yok",     "var",      "yasak",   "iken",
                                            "veya",    "uyumsuz",     "uymuyor", "belirsiz", "bilgisi", "olmayan",
                                            "kesinti", "uzakta",      "tekrar",  "sonra"};
  const std::string_view english_words[] = {"the", "is", "not", "missing", "invalid", "and", "or", "must"};
  for (const RuleMeta& r : all_rules()) {
    std::string_view t = r.title;
    // Has to stop the test on an empty title, since front() and back() below need at least one
    // character.
    ASSERT_FALSE(t.empty()) << r.id;
    std::size_t chars = 0;
    ASSERT_TRUE(utf8_length(t, chars)) << r.id;
    // Characters and bytes are limited separately. A title of 110 characters can hold at most five
    // two-byte letters, because a sixth would bring it to 116 bytes.
    EXPECT_LE(chars, 110u) << r.id;
    EXPECT_LE(t.size(), 115u) << r.id;
    EXPECT_EQ(t.front() == ' ' || t.back() == ' ' || t.back() == '.', false) << r.id << ": " << t;
    bool turkish = std::any_of(std::begin(turkish_letters), std::end(turkish_letters),
                               [&](std::string_view l) { return t.find(l) != std::string_view::npos; }) ||
                   std::any_of(std::begin(turkish_words), std::end(turkish_words),
                               [&](std::string_view w) { return has_word(t, w); });
    EXPECT_TRUE(turkish) << r.id << ": " << t;
    // Whole-word matching matters here, as Turkish words can contain these letter sequences: "is"
    // must not reject "isim".
    for (std::string_view e : english_words) EXPECT_FALSE(has_word(t, e)) << r.id << ": " << t;
  }

  // Titles that other texts quote word for word.
  const std::pair<std::string_view, std::string_view> quoted[] = {
      {"ARC_001", "ZIP arşivi açılamadı"},
      {"ARC_012", "Satır sütun sayısı başlıkla uyuşmuyor"},
      {"TRP_001", "trip_id eksik veya yineleniyor"},
      {"STM_008", "Duraklar arası zaman geriye gidiyor"},
      {"STP_033", "Durak zone_id eksik (ücret hesabı için gerekli)"},
      {"DQ_016", "Değerde fazladan boşluk karakteri"},
      {"FIN_010", "Feed geçerlilik süresi dolmuş"},
      {"DQ_021",
       "Birincil anahtar yineleniyor — genel ikincil sinyal (STP_001/RTS_001 gibi entity-level kurallarla "
       "örtüşebilir)"},
  };
  for (auto [id, title] : quoted) {
    const RuleMeta* r = get_rule(id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->title, title) << id;
  }
}

TEST(RuleRegistry, LookupIsExact) {
  const RuleMeta* r = get_rule("DQ_005b");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, "DQ_005b");
  // Accepts either null or a different row for the bare id; what it rules out is a prefix match
  // that returns the suffixed rule.
  EXPECT_NE(get_rule("DQ_005"), r);

  // Near misses of real ids in case, padding and length. The sv suffix keeps the trailing NUL as a
  // seventh character; a plain literal would be cut there and become "DQ_016", which does exist.
  const std::string_view absent[] = {"dq_005b", "DQ_005B", " DQ_016", "DQ_016 ", "", "DQ_016\0"sv, "ARC_1", "XYZ_001"};
  for (std::string_view id : absent) EXPECT_EQ(get_rule(id), nullptr) << "'" << id << "'";

  // Every row is found under its own id, at its own address.
  for (const RuleMeta& row : all_rules()) EXPECT_EQ(get_rule(row.id), &row) << row.id;
  // Keys are compared by content, not by address.
  std::string copy = "STM_008";
  EXPECT_EQ(get_rule(copy), get_rule("STM_008"));
}

namespace {
// Hammers the index from several threads started together; returns whether
// every thread saw every row at its table address.
bool concurrent_lookups_agree() {
  constexpr int THREADS = 8;
  std::atomic<int> ready{0};
  // Starts true and is only ever set to false, so threads that store at the same time cannot hide
  // each other's failure.
  std::atomic<bool> ok{true};
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([&] {
      // Each thread reports in and then yields until all eight have, so that the lookups overlap
      // instead of running one after another as the threads are created.
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      for (const RuleMeta& row : all_rules())
        if (get_rule(row.id) != &row) ok.store(false);
    });
  // Joining before the read of ok makes the result final, and it also keeps the locals captured by
  // reference alive for as long as the threads use them.
  for (auto& t : ts) t.join();
  // Two calls must return the same object, which rules out an index rebuilt for each call. Equal
  // sizes mean that it has one entry per row, with no duplicate id collapsed.
  return ok.load() && &gtfs_rules::registry::rule_index() == &gtfs_rules::registry::rule_index() &&
         gtfs_rules::registry::rule_index().size() == all_rules().size();
}
}  // namespace

// Runs in the current process, where earlier tests may already have built the index, so this
// mainly exercises concurrent reads.
TEST(RuleRegistry, ConcurrentUse) { EXPECT_TRUE(concurrent_lookups_agree()); }

TEST(RuleRegistryDeathTest, ConcurrentFirstUse) {
  // The thread-safe style re-runs this test in a fresh process, so the
  // threads there race on the index before anything else has built it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The helper returns a bool instead of asserting because the child process can report only
  // through its exit code: 0 when all lookups agree, 1 otherwise. A crash or signal in the child
  // fails the expectation as well.
  EXPECT_EXIT(std::exit(concurrent_lookups_agree() ? 0 : 1), testing::ExitedWithCode(0), "");
}
