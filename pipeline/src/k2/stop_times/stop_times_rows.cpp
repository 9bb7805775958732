// The per-row rules of stop_times.txt.
#include <fmt/format.h>

#include <cmath>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k2::stop_times {

namespace {

namespace text = k1_parse::text;
using gtfs_core::enums::EntityType;
using C = StopTimesColumns;

// True for an empty view as well, because the loop then finds nothing to reject. A caller that
// needs at least one digit has to check the length itself, as parse_gtfs_time_raw does.
bool all_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads s[0] and s[1] unchecked, so the caller must already know that the text is two ASCII
// digits. "07" gives 0 * 10 + 7 = 7.
std::uint32_t two_digits(std::string_view s) { return static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0')); }

// An empty ID becomes nullopt, so a notice about a row without a trip_id carries no entity ID
// instead of an empty one.
std::optional<std::string> id_or_none(std::string_view id) {
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Bytes that may start a problem character or a tab or line break.
bool may_hold_special(std::span<const std::string_view> cells) {
  for (const std::string_view c : cells)
    for (const char ch : c) {
      // The cast matters where char is signed: the bytes of a letter such as "ü" would be negative
      // there, pass the test against 0x20 and send ordinary text into the full character checks.
      // 0xEE and 0xEF are the UTF-8 lead bytes of U+E000 to U+FFFF.
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F || b == 0xEE || b == 0xEF) return true;
    }
  return false;
}

// An absent value is not blocked, and neither is 1. A value above 3 also gives false here; the
// enum parser has its own notice for that.
bool is_flex_blocked(std::optional<std::uint32_t> v) { return v && (*v == 0 || *v == 2 || *v == 3); }

}  // namespace

// header_len is read from the member header, not from the parameter, which has been moved from by
// then. This relies on header being declared before header_len in the class, since members are
// initialised in declaration order.
StopTimesColumns::StopTimesColumns(std::string file_name, std::vector<std::string> header_names)
    : file(std::move(file_name)), header(std::move(header_names)), header_len(header.size()) {
  // Maps each known column to its place in the header. The break makes the first of two equal
  // names win: for trip_id,stop_id,trip_id the trip_id column is at 0. A name that the header
  // lacks leaves its position empty, which cell() turns into an empty view.
  for (std::size_t c = 0; c < COUNT; ++c) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == NAMES[c]) {
        position[c] = i;
        break;
      }
    }
  }
  // Worked out once per file, so that process_row can skip all flex rules, and record_row the flex
  // record, when none of these six columns is in the header.
  any_flex_column = has(start_pickup_drop_off_window) || has(end_pickup_drop_off_window) || has(location_id) ||
                    has(location_group_id) || has(pickup_booking_rule_id) || has(drop_off_booking_rule_id);
}

// Has three outcomes: an empty value succeeds with nullopt, malformed text returns the message for
// the notice, and anything else returns a Time. It does not trim, so a leading space makes the
// hours fail the digit test; callers pass trimmed text.
common::ParseResult<Time> parse_gtfs_time_raw(std::string_view value, std::string_view column) {
  if (value.empty()) return std::optional<Time>();
  const std::size_t c1 = value.find(':');
  // Without a first colon the search must stop here, because npos + 1 wraps to 0 and would start
  // over from the beginning.
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
  // Exactly two colons are accepted: "08:15" has no second one, and "1:02:03:04" has a third.
  const bool three = c2 != std::string_view::npos && value.find(':', c2 + 1) == std::string_view::npos;
  std::string_view h, m, s;
  if (three) {
    // For "25:10:05" the colons are at 2 and 5, so the hours are "25", the minutes are the two
    // characters from 3, "10", and the seconds are the rest from 6, "05".
    h = value.substr(0, c1);
    m = value.substr(c1 + 1, c2 - c1 - 1);
    s = value.substr(c2 + 1);
  }
  // The hours need their own empty test because all_digits accepts an empty view. The length tests
  // on minutes and seconds are what make the later two_digits calls valid.
  if (!three || h.empty() || !all_digits(h) || m.size() != 2 || s.size() != 2 || !all_digits(m) || !all_digits(s))
    return std::unexpected(
        fmt::format("'{}' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: {}", column, value));
  std::uint64_t hours = 0;
  for (const char ch : h) {
    // The limit is tested after each digit, so hours never exceeds 4294967295 before the next step
    // and the product stays far below 64 bits. Testing after the loop would let a long run of
    // digits wrap round to a small number.
    hours = hours * 10 + static_cast<std::uint64_t>(ch - '0');
    if (hours > 0xFFFFFFFFull)
      return std::unexpected(fmt::format("'{}' için HH:MM:SS bekleniyor, alınan: {}", column, value));
  }
  const std::uint32_t mm = two_digits(m), ss = two_digits(s);
  // Hours have no upper limit of 23, because GTFS counts past midnight within a service day:
  // 25:10:05 is valid, while 25:60:00 ends here.
  if (mm > 59 || ss > 59) return std::unexpected(fmt::format("'{}' dakika/saniye aralığı geçersiz: {}", column, value));
  return std::optional<Time>(Time{static_cast<std::uint32_t>(hours), mm, ss});
}

// Returns -1 for a blank or unparsable cell and the number otherwise. Out only needs a push_back
// that takes a notice, so the same rule can write to the chunk's notices or to a list of pending
// ones.
template <typename Out>
std::int64_t parse_pickup_dropoff_value(std::string_view value, Out& out, std::uint32_t& counter,
                                        std::string_view rule_id, std::string_view column, std::string_view trip_id,
                                        std::uint64_t line, std::string_view file) {
  if (value.empty()) return -1;
  static constexpr std::string_view REMEDIATION = "Alanı geçerli bir GTFS biniş/iniş enum değerine (0-3) ayarlayın.";
  // The signed 64-bit result has room for every u32 value next to the negative mark for text that
  // is not one.
  const std::int64_t v = u32_value(value);
  if (v < 0) {
    out.push_back(common::make_k2_notice(counter, nullptr,
                                         {.rule_id = rule_id,
                                          .entity_type = EntityType::Trip,
                                          .entity_id = id_or_none(trip_id),
                                          .file = file,
                                          .line = line,
                                          .field = column,
                                          .observed_value = std::string(value),
                                          .expected_value = "0-3",
                                          .message = fmt::format("'{}' için u32 bekleniyor, alınan: {}", column, value),
                                          .remediation = REMEDIATION}));
    return -1;
  }
  // Reporting does not stop the value: a 7 gets its notice and is still returned as 7, so the
  // caller can tell it from a blank cell.
  if (v > 3)
    out.push_back(common::make_k2_notice(counter, nullptr,
                                         {.rule_id = rule_id,
                                          .entity_type = EntityType::Trip,
                                          .entity_id = id_or_none(trip_id),
                                          .file = file,
                                          .line = line,
                                          .field = column,
                                          .observed_value = std::to_string(v),
                                          .expected_value = "0-3",
                                          .message = fmt::format("{} 0, 1, 2 veya 3 olmalıdır.", column),
                                          .remediation = REMEDIATION}));
  return v;
}

// The template's body is in this source, so other sources can link only to the instantiations
// named here. A further notice container needs a line of its own.
template std::int64_t parse_pickup_dropoff_value(std::string_view, std::vector<Notice>&, std::uint32_t&,
                                                 std::string_view, std::string_view, std::string_view, std::uint64_t,
                                                 std::string_view);
template std::int64_t parse_pickup_dropoff_value(std::string_view, PendingNotices&, std::uint32_t&, std::string_view,
                                                 std::string_view, std::string_view, std::uint64_t, std::string_view);

// Expects curr_seq to be no greater than prev_seq; the two messages cover the lower and the equal
// case. With 3 at stop B after 5 at stop A, the observed value is "3 @ 'B'" and the expected one
// "> 5 @ 'A'".
Notice stm036_notice(std::uint32_t& counter, std::string_view file, std::string_view trip, std::uint64_t line,
                     std::uint32_t curr_seq, std::string_view curr_stop, std::uint32_t prev_seq,
                     std::string_view prev_stop) {
  std::string message =
      curr_seq != prev_seq
          ? fmt::format(
                "'{}' seferinde stop_times satır sırası bozuk: stop_sequence {} olan '{}' durağı, daha büyük "
                "stop_sequence {} olan '{}' durağından sonra yazılmış. Satırlar artan stop_sequence sırasında "
                "olmalı.",
                trip, curr_seq, curr_stop, prev_seq, prev_stop)
          : fmt::format(
                "'{}' seferinde stop_times satır sırası artmıyor: '{}' durağı da bir önceki '{}' durağıyla "
                "AYNI stop_sequence ({}) değerini taşıyor. Değerler sefer boyunca artmalıdır.",
                trip, curr_stop, prev_stop, curr_seq);
  Notice n = common::make_k2_notice(
      counter, nullptr,
      {.rule_id = "STM_036",
       .entity_type = EntityType::Trip,
       .entity_id = id_or_none(trip),
       .file = file,
       .line = line,
       .field = "stop_sequence",
       .observed_value = fmt::format("{} @ '{}'", curr_seq, curr_stop),
       .expected_value = fmt::format("> {} @ '{}'", prev_seq, prev_stop),
       .message = std::move(message),
       .remediation = "stop_times.txt satırlarını trip_id ve stop_sequence değerine göre artan sırada "
                      "düzenleyin."});
  n.set_detail("curr_stop", std::string(curr_stop));
  n.set_detail("prev_stop", std::string(prev_stop));
  n.set_detail("curr_seq", std::to_string(curr_seq));
  n.set_detail("prev_seq", std::to_string(prev_seq));
  return n;
}

// Finds the trip's aggregate through the cache, then the chunk's index, and creates it on first
// sight. The line is used only on creation, as the trip's first line. The returned reference
// points into trip_aggs.
TripAgg& trip_agg(StChunk& chunk, RowCache& cache, std::string_view id, std::uint64_t line) {
  // The null test covers a fresh cache, whose empty key could otherwise match an empty trip_id and
  // lead to a null dereference.
  if (cache.trip != nullptr && cache.trip_key == id) return *cache.trip;
  auto it = chunk.trip_index.find(id);
  if (it == chunk.trip_index.end()) {
    // Taken before the aggregate is added, so it equals the new element's index: 0 for the first
    // trip, 1 for the second. trip_aggs and trip_by_ordinal must grow together, because one
    // ordinal serves both.
    const auto ordinal = static_cast<std::uint32_t>(chunk.trip_aggs.size());
    SmallStr key(id);
    TripAgg& agg = chunk.trip_aggs.emplace_back();
    agg.ordinal = ordinal;
    agg.first_line = static_cast<std::uint32_t>(line);
    chunk.trip_by_ordinal.push_back(key);
    // The key may be moved only now, after trip_by_ordinal has received its copy.
    it = chunk.trip_index.try_emplace(std::move(key), ordinal).first;
  }
  cache.trip = &chunk.trip_aggs[it->second];
  cache.trip_key = it->first;
  return *cache.trip;
}

namespace {

// process_row is flattened: the rule functions below and the small helpers
// they call compile into its one body. Left to itself the compiler stops
// inlining once the small function has grown past its budget and calls
// the rest, which costs the hot loop about a tenth of the per-row time.
// What only a finding reaches (the notice builders) and the time parser,
// called twice, stay calls.
//
// One data row as the per-row rules see it: its cells, the chunk its
// findings and its record go to, and the trip they are filed under.
struct Row {
  // The struct holds references and views only, so it is valid no longer than the arguments of the
  // process_row call that built it.
  const StopTimesColumns& cols;
  StChunk& chunk;
  std::span<const std::string_view> cells;
  std::uint64_t line;
  std::string_view trip;  // the raw trip_id cell

  // An absent column and a row too short to reach it both give an empty view. A rule that should
  // report blank cells only where the column exists must also ask cols.has.
  std::string_view cell(C::Column c) const {
    const auto& p = cols.position[c];
    return p && *p < cells.size() ? cells[*p] : std::string_view();
  }
  // The result refers to the last element of a vector, so it must be used before the next notice
  // is added, which may move the elements.
  [[gnu::noinline]] Notice& file_notice(std::string_view rule, std::optional<std::string> observed, std::string message,
                                        std::string_view remediation) {
    chunk.notices.push_back(common::make_k2_notice(chunk.notice_counter, nullptr,
                                                   {.rule_id = rule,
                                                    .entity_type = EntityType::File,
                                                    .entity_id = cols.file,
                                                    .file = cols.file,
                                                    .line = line,
                                                    .observed_value = std::move(observed),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
    return chunk.notices.back();
  }
  // The entity ID is the row's trip_id whatever entity type is passed, so a notice of type Stop
  // also carries the trip. The row's trip must be set before this is called. The returned
  // reference lasts until the next notice is added.
  [[gnu::noinline]] Notice& trip_notice(std::string_view rule, EntityType et, std::optional<std::string_view> field,
                                        std::optional<std::string> observed, std::optional<std::string> expected,
                                        std::string message, std::string_view remediation) {
    chunk.notices.push_back(common::make_k2_notice(chunk.notice_counter, nullptr,
                                                   {.rule_id = rule,
                                                    .entity_type = et,
                                                    .entity_id = id_or_none(trip),
                                                    .file = cols.file,
                                                    .line = line,
                                                    .field = field,
                                                    .observed_value = std::move(observed),
                                                    .expected_value = std::move(expected),
                                                    .message = std::move(message),
                                                    .remediation = remediation}));
    return chunk.notices.back();
  }
};

// What the rules read out of the row, for the rules after them and for the
// stored record.
struct RowValues {
  // IDs are kept exactly as written, without trimming, unlike the times and the headsign below.
  std::string_view stop_raw, location_id, location_group_id;
  std::string_view arrival_text, departure_text;  // trimmed
  std::string_view headsign;                      // trimmed
  std::string_view pickup_rule, drop_off_rule;
  // Stays null when the row has no readable stop_sequence; record_row then looks the trip up
  // itself.
  TripAgg* agg = nullptr;
  // The defaults stand for "not given", so a row can be recorded with some of its values missing.
  // A time can also hold BAD_TIME, which keeps a reported time apart from a blank one.
  std::uint32_t seq = NO_SEQ;
  std::uint32_t stop = NO_STOP;
  std::uint32_t arrival = NO_TIME, departure = NO_TIME;
  float distance = NO_DISTANCE;
  std::optional<std::uint32_t> pickup, drop_off, cont_pickup, cont_drop_off, timepoint;
  std::optional<Time> start_window, end_window;
};

// A row with the wrong number of fields is first offered to arc012.absorb, and a notice is built
// only when that returns false. Reading goes on either way, since cell() copes with short rows.
inline void check_field_count(Row& r) {
  if (r.cells.size() == r.cols.header_len ||
      r.chunk.arc012.absorb(r.cells.size() < r.cols.header_len, r.line, r.chunk.notice_counter))
    return;
  if (auto m = k1_parse::arc012_check(r.cols.file, r.line, r.cells.size(), r.cols.header_len)) {
    Notice& n = r.file_notice("ARC_012", std::move(m->observed), std::move(m->message), m->remediation);
    // The severity is lowered before keep sees the notice, and both steps use the reference while
    // no other notice has been added.
    if (m->fewer_fields) n.severity = gtfs_core::enums::Severity::INFO;
    r.chunk.arc012.keep(n, m->fewer_fields);
  }
}

// Reported, not read as data.
inline bool repeated_header(Row& r) {
  if (!k1_parse::arc034_is_header_repeat(r.cells, r.cols.header)) return false;
  r.file_notice("ARC_034", std::nullopt,
                fmt::format("'{}' {}. satırı başlık satırının tekrarı — veri olarak okunuyor.", r.cols.file, r.line),
                "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
                "eklenmesinden doğar.");
  return true;
}

// Reported, not read as data.
inline bool blank_row(Row& r) {
  // A row without any cells counts as blank too, because the loop has nothing to reject.
  for (const std::string_view c : r.cells)
    if (!text::is_blank(c)) return false;
  r.file_notice("ARC_018", std::nullopt, fmt::format("'{}' {}. satırı tamamen boş.", r.cols.file, r.line),
                "Boş satırları kaldırın.");
  return true;
}

// Once per chunk each.
inline void check_characters(Row& r, RowSpecial special) {
  StChunk& chunk = r.chunk;
  // The cheap tests come first: once both findings are reported, no later row of the chunk is
  // scanned. The cells are searched here only when the reader gave no answer; otherwise its yes or
  // no decides.
  if ((chunk.arc021_reported && chunk.arc030_reported) ||
      !(special == RowSpecial::unknown ? may_hold_special(r.cells) : special == RowSpecial::yes))
    return;
  // The two findings have separate flags, so a chunk that has reported one keeps looking for the
  // other in later rows.
  if (!chunk.arc021_reported) {
    if (auto cp = k1_parse::arc021_bad_char(r.cells)) {
      chunk.arc021_reported = true;
      r.file_notice("ARC_021", text::code_point_label(*cp), k1_parse::arc021_message(r.cols.file, *cp),
                    "Alan değerlerindeki kontrol/yazdırılamaz karakterleri kaldırın; geçerli Unicode harfler (ü, ö, "
                    "漢字 vb.) sorun değildir.");
    }
  }
  if (!chunk.arc030_reported) {
    if (auto c = k1_parse::arc030_bad_whitespace(r.cells)) {
      chunk.arc030_reported = true;
      r.file_notice("ARC_030", text::code_point_label(static_cast<unsigned char>(*c)),
                    k1_parse::arc030_message(r.cols.file, *c),
                    "Alan değerlerindeki sekme ve satır sonu karakterlerini kaldırın; çok satırlı metni tek satıra "
                    "indirin.");
    }
  }
}

// A file without the trip_id column gets no notice per row from here. The remaining rules still
// run on a row with an empty trip_id, but process_row does not record it.
inline void check_trip(Row& r) {
  if (r.trip.empty() && r.cols.has(C::trip_id))
    r.trip_notice("STM_046", EntityType::Trip, "trip_id", std::string(), std::nullopt, "trip_id zorunludur.",
                  "Her stop_times satırına geçerli bir trip_id girin.");
}

// A parsed sequence also runs the trip's order check: the first value that
// does not grow is reported, once per trip.
inline void read_stop_sequence(Row& r, RowCache& cache, RowValues& v) {
  // Blank or unparsable text leaves v.seq at NO_SEQ and v.agg null, and skips the order check, so
  // such a row neither breaks nor advances the trip's order.
  const std::string_view s = text::trim(r.cell(C::stop_sequence));
  static constexpr std::string_view SEQ_REMEDIATION = "stop_sequence negatif olmayan bir tam sayı olarak girin.";
  if (s.empty()) {
    if (r.cols.has(C::stop_sequence))
      r.trip_notice("STM_005", EntityType::Trip, "stop_sequence", std::string(), std::nullopt,
                    "stop_sequence zorunludur.", SEQ_REMEDIATION);
    return;
  }
  const std::int64_t parsed = u32_value(s);
  if (parsed < 0) {
    r.trip_notice("STM_005", EntityType::Trip, "stop_sequence", std::string(s), std::nullopt,
                  fmt::format("'{}' için u32 bekleniyor, alınan: {}", "stop_sequence", s), SEQ_REMEDIATION);
    return;
  }
  const auto seq = static_cast<std::uint32_t>(parsed);
  v.seq = seq;
  // Kept in v so that record_row need not look the trip up again. The call also leaves the cache
  // on this trip, which the unsorted_seq entry below relies on.
  TripAgg* agg = v.agg = &trip_agg(r.chunk, cache, r.trip, r.line);
  std::vector<Notice>& notices = r.chunk.notices;
  // Remembers where the trip's sequence starts in this chunk. notices.size() is the index the next
  // notice will get, so it marks the place after the findings made so far and before an order
  // notice for this row.
  if (agg->first_seq == NO_SEQ) {
    agg->first_seq = seq;
    agg->first_seq_stop = SmallStr(v.stop_raw);
    agg->first_seq_line = r.line;
    agg->first_seq_notice_pos = static_cast<std::uint32_t>(notices.size());
  }
  // After a break last_seq stays as it was, and later rows of the trip in this chunk are not
  // compared.
  if (agg->order_reported) return;
  // The comparison is strict, so a repeated value is a break as well. For 1, 5, 3, 4 the values 1
  // and 5 are accepted, 3 is reported against 5, and 4 is no longer looked at.
  if (agg->last_seq == NO_SEQ || agg->last_seq < seq) {
    agg->last_seq = seq;
    // Comparing first avoids building a new string when the trip's next row names the same stop.
    if (agg->last_stop_id != v.stop_raw) agg->last_stop_id = SmallStr(v.stop_raw);
    return;
  }
  // Read before the push, so it is the index of the order notice itself.
  agg->break_notice_pos = static_cast<std::uint32_t>(notices.size());
  notices.push_back(stm036_notice(r.chunk.notice_counter, r.cols.file, r.trip, r.line, seq, v.stop_raw, agg->last_seq,
                                  agg->last_stop_id));
  // last_seq still holds the larger or equal earlier value, because the accepting branch above did
  // not run.
  r.chunk.unsorted_seq.push_back(UnsortedSeq{cache.trip_key, agg->last_seq, seq, r.line});
  agg->order_reported = true;
}

// The stop's number in the chunk, numbered on first sight.
inline void read_stop(Row& r, RowValues& v) {
  StChunk& chunk = r.chunk;
  // A blank stop_id is accepted when the row names a location or a location group instead. In each
  // blank case v.stop stays NO_STOP.
  if (v.stop_raw.empty()) {
    if (v.location_id.empty() && v.location_group_id.empty() && r.cols.has(C::stop_id))
      r.trip_notice("STM_006", EntityType::Stop, "stop_id", std::string(), std::nullopt, "stop_id zorunludur.",
                    "stop_id alanını doldurun.");
    return;
  }
  auto it = chunk.stop_index.find(v.stop_raw);
  if (it == chunk.stop_index.end()) {
    // The size before insertion is the new stop's number. stop_intern and stop_first_line grow
    // together, so that number indexes both.
    const auto index = static_cast<std::uint32_t>(chunk.stop_intern.size());
    chunk.stop_intern.emplace_back(v.stop_raw);
    // 0 means that no recorded row has used the stop yet; record_row puts the line in later.
    chunk.stop_first_line.push_back(0);
    // The index key is built from the interned entry, so that entry has to be added first.
    it = chunk.stop_index.emplace(chunk.stop_intern.back(), index).first;
  }
  v.stop = it->second;
}

// Seconds of "H:MM:SS" or "HH:MM:SS" with minutes and seconds below 60,
// nearly every time a feed writes, or -1 for any other text.
inline std::int64_t plain_time(std::string_view v) {
  const std::size_t n = v.size();
  // Other lengths are left to the full parser, among them blank cells and hours of three digits
  // such as 100:00:00.
  if (n != 7 && n != 8) return -1;
  // Counting from the end gives both lengths the same layout. In "12:34:50" p points at the "2",
  // so p[1] and p[4] are the colons, and the leading "1" is read apart as v[0].
  const char* p = v.data() + n - 7;  // the minutes' colon is at p[1]
  // Characters below '0' wrap round to large values in the unsigned byte, so one upper bound
  // rejects both sides: ':' becomes 10 and a space becomes 240.
  const auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c - '0')); };
  const unsigned h0 = n == 8 ? digit(v[0]) : 0, h1 = digit(p[0]), m0 = digit(p[2]), m1 = digit(p[3]), s0 = digit(p[5]),
                 s1 = digit(p[6]);
  if (p[1] != ':' || p[4] != ':' || (h0 | h1 | m1 | s1) > 9 || m0 > 5 || s0 > 5) return -1;
  // "12:34:50" gives 12 * 3600 + 34 * 60 + 50 = 43200 + 2040 + 50 = 45290.
  return (h0 * 10 + h1) * 3600 + (m0 * 10 + m1) * 60 + s0 * 10 + s1;
}

// Seconds, NO_TIME when empty, BAD_TIME when reported.
[[gnu::noinline]] std::uint32_t read_time_text(Row& r, std::string_view value, std::string_view column,
                                               std::string_view rule, std::string_view remediation) {
  // The result has two layers: the outer one fails for malformed text, and the inner one is empty
  // for a blank cell. They are tested in that order below, since the inner one exists only on
  // success.
  auto t = parse_gtfs_time_raw(value, column);
  if (!t) {
    r.trip_notice(rule, EntityType::Trip, column, std::string(value), "HH:MM:SS", std::move(t.error()), remediation);
    return BAD_TIME;
  }
  if (!*t) return NO_TIME;
  // The limit is applied in 64 bits, before the cast to 32 bits, because the parser accepts hour
  // counts up to 4294967295.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds_of(**t), MAX_TIME));
}
inline std::uint32_t read_time(Row& r, std::string_view value, std::string_view column, std::string_view rule,
                               std::string_view remediation) {
  // A negative result is no verdict on the text. It passes the value to read_time_text, which
  // decides whether it is blank, valid or to be reported.
  if (const std::int64_t s = plain_time(value); s >= 0) return static_cast<std::uint32_t>(s);
  return read_time_text(r, value, column, rule, remediation);
}

inline void read_boarding(Row& r, RowValues& v) {
  StChunk& chunk = r.chunk;
  std::uint32_t& counter = chunk.notice_counter;
  const std::string& f = r.cols.file;
  v.pickup = parse_pickup_dropoff_col(text::trim(r.cell(C::pickup_type)), chunk.notices, counter, "STM_009",
                                      "pickup_type", r.trip, r.line, f);
  v.drop_off = parse_pickup_dropoff_col(text::trim(r.cell(C::drop_off_type)), chunk.notices, counter, "STM_010",
                                        "drop_off_type", r.trip, r.line, f);
  // Findings on the two continuous columns go to pending lists of their own instead of the chunk's
  // notices, while all four calls share the chunk's notice counter.
  v.cont_pickup = parse_pickup_dropoff_col(text::trim(r.cell(C::continuous_pickup)), chunk.stm018_pending, counter,
                                           "STM_018", "continuous_pickup", r.trip, r.line, f);
  v.cont_drop_off = parse_pickup_dropoff_col(text::trim(r.cell(C::continuous_drop_off)), chunk.stm019_pending, counter,
                                             "STM_019", "continuous_drop_off", r.trip, r.line, f);
}

inline void read_timepoint(Row& r, RowValues& v) {
  if (!r.cols.has(C::timepoint)) return;
  const std::string_view tp = text::trim(r.cell(C::timepoint));
  static constexpr std::string_view TP_REMEDIATION = "timepoint değerini 0 (yaklaşık) veya 1 (kesin) olarak ayarlayın.";
  if (tp.empty()) {
    // Counted only when the column exists. The value stays unset, so the row's times are later
    // checked as a pair and not as an exact time point.
    ++r.chunk.blank_timepoints;
  } else if (auto parsed = parse_u32_ascii(tp); !parsed) {
    r.trip_notice("STM_022", EntityType::Trip, "timepoint", std::string(tp), "0 or 1",
                  fmt::format("'{}' için u32 bekleniyor, alınan: {}", "timepoint", tp), TP_REMEDIATION);
  } else {
    // Kept even when it is out of range: a 2 is reported, and check_times_against_timepoint then
    // treats it like any value other than 1.
    v.timepoint = parsed;
    if (*parsed >= 2)
      r.trip_notice("STM_022", EntityType::Trip, "timepoint", std::to_string(*parsed), "0 or 1",
                    "timepoint 0 veya 1 olmalıdır.", TP_REMEDIATION);
  }
}

// An exact time point needs both times.
inline void check_exact_times(Row& r, bool arrival_blank, bool departure_blank) {
  // A row missing both times gets one notice with the joined field name, not two. The variant
  // detail names which of the three cases applied.
  if (!arrival_blank && !departure_blank) return;
  const bool both = arrival_blank && departure_blank;
  const std::string_view field = both            ? "arrival_time|departure_time"
                                 : arrival_blank ? "arrival_time"
                                                 : "departure_time";
  const std::string_view what = both            ? "arrival_time ve departure_time"
                                : arrival_blank ? "arrival_time"
                                                : "departure_time";
  const std::string_view variant = both ? "missing_both" : arrival_blank ? "missing_arrival" : "missing_departure";
  const std::string_view remediation =
      both ? "Kesin zaman noktalarında arrival_time ve departure_time alanlarını geçerli HH:MM:SS değerleriyle "
             "doldurun."
      : arrival_blank ? "Kesin zaman noktalarında arrival_time alanını geçerli HH:MM:SS değeriyle doldurun."
                      : "Kesin zaman noktalarında departure_time alanını geçerli HH:MM:SS değeriyle doldurun.";
  Notice& n = r.trip_notice(
      "STM_047", EntityType::Trip, field, std::string(), "dolu",
      fmt::format("trip_id '{}' satırında timepoint=1 (kesin zaman noktası) ama {} eksik.", r.trip, what), remediation);
  // Must follow directly on trip_notice, since another notice could move the one n refers to.
  n.set_detail("message_variant", std::string(variant));
}

// Elsewhere the two times come together or not at all.
inline void check_time_pair(Row& r, bool arrival_blank, bool departure_blank) {
  static constexpr std::string_view BOTH = "Her iki zaman alanını birlikte doldurun veya ikisini de boş bırakın.";
  // The two conditions exclude each other, so a row gets at most one of these notices, and none
  // when both times are blank.
  if (!departure_blank && arrival_blank)
    r.trip_notice("STM_034", EntityType::Trip, "arrival_time", std::nullopt, "dolu",
                  fmt::format("trip_id '{}' satırında departure_time tanımlı ama arrival_time eksik.", r.trip), BOTH);
  if (!arrival_blank && departure_blank)
    r.trip_notice("STM_034", EntityType::Trip, "departure_time", std::nullopt, "dolu",
                  fmt::format("trip_id '{}' satırında arrival_time tanımlı ama departure_time eksik.", r.trip), BOTH);
}

// An unparsable time counts as given.
inline void check_times_against_timepoint(Row& r, const RowValues& v) {
  // Tests the text and not the parsed seconds: "8:5" is already reported as malformed and should
  // not also be reported as missing.
  const bool arrival_blank = v.arrival_text.empty(), departure_blank = v.departure_text.empty();
  // An unset timepoint compares unequal to 1, so rows without a value take the pair check.
  if (v.timepoint == 1u)
    check_exact_times(r, arrival_blank, departure_blank);
  else
    check_time_pair(r, arrival_blank, departure_blank);
}

inline void read_distance(Row& r, RowValues& v) {
  const std::string_view d = text::trim(r.cell(C::shape_dist_traveled));
  if (d.empty()) return;
  static constexpr std::string_view DIST_REMEDIATION =
      "shape_dist_traveled değerini sıfır veya pozitif bir sayıya ayarlayın.";
  const auto parsed = common::parse_decimal(d);
  if (!parsed) {
    r.trip_notice("STM_030", EntityType::Trip, "shape_dist_traveled", std::string(d), ">= 0",
                  fmt::format("'{}' için f64 bekleniyor, alınan: {}", "shape_dist_traveled", d), DIST_REMEDIATION);
    return;
  }
  // Stored before the sign check, so a negative distance is reported and still reaches the record.
  // The check and its message use the parsed value before it is narrowed to float.
  v.distance = static_cast<float>(*parsed);
  if (*parsed < 0)
    r.trip_notice("STM_030", EntityType::Trip, "shape_dist_traveled", platform::number_format::shortest(*parsed),
                  ">= 0", "shape_dist_traveled negatif olamaz.", DIST_REMEDIATION);
}

inline void check_headsign(Row& r, std::string_view headsign) {
  if (headsign.empty()) return;
  // Finds the first of these characters only, so a headsign with several gets one notice naming
  // the leftmost. The search goes byte by byte, which suits UTF-8, where bytes of multi-byte
  // characters never equal ASCII ones.
  const std::size_t bad = headsign.find_first_of("!$%\\*=_");
  if (bad == std::string_view::npos) return;
  const char ch = headsign[bad];
  r.trip_notice(
      "STM_042", EntityType::Trip, "stop_headsign", fmt::format("'{}' karakteri içeriyor", ch), std::nullopt,
      fmt::format("stop_headsign '{}' Google Transit tarafından desteklenmeyen karakter içeriyor: '{}'.", headsign, ch),
      "stop_headsign değerinden ! $ % \\ * = _ karakterlerini kaldırın.");
}

// Boarding by phone needs its booking rule, where the feed has booking rules.
inline void check_booking_on_request(Row& r, const RowValues& v) {
  if (!r.chunk.has_booking_rules) return;
  // Looks at the cell's text, not the parsed number. If pickup and drop-off both lack their rule,
  // the single notice names the pickup side.
  const bool phone_pickup = text::trim(r.cell(C::pickup_type)) == "2" && v.pickup_rule.empty();
  const bool phone_drop_off = text::trim(r.cell(C::drop_off_type)) == "2" && v.drop_off_rule.empty();
  if (!phone_pickup && !phone_drop_off) return;
  const std::string_view field = phone_pickup ? "pickup_booking_rule_id" : "drop_off_booking_rule_id";
  r.trip_notice("STM_059", EntityType::Trip, field, std::nullopt, std::nullopt,
                fmt::format("trip_id '{}' {} (telefonla rezervasyon) ama {} eksik.", r.trip,
                            phone_pickup ? "pickup_type=2" : "drop_off_type=2", field),
                "Talep-üzerine biniş/iniş için booking_rules.txt'teki ilgili kuralı bu alana bağlayın.");
}

// The flex columns of the row, trimmed, for the flex rules.
struct FlexView {
  std::string_view start_text, end_text;
  bool has_window = false;
  bool has_location = false;
};

// Blank and malformed text both come back as nullopt, but only the second is reported. Rules that
// must tell them apart look at the text kept in FlexView.
inline std::optional<Time> read_window(Row& r, std::string_view value, std::string_view column) {
  auto t = parse_gtfs_time_raw(value, column);
  if (!t) {
    r.trip_notice("STM_058", EntityType::Trip, column, std::string(value), "HH:MM:SS", std::move(t.error()),
                  "Flex pencere alanlarını HH:MM:SS formatında girin.");
    return std::nullopt;
  }
  return *t;
}

inline void check_window_without_times(Row& r, const RowValues& v, const FlexView& fx) {
  if (fx.has_window && (time_present(v.arrival) || time_present(v.departure)))
    r.trip_notice("STM_037", EntityType::Trip, "arrival_time", std::string(v.arrival_text), "(boş)",
                  fmt::format("trip_id '{}' Flex penceresi tanımlı iken arrival_time/departure_time yasaktır.", r.trip),
                  "Flex stop_times satırlarında arrival_time ve departure_time alanlarını kaldırın.");
}

// A window allows no regular pickup or drop-off, nor a continuous one.
inline void check_window_boarding(Row& r, const RowValues& v) {
  static constexpr std::string_view BLANK_NOTE = " Alan boş bırakılmış; spec boş değeri 0 sayar.";
  // A blank cell counts as 0 only where the column exists; without the column nothing is reported
  // here.
  const bool pickup_blank = r.cols.has(C::pickup_type) && text::trim(r.cell(C::pickup_type)).empty();
  if (pickup_blank || (v.pickup && (*v.pickup == 0 || *v.pickup == 3))) {
    // The value can be read here because a row that is not blank reaches this point only with
    // v.pickup set.
    const std::uint32_t p = pickup_blank ? 0 : *v.pickup;
    r.trip_notice("STM_051", EntityType::Trip, "pickup_type",
                  pickup_blank ? std::string("(boş → örtük 0)") : std::to_string(p), "1 or 2",
                  fmt::format("trip_id '{}' Flex penceresi tanımlı iken pickup_type={} yasaktır.{}", r.trip, p,
                              pickup_blank ? BLANK_NOTE : std::string_view()),
                  "Flex penceresi olan stop_times satırlarında pickup_type'ı 1 (alış yok) veya 2 (telefonla) "
                  "yapın.");
  }
  const bool drop_off_blank = r.cols.has(C::drop_off_type) && text::trim(r.cell(C::drop_off_type)).empty();
  // Unlike for pickup, 3 is allowed here. An unset value compares unequal to 0, so text that
  // failed to parse gets no second notice.
  if (drop_off_blank || v.drop_off == 0u)
    r.trip_notice("STM_052", EntityType::Trip, "drop_off_type",
                  drop_off_blank ? std::string("(boş → örtük 0)") : std::string("0"), "1 or 2",
                  fmt::format("trip_id '{}' Flex penceresi tanımlı iken drop_off_type=0 yasaktır.{}", r.trip,
                              drop_off_blank ? BLANK_NOTE : std::string_view()),
                  "Flex penceresi olan stop_times satırlarında drop_off_type'ı 1 (iniş yok) veya 2 (telefonla) "
                  "yapın.");
  // is_flex_blocked is false for an unset value, so reading the value inside the branch is valid.
  // The same holds for the drop-off below.
  if (is_flex_blocked(v.cont_pickup))
    r.trip_notice(
        "STM_054", EntityType::Trip, "continuous_pickup", std::to_string(*v.cont_pickup), "1 or empty",
        fmt::format("trip_id '{}' Flex penceresi tanımlı iken continuous_pickup={} yasaktır.", r.trip, *v.cont_pickup),
        "Flex penceresi olan stop_times satırlarında continuous_pickup'ı 1 yapın veya alanı boş bırakın.");
  if (is_flex_blocked(v.cont_drop_off))
    r.trip_notice("STM_055", EntityType::Trip, "continuous_drop_off", std::to_string(*v.cont_drop_off), "1 or empty",
                  fmt::format("trip_id '{}' Flex penceresi tanımlı iken continuous_drop_off={} yasaktır.", r.trip,
                              *v.cont_drop_off),
                  "Flex penceresi olan stop_times satırlarında continuous_drop_off'u 1 yapın veya alanı boş "
                  "bırakın.");
}

inline void check_window_order(Row& r, const RowValues& v, const FlexView& fx) {
  // Runs only when both ends were parsed. Equal ends are reported too: 10:00:00 to 10:00:00
  // compares 36000 >= 36000.
  if (v.start_window && v.end_window && seconds_of(*v.start_window) >= seconds_of(*v.end_window))
    r.trip_notice(
        "STM_038", EntityType::Trip, "start_pickup_drop_off_window",
        fmt::format("{} >= {}", fx.start_text, fx.end_text), std::nullopt,
        fmt::format("trip_id '{}' start_pickup_drop_off_window, end_pickup_drop_off_window'dan önce değil.", r.trip),
        "start_pickup_drop_off_window değerini end_pickup_drop_off_window'dan kesin olarak küçük yapın.");
}

inline void check_location_window(Row& r, const FlexView& fx) {
  // A location needs both ends of the window. The test is on the text, so a malformed end counts
  // as given, having been reported by read_window. When both are missing, the notice names the
  // start.
  if (!fx.has_location || (!fx.start_text.empty() && !fx.end_text.empty())) return;
  const std::string_view field = fx.start_text.empty() ? "start_pickup_drop_off_window" : "end_pickup_drop_off_window";
  r.trip_notice("STM_039", EntityType::Trip, field, std::nullopt, "HH:MM:SS",
                fmt::format("trip_id '{}' location_id/group_id tanımlı ama {} eksik.", r.trip, field),
                "Flex stop_times için hem start_pickup_drop_off_window hem end_pickup_drop_off_window girin.");
}

inline void check_window_booking(Row& r, const RowValues& v, const FlexView& fx) {
  // Either of the two booking rules is enough; the notice is filed under the pickup column.
  if (fx.has_window && v.pickup_rule.empty() && v.drop_off_rule.empty())
    r.trip_notice("STM_040", EntityType::Trip, "pickup_booking_rule_id", std::nullopt, std::nullopt,
                  fmt::format("trip_id '{}' Flex penceresi tanımlı ama pickup/drop_off_booking_rule_id eksik.", r.trip),
                  "Flex rezervasyon için pickup_booking_rule_id veya drop_off_booking_rule_id girin.");
}

inline void check_stop_and_location(Row& r, const RowValues& v, const FlexView& fx) {
  // v.stop is set for every stop_id that is not empty, so this tests whether the row names a stop
  // at all. The observed value prefers location_id when the location group is given as well.
  if (fx.has_location && v.stop != NO_STOP)
    r.trip_notice("STM_041", EntityType::Trip, "stop_id|location_id|location_group_id",
                  std::string(!v.location_id.empty() ? v.location_id : v.location_group_id), "(boş)",
                  fmt::format("trip_id '{}' stop_id ve location_id/group_id aynı anda tanımlı olamaz.", r.trip),
                  "Standart stop için yalnızca stop_id, Flex stop için yalnızca location_id veya location_group_id "
                  "kullanın.");
}

// Only files with a flex column get here.
inline void check_flex(Row& r, RowValues& v) {
  FlexView fx;
  fx.start_text = text::trim(r.cell(C::start_pickup_drop_off_window));
  fx.end_text = text::trim(r.cell(C::end_pickup_drop_off_window));
  // The parsed ends go into v and not only into the view, because record_row stores them.
  v.start_window = read_window(r, fx.start_text, "start_pickup_drop_off_window");
  v.end_window = read_window(r, fx.end_text, "end_pickup_drop_off_window");
  // One end is enough, and malformed text counts, so the window rules also apply to a window that
  // is incomplete or could not be read. Both flags must be set before the rules below run.
  fx.has_window = !fx.start_text.empty() || !fx.end_text.empty();
  fx.has_location = !v.location_id.empty() || !v.location_group_id.empty();
  check_window_without_times(r, v, fx);
  if (fx.has_window) check_window_boarding(r, v);
  check_window_order(r, v, fx);
  check_location_window(r, fx);
  check_window_booking(r, v, fx);
  check_stop_and_location(r, v, fx);
}

// The row's record in the chunk: the compact row, and the values kept
// beside it by line.
inline void record_row(Row& r, RowCache& cache, const RowValues& v) {
  StChunk& chunk = r.chunk;
  // A row whose stop_sequence could not be read is still recorded under its trip, with NO_SEQ as
  // its sequence.
  TripAgg* agg = v.agg != nullptr ? v.agg : &trip_agg(chunk, cache, r.trip, r.line);
  const auto line32 = static_cast<std::uint32_t>(r.line);
  // Set once, by the first recorded row. A stop seen only in rows without a trip_id keeps 0,
  // because those rows do not get here.
  if (v.stop != NO_STOP && chunk.stop_first_line[v.stop] == 0) chunk.stop_first_line[v.stop] = r.line;
  // One row with a value of 0, 2 or 3 in either continuous column marks the whole trip, and
  // nothing here clears the mark.
  if (is_flex_blocked(v.cont_pickup) || is_flex_blocked(v.cont_drop_off)) agg->continuous = true;
  // Needs at least one block in the chunk; the caller provides it before the first row.
  RowBlock& block = chunk.blocks.back();
  if (!v.headsign.empty()) chunk.headsigns.insert_or_assign(line32, SmallStr(v.headsign));
  // Bit 1 stands for pickup_type 1 and bit 2 for drop_off_type 1, so a row with neither service
  // stores 3. A result of 0 is not stored, so a line without an entry has neither bit.
  const std::uint8_t flags = static_cast<std::uint8_t>((v.pickup == 1u ? 1 : 0) | (v.drop_off == 1u ? 2 : 0));
  if (flags != 0) chunk.no_service_flags.insert_or_assign(line32, flags);
  // Kept beside the compact row only where there is flex data. Boarding types alone create no
  // entry, and neither does a window whose ends both failed to parse.
  if (r.cols.any_flex_column && (v.start_window || v.end_window || !v.location_id.empty() ||
                                 !v.location_group_id.empty() || !v.pickup_rule.empty() || !v.drop_off_rule.empty())) {
    StopTimeFlex fx;
    fx.start_pickup_drop_off_window = v.start_window;
    fx.end_pickup_drop_off_window = v.end_window;
    fx.pickup_type = v.pickup;
    fx.drop_off_type = v.drop_off;
    const auto opt = [](std::string_view s) { return s.empty() ? std::nullopt : std::optional<SmallStr>(s); };
    fx.location_id = opt(v.location_id);
    fx.location_group_id = opt(v.location_group_id);
    fx.pickup_booking_rule_id = opt(v.pickup_rule);
    fx.drop_off_booking_rule_id = opt(v.drop_off_rule);
    chunk.flex.insert_or_assign(line32, std::move(fx));
  }
  // The row goes in with its trip's ordinal in place of the trip_id, and carries its line so that
  // the headsigns, flags and flex values above can be found again.
  block.add(CompactStopTime{v.stop, v.arrival, v.departure, v.seq, v.distance, line32}, agg->ordinal);
}

}  // namespace

// Runs one record through the rules in a fixed order: file-level checks first, then the trip,
// sequence, stop, times and remaining columns, and last the stored record. Each step leaves its
// values in RowValues for later ones, and notices are added in the order of the calls. The chunk
// must already hold a block, and the cache must belong to this chunk.
[[gnu::flatten]] void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                                  std::uint64_t line, RowCache& cache, RowSpecial special) {
  Row r{cols, chunk, cells, line, std::string_view()};
  check_field_count(r);
  // A repeated header or blank row ends here, so it is neither passed to dq016 nor counted in
  // data_rows.
  if (repeated_header(r) || blank_row(r)) return;
  check_characters(r, special);
  chunk.dq016.observe(line, cells, cols.header);

  // Has to be set before the first trip_notice, which takes its entity ID from here.
  r.trip = r.cell(C::trip_id);
  check_trip(r);
  RowValues v;
  // Must be read before read_stop_sequence, which stores the stop with the trip's last sequence
  // and names it in an order notice.
  v.stop_raw = r.cell(C::stop_id);
  read_stop_sequence(r, cache, v);
  // Both are needed before read_stop, which accepts a blank stop_id when one of them is given.
  v.location_id = r.cell(C::location_id);
  v.location_group_id = r.cell(C::location_group_id);
  read_stop(r, v);
  v.arrival_text = text::trim(r.cell(C::arrival_time));
  v.departure_text = text::trim(r.cell(C::departure_time));
  v.arrival = read_time(r, v.arrival_text, "arrival_time", "STM_003", "HH:MM:SS formatında arrival_time girin.");
  v.departure =
      read_time(r, v.departure_text, "departure_time", "STM_004", "HH:MM:SS formatında departure_time girin.");
  read_boarding(r, v);
  read_timepoint(r, v);
  check_times_against_timepoint(r, v);
  read_distance(r, v);
  v.headsign = text::trim(r.cell(C::stop_headsign));
  check_headsign(r, v.headsign);
  // Read before the booking and flex checks, which both test whether these are empty.
  v.pickup_rule = r.cell(C::pickup_booking_rule_id);
  v.drop_off_rule = r.cell(C::drop_off_booking_rule_id);
  check_booking_on_request(r, v);
  if (cols.any_flex_column) check_flex(r, v);

  // Counts rows without a trip_id too, so data_rows can be larger than the number of recorded
  // rows.
  ++chunk.data_rows;
  if (!r.trip.empty()) record_row(r, cache, v);
}

// For callers that hold no cache. Each call starts with an empty one, so the trip is looked up in
// the index every time, and the cells are scanned for special characters because the reader's
// answer is unknown. It also adds the first block, which the other overload expects to exist.
void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                 std::uint64_t line) {
  RowCache cache;
  if (chunk.blocks.empty()) chunk.blocks.emplace_back();
  process_row(cols, chunk, cells, line, cache);
}

}  // namespace gtfs_pipeline::k2::stop_times
