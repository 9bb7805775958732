#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pipeline/src/k1_parse/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2::stop_times {

namespace {

// First comma, LF, CR or quote in [pos, end), or end.
std::size_t scan_outside(const std::uint8_t* p, std::size_t pos, std::size_t end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                quote = _mm_set1_epi8('"');
  while (pos + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#endif
  for (; pos < end; ++pos) {
    const std::uint8_t c = p[pos];
    if (c == ',' || c == '\n' || c == '\r' || c == '"') return pos;
  }
  return end;
}

std::size_t scan_quote(const std::uint8_t* p, std::size_t pos, std::size_t end) {
  const void* hit = std::memchr(p + pos, '"', end - pos);
  return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  if (k1_parse::text::is_valid_utf8(s)) return std::string(s);
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    bool complete = need > 0;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (j >= s.size() || byte(j) < min || byte(j) > max) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(s.substr(i, j - i));
    } else {
      out.append(REPLACEMENT);  // one replacement per maximal invalid subpart
    }
    i = j;
  }
  return out;
}

ZipCsvReader::ZipCsvReader(std::unique_ptr<ByteSource> entry, std::optional<std::uint64_t> max_bytes_,
                           std::optional<std::uint64_t> max_records_, std::size_t buffer_size)
    : max_bytes(max_bytes_),
      max_records(max_records_),
      entry_(std::move(entry)),
      buffer_(std::max<std::size_t>(buffer_size, 1)) {}

bool ZipCsvReader::refill() {
  if (ended_ || read_error) return false;
  std::size_t want = buffer_.size();
  if (max_bytes) {
    if (bytes_read >= *max_bytes) return false;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *max_bytes - bytes_read));
  }
  const auto got = entry_->read(std::span<std::uint8_t>(buffer_.data(), want));
  if (!got) {
    read_error = got.error();
    return false;
  }
  if (*got == 0) return false;
  bytes_read = saturating_add(bytes_read, *got);
  position_ = 0;
  filled_ = std::min(*got, want);
  return true;
}

void ZipCsvReader::violation(std::string_view reason, std::string_view field) {
  if (first_violation) return;
  // Enough bytes for the example's characters, whatever their width.
  const std::string text = utf8_lossy(field.substr(0, 4 * k1_parse::RFC4180_EXAMPLE_CHARS));
  first_violation.emplace(reason, std::string(k1_parse::text::first_chars(text, k1_parse::RFC4180_EXAMPLE_CHARS)));
}

void ZipCsvReader::finish_field(CsvRecord& record) {
  // Stage k1 quotes the whole unquoted field as written, so the example is
  // taken once the field is complete.
  if (quote_in_unquoted_) {
    violation(k1_parse::KIND_QUOTE_IN_UNQUOTED, std::string_view(record.bytes_).substr(field_start_));
    quote_in_unquoted_ = false;
  }
  record.ends_.push_back(record.bytes_.size());
  field_start_ = record.bytes_.size();
}

bool ZipCsvReader::next_record(CsvRecord& record) {
  record.clear();
  if (ended_) return false;
  if (max_records && records_returned > *max_records) return false;
  std::string& bytes = record.bytes_;
  state_ = State::Outside;
  quote_in_unquoted_ = false;
  field_start_ = 0;
  bool taken = false;
  const auto finish_record = [&] {
    finish_field(record);
    records_returned = saturating_add(records_returned, 1);
    return true;
  };

  while (true) {
    if (position_ == filled_ && !refill()) {
      ended_ = true;
      if (state_ == State::InQuotes) ended_in_quotes = true;
      if (!taken) {
        record.clear();
        return false;
      }
      return finish_record();
    }
    const std::uint8_t* buf = buffer_.data();
    if (skip_lf_) {
      skip_lf_ = false;
      if (buf[position_] == '\n') {
        ++position_;
        continue;
      }
    }
    taken = true;
    switch (state_) {
      case State::Outside: {
        const std::size_t hit = scan_outside(buf, position_, filled_);
        bytes.append(reinterpret_cast<const char*>(buf + position_), hit - position_);
        position_ = hit;
        if (hit == filled_) break;
        const std::uint8_t c = buf[position_++];
        if (c == ',') {
          finish_field(record);
        } else if (c == '\n') {
          return finish_record();
        } else if (c == '\r') {
          skip_lf_ = true;
          return finish_record();
        } else if (bytes.size() == field_start_) {
          state_ = State::InQuotes;
        } else {
          quote_in_unquoted_ = true;
          bytes.push_back('"');
        }
        break;
      }
      case State::InQuotes: {
        const std::size_t hit = scan_quote(buf, position_, filled_);
        bytes.append(reinterpret_cast<const char*>(buf + position_), hit - position_);
        position_ = hit;
        if (hit == filled_) break;
        ++position_;
        state_ = State::QuoteInQuotes;
        break;
      }
      case State::QuoteInQuotes: {
        const std::uint8_t c = buf[position_++];
        state_ = State::Outside;
        if (c == '"') {
          bytes.push_back('"');
          state_ = State::InQuotes;
        } else if (c == ',') {
          finish_field(record);
        } else if (c == '\n') {
          return finish_record();
        } else if (c == '\r') {
          skip_lf_ = true;
          return finish_record();
        } else {
          violation(k1_parse::KIND_TEXT_AFTER_QUOTE, std::string_view(bytes).substr(field_start_));
          bytes.push_back(static_cast<char>(c));
        }
        break;
      }
    }
  }
}

void ZipCsvReader::note_violation(k1_parse::Rfc4180Acc& acc, std::uint64_t line) {
  if (!first_violation) return;
  acc.note(line, first_violation->first, first_violation->second);
  first_violation.reset();
}

}  // namespace gtfs_pipeline::k2::stop_times
