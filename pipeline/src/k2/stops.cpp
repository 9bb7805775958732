/*
 * Turns the rows of a raw stops file into StopRecords and a numbered list of notices.
 * validate_stops looks up the columns once, finds repeated stop codes over the whole file, then
 * has check_rows work through blocks of rows in parallel, each block writing only to its own
 * StopsState. The blocks are then joined in row order and their notice numbers shifted, so the
 * result matches a single pass over the rows. Two kinds of notice, missing codes and missing
 * zones, are held back until the full counts are known, then either released one by one or
 * replaced by a summary.
 */
#include "pipeline/src/k2/stops.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/join_on_exit.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "platform/number_format.hpp"
#include "platform/tz/tz.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::stops {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using platform::unicode::scalar_count;
using platform::unicode::trim_white_space;

// Per-row notices only reach the output while the file has few of them, so
// no more than this many are kept in full.
constexpr std::size_t MAX_HELD = 50;
// Caps the stop ids a summary lists, within one block and again when blocks are joined.
constexpr std::size_t MAX_EXAMPLES = 5;
// Rows per task: a row that raises notices costs microseconds.
constexpr std::size_t ROW_BLOCK = 2048;
// Marks a row without a stop code. It is never used as a row index, because read_stop_code returns
// on an empty code before it looks at the value.
constexpr std::uint32_t NO_CODE = std::numeric_limits<std::uint32_t>::max();

std::optional<std::string> opt_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}
// Expects text that is already trimmed. An absent cell and a blank one both come out as nullopt,
// so callers need only one test for "not given".
std::optional<std::string> nonempty(std::optional<std::string_view> trimmed) {
  if (!trimmed || trimmed->empty()) return std::nullopt;
  return std::string(*trimmed);
}

// A per-row notice that the end of the file may replace by one summary.
struct HeldBack {
  // Counts every notice of this kind, also those no longer kept. Once it passes MAX_HELD,
  // `notices` is emptied and stays empty, since only a summary can follow.
  std::size_t count = 0;
  std::vector<Notice> notices;        // the first MAX_HELD, in row order
  std::vector<std::string> examples;  // first entity ids, in row order
};

// Compared with lower-cased text, so entries must be lower case. Accents are not stripped, which
// is why both spellings of "anden" are listed.
constexpr std::array<std::string_view, 12> PLATFORM_WORDS = {
    "platform", "track", "gleis", "voie", "quai", "spor", "peron", "perron", "binario", "anden", "andén", "plataforma"};

// Splits the lower-cased code into runs of letters and numbers and compares whole runs only.
// "Gleis 5" gives "gleis" and "5" and matches; "Gleis5" is the single run "gleis5" and does not.
bool has_platform_word(std::string_view code) {
  const std::string lower = platform::unicode::to_lower(code);
  std::string word;
  bool found = false;
  const auto end_word = [&] {
    if (!word.empty() && !found)
      for (const auto w : PLATFORM_WORDS)
        if (word == w) found = true;
    word.clear();
  };
  const std::string_view s = lower;
  for (std::size_t i = 0; i < s.size() && !found;) {
    std::size_t len = 1;
    // Steps by code point rather than by byte, so that a multi-byte letter such as é stays whole
    // inside its word.
    const char32_t cp = platform::unicode::detail::decode_at(s, i, len);
    if (platform::unicode::is_alphabetic(cp) || platform::unicode::is_number(cp))
      word.append(s.substr(i, len));
    else
      end_word();
    i += len;
  }
  // The last word has no separator after it to trigger the comparison; without this call a code of
  // just "track" would be missed.
  end_word();
  return found;
}

// The columns the rules read.
struct StopColumns {
  // validate_stops fills these by position, so a change of order here must be made there too. All
  // have the same type, so the compiler would not notice a mix-up.
  row_access::Col id, code, name, desc, lat, lon, zone, url, type, tz, wheelchair, level, platform, tts, access;
};

// What the rules carry from row to row, for one block of rows: its notices
// are numbered from 1 on a counter of its own, and the blocks are joined in
// row order afterwards.
struct StopsState {
  // Both references must outlive the state; validate_stops holds the file and the table until the
  // blocks are joined.
  const k1_parse::RawFile& file;
  const row_access::ColumnTable& columns;
  std::vector<StopRecord> records;
  std::vector<Notice> notices;
  // Also advanced for held-back notices, so it can be larger than the size of `notices`.
  std::uint32_t counter = 0;
  // Set by any row with a non-empty stop code. It decides whether missing codes are reported as
  // gaps or as a feed that uses no codes at all.
  bool code_seen = false;
  HeldBack missing_code, missing_zone;

  StopsState(const k1_parse::RawFile& f, const row_access::ColumnTable& c) : file(f), columns(c) {}
};

// One row as the rules see it, with the record they fill.
struct StopRow {
  // The methods are const yet add notices and advance the counter, because `s` is a reference to
  // the block's state.
  StopsState& s;
  const row_access::Row& row;
  StopRecord& rec;
  std::optional<std::string_view> entity_id;

  // Makes a notice and takes the next number from the block's counter, but stores it nowhere: emit
  // appends it to the block's list, while hold puts it aside. It copies the line from `rec`, which
  // must be set by then.
  Notice build(std::string_view rule, std::optional<std::string_view> id, std::string_view field,
               std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
               std::string_view remediation) const {
    return common::make_k2_notice(s.counter, &row,
                                  {.rule_id = rule,
                                   .entity_type = EntityType::Stop,
                                   .entity_id = row_access::owned(id),
                                   .file = s.file.name,
                                   .line = rec.line,
                                   .field = field,
                                   .observed_value = std::move(observed),
                                   .expected_value = std::move(expected),
                                   .message = std::move(message),
                                   .remediation = remediation});
  }
  void emit(std::string_view rule, std::optional<std::string_view> id, std::string_view field,
            std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
            std::string_view remediation) const {
    s.notices.push_back(
        build(rule, id, field, std::move(observed), std::move(expected), std::move(message), remediation));
  }
  // A held-back notice takes its counter value now, whether or not it is
  // ever built in full; its message is only written for one that is.
  template <class Message>
  void hold(HeldBack& held, std::string_view rule, std::string_view field, std::optional<std::string> observed,
            Message&& message, std::string_view remediation) const {
    // Counted before the limit is tested, so the 51st notice drops the 50 kept so far. That loses
    // nothing, because a count above MAX_HELD leads to a summary in both report functions.
    ++held.count;
    // A row without an entity id still counts but cannot serve as an example.
    if (entity_id && held.examples.size() < MAX_EXAMPLES) held.examples.emplace_back(*entity_id);
    if (held.count > MAX_HELD) {
      held.notices.clear();
      // Uses up the number the notice would have had, so that later notices are numbered the same
      // whether or not this one is built.
      ++s.counter;
      return;
    }
    Notice n = build(rule, entity_id, field, std::move(observed), std::nullopt, message(), remediation);
    n.set_detail("affected_stops", "1");
    n.set_detail("example_stops", rec.stop_id);
    held.notices.push_back(std::move(n));
  }
};

// Reports only a cell that is there but blank after trimming; an absent cell raises nothing here.
// The notice carries no entity id, as there is none to give.
inline void check_stop_id(const StopRow& r, std::optional<std::string_view> id_cell) {
  if (id_cell && trim_white_space(*id_cell).empty())
    r.emit("STP_002", std::nullopt, "stop_id", std::string(), std::nullopt, "stop_id zorunludur.",
           "stop_id alanını doldurun.");
}

// `first`: the first row whose stop code is this row's.
inline void read_stop_code(const StopRow& r, const StopColumns& c, std::size_t row, std::uint32_t first) {
  StopRecord& rec = r.rec;
  rec.stop_code = nonempty(r.row.trimmed(c.code));
  if (!rec.stop_code) return;
  r.s.code_seen = true;
  // The first holder of a code has `first` equal to its own row and is not reported. Later ones
  // are compared with the first, not with the one before: a code in rows 3, 7 and 9 gives two
  // notices, both naming row 3.
  if (first != row) {
    // Read from the raw file and not from a finished record, because the earlier row may lie in a
    // block that another thread is still filling.
    const row_access::Row earlier(r.s.columns, r.s.file.rows[first]);
    r.emit("STP_039", r.entity_id, "stop_code", *rec.stop_code, std::string("unique within the feed"),
           fmt::format("stop_code '{}' hem '{}' hem '{}' duraklarında kullanılıyor.", *rec.stop_code,
                       earlier.cell(c.id).value_or(""), rec.stop_id),
           "Her yolcu-facing stop_code değerini feed içinde benzersiz yapın.");
  }
  // Length is counted in Unicode scalar values, not bytes: fifty times é is 100 bytes of UTF-8 but
  // still passes.
  if (const std::size_t n = scalar_count(*rec.stop_code); n > 50)
    r.emit("STP_028", r.entity_id, "stop_code", std::to_string(n), std::string("≤50"),
           fmt::format("'{}' durağının stop_code değeri {} karakter; 50 karakteri aşıyor.", rec.stop_id, n),
           "stop_code'u 50 karakterin altında tutun.");
}

// Tells apart three results: text that does not parse, no value, and a number. Bad text is
// reported and leaves the field unset; no value is accepted silently. A number above 4 is reported
// but still stored, so check_rows goes on to treat a 7 like the other types above 2.
inline void read_location_type(const StopRow& r, const StopColumns& c) {
  const auto type = r.row.parse_u32(c.type);
  if (!type) {
    r.emit("STP_008", r.entity_id, "location_type", std::string(r.row.trimmed(c.type).value_or("")), std::string("0-4"),
           type.error(), "location_type alanını 0, 1, 2, 3 veya 4 olarak ayarlayın.");
  } else if (*type) {
    r.rec.location_type = **type;
    if (**type > 4)
      r.emit("STP_008", r.entity_id, "location_type", std::to_string(**type), std::string("0-4"),
             fmt::format("location_type {} geçerli bir değer değil (0-4 olmalı).", **type),
             "location_type alanını 0, 1, 2, 3 veya 4 olarak ayarlayın.");
  }
}

// Stops and stations, `plain`, are known to riders by their code.
inline void check_code_given(const StopRow& r, bool plain) {
  // Needs read_stop_code to have run, as it looks at the record and not at the row.
  if (plain && !r.rec.stop_code)
    r.hold(
        r.s.missing_code, "STP_022", "stop_code", std::string(),
        [&] { return fmt::format("'{}' durağında stop_code eksik.", r.rec.stop_id); },
        "Yolcuların tanıyabileceği kısa bir stop_code değeri girin.");
}

// `exempt` only excuses a missing name. A name that is given is checked for length whatever the
// location type.
inline void read_stop_name(const StopRow& r, const StopColumns& c, bool exempt) {
  StopRecord& rec = r.rec;
  rec.stop_name = nonempty(r.row.trimmed(c.name));
  if (!rec.stop_name) {
    if (!exempt)
      r.emit("STP_003", r.entity_id, "stop_name", std::string(), std::nullopt,
             fmt::format("'{}' durağı için durak adı (stop_name) zorunludur.", rec.stop_id),
             "Okunabilir bir stop_name değeri girin.");
  } else if (const std::size_t n = scalar_count(*rec.stop_name); n > 100) {
    r.emit("STP_019", r.entity_id, "stop_name", std::to_string(n), std::string("≤100"),
           fmt::format("'{}' durağının stop_name değeri {} karakter; 100 karakteri aşıyor.", rec.stop_id, n),
           "stop_name'i 100 karakterin altında tutun.");
  }
}

inline void check_desc(const StopRow& r, const StopColumns& c) {
  const StopRecord& rec = r.rec;
  // Compares with the name in the record, so read_stop_name must come first. Without a name there
  // is nothing to repeat, and the check is skipped.
  if (const auto desc = r.row.trimmed(c.desc); desc && !desc->empty() && rec.stop_name) {
    // Letter case is ignored: "MAIN ST" as the description of "Main St" counts as the same text.
    if (platform::unicode::equal_lower_per_char(*desc, *rec.stop_name))
      r.emit("STP_031", r.entity_id, "stop_desc", std::string(*desc), std::nullopt,
             fmt::format("'{}' durağının stop_name ve stop_desc değerleri aynı: '{}'.", rec.stop_id, *rec.stop_name),
             "stop_desc, stop_name'den farklı ve daha açıklayıcı bir değer içermelidir.");
  }
}

struct Axis {
  // A reference into the caller's StopColumns; the Axis lives only for the one call it is passed
  // to.
  const row_access::Col& c;
  double limit;
  // `missing_message` is a format pattern with one placeholder, for the stop id. It is passed as a
  // runtime pattern, so a mistake in it shows only when the message is written.
  std::string_view missing_rule, parse_rule, range_rule, expected, missing_message, fill_remediation, range_remediation;
};

// The raw text is parsed, so a padded value fails.
inline std::optional<double> read_coordinate(const StopRow& r, const Axis& a, bool exempt) {
  // Text that does not parse is reported even for exempt rows; `exempt` only silences an empty
  // coordinate. Both cases leave the coordinate unset.
  const auto v = r.row.parse_finite_f64(a.c);
  if (!v) {
    r.emit(a.parse_rule, r.entity_id, a.c.name, std::string(r.row.trimmed(a.c).value_or("")), std::string(a.expected),
           v.error(), a.fill_remediation);
    return std::nullopt;
  }
  if (!*v) {
    if (!exempt)
      r.emit(a.missing_rule, r.entity_id, a.c.name, std::string(), std::string(a.expected),
             fmt::format(fmt::runtime(a.missing_message), r.rec.stop_id), a.fill_remediation);
    return std::nullopt;
  }
  // The limits themselves are allowed: a latitude of 90 passes, 90.5 is reported. The value is
  // returned all the same, so records can hold coordinates outside the range.
  if (std::fabs(**v) > a.limit) {
    const std::string shown = platform::number_format::shortest(**v);
    r.emit(a.range_rule, r.entity_id, a.c.name, shown, std::string(a.expected),
           fmt::format("{} {} değeri {} aralığı dışında.", a.c.name, shown, a.expected), a.range_remediation);
  }
  return **v;
}

inline void read_coordinates(const StopRow& r, const StopColumns& c, bool exempt) {
  r.rec.stop_lat = read_coordinate(
      r,
      {c.lat, 90.0, "STP_006", "STP_004", "STP_003", "[-90, 90]", "'{}' durağı için enlem (stop_lat) zorunludur.",
       "stop_lat alanını ondalıklı enlem değeriyle doldurun.", "stop_lat için -90 ile 90 arasında bir değer girin."},
      exempt);
  r.rec.stop_lon = read_coordinate(
      r,
      {c.lon, 180.0, "STP_007", "STP_005", "STP_005", "[-180, 180]", "'{}' durağı için boylam (stop_lon) zorunludur.",
       "stop_lon alanını ondalıklı boylam değeriyle doldurun.", "stop_lon için -180 ile 180 arasında bir değer girin."},
      exempt);
}

inline void read_timezone(const StopRow& r, const StopColumns& c) {
  StopRecord& rec = r.rec;
  rec.stop_timezone = nonempty(r.row.trimmed(c.tz));
  // An unknown zone name is reported but stays in the record, so a reader of the record cannot
  // take the name to be valid.
  if (rec.stop_timezone && !platform::tz::is_known(*rec.stop_timezone))
    r.emit("STP_014", r.entity_id, "stop_timezone", *rec.stop_timezone, std::nullopt,
           fmt::format("stop_timezone '{}' geçerli bir IANA saat dilimi değil.", *rec.stop_timezone),
           "Geçerli bir IANA saat dilimi girin (örn. Europe/Istanbul).");
}

inline void read_wheelchair(const StopRow& r, const StopColumns& c) {
  const auto wheelchair = r.row.parse_u32(c.wheelchair);
  constexpr std::string_view WHEELCHAIR_REMEDIATION =
      "wheelchair_boarding alanını 0 (bilgi yok), 1 (erişilebilir) veya 2 (erişilemez) olarak ayarlayın.";
  if (!wheelchair) {
    r.emit("STP_013", r.entity_id, "wheelchair_boarding", std::string(r.row.trimmed(c.wheelchair).value_or("")),
           std::string("0, 1 or 2"), wheelchair.error(), WHEELCHAIR_REMEDIATION);
  } else if (*wheelchair) {
    // Stored before the range test, so a value above 2 is reported and kept. Text that does not
    // parse leaves the field unset.
    r.rec.wheelchair_boarding = **wheelchair;
    if (**wheelchair > 2)
      r.emit("STP_013", r.entity_id, "wheelchair_boarding", std::to_string(**wheelchair), std::string("0, 1 or 2"),
             "wheelchair_boarding 0, 1 veya 2 olmalıdır.", WHEELCHAIR_REMEDIATION);
  }
}

inline void read_access(const StopRow& r, const StopColumns& c) {
  const auto access = r.row.parse_u32(c.access);
  constexpr std::string_view ACCESS_REMEDIATION = "stop_access için 0 veya 1 kullanın; 2 GTFS tarafından tanımlanmaz.";
  if (!access) {
    r.emit("STP_024", r.entity_id, "stop_access", std::string(r.row.trimmed(c.access).value_or("")), std::string("0–2"),
           access.error(), ACCESS_REMEDIATION);
  } else if (*access) {
    r.rec.stop_access = **access;
    if (**access > 2)
      r.emit("STP_024", r.entity_id, "stop_access", std::to_string(**access), std::string("0–2"),
             fmt::format("'{}' durağında stop_access '{}' geçersiz.", r.rec.stop_id, **access), ACCESS_REMEDIATION);
  }
}

inline void check_platform_code(const StopRow& r, const StopColumns& c) {
  if (const auto code = r.row.trimmed(c.platform); code && !code->empty() && has_platform_word(*code))
    r.emit(
        "STP_044", r.entity_id, "platform_code", std::string(*code), std::nullopt,
        fmt::format("platform_code '{}' gereksiz platform/track sözcüğü içeriyor; yalnız tanımlayıcı olmalı.", *code),
        "platform_code'da yalnız platform tanımlayıcısını bırakın (ör. 'Gleis 5' yerine '5').");
}

inline void check_tts_name(const StopRow& r) {
  const StopRecord& rec = r.rec;
  // Reads the record, so check_rows must fill the field before calling this. A single angle
  // bracket is enough.
  if (rec.tts_stop_name && rec.tts_stop_name->find_first_of("<>") != std::string::npos)
    r.emit("STP_023", r.entity_id, "tts_stop_name", *rec.tts_stop_name, std::nullopt,
           fmt::format("'{}' durağının tts_stop_name değeri '<' veya '>' karakteri içeriyor.", rec.stop_id),
           "tts_stop_name'de HTML/SSML işaret karakterleri kullanmayın.");
}

// Only stops proper take part in fares.
inline void check_zone_given(const StopRow& r, const StopColumns& c) {
  // An unset type counts as a stop. Stations (1) are left out here, unlike in check_code_given, so
  // `plain` would be the wrong test.
  if (!r.row.lexical(c.zone) && (!r.rec.location_type || *r.rec.location_type == 0))
    r.hold(
        r.s.missing_zone, "STP_033", "zone_id", std::nullopt,
        [&] { return fmt::format("'{}' durağında zone_id eksik; ücret hesaplamaları etkilenebilir.", r.rec.stop_id); },
        "Ücret hesabı için zone_id alanını doldurun.");
}

inline void read_url(const StopRow& r, const StopColumns& c) {
  StopRecord& rec = r.rec;
  rec.stop_url = opt_string(r.row.lexical(c.url));
  // The text is stored before it is checked, so a malformed address remains in the record.
  if (rec.stop_url && !common::looks_like_url(*rec.stop_url))
    r.emit("STP_042", r.entity_id, "stop_url", *rec.stop_url, std::nullopt, "stop_url geçerli bir URL değil.",
           "stop_url için geçerli bir http/https URL'si kullanın.");
}

// One notice in place of the held ones.
void summarise(StopsState& s, HeldBack& held, std::string_view rule, std::string_view field, std::string message,
               std::string_view remediation) {
  const std::string n = std::to_string(held.count);
  // Belongs to the feed and not to a row, hence the null row. Its number comes after those of all
  // rows, because validate_stops sets the counter to the full total first.
  Notice sum = common::make_k2_notice(s.counter, nullptr,
                                      {.rule_id = rule,
                                       .entity_type = EntityType::Feed,
                                       .file = s.file.name,
                                       .field = field,
                                       .observed_value = n,
                                       .message = std::move(message),
                                       .remediation = remediation});
  sum.set_detail("affected_stops", n);
  if (!held.examples.empty()) {
    std::string list;
    for (const auto& e : held.examples) {
      if (!list.empty()) list += ", ";
      list += e;
    }
    sum.set_detail("example_stops", std::move(list));
  }
  s.notices.push_back(std::move(sum));
}

// The notices keep the numbers they took at their own rows, so numbers do not rise steadily along
// the final list.
void release(StopsState& s, HeldBack& held) {
  for (auto& n : held.notices) s.notices.push_back(std::move(n));
}

void report_missing_codes(StopsState& s) {
  HeldBack& held = s.missing_code;
  // A single gap is released as it is, and so are 2 to 50 gaps when other stops have codes. Thirty
  // gaps in a feed with some codes give 30 notices; thirty in a feed with none give one summary.
  // With a count of zero, release adds nothing.
  if (held.count < 2 || (s.code_seen && held.count <= MAX_HELD)) {
    release(s, held);
    return;
  }
  summarise(s, held, "STP_022", "stop_code",
            s.code_seen ? fmt::format("{} durakta stop_code eksik (feed'de stop_code kısmen kullanılıyor) — yolcular "
                                      "bu durakları kısa kodla tanıyamaz.",
                                      held.count)
                        : fmt::format("Feed genelinde stop_code hiç kullanılmamış: {} durakta eksik — yolcular durağı "
                                      "kısa kodla tanıyamaz.",
                                      held.count),
            "stops.txt'teki ilgili duraklara yolcuların tanıyabileceği stop_code değerleri ekleyin.");
}

void report_missing_zones(StopsState& s) {
  HeldBack& held = s.missing_zone;
  // Only the count matters here: 50 missing zones are listed one by one, 51 become one summary.
  if (held.count <= MAX_HELD) {
    release(s, held);
    return;
  }
  summarise(s, held, "STP_033", "zone_id",
            fmt::format("{} durakta zone_id eksik — ücret bölgesi tabanlı hesaplamalar etkilenebilir.", held.count),
            "Ücret hesabı gerekiyorsa ilgili duraklara zone_id ekleyin.");
}

// For each row with a stop code, the first row with the same code; NO_CODE
// for the others. Sorted side by side rather than hashed row after row: the
// (code, row) pairs of one code lie together, the first row in front.
std::vector<std::uint32_t> first_rows_of_codes(const k1_parse::RawFile& file, const row_access::ColumnTable& columns,
                                               const row_access::Col& code) {
  const std::size_t n = file.rows.size();
  std::vector<std::uint32_t> first(n, NO_CODE);
  // Without the column all rows keep NO_CODE and the sort is saved.
  if (!code.present()) return first;
  std::vector<std::pair<std::string_view, std::uint32_t>> keyed(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, ROW_BLOCK), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      keyed[i] = {row_access::Row(columns, file.rows[i]).trimmed(code).value_or(std::string_view()),
                  static_cast<std::uint32_t>(i)};
  });
  // Pairs order by code and then by row, so the front of each run is its lowest row. Rows are
  // distinct, so no two pairs are equal and an unstable sort still gives one fixed order.
  tbb::parallel_sort(keyed.begin(), keyed.end());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, ROW_BLOCK), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      // Each run of one code is walked from its front, by the block that holds it.
      if (keyed[k].first.empty() || (k > 0 && keyed[k - 1].first == keyed[k].first)) continue;
      // May run past the end of this block's range, but each run is walked only by the block
      // holding its front, so no element of `first` is written twice. Code "A" in rows 4, 1 and 6
      // sorts to 1, 4, 6, and all three entries become 1. Empty codes are skipped above and keep
      // NO_CODE.
      for (std::size_t j = k; j < n && keyed[j].first == keyed[k].first; ++j) first[keyed[j].second] = keyed[k].second;
    }
  });
  return first;
}

// Handles rows `begin` up to but not including `end`, and changes nothing but `s`, which is what
// lets blocks run at the same time.
void check_rows(StopsState& s, const StopColumns& c, std::span<const std::uint32_t> first_with_code, std::size_t begin,
                std::size_t end, const std::shared_ptr<const row_access::ColumnTable>& columns) {
  const k1_parse::RawFile& file = s.file;
  // Sized once before the loop, so the `rec` references taken below stay valid.
  s.records.resize(end - begin);
  // Room for a notice a row, which feeds whose rows fail do not fall far short of.
  s.notices.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    StopRecord& rec = s.records[i - begin];
    rec.line = i + 2;
    const auto id_cell = row.cell(c.id);
    rec.stop_id = std::string(id_cell.value_or(""));
    const StopRow r{s, row, rec, row_access::entity_id(id_cell)};

    // The order of these calls fixes the order and numbers of a row's notices. Some also depend on
    // it: the location type must be read before `exempt` and `plain` are worked out, the code
    // before check_code_given, and the name before check_desc.
    check_stop_id(r, id_cell);
    read_stop_code(r, c, i, first_with_code[i]);
    read_location_type(r, c);
    // Generic nodes, boarding areas and invalid types need no name, place,
    // code or zone; entrances (2) need a name and a place only.
    const bool exempt = rec.location_type && *rec.location_type > 2;
    // A type that was empty or did not parse counts as a stop, so such a row must still give a
    // name, a place and a code.
    const bool plain = !rec.location_type || *rec.location_type <= 1;
    check_code_given(r, plain);
    read_stop_name(r, c, exempt);
    check_desc(r, c);
    read_coordinates(r, c, exempt);
    read_timezone(r, c);
    read_wheelchair(r, c);
    read_access(r, c);
    rec.level_id = opt_string(row.lexical(c.level));
    rec.tts_stop_name = nonempty(row.trimmed(c.tts));
    check_platform_code(r, c);
    check_tts_name(r);
    check_zone_given(r, c);
    read_url(r, c);

    // Takes the shared pointer to the table, which is why `columns` is passed in besides the plain
    // reference in `s`.
    rec.raw = row.to_raw(columns);
  }
}

// A later block's held-back notices after the earlier ones': counts add
// up, and the first examples and notices are kept. `before`: the notices
// raised in the blocks before.
void join_held(HeldBack& into, HeldBack& part, std::uint32_t before) {
  // Called in row order, with the total updated before the limit is tested: 30 notices and then 25
  // make 55, so the 30 already joined are dropped too. The total never shrinks, so later blocks
  // cannot bring notices back.
  into.count += part.count;
  for (auto& e : part.examples)
    if (into.examples.size() < MAX_EXAMPLES) into.examples.push_back(std::move(e));
  if (into.count > MAX_HELD) {
    into.notices.clear();
    return;
  }
  for (Notice& n : part.notices) {
    // Block numbers start at 1, so adding the numbers used earlier gives the number a single pass
    // would have given.
    notice_factory::add_to_id_number(n.id, before);
    into.notices.push_back(std::move(n));
  }
}

}  // namespace

Validated<StopRecord> validate_stops(const k1_parse::RawFile& file) {
  Validated<StopRecord> out;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto col = [&](std::string_view name) { return row_access::column(*columns, name); };
  const StopColumns c{col("stop_id"),
                      col("stop_code"),
                      col("stop_name"),
                      col("stop_desc"),
                      col("stop_lat"),
                      col("stop_lon"),
                      col("zone_id"),
                      col("stop_url"),
                      col("location_type"),
                      col("stop_timezone"),
                      col("wheelchair_boarding"),
                      col("level_id"),
                      col("platform_code"),
                      col("tts_stop_name"),
                      col("stop_access")};
  const std::size_t rows = file.rows.size();
  const std::vector<std::uint32_t> first_with_code = first_rows_of_codes(file, *columns, c.code);

  // The rows are checked a block at a time, side by side, while the
  // storage for all records is made; the blocks are joined in row order and
  // their notices numbered on as one pass numbers them.
  const std::size_t blocks = std::max<std::size_t>(1, (rows + ROW_BLOCK - 1) / ROW_BLOCK);
  std::vector<StopsState> parts;
  parts.reserve(blocks);
  for (std::size_t b = 0; b < blocks; ++b) parts.emplace_back(file, *columns);
  {
    tbb::task_group laying;
    const JoinOnExit laid{laying};
    // A single block hands over its records whole, so storage is laid out only for several. The
    // task touches nothing but out.records, which the checks leave alone, so the two can overlap.
    if (blocks > 1)
      laying.run([&] {
        reserve_prefaulted(out.records, rows);
        out.records.resize(rows);
      });
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      check_rows(parts[b], c, first_with_code, b * ROW_BLOCK, std::min(rows, (b + 1) * ROW_BLOCK), columns);
    });
    // Must finish before the join below, which moves records into these elements.
    laying.wait();
  }

  // The first block's state becomes the state of the whole file; the others are folded into it.
  StopsState& s = parts.front();
  if (blocks == 1) {
    out.records = std::move(s.records);
  } else {
    // `offsets` says where a block's notices go in the joined list, `before` how many numbers
    // earlier blocks used. They differ by the held-back ones: if block 0 emits 3 and holds 2,
    // block 1 starts at index 3 but its first notice becomes number 6.
    std::vector<std::size_t> offsets(blocks + 1, 0);
    std::vector<std::uint32_t> before(blocks, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
      offsets[b + 1] = offsets[b] + parts[b].notices.size();
      if (b > 0) before[b] = before[b - 1] + parts[b - 1].counter;
    }
    // Room for the summaries and held-back notices that follow the rows'.
    std::vector<Notice> joined;
    // Each of the two held kinds adds at most 50 released notices or one summary, so at most 100
    // more follow and the spare room is enough.
    reserve_prefaulted(joined, offsets[blocks] + 2 * MAX_HELD + 1);
    joined.resize(offsets[blocks]);
    // Each block writes its own stretch of both vectors, so no lock is needed. All blocks but the
    // last are full, which is why block b's records start at b * ROW_BLOCK.
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      StopsState& part = parts[b];
      std::move(part.records.begin(), part.records.end(), out.records.begin() + b * ROW_BLOCK);
      for (std::size_t j = 0; j < part.notices.size(); ++j) {
        notice_factory::add_to_id_number(part.notices[j].id, before[b]);
        joined[offsets[b] + j] = std::move(part.notices[j]);
      }
      // Destroys the moved-out elements here, in the parallel loop, instead of one block after
      // another when `parts` goes away.
      part.records = {};
      part.notices = {};
    });
    s.notices = std::move(joined);
    // Starts at 1 because block 0 is `s` itself. It runs one block at a time, in order, since
    // join_held keeps the examples that arrive first.
    for (std::size_t b = 1; b < blocks; ++b) {
      StopsState& part = parts[b];
      s.code_seen = s.code_seen || part.code_seen;
      join_held(s.missing_code, part.missing_code, before[b]);
      join_held(s.missing_zone, part.missing_zone, before[b]);
    }
    // The total of numbers used by all blocks, held-back notices included, so summaries continue
    // after the last row's number.
    s.counter = before[blocks - 1] + parts[blocks - 1].counter;
  }

  // Both reports need the counts and `code_seen` of the whole file, so they can only run after the
  // join.
  report_missing_codes(s);
  report_missing_zones(s);
  if (out.records.empty())
    s.notices.push_back(common::make_k2_notice(s.counter, nullptr,
                                               {.rule_id = "STP_018",
                                                .entity_type = EntityType::Stop,
                                                .file = file.name,
                                                .message = "stops.txt dosyasında hiç durak kaydı yok.",
                                                .remediation = "stops.txt'e en az bir durak kaydı ekleyin."}));
  out.notices = std::move(s.notices);
  return out;
}

}  // namespace gtfs_pipeline::k2::stops
