/*
 * Splits CSV text into records of string-view cells and gathers departures from RFC 4180 on the
 * way. CsvCursor::next asks read_record for one record, which picks read_quoted or read_unquoted
 * by the first byte of each field; both jump between commas, quotes and line breaks through the
 * block scanner. Departures are noted in the accumulator and parsing goes on; only a quote that
 * never closes is an error. Cells point into the text unless unescaping changed them, in which
 * case they live in a cursor buffer that the next call clears. tokenize_csv therefore copies those
 * cells into blocks owned by its result, while the caller must keep the text itself alive.
 */
#include "pipeline/src/k1_parse/tokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/k1_parse/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k1_parse {

// Rows must arrive in order, since only the last line is remembered to count a row once. Testing
// the count first makes the first row count whatever last_line holds. The kind and example of the
// first departure stay.
void Rfc4180Acc::note(std::uint64_t line, std::string_view deviation_kind, std::string_view field) {
  if (count == 0 || last_line != line) {
    ++count;
    if (!first_line) first_line = line;
    last_line = line;
  }
  if (!kind) kind = std::string(deviation_kind);
  if (!example) example = std::string(text::first_chars(field, RFC4180_EXAMPLE_CHARS));
}

// `later` must cover rows after these and share none with them, because the counts are simply
// added. Values already held here win, as they come from earlier rows.
void Rfc4180Acc::absorb(const Rfc4180Acc& later) {
  if (later.count == 0) return;
  count += later.count;
  if (!first_line) first_line = later.first_line;
  if (!kind) kind = later.kind;
  if (!example) example = later.example;
  last_line = later.last_line;
}

void Rfc4180Acc::shift_lines(std::uint64_t records) {
  if (count == 0) return;
  if (first_line) *first_line += records;
  last_line += records;
}

namespace detail {

namespace {
// Bit k of the result is set when s[k] is a comma, LF, CR or quote, so "ab,c" sets bit 2. Exactly
// 64 bytes are read, all of which must be readable.
std::uint64_t classify(const char* s) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                quote = _mm_set1_epi8('"');
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
    m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return m;
#else
  std::uint64_t m = 0;
  for (int k = 0; k < 64; ++k) {
    const char c = s[k];
    if (c == ',' || c == '\n' || c == '\r' || c == '"') m |= std::uint64_t{1} << k;
  }
  return m;
#endif
}
}  // namespace

void SpecialScanner::load(std::size_t b) {
  block_ = b;
  if (b + 64 <= n_) {
    mask_ = classify(p_ + b);
  } else {
    // The last partial block is copied into a zeroed buffer, which avoids reading past the text;
    // the zero padding matches no special byte and so adds no hits.
    char tmp[64] = {};
    std::memcpy(tmp, p_ + b, n_ - b);
    mask_ = classify(tmp);
  }
}

}  // namespace detail

namespace {
inline bool ends_field(char c) { return c == ',' || c == '\n' || c == '\r'; }
}  // namespace

CsvCursor::CsvCursor(std::string_view text, std::optional<std::uint64_t> limit)
    : t_(text), n_(text.size()), scan_(text), limit_(limit), stop_(text.size()) {}

// Reads one part of the text. `begin` must be the start of a record, outside quotes. `stop` is
// tested only between records, so a record that starts before it is read to its end. Numbering
// goes on from `kept`.
CsvCursor::CsvCursor(std::string_view text, std::size_t begin, std::size_t stop, std::uint64_t kept)
    : t_(text), n_(text.size()), scan_(text), stop_(stop), pos_(begin), kept_(kept) {}

// The cells are valid until the next call. After End or Unclosed, further calls return End.
CsvCursor::Step CsvCursor::next(std::vector<std::string_view>& cells) {
  while (true) {
    cells.clear();
    if (done_ || pos_ >= n_ || pos_ >= stop_) {
      done_ = true;
      return Step::End;
    }
    owned_.clear();
    owned_cells_.clear();
    const std::size_t begin = pos_;
    // The record past the limit is only probed for existence.
    const bool probe = limit_ && kept_ == *limit_ + 1;
    // The probed record is not kept, so whatever it adds to the accumulator has to be undone. The
    // limit leaves room for one extra record: with a limit of 2, three are kept and the fourth is
    // the probe.
    std::optional<Rfc4180Acc> saved;
    if (probe) saved = acc_;
    // Numbers follow kept records, so skipped blank lines do not advance them.
    const Read r = read_record(cells, kept_ + 1);
    if (r == Read::Unclosed) {
      done_ = true;
      cells.clear();
      // An unclosed quote in the probed record still proves that more data follows, so it means
      // truncation and not an error.
      if (!probe) return Step::Unclosed;
      acc_ = std::move(*saved);
      truncated_ = true;
      return Step::End;
    }
    // Done only now because owned_ may reallocate while the record grows. Only the placeholder's
    // size is read; its pointer may be stale.
    for (const auto& [index, offset] : owned_cells_)
      cells[index] = std::string_view(owned_).substr(offset, cells[index].size());
    // Skips blank lines, and also a line holding just "". A line with a single comma has two cells
    // and is kept.
    if (cells.size() == 1 && cells[0].empty()) continue;
    if (probe) {
      done_ = true;
      cells.clear();
      acc_ = std::move(*saved);
      truncated_ = true;
      return Step::End;
    }
    ++kept_;
    rec_begin_ = begin;
    return Step::Record;
  }
}

inline std::size_t CsvCursor::read_unquoted(std::vector<std::string_view>& cells, std::uint64_t number) {
  const std::size_t start = pos_;
  std::size_t e = scan_.next(start);
  bool quote = false;
  // A quote inside an unquoted field is ordinary text: 5" pipe is kept whole and noted as a
  // departure.
  while (e < n_ && t_[e] == '"') {
    quote = true;
    e = scan_.next(e + 1);
  }
  const std::string_view field = t_.substr(start, e - start);
  if (quote) acc_.note(number, KIND_QUOTE_IN_UNQUOTED, field);
  cells.push_back(field);
  return e;
}

CsvCursor::Read CsvCursor::read_record(std::vector<std::string_view>& cells, std::uint64_t number) {
  while (true) {
    std::size_t end;  // the delimiter after the field, or n_
    // pos_ must be below n_ here; next checks that for the first field, and the trailing-comma
    // case below for the others.
    if (t_[pos_] == '"') {
      if (read_quoted(cells, number, end) == Read::Unclosed) return Read::Unclosed;
    } else {
      end = read_unquoted(cells, number);
    }
    if (end >= n_) {
      pos_ = rec_end_ = n_;
      return Read::Ok;
    }
    const char d = t_[end];
    if (d == ',') {
      // A comma as the very last byte still opens one more, empty field: "a," gives two cells.
      if (end + 1 == n_) {
        cells.push_back(t_.substr(n_));  // empty, but pointing into the text
        pos_ = rec_end_ = n_;
        return Read::Ok;
      }
      pos_ = end + 1;
      continue;
    }
    rec_end_ = end;
    pos_ = end + 1;
    // CRLF counts as one break, and a lone CR or LF also ends the record. rec_end_ leaves the
    // break out.
    if (d == '\r' && pos_ < n_ && t_[pos_] == '\n') ++pos_;
    return Read::Ok;
  }
}

CsvCursor::Read CsvCursor::read_quoted(std::vector<std::string_view>& cells, std::uint64_t number, std::size_t& end) {
  if (pos_ + 1 == n_) return Read::Unclosed;
  const std::size_t content = pos_ + 1;
  std::size_t run = content;  // start of the content not yet copied
  bool rewritten = false;
  scratch_.clear();
  auto keep_scratch = [&] {
    // Index and offset are taken before the appends below, so they name the cell about to be added
    // and where its bytes will start.
    owned_cells_.emplace_back(cells.size(), owned_.size());
    owned_ += scratch_;
    // A placeholder of the right length, pointed into owned_ once the record
    // is complete.
    cells.push_back(std::string_view(scratch_.data(), scratch_.size()));
  };
  while (true) {
    // Commas and line breaks found before the next quote are content, so they are passed over.
    std::size_t q = scan_.next(run);
    while (q < n_ && t_[q] != '"') q = scan_.next(q + 1);
    if (q >= n_) return Read::Unclosed;
    // For "a""b" the first round copies a and one quote, and the next starts at b, giving a"b.
    if (q + 1 < n_ && t_[q + 1] == '"') {
      scratch_.append(t_.substr(run, q + 1 - run));  // keeps one quote of the pair
      rewritten = true;
      run = q + 2;
      continue;
    }
    const std::size_t after = q + 1;  // q holds the closing quote
    if (after >= n_ || ends_field(t_[after])) {
      if (rewritten) {
        scratch_.append(t_.substr(run, q - run));
        keep_scratch();
      } else {
        cells.push_back(t_.substr(content, q - content));
      }
      end = after;
      return Read::Ok;
    }
    // Text after the closing quote is kept as written up to the delimiter.
    scratch_.append(t_.substr(run, q - run));
    // Noted before the tail is added, so the example shows the quoted part alone: "ab"cd, yields
    // the cell abcd with the example ab.
    acc_.note(number, KIND_TEXT_AFTER_QUOTE, scratch_);
    std::size_t e = scan_.next(after);
    while (e < n_ && t_[e] == '"') e = scan_.next(e + 1);
    scratch_.append(t_.substr(after, e - after));
    keep_scratch();
    end = e;
    return Read::Ok;
  }
}

std::expected<CsvRecords, std::string> tokenize_csv(std::string_view text, std::optional<std::uint64_t> limit) {
  CsvRecords out;
  const std::size_t n = text.size();
  std::size_t reserve;
  if (limit) {
    // The cap comes before the addition, so a huge limit can neither overflow nor reserve without
    // bound. Without a limit the guess is one record per 50 bytes: 10,000 bytes reserve 200.
    reserve = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, 5'000'000) + 1);
  } else {
    reserve = n < 50 ? 1 : std::min<std::size_t>(n / 50, 5'000'000);
  }
  out.records.reserve(reserve);

  char* block_ptr = nullptr;
  std::size_t block_left = 0;
  auto keep = [&](std::string_view s) -> std::string_view {
    if (s.empty()) return s;
    // Blocks are never resized, so views into them stay good as more are added. A cell that does
    // not fit starts a new block and leaves the rest of the old one unused; one above 64 KiB gets
    // a block of its own size.
    if (block_left < s.size()) {
      const std::size_t size = std::max<std::size_t>(s.size(), 64 * 1024);
      out.blocks.push_back(std::make_unique<char[]>(size));
      block_ptr = out.blocks.back().get();
      block_left = size;
    }
    std::memcpy(block_ptr, s.data(), s.size());
    const std::string_view v(block_ptr, s.size());
    block_ptr += s.size();
    block_left -= s.size();
    return v;
  };

  CsvCursor cursor(text, limit);
  std::vector<std::string_view> cells;
  cells.reserve(8);
  const char* const text_begin = text.data();
  const char* const text_end = text.data() + n;
  while (true) {
    const auto step = cursor.next(cells);
    // Records read before the unclosed quote are dropped with the error.
    if (step == CsvCursor::Step::Unclosed) return std::unexpected(std::string(UNCLOSED_QUOTE_TEXT));
    if (step == CsvCursor::Step::End) break;
    const std::size_t first = out.cells.size();
    for (const auto c : cells) {
      // The address tells the two kinds of cell apart: one outside the text lies in the cursor's
      // buffer and must be copied before the next call.
      const bool in_text = c.empty() || (c.data() >= text_begin && c.data() + c.size() <= text_end);
      out.cells.push_back(in_text ? c : keep(c));
    }
    out.records.push_back({first, cells.size(), cursor.record_begin(), cursor.record_end()});
  }
  out.truncated = cursor.truncated();
  out.rfc4180 = cursor.rfc4180();
  return out;
}

namespace {
template <typename Buf>
void truncate_impl(Buf& buf) {
  const std::string_view s(reinterpret_cast<const char*>(buf.data()), buf.size());
  const auto c = text::check_utf8(s);
  // Cuts only a character left unfinished at the end. A buffer with an invalid sequence keeps its
  // full length.
  if (c.fault == text::Utf8Fault::Incomplete) buf.resize(c.valid_up_to);
}
}  // namespace

void truncate_to_utf8_boundary(std::vector<std::uint8_t>& buf) { truncate_impl(buf); }
void truncate_to_utf8_boundary(std::string& buf) { truncate_impl(buf); }

// Names are copies, so they outlive the text. Empty and repeated names are kept, so position i
// still matches column i.
std::vector<std::string> header_names(std::span<const std::string_view> cells) {
  std::vector<std::string> names;
  names.reserve(cells.size());
  for (const auto c : cells) names.emplace_back(text::trim(c));
  return names;
}

gtfs_core::notice::Notice arc013_notice(std::uint32_t& counter, std::string_view file, std::string_view error) {
  return make_notice(
      counter, {.rule_id = "ARC_013",
                .entity_type = gtfs_core::EntityType::File,
                .entity_id = std::string(file),
                .file = std::string(file),
                .observed_value = std::string(error),
                .message = fmt::format("'{}' CSV tokenization hatası: {}", file, error),
                .remediation = "CSV formatını kontrol edin; tırnak işaretlerinin doğru kapandığından emin olun."});
}

std::optional<gtfs_core::notice::Notice> arc033_notice(std::uint32_t& counter, std::string_view file,
                                                       const Rfc4180Acc& acc) {
  if (acc.count == 0) return std::nullopt;
  // note fills kind and example along with the count, so the fallbacks serve only an accumulator
  // filled in another way.
  const std::string_view kind = acc.kind ? std::string_view(*acc.kind) : KIND_QUOTE_IN_UNQUOTED;
  const std::string_view example = acc.example ? std::string_view(*acc.example) : std::string_view();
  return make_notice(
      counter,
      {.rule_id = "ARC_033",
       .entity_type = gtfs_core::EntityType::File,
       .entity_id = std::string(file),
       .file = std::string(file),
       .line = acc.first_line,
       .observed_value = fmt::format("{} rows · {}", acc.count, kind),
       .message =
           fmt::format("'{}' RFC 4180'e uymuyor: {} ({} satırda; ilk örnek: '{}').", file, kind, acc.count, example),
       .remediation = "Tırnak veya virgül içeren alan değerlerini tırnak içine alın; değerin içindeki her tırnağı "
                      "ikiye katlayarak kaçırın (\"12\"\" Street\")."});
}

}  // namespace gtfs_pipeline::k1_parse
