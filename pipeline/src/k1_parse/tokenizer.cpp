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

void Rfc4180Acc::note(std::uint64_t line, std::string_view deviation_kind, std::string_view field) {
  if (count == 0 || last_line != line) {
    ++count;
    if (!first_line) first_line = line;
    last_line = line;
  }
  if (!kind) kind = std::string(deviation_kind);
  if (!example) example = std::string(text::first_chars(field, RFC4180_EXAMPLE_CHARS));
}

namespace {

// Finds the next comma, LF, CR or double quote from a position, 64 bytes of
// the text classified at a time.
class SpecialScanner {
 public:
  explicit SpecialScanner(std::string_view text) : p_(text.data()), n_(text.size()) {}

  std::size_t next(std::size_t pos) {
    if (pos >= n_) return n_;
    std::size_t b = pos & ~std::size_t{63};
    if (b != block_) load(b);
    std::uint64_t m = mask_ & (~std::uint64_t{0} << (pos & 63));
    while (m == 0) {
      b += 64;
      if (b >= n_) return n_;
      load(b);
      m = mask_;
    }
    return b + static_cast<std::size_t>(__builtin_ctzll(m));
  }

 private:
  void load(std::size_t b) {
    block_ = b;
    if (b + 64 <= n_) {
      mask_ = classify(p_ + b);
    } else {
      char tmp[64] = {};
      std::memcpy(tmp, p_ + b, n_ - b);
      mask_ = classify(tmp);
    }
  }

  static std::uint64_t classify(const char* s) {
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

  const char* p_;
  std::size_t n_;
  std::size_t block_ = ~std::size_t{0};
  std::uint64_t mask_ = 0;
};

inline bool ends_field(char c) { return c == ',' || c == '\n' || c == '\r'; }

class Tokenizer {
 public:
  Tokenizer(std::string_view text, CsvRecords& out) : t_(text), n_(text.size()), scan_(text), out_(out) {}

  enum class Read { Ok, Unclosed };

  // Reads one record from `pos_`, appending its cells; `number` is the
  // record number it takes if kept.
  Read read_record(std::uint64_t number) {
    while (true) {
      std::size_t end;  // position of the delimiter after the field, or n_
      if (t_[pos_] == '"') {
        if (read_quoted(number, end) == Read::Unclosed) return Read::Unclosed;
      } else {
        end = read_unquoted(number);
      }
      if (end >= n_) {
        pos_ = rec_end_ = n_;
        return Read::Ok;
      }
      const char d = t_[end];
      if (d == ',') {
        if (end + 1 == n_) {
          out_.cells.emplace_back();
          pos_ = rec_end_ = n_;
          return Read::Ok;
        }
        pos_ = end + 1;
        continue;
      }
      rec_end_ = end;
      pos_ = end + 1;
      if (d == '\r' && pos_ < n_ && t_[pos_] == '\n') ++pos_;
      return Read::Ok;
    }
  }

  std::size_t pos_ = 0;
  std::size_t rec_end_ = 0;  // end of the last record's fields, before its line break

 private:
  std::size_t read_unquoted(std::uint64_t number) {
    const std::size_t start = pos_;
    std::size_t e = scan_.next(start);
    bool quote = false;
    while (e < n_ && t_[e] == '"') {
      quote = true;
      e = scan_.next(e + 1);
    }
    const std::string_view field = t_.substr(start, e - start);
    if (quote) out_.rfc4180.note(number, KIND_QUOTE_IN_UNQUOTED, field);
    out_.cells.push_back(field);
    return e;
  }

  Read read_quoted(std::uint64_t number, std::size_t& end) {
    if (pos_ + 1 == n_) return Read::Unclosed;
    const std::size_t content = pos_ + 1;
    std::size_t run = content;  // start of the not yet copied content
    bool owned = false;
    scratch_.clear();
    while (true) {
      std::size_t q = scan_.next(run);
      while (q < n_ && t_[q] != '"') q = scan_.next(q + 1);
      if (q >= n_) return Read::Unclosed;
      if (q + 1 < n_ && t_[q + 1] == '"') {
        scratch_.append(t_.substr(run, q + 1 - run));  // keeps one quote
        owned = true;
        run = q + 2;
        continue;
      }
      // Closing quote at q.
      const std::size_t after = q + 1;
      if (after >= n_ || ends_field(t_[after])) {
        if (owned) {
          scratch_.append(t_.substr(run, q - run));
          out_.cells.push_back(keep(scratch_));
        } else {
          out_.cells.push_back(t_.substr(content, q - content));
        }
        end = after;
        return Read::Ok;
      }
      // Text after the closing quote: kept as written up to the delimiter.
      scratch_.append(t_.substr(run, q - run));
      out_.rfc4180.note(number, KIND_TEXT_AFTER_QUOTE, scratch_);
      std::size_t e = scan_.next(after);
      while (e < n_ && t_[e] == '"') e = scan_.next(e + 1);
      scratch_.append(t_.substr(after, e - after));
      out_.cells.push_back(keep(scratch_));
      end = e;
      return Read::Ok;
    }
  }

  // Copies a rewritten field into a stable block.
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (block_left_ < s.size()) {
      const std::size_t size = std::max<std::size_t>(s.size(), 64 * 1024);
      out_.blocks.push_back(std::make_unique<char[]>(size));
      block_ptr_ = out_.blocks.back().get();
      block_left_ = size;
    }
    std::memcpy(block_ptr_, s.data(), s.size());
    const std::string_view v(block_ptr_, s.size());
    block_ptr_ += s.size();
    block_left_ -= s.size();
    return v;
  }

  std::string_view t_;
  std::size_t n_;
  SpecialScanner scan_;
  CsvRecords& out_;
  std::string scratch_;
  char* block_ptr_ = nullptr;
  std::size_t block_left_ = 0;
};

}  // namespace

std::expected<CsvRecords, std::string> tokenize_csv(std::string_view text, std::optional<std::uint64_t> limit) {
  CsvRecords out;
  const std::size_t n = text.size();
  std::size_t reserve;
  if (limit) {
    reserve = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, 5'000'000) + 1);
  } else {
    reserve = n < 50 ? 1 : std::min<std::size_t>(n / 50, 5'000'000);
  }
  out.records.reserve(reserve);
  out.cells.reserve(limit ? reserve * 8 : std::min<std::size_t>(n / 8 + 8, 40'000'000));

  Tokenizer tok(text, out);
  std::uint64_t kept = 0;
  while (tok.pos_ < n) {
    const std::size_t begin = tok.pos_;
    const std::size_t first_cell = out.cells.size();
    const bool probe = limit && kept == *limit + 1;
    std::optional<Rfc4180Acc> saved;
    if (probe) saved = out.rfc4180;
    const auto r = tok.read_record(kept + 1);
    if (r == Tokenizer::Read::Unclosed) {
      if (!probe) return std::unexpected(std::string(UNCLOSED_QUOTE_TEXT));
      out.cells.resize(first_cell);
      out.rfc4180 = std::move(*saved);
      out.truncated = true;
      break;
    }
    const std::size_t count = out.cells.size() - first_cell;
    if (count == 1 && out.cells[first_cell].empty()) {
      out.cells.resize(first_cell);
      continue;
    }
    if (probe) {
      out.cells.resize(first_cell);
      out.rfc4180 = std::move(*saved);
      out.truncated = true;
      break;
    }
    out.records.push_back({first_cell, count, begin, tok.rec_end_});
    ++kept;
  }
  return out;
}

namespace {
template <typename Buf>
void truncate_impl(Buf& buf) {
  const std::string_view s(reinterpret_cast<const char*>(buf.data()), buf.size());
  const auto c = text::check_utf8(s);
  if (c.fault == text::Utf8Fault::Incomplete) buf.resize(c.valid_up_to);
}
}  // namespace

void truncate_to_utf8_boundary(std::vector<std::uint8_t>& buf) { truncate_impl(buf); }
void truncate_to_utf8_boundary(std::string& buf) { truncate_impl(buf); }

std::vector<std::string> header_names(std::span<const std::string_view> cells) {
  std::vector<std::string> names;
  names.reserve(cells.size());
  for (const auto c : cells) names.emplace_back(text::trim(c));
  return names;
}

gtfs_core::notice::Notice arc013_notice(std::uint32_t& counter, std::string_view file, std::string_view error) {
  return make_notice(counter, "ARC_013", gtfs_core::EntityType::File, std::string(file), std::string(file),
                     std::nullopt, std::nullopt, std::string(error),
                     fmt::format("'{}' CSV tokenization hatası: {}", file, error),
                     "CSV formatını kontrol edin; tırnak işaretlerinin doğru kapandığından emin olun.");
}

std::optional<gtfs_core::notice::Notice> arc033_notice(std::uint32_t& counter, std::string_view file,
                                                       const Rfc4180Acc& acc) {
  if (acc.count == 0) return std::nullopt;
  const std::string_view kind = acc.kind ? std::string_view(*acc.kind) : KIND_QUOTE_IN_UNQUOTED;
  const std::string_view example = acc.example ? std::string_view(*acc.example) : std::string_view();
  return make_notice(
      counter, "ARC_033", gtfs_core::EntityType::File, std::string(file), std::string(file), acc.first_line,
      std::nullopt, fmt::format("{} rows · {}", acc.count, kind),
      fmt::format("'{}' RFC 4180'e uymuyor: {} ({} satırda; ilk örnek: '{}').", file, kind, acc.count, example),
      "Tırnak veya virgül içeren alan değerlerini tırnak içine alın; değerin içindeki her tırnağı "
      "ikiye katlayarak kaçırın (\"12\"\" Street\").");
}

}  // namespace gtfs_pipeline::k1_parse
