/*
 * Reads one zip entry as a stream of CSV records, passes its data records to a callback and
 * gathers notices and tallies in a Frame. read_records opens the entry and continues in
 * read_records_from, while read_records_in takes bytes already inflated; both paths end in
 * record_loop. The loop decodes a record and sets the frame's raw_record and row flags before it
 * calls the row function, so these describe only the record in hand. merge joins frames that read
 * consecutive parts, in file order. The close_ methods turn tallies into summary notices, so they
 * belong after the last record and the last merge.
 */
#include "pipeline/src/k2/streamed_frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "platform/utf8.hpp"
#include "platform/zip/zip.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2::streamed {

namespace {

using gtfs_core::enums::EntityType;
namespace text = k1_parse::text;

// A second copy of the header: every field, trimmed, equals the header name
// at its position (`header` holds the names trimmed).
bool repeats_header(std::span<const std::string_view> fields, std::span<const std::string_view> header, bool plain) {
  // Without the test for an empty header, a record and a header of no names would count as a
  // match. `plain` saves the trimming, as a plain record's fields equal their trimmed text.
  if (fields.size() != header.size() || header.empty()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if ((plain ? fields[i] : text::trim(fields[i])) != header[i]) return false;
  return true;
}

// Byte classes: a byte >= 0x80; a control byte or DEL; a space.
constexpr unsigned HIGH = 1, CONTROL = 2, SPACE = 4;

// Each test lands on the bit of its class: the top bit gives HIGH (1), the control test moves up
// to CONTROL (2), the space test to SPACE (4). "a b" gives 4; with a tab added it gives 6.
unsigned byte_classes_scalar(const char* p, std::size_t n) {
  unsigned classes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    classes |= (c >> 7) | (static_cast<unsigned>(c < 0x20 || c == 0x7F) << 1) | (static_cast<unsigned>(c == 0x20) << 2);
  }
  return classes;
}

// The classes of the bytes of `s`, 16 at a time.
unsigned byte_classes(std::string_view s) {
#if defined(__SSE2__)
  const std::size_t n = s.size();
  // The tail load below reads the last 16 bytes of the text, so a shorter text must not reach it.
  if (n < 16) return byte_classes_scalar(s.data(), n);
  const __m128i below = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), space = _mm_set1_epi8(0x20);
  __m128i any = _mm_setzero_si128(), control = _mm_setzero_si128(), spaces = _mm_setzero_si128();
  const auto take = [&](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    any = _mm_or_si128(any, v);
    // SSE2 has no unsigned byte less-than, so a byte is 0x1F or lower when its minimum with 0x1F
    // is itself: 0x09 stays 0x09 and matches, 0x41 becomes 0x1F and does not.
    control = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v), _mm_cmpeq_epi8(v, del)));
    spaces = _mm_or_si128(spaces, _mm_cmpeq_epi8(v, space));
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) take(s.data() + i);
  // For 20 bytes the loop takes 0–15 and this takes 4–19. Seeing 4–15 twice changes nothing,
  // because the results are only ORed.
  if (i < n) take(s.data() + n - 16);  // the last 16 bytes, overlapping
  return (_mm_movemask_epi8(any) ? HIGH : 0) | (_mm_movemask_epi8(control) ? CONTROL : 0) |
         (_mm_movemask_epi8(spaces) ? SPACE : 0);
#else
  return byte_classes_scalar(s.data(), s.size());
#endif
}

// The record's fields as text. Fields lie back to back with one separator
// byte between them, so one check of the whole span decides for all of them
// (a comma never completes or breaks a UTF-8 sequence).
class RecordText {
 public:
  // Sets the frame's raw record (the record's bytes when the fields are
  // views into them, else the empty text) and its byte classes.
  std::span<const std::string_view> decode(const stop_times::CsvRecord& record, Frame& frame) {
    // The record must hold at least one field, since record[n - 1] is read below. The returned
    // views must be used before the next decode, which reuses views_ and owned_.
    const std::size_t n = record.size();
    views_.resize(n);
    const std::string_view first = record[0], last = record[n - 1];
    std::string_view& whole = frame.raw_record;
    whole = std::string_view(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
    const unsigned classes = byte_classes(whole);
    frame.row_ascii = (classes & HIGH) == 0;
    if (frame.row_ascii || text::is_valid_utf8(whole)) {
      // Equality rather than a bit test: a space is the one class present, so only the field edges
      // are left to check. "Main St" stays plain, " 12" does not.
      if (classes == SPACE) {
        // Spaces inside values (headsigns) leave a row plain.
        unsigned edge = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const std::string_view f = views_[i] = record[i];
          if (!f.empty()) edge |= static_cast<unsigned>(f.front() == ' ') | static_cast<unsigned>(f.back() == ' ');
        }
        frame.row_plain = edge == 0;
      } else {
        for (std::size_t i = 0; i < n; ++i) views_[i] = record[i];
        frame.row_plain = classes == 0;
      }
      return views_;
    }
    frame.row_plain = false;
    // `whole` refers to the frame's raw_record. Once a field may point into owned_, the fields no
    // longer form one span, so none is offered.
    whole = {};
    // Grown before the loop and not inside it: a resize can move the strings, and views already
    // taken of them would dangle.
    if (owned_.size() < n) owned_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view f = record[i];
      if (text::is_valid_utf8(f)) {
        views_[i] = f;
      } else {
        owned_[i] = platform::utf8::lossy(f);
        views_[i] = owned_[i];
      }
    }
    return views_;
  }

 private:
  std::vector<std::string_view> views_;
  std::vector<std::string> owned_;
};

// The record loop over `reader`: blank records skipped, the header record
// skipped unless `header_seen`, data records numbered from `line`.
void record_loop(stop_times::ZipCsvReader& reader, Frame& frame, bool header_seen, std::uint64_t line, RowFn row,
                 void* ctx) {
  const std::string& file = frame.file();
  stop_times::CsvRecord record;
  RecordText decoded;
  const std::span<const std::string> header = frame.header();
  std::vector<std::string_view> trimmed_header(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) trimmed_header[i] = text::trim(header[i]);
  while (reader.next_record(record)) {
    // Blank records and the header leave by `continue` and do not advance `line`. Starting from 2,
    // a blank record right after the header leaves 2 for the first data record.
    if (record.is_blank()) continue;
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    const std::span<const std::string_view> fields = decoded.decode(record, frame);
    reader.note_violation(frame.rfc4180, line);
    // When absorb returns true, the mismatch needs no notice of its own. Otherwise one is built,
    // lowered to INFO for too few fields, and handed to keep. Either way the record goes on, so a
    // row function can meet fewer fields than the header has.
    if (fields.size() != header.size() && !frame.arc012.absorb(fields.size() < header.size(), line, frame.counter)) {
      if (auto mismatch = k1_parse::arc012_check(file, line, fields.size(), header.size())) {
        Notice& n = frame.push("ARC_012", EntityType::File, file, line, std::nullopt, std::move(mismatch->observed),
                               std::nullopt, std::move(mismatch->message), mismatch->remediation);
        if (mismatch->fewer_fields) n.severity = gtfs_core::Severity::INFO;
        frame.arc012.keep(n, mismatch->fewer_fields);
      }
    }
    // Must follow decode, which sets row_plain for this record. Both branches reach ++line, so a
    // repeated header still takes up a line.
    if (repeats_header(fields, trimmed_header, frame.row_plain)) {
      frame.push("ARC_034", EntityType::File, file, line, std::nullopt, std::nullopt, std::nullopt,
                 fmt::format("'{}' {}. satırı başlık satırının tekrarı — veri olarak okunuyor.", file, line),
                 "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
                 "eklenmesinden doğar.");
    } else {
      row(ctx, fields, line);
    }
    frame.unclosed_quote = frame.unclosed_quote || reader.ended_in_quotes;
    ++line;
  }
  // Records left by `continue` and the last next_record call, which returns false, bypass the
  // update inside the loop, so the reader is asked once more.
  frame.unclosed_quote = frame.unclosed_quote || reader.ended_in_quotes;
}

}  // namespace

std::optional<std::size_t> Frame::column(std::string_view name) const {
  for (std::size_t i = 0; i < file_.headers.size(); ++i)
    if (file_.headers[i] == name) return i;
  return std::nullopt;
}

Notice& Frame::push(std::string_view rule_id, EntityType entity_type, std::optional<std::string> entity_id,
                    std::optional<std::uint64_t> line, std::optional<std::string_view> field,
                    std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                    std::string_view remediation) {
  notices.push_back(common::make_k2_notice(counter, nullptr,
                                           {.rule_id = rule_id,
                                            .entity_type = entity_type,
                                            .entity_id = std::move(entity_id),
                                            .file = file_.name,
                                            .line = line,
                                            .field = field,
                                            .observed_value = std::move(observed),
                                            .expected_value = std::move(expected),
                                            .message = std::move(message),
                                            .remediation = remediation}));
  // The reference points into a vector and holds only until another notice is added.
  return notices.back();
}

void Frame::close_dq016() {
  auto s = dq016_.summary(file_.name);
  if (!s) return;
  Notice& n = push("DQ_016", EntityType::File, file_.name, dq016_.first_line, s->columns, std::move(s->observed),
                   std::nullopt, std::move(s->message),
                   "Değerlerdeki gereksiz baştaki/sondaki boşlukları kaldırın; ayraç olarak ', ' değil ',' kullanın.");
  if (auto details = dq016_.evidence_details()) n.details = std::move(*details);
}

void Frame::close_arc013() {
  if (unclosed_quote) notices.push_back(common::arc013_unclosed_stream(file_.name, counter));
}

void Frame::close_arc033() {
  if (auto n = common::arc033_summary(rfc4180, file_.name, counter)) notices.push_back(std::move(*n));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx). "ş" is 0xC5 0x9F: the first
  // counts, the second masks to 0x80 and does not, giving 1.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::optional<OpenedEntry> open_entry(Frame& frame, std::span<const std::uint8_t> feed, std::uint64_t& archive_total,
                                      OpenFailureNotice on_open_failure) {
  const std::string& file = frame.file();
  // Returns the empty optional in both cases, so each failure below can report and leave in one
  // statement.
  const auto open_failed = [&](std::string message) -> std::optional<OpenedEntry> {
    if (on_open_failure == OpenFailureNotice::Arc009)
      frame.push("ARC_009", EntityType::File, file, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::move(message), "ZIP arşivini kontrol edin.");
    return std::nullopt;
  };
  auto archive = platform::zip::Archive::open(feed);
  if (!archive) return open_failed(fmt::format("'{}' ZIP yeniden açılamadı: {}.", file, archive.error().text));
  const auto index = archive->lookup(frame.entry_name());
  if (!index) return open_failed(fmt::format("'{}' ZIP girdisi bulunamadı: {}.", file, index.error().text));
  auto entry = archive->open_entry(*index);
  if (!entry) return open_failed(fmt::format("'{}' ZIP girdisi bulunamadı: {}.", file, entry.error().text));
  const std::uint64_t declared = entry->uncompressed_size();
  return OpenedEntry{
      decompress_guard::GuardedReader(std::make_unique<platform::zip::EntryReader>(std::move(*entry)), archive_total,
                                      decompress_guard::STANDARD_LIMITS, archive->entry(*index).compressed_size),
      declared};
}

std::expected<void, gtfs_core::result::FatalError> read_records(Frame& frame, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure, RowFn row,
                                                                void* ctx) {
  auto opened = open_entry(frame, feed, archive_total, on_open_failure);
  // A failed opening is not fatal: the call succeeds without calling `row`, and only the notice
  // open_entry may have pushed tells of it.
  if (!opened) return {};
  return read_records_from(frame, std::move(*opened), budget, row, ctx);
}

std::expected<void, gtfs_core::result::FatalError> read_records_from(Frame& frame, OpenedEntry&& opened,
                                                                     std::uint64_t* budget, RowFn row, void* ctx) {
  stop_times::ZipCsvReader reader(std::move(opened.reader),
                                  budget ? std::optional<std::uint64_t>(*budget) : std::nullopt);
  // As stage k1 drops it: a mark ahead of a quoted header name would make
  // the quote a stray one.
  reader.drop_byte_order_mark();
  record_loop(reader, frame, false, 2, row, ctx);
  // The loop stops on a failed read as it does at the end of input, so the failure is asked for
  // afterwards. By then `row` may already have seen part of the file.
  if (auto fatal = reader.read_fatal(frame.file())) return std::unexpected(std::move(*fatal));
  // Clamped because the subtraction is unsigned: a budget of 100 with 130 bytes read becomes 0
  // instead of wrapping. A fatal read returns earlier and leaves the budget unchanged.
  if (budget) *budget = *budget > reader.bytes_read ? *budget - reader.bytes_read : 0;
  return {};
}

void read_records_in(Frame& frame, std::string_view bytes, bool header_seen, std::uint64_t first_line, RowFn row,
                     void* ctx) {
  stop_times::ZipCsvReader reader(bytes);
  if (!header_seen) reader.drop_byte_order_mark();  // the bytes start the entry
  record_loop(reader, frame, header_seen, first_line, row, ctx);
}

namespace {

// The number after the last '#' of a notice id.
std::uint32_t id_number(std::string_view id) {
  const std::size_t hash = id.rfind('#');
  std::uint32_t v = 0;
  if (hash == std::string_view::npos) return v;
  for (const char c : id.substr(hash + 1)) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

}  // namespace

void Frame::merge(Frame&& later, bool (*drop)(const Notice&, const void*), const void* ctx) {
  // The later part numbered its notices from zero: they follow this part's.
  std::uint32_t dropped = 0;
  for (Notice& n : later.notices) {
    // A folded notice that joins this part's is not appended. It does not raise `dropped` either,
    // so the numbers after it keep their gap.
    if (n.folded && n.rule_id == "ARC_012" && arc012.join(later.arc012, n)) continue;
    if (drop != nullptr && drop(n, ctx)) {
      ++dropped;
      continue;
    }
    const std::size_t hash = n.id.rfind('#');
    if (hash != std::string::npos) {
      // With counter 5, a later notice numbered 3 becomes 8, or 7 when one before it was dropped.
      const std::uint32_t number = counter + id_number(n.id) - dropped;
      n.id.resize(hash + 1);
      n.id += std::to_string(number);
    }
    notices.push_back(std::move(n));
  }
  // Raised only after the loop, which needs the old value as its offset. With 5 here, 4 later and
  // one dropped, it ends at 8.
  counter += later.counter - dropped;
  later.notices.clear();
  unclosed_quote = unclosed_quote || later.unclosed_quote;
  // last_line is overwritten without a test, so an empty later tally must stay out or it would
  // replace this part's. The first line, kind and example stay as they are when already set, since
  // this part comes first in the file.
  if (later.rfc4180.count != 0) {
    rfc4180.count += later.rfc4180.count;
    if (!rfc4180.first_line) rfc4180.first_line = later.rfc4180.first_line;
    if (!rfc4180.kind) rfc4180.kind = std::move(later.rfc4180.kind);
    if (!rfc4180.example) rfc4180.example = std::move(later.rfc4180.example);
    rfc4180.last_line = later.rfc4180.last_line;
  }
  k1_parse::Dq016Acc& mine = dq016_;
  k1_parse::Dq016Acc& theirs = later.dq016_;
  if (theirs.count != 0) {
    mine.count += theirs.count;
    if (!mine.first_line) mine.first_line = theirs.first_line;
    mine.last_line = theirs.last_line;
    for (const std::string& c : theirs.affected_columns) mine.affected_columns.insert(c);
    // try_emplace leaves an existing sample alone, so the earlier part's sample for a column wins.
    for (auto& [column, sample] : theirs.samples) mine.samples.try_emplace(column, sample);
  }
}

}  // namespace gtfs_pipeline::k2::streamed
