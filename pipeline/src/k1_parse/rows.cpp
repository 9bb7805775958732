/*
 * Checks the records of one delimited text file and turns what it finds into notices.
 * RowChecker::row takes each record through the field count, blank row and repeated header checks,
 * then the character checks, and may store the cells. Stray spaces and HTML markup are not
 * reported row by row: two accumulators gather them, and finish makes at most one notice from
 * each. Records may be split between checkers; then the later one needs shift_lines first, so that
 * its line numbers fit, then absorb into the earlier one, and finish comes last.
 */
#include "pipeline/src/k1_parse/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/html_entities.hpp"
#include "pipeline/src/k1_parse/make_notice.hpp"
#include "rules/registry.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k1_parse {
namespace {

using gtfs_core::EntityType;

// Must stay in ascending byte order and in lower case, because is_tag searches it by halving;
// digits sort before letters, so "h6" stands before "head". A name longer than 16 bytes would
// never match, since tag_at gives up on it first.
constexpr std::string_view TAGS[] = {
    "a",
    "abbr",
    "acronym",
    "address",
    "applet",
    "area",
    "article",
    "aside",
    "audio",
    "b",
    "base",
    "basefont",
    "bdi",
    "bdo",
    "big",
    "blink",
    "blockquote",
    "body",
    "br",
    "button",
    "canvas",
    "caption",
    "center",
    "cite",
    "code",
    "col",
    "colgroup",
    "data",
    "datalist",
    "dd",
    "del",
    "details",
    "dfn",
    "dialog",
    "dir",
    "div",
    "dl",
    "dt",
    "em",
    "embed",
    "fieldset",
    "figcaption",
    "figure",
    "font",
    "footer",
    "form",
    "frame",
    "frameset",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "head",
    "header",
    "hgroup",
    "hr",
    "html",
    "i",
    "iframe",
    "img",
    "input",
    "ins",
    "kbd",
    "label",
    "legend",
    "li",
    "link",
    "main",
    "map",
    "mark",
    "marquee",
    "math",
    "menu",
    "meta",
    "meter",
    "nav",
    "noframes",
    "noscript",
    "object",
    "ol",
    "optgroup",
    "option",
    "output",
    "p",
    "param",
    "picture",
    "pre",
    "progress",
    "q",
    "rp",
    "rt",
    "ruby",
    "s",
    "samp",
    "script",
    "search",
    "section",
    "select",
    "selectedcontent",
    "slot",
    "small",
    "source",
    "span",
    "strike",
    "strong",
    "style",
    "sub",
    "summary",
    "sup",
    "svg",
    "table",
    "tbody",
    "td",
    "template",
    "textarea",
    "tfoot",
    "th",
    "thead",
    "time",
    "title",
    "tr",
    "track",
    "tt",
    "u",
    "ul",
    "var",
    "video",
    "wbr",
};

bool is_tag(std::string_view name_lower) { return std::binary_search(std::begin(TAGS), std::end(TAGS), name_lower); }

inline bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_hex(unsigned char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Byte length a lead byte announces, clipped to what is left of the cell.
inline std::size_t char_len(std::string_view s, std::size_t i) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass as
  // ASCII. For 0xC3 the result is 2, or 1 when it is the last byte of the cell.
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(len, s.size() - i);
}

// Code points 0x09 to 0x0D pass; arc030_bad_whitespace_in looks for tab, LF and CR among them. A
// range added here also needs its lead byte in classify_bytes, or row never gets as far as this
// test.
inline bool bad_code_point(char32_t cp) {
  return cp <= 0x08 || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF0 && cp <= 0xFFFF);
}

// Expects '<' at `lt` and returns the slice up to the closing '>', or just the four opening bytes
// of a comment. "<BR/>" gives the name "br" and comes back whole, while "a<b" gives nothing
// because the cell ends right after the name.
std::optional<std::string_view> tag_at(std::string_view cell, std::size_t lt) {
  if (cell.substr(lt, 4) == "<!--") return cell.substr(lt, 4);
  std::size_t p = lt + 1;
  if (p < cell.size() && cell[p] == '/') ++p;
  const std::size_t name_begin = p;
  while (p < cell.size() && ascii_alnum(static_cast<unsigned char>(cell[p]))) ++p;
  const std::size_t name_len = p - name_begin;
  // An empty name rules out a plain "less than" sign, as in "1 < 2". The second test also makes
  // the read of cell[p] below valid.
  if (name_len == 0 || p >= cell.size()) return std::nullopt;
  const char after = cell[p];
  // A name must end at '/', '>' or white space. The whole character is decoded, not one byte,
  // because white space outside ASCII takes several bytes in UTF-8.
  if (after != '/' && after != '>') {
    std::size_t len;
    if (!text::is_white_space(text::decode_first(cell.substr(p, char_len(cell, p)), len))) return std::nullopt;
  }
  // The longest tag name is "selectedcontent".
  if (name_len > 16) return std::nullopt;
  // The length check above keeps the loop inside this buffer, so the two limits must change
  // together.
  char lower[16];
  for (std::size_t k = 0; k < name_len; ++k) {
    char c = cell[name_begin + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lower[k] = c;
  }
  if (!is_tag(std::string_view(lower, name_len))) return std::nullopt;
  // The first '>' after the name, with no '<' before it: whichever of the
  // two comes first decides, so a cell of many '<' is scanned once.
  const std::size_t gt = cell.find_first_of("<>", p);
  // In "<b <i>" the second '<' comes before any '>', so the first one is no tag; find_markup then
  // goes on and finds "<i>".
  if (gt == std::string_view::npos || cell[gt] == '<') return std::nullopt;
  return cell.substr(lt, gt - lt + 1);
}

// Expects '&' at `amp`. Two forms count: a legacy name with no ';' after it, returned without one,
// and a named or numeric reference closed by ';', returned with it.
std::optional<std::string_view> reference_at(std::string_view cell, std::size_t amp) {
  std::size_t p = amp + 1;
  while (p < cell.size() && ascii_alnum(static_cast<unsigned char>(cell[p]))) ++p;
  const std::string_view run = cell.substr(amp + 1, p - amp - 1);
  // The whole run of letters and digits has to be a legacy name; a legacy name that merely starts
  // a longer word does not match. A run followed by ';' is left to the stricter path below.
  if (!run.empty() && (p >= cell.size() || cell[p] != ';') && html_entities::is_legacy_name(run))
    return cell.substr(amp, p - amp);
  // A reference holds 1 to 8 bytes before its ';': looking further would
  // make a cell of many '&' quadratic.
  const std::size_t semi = cell.substr(0, amp + 10).find(';', amp + 1);
  // The search string is cut from index 0, so `semi` is a position in the cell. With `amp` at 3
  // the last index tried is 12, which leaves a body of indexes 4 to 11, eight bytes.
  if (semi == std::string_view::npos) return std::nullopt;
  const std::string_view body = cell.substr(amp + 1, semi - amp - 1);
  if (body.empty()) return std::nullopt;
  bool ok = false;
  if (body[0] == '#') {
    std::string_view digits = body.substr(1);
    bool hex = false;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      hex = true;
      digits.remove_prefix(1);
    }
    // all_of is true for an empty range, so the emptiness test is what rejects "&#;" and "&#x;".
    ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
      return hex ? ascii_hex(static_cast<unsigned char>(c)) : ascii_digit(static_cast<unsigned char>(c));
    });
  } else {
    ok = html_entities::is_name(body);
  }
  if (!ok) return std::nullopt;
  return cell.substr(amp, semi - amp + 1);
}

// The set iterates in sorted order, so the text does not depend on the order in which columns were
// first seen.
std::string join(const std::set<std::string, std::less<>>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// What a record's raw bytes may hold: a control byte, DEL, or the lead byte
// of U+E000..U+FFFF (candidates for ARC_021 and ARC_030; surrogates never
// occur in valid UTF-8), and '<' or '&' (ARC_032).
struct ByteClasses {
  // A false flag rules the bytes out and lets row skip the cell scan. A true flag only marks a
  // candidate: 0xEF, for one, also starts ordinary characters.
  bool control = false;
  bool markup = false;
};

// Takes 16 bytes at a time with SSE2 and ends with one load that overlaps the previous ones: 40
// bytes are read as 0-15, 16-31 and 24-39. Seeing a byte twice is harmless, as hits are only OR-ed
// together. Inputs under 16 bytes, and builds without SSE2, use the byte loop at the end, so both
// paths must test for the same bytes.
ByteClasses classify_bytes(std::string_view s) {
  ByteClasses out;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i c1f = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), ee = _mm_set1_epi8(static_cast<char>(0xEE)),
                ef = _mm_set1_epi8(static_cast<char>(0xEF)), lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
  __m128i ctl = _mm_setzero_si128(), mk = _mm_setzero_si128();
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // SSE2 orders bytes only as signed values, which would put 0xC3 below 0x1F. The unsigned
    // minimum avoids that: it leaves 0x09 as it is, a match, but turns 0xC3 into 0x1F, no match.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, c1f), v);  // v <= 0x1F, unsigned
    ctl = _mm_or_si128(ctl, _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, del)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, ee), _mm_cmpeq_epi8(v, ef))));
    mk = _mm_or_si128(mk, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
  }
  // The size test keeps the load from starting before the string.
  if (i < s.size() && s.size() >= 16) {
    // The last 16 bytes, overlapping what was already seen.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, c1f), v);
    ctl = _mm_or_si128(ctl, _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(v, del)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, ee), _mm_cmpeq_epi8(v, ef))));
    mk = _mm_or_si128(mk, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)));
    // Marks everything as seen, so the byte loop below has nothing left to do.
    i = s.size();
  }
  out.control = _mm_movemask_epi8(ctl) != 0;
  out.markup = _mm_movemask_epi8(mk) != 0;
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x1F || c == 0x7F || c == 0xEE || c == 0xEF) out.control = true;
    if (c == '<' || c == '&') out.markup = true;
  }
  return out;
}

// A record with no cells at all counts as blank too.
bool row_is_blank(std::span<const std::string_view> cells) {
  return std::all_of(cells.begin(), cells.end(), [](std::string_view c) { return text::is_blank(c); });
}

}  // namespace

namespace html_entities {
// Takes the name without '&' and ';'. The binary search needs names() in ascending byte order, and
// the comparison is case-sensitive.
bool is_name(std::string_view s) {
  const auto t = names();
  return std::binary_search(t.begin(), t.end(), s);
}
bool is_legacy_name(std::string_view s) {
  const auto t = legacy_names();
  return std::binary_search(t.begin(), t.end(), s);
}
}  // namespace html_entities

// Returns nothing when the counts agree. With 5 fields against 7 columns, `observed` reads "5
// columns (expected 7)", the message speaks of 2 omitted fields, and fewer_fields is set so that
// arc012_notice can lower the severity.
std::optional<Arc012Result> arc012_check(std::string_view file, std::uint64_t line, std::size_t field_count,
                                         std::size_t column_count) {
  if (field_count == column_count) return std::nullopt;
  Arc012Result r;
  r.observed = fmt::format("{} columns (expected {})", field_count, column_count);
  if (field_count > column_count) {
    r.message = fmt::format("'{}' {}. satırda fazla alan: {} (beklenen {}) — kaçmamış virgül veya format hatası.", file,
                            line, field_count, column_count);
    r.remediation = "Her satırın başlık sayısı kadar virgülle ayrılmış değer içerdiğinden emin olun.";
  } else {
    r.message = fmt::format("'{}' {}. satırda sondaki {} isteğe bağlı alan atlanmış ({} sütun, başlık: {}).", file,
                            line, column_count - field_count, field_count, column_count);
    r.remediation = "CSV'de sondaki boş alanlar atlanabilir; zorunlu alanlar boş bırakılmamalıdır.";
    r.fewer_fields = true;
  }
  return r;
}

// Returns the first bad code point of the cell. ASCII bytes are tested directly; longer characters
// are decoded, so the bytes EE 80 80 yield U+E000.
std::optional<char32_t> arc021_bad_char_in(std::string_view cell) {
  std::size_t i = 0;
  while (i < cell.size()) {
    const auto c = static_cast<unsigned char>(cell[i]);
    if (c < 0x80) {
      if (bad_code_point(c)) return c;
      ++i;
      continue;
    }
    const std::size_t len = char_len(cell, i);
    std::size_t used;
    const char32_t cp = text::decode_first(cell.substr(i, len), used);
    // A sequence that the decoder did not use in full is skipped rather than reported. The step
    // below is at least one byte, so the loop ends on malformed input as well.
    if (len == used && bad_code_point(cp)) return cp;
    i += len;
  }
  return std::nullopt;
}

std::string arc021_message(std::string_view file, char32_t cp) {
  return fmt::format("'{}' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+{:04X}).", file,
                     static_cast<std::uint32_t>(cp));
}

// Looking at single bytes is enough, because in UTF-8 the bytes of a longer character are all 0x80
// or above.
std::optional<char> arc030_bad_whitespace_in(std::string_view cell) {
  for (const char c : cell)
    if (c == '\t' || c == '\n' || c == '\r') return c;
  return std::nullopt;
}

std::string arc030_message(std::string_view file, char c) {
  // Whatever is neither tab nor LF is named CR, so pass only a character that
  // arc030_bad_whitespace_in returned.
  const std::string_view name = c == '\t' ? "sekme (TAB)" : c == '\n' ? "satır sonu (LF)" : "satır başı (CR)";
  return fmt::format("'{}' dosyasında bir alan değeri {} karakteri içeriyor (U+{:04X}).", file, name,
                     static_cast<unsigned>(static_cast<unsigned char>(c)));
}

// The result is a view into `cell` and lives no longer than the cell's bytes. After a failed
// candidate the search resumes one byte on: in "1 < 2 <b>x" the '<' at index 2 has no name, and
// the one at index 6 gives "<b>".
std::optional<std::string_view> find_markup(std::string_view cell) {
  std::size_t i = 0;
  while (i < cell.size()) {
    const std::size_t hit = cell.find_first_of("<&", i);
    if (hit == std::string_view::npos) return std::nullopt;
    const auto m = cell[hit] == '<' ? tag_at(cell, hit) : reference_at(cell, hit);
    if (m) return m;
    i = hit + 1;
  }
  return std::nullopt;
}

void Dq016Acc::observe_cell(std::uint64_t line, std::string_view column, std::string_view cell) {
  // Testing `count` makes the first finding count even if its line number equals the initial
  // last_line.
  if (count == 0 || line != last_line) {
    ++count;
    last_line = line;
    if (!first_line) first_line = line;
  }
  if (affected_columns.find(column) == affected_columns.end()) affected_columns.emplace(column);
  // The first value seen in a column stays its sample; later ones are ignored.
  if (samples.find(column) == samples.end()) samples.emplace(std::string(column), std::string(cell));
}

std::optional<Dq016Acc::Summary> Dq016Acc::summary(std::string_view file) const {
  if (count == 0) return std::nullopt;
  Summary s;
  s.columns = join(affected_columns, ", ");
  s.observed = fmt::format("{} rows", count);
  s.message = fmt::format("'{}' dosyasında {} satırda baştaki/sondaki boşluk var; etkilenen sütunlar: {}.", file, count,
                          s.columns);
  return s;
}

// Builds the details from the one sample per column and the set of affected columns. Nothing is
// returned before the first finding.
std::optional<gtfs_core::notice::Details> Dq016Acc::evidence_details() const {
  if (samples.empty()) return std::nullopt;
  gtfs_core::notice::Details d;
  d["affected_rows"] = std::to_string(count);
  std::string raw, typed;
  for (const auto& [column, value] : samples) {
    if (!raw.empty()) raw += "; ";
    raw += column;
    raw += '=';
    raw += text::quoted(value);
    // Picks out columns whose sample reads as a number only after trimming, so the spaces alone
    // break it. Just the stored sample is judged, not every affected row.
    if (!text::is_decimal_float(value) && text::is_decimal_float(text::trim(value))) {
      if (!typed.empty()) typed += ", ";
      typed += column;
    }
  }
  d["raw_samples"] = std::move(raw);
  if (!typed.empty()) d["typed_whitespace_fields"] = std::move(typed);
  std::string identity;
  for (const auto& column : affected_columns) {
    // Columns holding keys are told by name: the "_id" suffix, plus parent_station, which lacks
    // it. One such column is enough to add the cross-file entry below.
    if (column.ends_with("_id") || column == "parent_station") {
      if (!identity.empty()) identity += ", ";
      identity += column;
    }
  }
  if (!identity.empty()) {
    d["identity_whitespace_fields"] = std::move(identity);
    d["cross_file_analysis"] = "unreliable — lookups keyed on these values cannot match across files";
  }
  return d;
}

// Returns true only if markup was found and recorded. As in Dq016Acc, `count` is of rows, so a
// line's cells must come one after another.
bool Arc032Acc::observe_cell(std::uint64_t line, std::string_view column, std::string_view cell) {
  if (column == "tts_stop_name") return false;
  const auto markup = find_markup(cell);
  if (!markup) return false;
  if (count == 0 || line != last_line) {
    ++count;
    last_line = line;
    if (!first_line) first_line = line;
  }
  if (affected_columns.find(column) == affected_columns.end()) affected_columns.emplace(column);
  // Copied into a string because the markup is a view into the cell. Only the first example is
  // kept, and it becomes the observed value of the summary.
  if (!example) example = std::string(*markup);
  return true;
}

std::optional<Arc032Acc::Summary> Arc032Acc::summary(std::string_view file) const {
  if (count == 0) return std::nullopt;
  Summary s;
  s.columns = join(affected_columns, ", ");
  s.observed = example.value_or(std::string());
  s.message = fmt::format("'{}' dosyasında {} satırda HTML işareti var (ör. '{}'); etkilenen sütunlar: {}.", file,
                          count, s.observed, s.columns);
  return s;
}

gtfs_core::notice::Notice arc012_notice(std::uint32_t& counter, std::string_view file, std::uint64_t line,
                                        const Arc012Result& r) {
  auto n = make_notice(counter, {.rule_id = "ARC_012",
                                 .entity_type = EntityType::File,
                                 .entity_id = std::string(file),
                                 .file = std::string(file),
                                 .line = line,
                                 .observed_value = r.observed,
                                 .message = r.message,
                                 .remediation = notice_factory::Remediation::static_text(r.remediation)});
  // A short row only leaves out trailing fields, so it is lowered to INFO; a row with too many
  // keeps the severity make_notice gave it. The choice in RowChecker::row has to match.
  if (r.fewer_fields) n.severity = gtfs_core::Severity::INFO;
  return n;
}

// Returns before make_notice when there is nothing to report, so `counter` is not touched in that
// case. The notice points at the first affected line.
std::optional<gtfs_core::notice::Notice> dq016_notice(std::uint32_t& counter, std::string_view file,
                                                      const Dq016Acc& acc) {
  auto s = acc.summary(file);
  if (!s) return std::nullopt;
  auto n = make_notice(
      counter, {.rule_id = "DQ_016",
                .entity_type = EntityType::File,
                .entity_id = std::string(file),
                .file = std::string(file),
                .line = acc.first_line,
                .field = std::move(s->columns),
                .observed_value = std::move(s->observed),
                .message = std::move(s->message),
                .remediation = "Değerlerdeki gereksiz baştaki/sondaki boşlukları kaldırın; ayraç olarak ', ' değil ',' "
                               "kullanın."});
  n.details = acc.evidence_details();
  return n;
}

std::optional<gtfs_core::notice::Notice> arc032_notice(std::uint32_t& counter, std::string_view file,
                                                       const Arc032Acc& acc) {
  auto s = acc.summary(file);
  if (!s) return std::nullopt;
  return make_notice(
      counter,
      {.rule_id = "ARC_032",
       .entity_type = EntityType::File,
       .entity_id = std::string(file),
       .file = std::string(file),
       .line = acc.first_line,
       .field = std::move(s->columns),
       .observed_value = std::move(s->observed),
       .message = std::move(s->message),
       .remediation = "HTML etiketlerini ve karakter kaçışlarını alan değerlerinden kaldırın; GTFS alanları düz metin "
                      "taşır ve tüketiciler bu işaretleri olduğu gibi gösterir."});
}

// Order matters here. A wrong field count does not stop the row, so a short blank line can raise
// both ARC_012 and ARC_018. Blank rows and repeated headers return early, which keeps them out of
// the accumulators and the stored rows.
void RowChecker::row(std::uint64_t line, std::span<const std::string_view> cells, std::string_view raw) {
  const std::string& f = file_;
  if (cells.size() != names_.size()) {
    // A file of short rows raises this on every row; past the first, the
    // list mostly only counts them, so such a row's notice is not built.
    static const gtfs_core::Severity arc012_severity = gtfs_rules::registry::get_rule("ARC_012")->severity;
    // Worked out before any notice exists, because fold_arc012 needs the severity. When it folds
    // the row, the counter still moves on by one although no notice is built.
    const auto severity = cells.size() < names_.size() ? gtfs_core::Severity::INFO : arc012_severity;
    if (notices_.fold_arc012(f, severity, line))
      ++counter_;
    else if (auto mismatch = arc012_check(f, line, cells.size(), names_.size()))
      notices_.push_back(arc012_notice(counter_, f, line, *mismatch));
  }
  if (row_is_blank(cells)) {
    notices_.push_back(make_notice(counter_, {.rule_id = "ARC_018",
                                              .entity_type = EntityType::File,
                                              .entity_id = f,
                                              .file = f,
                                              .line = line,
                                              .message = fmt::format("'{}' {}. satırı tamamen boş.", f, line),
                                              .remediation = "Boş satırları kaldırın."}));
    return;
  }
  if (arc034_is_header_repeat(cells, names_)) {
    notices_.push_back(arc034_notice(counter_, f, line));
    return;
  }
  // One pass over the raw record decides whether the slower cell scans are needed at all. It may
  // flag too much but must not miss a byte, so `raw` has to cover all the cells.
  const auto classes = classify_bytes(raw);
  // Reported once per checker: the flag is set only on a real hit, so a row that was merely a
  // candidate leaves the check active for later rows.
  if (classes.control && !arc021_done_) {
    if (auto cp = arc021_bad_char(cells)) {
      arc021_done_ = true;
      notices_.push_back(make_notice(
          counter_, {.rule_id = "ARC_021",
                     .entity_type = EntityType::File,
                     .entity_id = f,
                     .file = f,
                     .line = line,
                     .observed_value = text::code_point_label(*cp),
                     .message = arc021_message(f, *cp),
                     .remediation = "Alan değerlerindeki kontrol/yazdırılamaz karakterleri kaldırın; geçerli "
                                    "Unicode harfler (ü, ö, 漢字 vb.) sorun değildir."}));
    }
  }
  if (classes.control && !arc030_done_) {
    if (auto c = arc030_bad_whitespace(cells)) {
      arc030_done_ = true;
      notices_.push_back(make_notice(
          counter_, {.rule_id = "ARC_030",
                     .entity_type = EntityType::File,
                     .entity_id = f,
                     .file = f,
                     .line = line,
                     .observed_value = text::code_point_label(static_cast<unsigned char>(*c)),
                     .message = arc030_message(f, *c),
                     .remediation = "Alan değerlerindeki sekme ve satır sonu karakterlerini kaldırın; çok satırlı "
                                    "metni tek satıra indirin."}));
    }
  }
  dq016_.observe(line, cells, names_);
  // find_markup starts only at '<' or '&', so rows without either byte cannot add anything.
  if (classes.markup) arc032_.observe(line, cells, names_);
  // Without a row store the checker only reports. Otherwise the cells go in as they came, so a
  // stored row can be shorter or longer than the header.
  if (rows_ == nullptr) return;
  rows_->emplace_back(cells.begin(), cells.end());
}

void RowChecker::absorb(const RowChecker& later) {
  if (const Dq016Acc& e = later.dq016_; e.count > 0) {
    if (!dq016_.first_line) dq016_.first_line = e.first_line;
    dq016_.count += e.count;
    dq016_.last_line = e.last_line;
    dq016_.affected_columns.insert(e.affected_columns.begin(), e.affected_columns.end());
    for (const auto& [column, sample] : e.samples) dq016_.samples.try_emplace(column, sample);
  }
  if (const Arc032Acc& e = later.arc032_; e.count > 0) {
    if (!arc032_.first_line) arc032_.first_line = e.first_line;
    if (!arc032_.example) arc032_.example = e.example;
    arc032_.count += e.count;
    arc032_.last_line = e.last_line;
    arc032_.affected_columns.insert(e.affected_columns.begin(), e.affected_columns.end());
  }
  // With either flag set, further rows on this checker do not raise that notice again.
  arc021_done_ = arc021_done_ || later.arc021_done_;
  arc030_done_ = arc030_done_ || later.arc030_done_;
}

// Moves the accumulated line numbers on by the number of records before this part: a first line of
// 3 becomes 1003 after a shift of 1000. It adds each time it is called, so call it once per part.
// Notices already raised keep their lines.
void RowChecker::shift_lines(std::uint64_t records) {
  if (dq016_.count > 0) {
    if (dq016_.first_line) *dq016_.first_line += records;
    dq016_.last_line += records;
  }
  if (arc032_.count > 0) {
    if (arc032_.first_line) *arc032_.first_line += records;
    arc032_.last_line += records;
  }
}

// Call once, after the last row and the last absorb. The accumulators are not reset, so a second
// call would append the same findings again.
void RowChecker::finish() {
  if (auto n = dq016_notice(counter_, file_, dq016_)) notices_.push_back(std::move(*n));
  if (auto n = arc032_notice(counter_, file_, arc032_)) notices_.push_back(std::move(*n));
}

}  // namespace gtfs_pipeline::k1_parse
