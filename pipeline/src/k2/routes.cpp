/*
 * Turns the rows of the routes file into typed records and reports the values that break a rule.
 * The work has two phases. The first walks the rows, where small readers each fill some fields of
 * the current record and emit notices through a shared RouteRow. The second runs once all records
 * are in place and compares routes with each other by lowered names, type and agency. Names are
 * lowered once per row and kept in a list parallel to the records, which the second phase relies
 * on. Notices from both phases go to one list and share one counter.
 */
#include "pipeline/src/k2/routes.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k2/format_checks.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::routes {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using platform::unicode::scalar_count;
using platform::unicode::to_lower;
using platform::unicode::trim_white_space;

// Used by the notices about groups, which have no raw file at hand; notices about a single row
// take the name from the file itself.
constexpr std::string_view GROUP_FILE = "routes.txt";
constexpr std::string_view CEMV_REMEDIATION =
    "cemv_support alanını 0 (bilgi yok), 1 (destekleniyor) veya 2 (desteklenmiyor) olarak ayarlayın.";

// Keeps an empty text as a present value, unlike nonempty below, which turns it into no value.
std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// A raw identifier cell that counts as blank when empty after trimming.
std::optional<std::string> raw_unless_blank(std::optional<std::string_view> cell) {
  // Trimming decides only whether the cell is blank. The returned text keeps its padding, so " A1
  // " stays " A1 " while a cell of spaces gives no value.
  if (!cell || trim_white_space(*cell).empty()) return std::nullopt;
  return std::string(*cell);
}

// Does not trim by itself: a caller that passes untrimmed spaces gets them back as a value.
std::optional<std::string> nonempty(std::optional<std::string_view> trimmed) {
  if (!trimmed || trimmed->empty()) return std::nullopt;
  return std::string(*trimmed);
}

// Takes exactly six hex digits in either case. A leading # is refused: "#FF0000" fails on length
// and "#FF000" on its first character.
bool is_hex_colour(std::string_view s) {
  if (s.size() != 6) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The list has a gap: 8, 9 and 10 are refused although 11 and 12 pass.
bool is_core_route_type(std::uint32_t v) { return v <= 7 || v == 11 || v == 12; }

// One notice of parse_continuous_field, whichever way the row is read.
struct ContinuousFinding {
  // The cell text when it could not be parsed, or the number written out when it is out of range.
  std::string observed;
  std::string message;
  // A view, not a copy, so it must point at text that outlives the finding; the string literals
  // used below do.
  std::string_view remediation;
};

std::optional<ContinuousFinding> continuous_finding(const common::ParseResult<std::uint32_t>& parsed,
                                                    std::string_view column, std::string_view trimmed_cell) {
  // The error case comes first because the parsed number may be read only after a successful
  // parse. An empty result passes both tests and gives no finding.
  if (!parsed)
    return ContinuousFinding{std::string(trimmed_cell), parsed.error(),
                             "Alanı 0, 1, 2 veya 3 değerlerinden biri olarak girin."};
  if (*parsed && **parsed > 3)
    return ContinuousFinding{std::to_string(**parsed), fmt::format("{} alanı 0, 1, 2 veya 3 olmalıdır.", column),
                             "Alanı geçerli bir GTFS sürekli servis değerine ayarlayın (0-3)."};
  return std::nullopt;
}

// Does not filter by range: a 7 is reported by continuous_finding and still returned here. Only a
// failed parse or an empty cell gives no value.
std::optional<std::uint32_t> continuous_value(const common::ParseResult<std::uint32_t>& parsed) {
  return parsed ? *parsed : std::nullopt;
}

// Same-name key: lowered short name, lowered long name, route type, trimmed
// agency id. std::optional orders none before every number.
using SameNameKey = std::tuple<std::string, std::string, std::optional<std::uint32_t>, std::string>;

// Routes that share one name, with the different values of their other name. For a group by short
// name these are the long names, and the other way round.
struct NameGroup {
  std::vector<std::size_t> records;  // file order
  // Holds at most two entries, since the filling loop stops there; its size tells "one" from
  // "several" but is no full count. A missing name is entered as an empty string.
  std::set<std::string> other_names;
};

// The columns the rules read.
struct RouteColumns {
  // The order must match the brace list in validate_routes. All members have the same type, so a
  // swapped pair would compile and quietly read the wrong column.
  row_access::Col id, agency, short_name, long_name, desc, type, url, color, text_color, pickup, drop_off, sort,
      network, office, cemv;
};

// One row as the rules see it, with the record they fill.
struct RouteRow {
  // Mostly references to locals of the row loop, so a RouteRow must not outlive its pass. Writing
  // through rec changes the record that the loop stores later.
  const k1_parse::RawFile& file;
  Validated<RouteRecord>& out;
  std::uint32_t& counter;
  const row_access::Row& row;
  RouteRecord& rec;
  // A view of the id text, not a copy; emit makes the owned copy when a notice is built.
  std::optional<std::string_view> entity_id;

  // Adds one notice for the current row and returns a reference to it, so that a caller can attach
  // details. The reference holds only until the next notice is added, as the vector may then move
  // its elements. The line comes from rec, which must have it set before the first call.
  Notice& emit(std::string_view rule, std::optional<std::string_view> id, std::string_view field,
               std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
               std::string_view remediation) const {
    out.notices.push_back(common::make_k2_notice(counter, &row,
                                                 {.rule_id = rule,
                                                  .entity_type = EntityType::Route,
                                                  .entity_id = row_access::owned(id),
                                                  .file = file.name,
                                                  .line = rec.line,
                                                  .field = field,
                                                  .observed_value = std::move(observed),
                                                  .expected_value = std::move(expected),
                                                  .message = std::move(message),
                                                  .remediation = remediation}));
    return out.notices.back();
  }
};

// Blankness is judged on the trimmed id, while the record keeps the id as written. The notice
// carries no entity id, as there is none to name. A missing column ends here too, because the
// caller turns an absent cell into an empty id.
inline void check_route_id(const RouteRow& r) {
  if (trim_white_space(r.rec.route_id).empty())
    r.emit("RTS_031", std::nullopt, "route_id", std::string(), std::nullopt, "route_id zorunludur.",
           "routes.txt'teki her satıra benzersiz bir route_id yazın.");
}

// Requires a short name to be present, as it is dereferenced without a test, and the long name to
// be read already, as the second rule depends on it.
inline void check_short_name_length(const RouteRow& r) {
  const RouteRecord& rec = r.rec;
  const std::size_t n = scalar_count(*rec.route_short_name);
  // The two rules exclude each other. A length of 13 gives RTS_010; 7 to 12 gives RTS_021, but
  // only without a long name; 6 or less passes.
  if (n > 12)
    r.emit("RTS_010", r.entity_id, "route_short_name", std::to_string(n), std::string("≤12"),
           fmt::format("'{}' hattının route_short_name değeri {} karakter; kısa isimler 12 karakteri "
                       "aşmamalıdır.",
                       rec.route_id, n),
           "route_short_name'i 12 karakterin altında tutun.");
  else if (n >= 7 && !rec.route_long_name)
    r.emit("RTS_021", r.entity_id, "route_short_name", std::to_string(n), std::string("≤6 (Google)"),
           fmt::format("'{}' hattının route_short_name değeri {} karakter; Google Transit 6 karakteri tavsiye "
                       "ediyor.",
                       rec.route_id, n),
           "Google Transit uyumluluğu için route_short_name'i 6 karakterin altında tutun ya da "
           "route_long_name'i doldurun.");
}

// Requires a long name to be present. Exactly 100 characters pass and 101 are reported.
inline void check_long_name_length(const RouteRow& r) {
  const RouteRecord& rec = r.rec;
  const std::size_t m = scalar_count(*rec.route_long_name);
  if (m > 100)
    r.emit("RTS_011", r.entity_id, "route_long_name", std::to_string(m), std::string("≤100"),
           fmt::format("'{}' hattının route_long_name değeri {} karakter; 100 karakteri aşıyor.", rec.route_id, m),
           "route_long_name'i 100 karakterin altında tutun.");
}

inline void read_names(const RouteRow& r, const RouteColumns& c) {
  RouteRecord& rec = r.rec;
  // Both names are stored before either length is checked, because the short name check looks at
  // the long name. Names that are empty after trimming become unset, so the later steps need to
  // test only for presence.
  rec.route_short_name = nonempty(r.row.trimmed(c.short_name));
  rec.route_long_name = nonempty(r.row.trimmed(c.long_name));
  if (!rec.route_short_name && !rec.route_long_name) {
    r.emit("RTS_003", r.entity_id, "route_short_name|route_long_name", std::nullopt, std::nullopt,
           "route_short_name ve route_long_name alanlarının her ikisi de boş; en az biri zorunludur.",
           "route_short_name veya route_long_name alanını doldurun.");
    // With neither name present there is no length to check, and both length checks would
    // dereference an unset value.
    return;
  }
  if (rec.route_short_name) check_short_name_length(r);
  if (rec.route_long_name) check_long_name_length(r);
}

// Extended types are tested first: they lie outside the core list.
inline void read_route_type(const RouteRow& r, const RouteColumns& c) {
  const auto type = r.row.parse_u32(c.type);
  if (!type) {
    r.emit("RTS_004", r.entity_id, "route_type", std::string(r.row.trimmed(c.type).value_or("")), std::nullopt,
           type.error(), "Geçerli bir sayısal route_type girin.");
    return;
  }
  // Parsed without a number: the cell is reported only when the column exists, so a file that
  // lacks the whole column does not get this notice for each row. The type stays unset in both
  // cases.
  if (!*type) {
    if (c.type.present())
      r.emit("RTS_004", r.entity_id, "route_type", std::string(), std::nullopt, "route_type zorunludur.",
             "Geçerli bir route_type girin (0-7, 11, 12).");
    return;
  }
  const std::uint32_t v = **type;
  // Stored before the range tests, so an unknown type is kept and still separates routes in the
  // same-name key.
  r.rec.route_type = v;
  // For example, 700 gives RTS_030, while 99, 1800 and 8 fall through to RTS_004 and 3 passes both
  // tests.
  if (v >= 100 && v <= 1799)
    r.emit("RTS_030", r.entity_id, "route_type", std::to_string(v), std::string("0-7,11,12"),
           fmt::format("route_type {} çekirdek GTFS enum'unda yok; genişletilmiş (HVT) hat tipi.", v),
           "Çekirdek GTFS uyumu için en yakın temel route_type değerini (0-7, 11, 12) kullanın; genişletilmiş "
           "tipi destekleyen tüketicileri hedefliyorsanız bu değer bilinçli bir tercih olabilir.");
  else if (!is_core_route_type(v))
    r.emit("RTS_004", r.entity_id, "route_type", std::to_string(v), std::string("0-7,11,12"),
           fmt::format("route_type {} geçerli bir GTFS hat tipi değil.", v),
           "Geçerli bir route_type kullanın (0-7, 11, 12).");
}

inline void read_url(const RouteRow& r, const RouteColumns& c) {
  RouteRecord& rec = r.rec;
  // The text stays in the record even when it fails the URL test; the notice is the only sign of
  // it.
  rec.route_url = opt_string(r.row.lexical(c.url));
  if (rec.route_url && !common::looks_like_url(*rec.route_url))
    r.emit("RTS_005", r.entity_id, "route_url", *rec.route_url, std::nullopt, "route_url geçerli bir URL değil.",
           "route_url için geçerli bir http/https URL'si kullanın.");
}

// Both colours valid, their contrast is checked.
inline void read_colours(const RouteRow& r, const RouteColumns& c) {
  RouteRecord& rec = r.rec;
  rec.route_color = opt_string(r.row.lexical(c.color));
  // False both for an absent colour and for a malformed one, so the notice below also asks for
  // presence: leaving the colour out is no finding.
  const bool colour_ok = rec.route_color && is_hex_colour(*rec.route_color);
  if (rec.route_color && !colour_ok)
    r.emit("RTS_006", r.entity_id, "route_color", *rec.route_color, std::string("6 haneli hex"),
           "route_color 6 karakterli hex renk kodu olmalıdır.",
           "Geçerli bir 6 haneli hex renk kullanın (örn. FF0000).");
  rec.route_text_color = opt_string(r.row.lexical(c.text_color));
  const bool text_colour_ok = rec.route_text_color && is_hex_colour(*rec.route_text_color);
  if (rec.route_text_color && !text_colour_ok)
    r.emit("RTS_007", r.entity_id, "route_text_color", *rec.route_text_color, std::string("6 haneli hex"),
           "route_text_color 6 karakterli hex renk kodu olmalıdır.",
           "Geçerli bir 6 haneli hex renk kullanın (örn. FFFFFF).");
  // The contrast needs two well-formed colours. When one is absent or malformed, no default is put
  // in its place and the check is left out.
  if (!colour_ok || !text_colour_ok) return;
  const auto ratio = common::wcag_contrast_ratio(*rec.route_color, *rec.route_text_color);
  // The unrounded ratio is compared, and exactly 3.0 passes. The two-decimal text made below
  // serves only for display.
  if (ratio && *ratio < 3.0) {
    const std::string shown = platform::number_format::fixed(*ratio, 2);
    r.emit("RTS_008", r.entity_id, "route_text_color", shown, std::string(">= 3.0"),
           fmt::format("route_text_color ile route_color arasındaki kontrast oranı düşük ({}).", shown),
           "En az 3:1 WCAG kontrast oranına sahip renkler kullanın.");
  }
}

// Reads one of the two continuous service columns; the caller passes the rule id because the
// columns report under different ones. An out-of-range number is reported and still returned.
inline std::optional<std::uint32_t> read_continuous(const RouteRow& r, std::string_view rule,
                                                    const row_access::Col& c) {
  const auto parsed = r.row.parse_u32(c);
  if (auto f = continuous_finding(parsed, c.name, r.row.trimmed(c).value_or("")))
    r.emit(rule, r.entity_id, c.name, std::move(f->observed), std::string("0-3"), std::move(f->message),
           f->remediation);
  return continuous_value(parsed);
}

inline void read_sort_order(const RouteRow& r, const RouteColumns& c) {
  // A cell that parses to no number takes the else branch and leaves the order unset without a
  // notice. There is no upper bound here beyond what the parse accepts.
  const auto sort = r.row.parse_u32(c.sort);
  if (!sort)
    r.emit("RTS_029", r.entity_id, "route_sort_order", std::string(r.row.trimmed(c.sort).value_or("")),
           std::string("negatif olmayan tam sayı"), sort.error(),
           "route_sort_order değerini negatif olmayan bir tam sayı olarak girin.");
  else
    r.rec.route_sort_order = *sort;
}

// A description that only repeats a name; the names come lowered.
inline void read_desc(const RouteRow& r, const RouteColumns& c, const std::string& lower_short,
                      const std::string& lower_long) {
  RouteRecord& rec = r.rec;
  rec.route_desc = nonempty(r.row.trimmed(c.desc));
  if (!rec.route_desc) return;
  const std::string lower_desc = to_lower(*rec.route_desc);
  // The presence test goes with the lowered text because an absent name is passed in as an empty
  // string.
  const bool long_match = rec.route_long_name && lower_desc == lower_long;
  const bool short_match = rec.route_short_name && lower_desc == lower_short;
  if (!long_match && !short_match) return;
  // When the description equals both names, both are listed, long name first. The same text goes
  // into the message and into the matched_field detail.
  const std::string_view matched = long_match && short_match ? "route_long_name, route_short_name"
                                   : long_match              ? "route_long_name"
                                                             : "route_short_name";
  r.emit("RTS_023", r.entity_id, "route_desc", *rec.route_desc, std::nullopt,
         fmt::format("'{}' hattının route_desc değeri {} ile aynı: '{}'.", rec.route_id, matched, *rec.route_desc),
         "route_desc, hat adlarından farklı ve daha açıklayıcı bir açıklama içermelidir.")
      .set_detail("matched_field", std::string(matched));
}

inline void read_cemv(const RouteRow& r, const RouteColumns& c) {
  const auto cemv = r.row.parse_u32(c.cemv);
  if (!cemv) {
    r.emit("RTS_024", r.entity_id, "cemv_support", std::string(r.row.trimmed(c.cemv).value_or("")),
           std::string("0, 1 or 2"), cemv.error(), CEMV_REMEDIATION);
  } else if (*cemv) {
    // Kept even when above 2, so readers of the record cannot assume 0 to 2.
    r.rec.cemv_support = **cemv;
    if (**cemv > 2)
      r.emit("RTS_024", r.entity_id, "cemv_support", std::to_string(**cemv), std::string("0, 1 or 2"),
             "cemv_support 0, 1 veya 2 olmalıdır.", CEMV_REMEDIATION);
  }
}

// The rules over groups of routes, which read the records once all rows
// are in.
struct RouteGroups {
  // The index holds views into the route_id texts of these records. Adding, removing or moving
  // records while a RouteGroups exists would leave its keys dangling.
  const std::vector<RouteRecord>& recs;
  std::vector<Notice>& notices;
  std::uint32_t& counter;
  // The first record of each route_id text.
  absl::flat_hash_map<std::string_view, std::size_t> index;

  // Goes from a record to the first one with the same route_id. If records 0 and 3 both have "R1",
  // a group that begins with record 3 shows the names of record 0. The lookup throws for an id
  // that is not indexed, so the index must cover all records first.
  const RouteRecord& indexed(std::size_t entry) const { return recs[index.at(recs[entry].route_id)]; }
  // Reports one group. The members must not be empty, as the first one supplies the entity id and
  // the line; since they are in file order, that is the earliest row. The template needs two
  // places: the shown name, then the list of route ids.
  void notice(std::string_view rule, const std::vector<std::size_t>& members, std::string_view field, std::string shown,
              std::string message_template, std::string_view remediation) {
    std::string list;
    for (const std::size_t m : members) {
      if (!list.empty()) list += ", ";
      list += recs[m].route_id;
    }
    const RouteRecord& first = recs[members.front()];
    // Built before shown is moved into the notice below. The runtime wrapper is needed because the
    // template arrives as a parameter and fmt cannot check it while compiling.
    std::string message = fmt::format(fmt::runtime(message_template), shown, list);
    notices.push_back(common::make_k2_notice(counter, nullptr,
                                             {.rule_id = rule,
                                              .entity_type = EntityType::Route,
                                              .entity_id = first.route_id,
                                              .file = GROUP_FILE,
                                              .line = first.line,
                                              .field = field,
                                              .observed_value = std::move(shown),
                                              .message = std::move(message),
                                              .remediation = remediation}));
    // The list, such as "R1, R2", is moved only now, after the message has taken its copy.
    notices.back().set_detail("conflicting_routes", std::move(list));
  }
};

// Reports routes that agree in both lowered names, type and agency. The name on display comes from
// a record with its original capitals, since the key holds only lowered text.
void report_same_names(RouteGroups& g, const std::map<SameNameKey, std::vector<std::size_t>>& same_name) {
  for (const auto& [key, members] : same_name) {
    // Groups of one are the normal case, as each named route creates or joins an entry.
    if (members.size() < 2) continue;
    const RouteRecord& shown = g.indexed(members.front());
    std::string display;
    if (shown.route_short_name && shown.route_long_name)
      display = fmt::format("{} — {}", *shown.route_short_name, *shown.route_long_name);
    else if (shown.route_short_name)
      display = *shown.route_short_name;
    else if (shown.route_long_name)
      display = *shown.route_long_name;
    g.notice("RTS_019", members, "route_long_name", std::move(display), "'{}' adı birden fazla hatta kullanılıyor: {}.",
             "Kontrol edin: Bu hatlar farklı hizmetlerse adlarını ayırt edin. Aynı hizmetse tek route_id "
             "kullanın. Bilerek böyleyse işlem gerekmez.");
  }
}

void report_shared_short_names(RouteGroups& g, const std::map<std::string, NameGroup>& by_short) {
  for (const auto& [key, group] : by_short) {
    // Needs two routes and also two different long names. Routes "10 / Airport" and "10 / Harbour"
    // are reported; two routes "10 / Airport" are not, and come under RTS_019 if type and agency
    // agree as well.
    if (group.records.size() < 2 || group.other_names.size() < 2) continue;
    g.notice("RTS_026", group.records, "route_short_name",
             g.indexed(group.records.front()).route_short_name.value_or(""),
             "'{}' kısa hat adı, farklı uzun adlı şu hatlar tarafından paylaşılıyor: {}.",
             "Aynı hat numarası varyant/yön için bilinçli kullanılıyorsa yok sayın; değilse benzersizleştirin.");
  }
}

// Mirror of the short name report: one long name shared by routes with at least two different
// short names.
void report_shared_long_names(RouteGroups& g, const std::map<std::string, NameGroup>& by_long) {
  for (const auto& [key, group] : by_long) {
    if (group.records.size() < 2 || group.other_names.size() < 2) continue;
    g.notice("RTS_027", group.records, "route_long_name", g.indexed(group.records.front()).route_long_name.value_or(""),
             "'{}' uzun hat adı, farklı kısa adlı şu hatlar tarafından paylaşılıyor: {}.",
             "Aynı uzun ad bilinçli paylaşılıyorsa yok sayın; değilse her hatta ayırt edici bir ad verin.");
  }
}

// `lowered`: each record's lowered short and long names.
void check_route_groups(Validated<RouteRecord>& out, std::uint32_t& counter,
                        const std::vector<std::pair<std::string, std::string>>& lowered) {
  // Only notices are added from here on. The records stay untouched, which the views in the index
  // depend on.
  const auto& recs = out.records;
  RouteGroups g{recs, out.notices, counter, {}};
  g.index.reserve(recs.size());
  // try_emplace leaves an existing entry alone, so for a repeated route_id the earliest record
  // stays the indexed one.
  for (std::size_t i = 0; i < recs.size(); ++i) g.index.try_emplace(recs[i].route_id, i);

  // Ordered maps: the groups are reported in key order.
  std::map<SameNameKey, std::vector<std::size_t>> same_name;
  std::map<std::string, NameGroup> by_short, by_long;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    // Matched by position alone, so lowered must have one entry per record, in the same order.
    const auto& [lower_short, lower_long] = lowered[i];
    // Routes without any name are left out; otherwise they would share the empty names and be
    // reported as having the same name.
    if (!lower_short.empty() || !lower_long.empty()) {
      // Trimmed for the key only, so "A" and " A " count as one agency. An absent agency becomes
      // an empty text, and routes without one can therefore group together.
      std::string agency(recs[i].agency_id ? trim_white_space(*recs[i].agency_id) : std::string_view());
      // The type is part of the key: two routes with equal names and agency but types 1 and 3 land
      // in separate groups.
      same_name[SameNameKey{lower_short, lower_long, recs[i].route_type, std::move(agency)}].push_back(i);
    }
    if (!lower_short.empty()) {
      auto& group = by_short[lower_short];
      group.records.push_back(i);
      // The reports ask only whether there are two different names, so collecting stops there. An
      // empty name counts as one: short name "10" once with and once without a long name makes two
      // entries.
      if (group.other_names.size() < 2) group.other_names.insert(lower_long);
    }
    if (!lower_long.empty()) {
      auto& group = by_long[lower_long];
      group.records.push_back(i);
      if (group.other_names.size() < 2) group.other_names.insert(lower_short);
    }
  }
  // The order of these calls fixes the order of the group notices: RTS_019, then RTS_026, then
  // RTS_027.
  report_same_names(g, same_name);
  report_shared_short_names(g, by_short);
  report_shared_long_names(g, by_long);
}

}  // namespace

// Applies the same test as read_continuous for callers that hold a row and their own notice list
// but no RouteRow. The column is looked up by name on each call, and the caller supplies the rule,
// entity id, line and file that go into the notice.
std::optional<std::uint32_t> parse_continuous_field(const row_access::Row& row, std::vector<Notice>& out,
                                                    std::uint32_t& counter, std::string_view rule_id,
                                                    std::string_view column,
                                                    const std::optional<std::string>& entity_id, std::uint64_t line,
                                                    std::string_view file) {
  const row_access::Col c = row.col(column);
  const auto parsed = row.parse_u32(c);
  if (auto f = continuous_finding(parsed, column, row.trimmed(c).value_or("")))
    out.push_back(common::make_k2_notice(counter, &row,
                                         {.rule_id = rule_id,
                                          .entity_type = EntityType::Route,
                                          .entity_id = entity_id,
                                          .file = file,
                                          .line = line,
                                          .field = column,
                                          .observed_value = std::move(f->observed),
                                          .expected_value = std::string("0-3"),
                                          .message = std::move(f->message),
                                          .remediation = f->remediation}));
  return continuous_value(parsed);
}

// Runs both phases and returns one record per row, in file order, with all notices; a row with
// findings is kept. Notices of single rows therefore come before those about groups.
Validated<RouteRecord> validate_routes(const k1_parse::RawFile& file) {
  Validated<RouteRecord> out;
  std::uint32_t counter = 0;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto col = [&](std::string_view name) { return row_access::column(*columns, name); };
  // Filled by position, so this list has to follow the member order of RouteColumns.
  const RouteColumns c{col("route_id"),          col("agency_id"),           col("route_short_name"),
                       col("route_long_name"),   col("route_desc"),          col("route_type"),
                       col("route_url"),         col("route_color"),         col("route_text_color"),
                       col("continuous_pickup"), col("continuous_drop_off"), col("route_sort_order"),
                       col("network_id"),        col("jp_office_id"),        col("cemv_support")};
  out.records.reserve(file.rows.size());
  // Lowered names per record, kept for the group rules.
  std::vector<std::pair<std::string, std::string>> lowered;
  lowered.reserve(file.rows.size());

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    RouteRecord rec;
    rec.line = i + 2;
    const auto id_cell = row.cell(c.id);
    rec.route_id = std::string(id_cell.value_or(""));
    // Binds to rec by reference, so fields filled by one reader are visible to the next.
    const RouteRow r{file, out, counter, row, rec, row_access::entity_id(id_cell)};

    check_route_id(r);
    rec.agency_id = raw_unless_blank(row.cell(c.agency));
    read_names(r, c);
    read_route_type(r, c);
    read_url(r, c);
    read_colours(r, c);
    rec.continuous_pickup = read_continuous(r, "RTS_013", c.pickup);
    rec.continuous_drop_off = read_continuous(r, "RTS_018", c.drop_off);
    read_sort_order(r, c);
    // Lowered after read_names has run; an absent name becomes an empty string. read_desc uses the
    // results first, then the group rules.
    std::string lower_short = rec.route_short_name ? to_lower(*rec.route_short_name) : std::string();
    std::string lower_long = rec.route_long_name ? to_lower(*rec.route_long_name) : std::string();
    read_desc(r, c, lower_short, lower_long);
    rec.network_id = raw_unless_blank(row.cell(c.network));
    rec.jp_office_id = raw_unless_blank(row.cell(c.office));
    read_cemv(r, c);

    rec.raw = row.to_raw(columns);
    // r still refers to rec, so no check may run after this move.
    out.records.push_back(std::move(rec));
    // Added in the same pass as the record, which keeps both lists aligned by index.
    lowered.emplace_back(std::move(lower_short), std::move(lower_long));
  }

  // Runs after the loop because the group rules need the complete set of records and hold views
  // into it.
  if (!out.records.empty()) check_route_groups(out, counter, lowered);
  return out;
}

}  // namespace gtfs_pipeline::k2::routes
