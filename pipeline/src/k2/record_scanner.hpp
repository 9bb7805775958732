#pragma once
// The record scanner shared by the chunked readers of stop_times.txt and of
// the other streamed files: it finds record starts and line numbers in
// inflated bytes, 64 bytes at a time, by the streamed reader's rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gtfs_pipeline::k2::stop_times {

// Bits of the 64 bytes at p: quotes and CRs in `qc`, LFs in `lf`.
inline void classify64(const char* p, std::uint64_t& qc, std::uint64_t& lf) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), nl = _mm_set1_epi8('\n');
  qc = lf = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    qc |= static_cast<std::uint64_t>(
              static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, cr)))))
          << (16 * k);
    lf |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (16 * k);
  }
#else
  qc = lf = 0;
  for (int k = 0; k < 64; ++k) {
    if (p[k] == '"' || p[k] == '\r') qc |= std::uint64_t{1} << k;
    if (p[k] == '\n') lf |= std::uint64_t{1} << k;
  }
#endif
}

// The same with quotes, CRs and LFs apart.
inline void classify64(const char* p, std::uint64_t& q, std::uint64_t& cr, std::uint64_t& lf) {
#if defined(__SSE2__)
  const __m128i qv = _mm_set1_epi8('"'), crv = _mm_set1_epi8('\r'), nl = _mm_set1_epi8('\n');
  q = cr = lf = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    q |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, qv)))) << (16 * k);
    cr |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crv)))) << (16 * k);
    lf |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))) << (16 * k);
  }
#else
  q = cr = lf = 0;
  for (int k = 0; k < 64; ++k) {
    if (p[k] == '"') q |= std::uint64_t{1} << k;
    if (p[k] == '\r') cr |= std::uint64_t{1} << k;
    if (p[k] == '\n') lf |= std::uint64_t{1} << k;
  }
#endif
}

// Whether every CR of the 64 bytes at text + i is the first byte of a CR LF
// pair; the byte after the block is looked at only when it lies before `to`.
inline bool crs_paired(const char* text, std::size_t i, std::size_t to, std::uint64_t cr, std::uint64_t lf) {
  const std::uint64_t next_lf = i + 64 < to && text[i + 64] == '\n' ? std::uint64_t{1} << 63 : 0;
  return (cr & ~((lf >> 1) | next_lf)) == 0;
}

// Follows the record structure of CSV text by the reader's rules (quotes
// open only at a field start, "" inside quotes, CR, LF and CRLF end
// records), reporting where each record ends: the start of the next one,
// and whether the record was blank (one empty field). Clean 64-byte blocks
// (no quote, and no CR but of CR LF pairs) are taken a block at a time.
class RecordScanner {
 public:
  enum class State : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr };

  // Processes text[from, to); on_end(next_start, blank) for every record
  // that ends there; when `each` is false, clean blocks only add to
  // `records` (records ended) and `blanks` instead.
  template <typename OnEnd>
  void feed(const char* text, std::size_t from, std::size_t to, bool each, OnEnd&& on_end) {
    std::size_t i = from;
    // Text without quotes and CRs, the common case, only needs its line
    // feeds counted.
    if (!each && to - i >= 64 && (state_ == State::FieldStart || state_ == State::Unquoted)) {
      // One pass: the blocks before the first quote or CR only have their
      // line feeds counted; the rest, from the block that holds it, takes
      // the loop below.
      i = count_clean_blocks(text, i, to);
    }
    while (i < to) {
      if (to - i >= 64 && state_ != State::AfterCr) {
        std::uint64_t q, cr, lf;
        classify64(text + i, q, cr, lf);
        const bool outside = state_ == State::FieldStart || state_ == State::Unquoted;
        if (outside && q == 0 && crs_paired(text, i, to, cr, lf)) {
          clean_block(text, i, lf, cr, each, on_end);
          // A CR LF pair across the block's end is taken with it.
          i += 64 + (cr >> 63);
          continue;
        }
        if (q != 0 || !outside) {
          if (const std::size_t taken = quoted_block(text, i, to, q, cr, lf, each, on_end)) {
            i += taken;
            continue;
          }
        }
        if (!outside) {
          i = step(text, i, on_end);
          continue;
        }
        // Bytes before the first quote or lone CR are clean as well.
        const std::uint64_t next_lf = i + 64 < to && text[i + 64] == '\n' ? std::uint64_t{1} << 63 : 0;
        const std::size_t upto = static_cast<std::size_t>(__builtin_ctzll(q | (cr & ~((lf >> 1) | next_lf))));
        for (const std::size_t e = i + upto; i < e;) i = step(text, i, on_end);
        i = step(text, i, on_end);
        continue;
      }
      i = step(text, i, on_end);
    }
  }

  // End of text at `end`.
  template <typename OnEnd>
  void finish(std::size_t end, OnEnd&& on_end) {
    if (state_ == State::AfterCr) {
      on_end(end, pending_blank_);
    } else if (taken_) {
      on_end(end, !nonblank_);
    }
    reset();
  }

  void reset() {
    state_ = State::FieldStart;
    taken_ = nonblank_ = false;
  }
  bool at_record_start() const { return state_ == State::FieldStart && !taken_; }
  State state() const { return state_; }

  std::uint64_t records = 0;  // counted in bulk by clean blocks
  std::uint64_t blanks = 0;

 private:
  // Counts the records of the 64-byte blocks from `i` that hold no quote
  // and no CR but of CR LF pairs, up to the first that does (or the last
  // whole block before `to`), and returns where it stopped, the state being
  // that after the blocks counted. A pair across a block's end is counted
  // with the block of its CR, and the next block starts after its LF.
  std::size_t count_clean_blocks(const char* text, std::size_t i, std::size_t to) {
    const std::size_t from = i;
    std::uint64_t carry = taken_ ? 0 : 1;  // the record starts at i
    std::uint64_t lfs = 0, blank_lines = 0;
#if defined(__x86_64__)
    if (has_avx2()) {
      i = count_clean_avx2(text, i, to, carry, lfs, blank_lines);
    } else
#endif
    {
      while (i + 64 <= to) {
        std::uint64_t q, cr, lf;
        classify64(text + i, q, cr, lf);
        if (q != 0 || !crs_paired(text, i, to, cr, lf)) break;
        count_block(lf, cr, carry, lfs, blank_lines);
        i += 64 + (cr >> 63);
      }
    }
    if (i == from) return i;
    records += lfs;
    blanks += blank_lines;
    if (carry) {
      reset();
    } else {
      taken_ = nonblank_ = true;
      state_ = text[i - 1] == ',' ? State::FieldStart : State::Unquoted;
    }
    return i;
  }

#if defined(__x86_64__)
  static bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
  }
  __attribute__((target("avx2"))) static std::uint64_t mask_avx2(__m256i lo, __m256i hi) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32);
  }
  __attribute__((target("avx2"))) static std::size_t count_clean_avx2(const char* text, std::size_t i, std::size_t to,
                                                                      std::uint64_t& carry, std::uint64_t& lfs,
                                                                      std::uint64_t& blank_lines) {
    const __m256i q = _mm256_set1_epi8('"'), crv = _mm256_set1_epi8('\r'), nl = _mm256_set1_epi8('\n');
    while (i + 64 <= to) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
      const std::uint64_t lf = mask_avx2(_mm256_cmpeq_epi8(a, nl), _mm256_cmpeq_epi8(b, nl));
      const __m256i special = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, q), _mm256_cmpeq_epi8(a, crv)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(b, q), _mm256_cmpeq_epi8(b, crv)));
      std::uint64_t cr = 0;
      if (!_mm256_testz_si256(special, special)) {
        // CRs are looked at only in a block that holds one or a quote.
        const __m256i quotes = _mm256_or_si256(_mm256_cmpeq_epi8(a, q), _mm256_cmpeq_epi8(b, q));
        if (!_mm256_testz_si256(quotes, quotes)) break;
        cr = mask_avx2(_mm256_cmpeq_epi8(a, crv), _mm256_cmpeq_epi8(b, crv));
        if (!crs_paired(text, i, to, cr, lf)) break;
      }
      count_block(lf, cr, carry, lfs, blank_lines);
      i += 64 + (cr >> 63);
    }
    return i;
  }
#endif

  // Where the line ends of a clean block start: its lone LFs and the CRs of
  // its CR LF pairs, whose LFs end nothing of their own.
  static std::uint64_t line_ends(std::uint64_t lf, std::uint64_t cr) { return (lf & ~(cr << 1)) | cr; }

  // Adds a clean block's records and blank ones; `carry` tells whether a
  // record starts at its first byte, and is set for the block after.
  static void count_block(std::uint64_t lf, std::uint64_t cr, std::uint64_t& carry, std::uint64_t& lfs,
                          std::uint64_t& blank_lines) {
    const std::uint64_t ends = line_ends(lf, cr);
    lfs += static_cast<std::uint64_t>(__builtin_popcountll(ends));
    blank_lines += static_cast<std::uint64_t>(__builtin_popcountll(ends & ((lf << 1) | carry)));
    carry = (lf | cr) >> 63;
  }

  // The records a block at `i` ends (bit j of `ends`: a line end at i + j;
  // of `blank`: that record is blank; of `cr`: its end is a CR LF pair):
  // reported one by one, or only counted.
  template <typename OnEnd>
  void block_ends(std::size_t i, std::uint64_t ends, std::uint64_t blank, std::uint64_t cr, bool each, OnEnd& on_end) {
    if (each) {
      for (std::uint64_t m = ends; m != 0; m &= m - 1) {
        const std::size_t j = static_cast<std::size_t>(__builtin_ctzll(m));
        on_end(i + j + 1 + ((cr >> j) & 1), ((blank >> j) & 1) != 0);
      }
    } else {
      records += static_cast<std::uint64_t>(__builtin_popcountll(ends));
      blanks += static_cast<std::uint64_t>(__builtin_popcountll(blank));
    }
  }

  // A block without quotes whose CRs all start CR LF pairs; a pair across
  // its end is ended here, and the caller steps over its LF.
  template <typename OnEnd>
  void clean_block(const char* text, std::size_t i, std::uint64_t lf, std::uint64_t cr, bool each, OnEnd& on_end) {
    const std::uint64_t ends = line_ends(lf, cr);
    if (ends == 0) {
      taken_ = nonblank_ = true;
      state_ = text[i + 63] == ',' ? State::FieldStart : State::Unquoted;
      return;
    }
    const std::uint64_t blank = ends & ((lf << 1) | (taken_ ? 0 : 1));
    block_ends(i, ends, blank, cr, each, on_end);
    if (((lf | cr) >> 63) != 0) {
      reset();
    } else {
      taken_ = nonblank_ = true;
      state_ = text[i + 63] == ',' ? State::FieldStart : State::Unquoted;
    }
  }

  static std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
  }

  // A block with quotes, or inside quotes, taken at once when each quote
  // outside quotes opens a field (or escapes a quote after a closing one)
  // and every CR outside quotes starts a CR LF pair. Text after a closing
  // quote needs no look of its own: it is outside quotes either way, and a
  // quote after it is not at a field start. Returns the bytes taken (64, or
  // 65 with the LF of a pair across the block's end), or 0 with nothing
  // changed.
  template <typename OnEnd>
  std::size_t quoted_block(const char* text, std::size_t i, std::size_t to, std::uint64_t q, std::uint64_t cr,
                           std::uint64_t lf, bool each, OnEnd& on_end) {
    // A record holding only its opening quotes so far may still end blank.
    if (taken_ && !nonblank_) return 0;
    std::uint64_t comma = 0;
#if defined(__SSE2__)
    const __m128i cv = _mm_set1_epi8(',');
    for (int k = 0; k < 4; ++k)
      comma |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(
                   _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 16 * k)), cv))))
               << (16 * k);
#else
    for (int k = 0; k < 64; ++k)
      if (text[i + k] == ',') comma |= std::uint64_t{1} << k;
#endif
    // Bit k: inside quotes after byte k (an opening quote is inside, a
    // closing one outside).
    const std::uint64_t inside = prefix_xor(q) ^ (state_ == State::Quoted ? ~std::uint64_t{0} : 0);
    const std::uint64_t opens = q & inside, closes = q & ~inside;
    const std::uint64_t lf_out = lf & ~inside, cr_out = cr & ~inside;
    const std::uint64_t field_starts = (((comma | lf) & ~inside) << 1) | (closes << 1) |
                                       (state_ == State::FieldStart || state_ == State::QuoteInQuoted ? 1 : 0);
    if ((opens & ~field_starts) != 0) return 0;
    if (!crs_paired(text, i, to, cr_out, lf_out)) return 0;

    const std::uint64_t ends = line_ends(lf_out, cr_out);
    const std::uint64_t starts = (lf_out << 1) | (taken_ ? 0 : 1);
    // Blank: nothing before the line end, or one empty quoted field.
    const std::uint64_t blank = ends & (starts | ((starts << 2) & (q << 1) & (q << 2)));
    block_ends(i, ends, blank, cr_out, each, on_end);
    if (((lf_out | cr_out) >> 63) != 0) {
      reset();
      return 64 + (cr_out >> 63);
    }
    if (starts != 0) {
      // The record that runs past the block starts in it.
      const int length = __builtin_clzll(starts) + 1;
      nonblank_ = !((length == 1 && (q >> 63) != 0) || (length == 2 && (q >> 62) == 3));
    }
    taken_ = true;
    if ((inside >> 63) != 0) {
      state_ = State::Quoted;
    } else if ((q >> 63) != 0) {
      state_ = State::QuoteInQuoted;
    } else {
      state_ = (comma >> 63) != 0 ? State::FieldStart : State::Unquoted;
    }
    return 64;
  }

  template <typename OnEnd>
  std::size_t step(const char* text, std::size_t i, OnEnd& on_end) {
    const char c = text[i];
    switch (state_) {
      case State::AfterCr:
        on_end(c == '\n' ? i + 1 : i, pending_blank_);
        reset();
        if (c == '\n') return i + 1;
        [[fallthrough]];
      case State::FieldStart:
        taken_ = true;
        if (c == '"') {
          state_ = State::Quoted;
        } else if (c == ',') {
          nonblank_ = true;
        } else if (c == '\n') {
          on_end(i + 1, !nonblank_);
          reset();
        } else if (c == '\r') {
          end_at_cr();
        } else {
          nonblank_ = true;
          state_ = State::Unquoted;
        }
        return i + 1;
      case State::Unquoted:
        if (c == ',') {
          state_ = State::FieldStart;
        } else if (c == '\n') {
          on_end(i + 1, false);
          reset();
        } else if (c == '\r') {
          end_at_cr();
        }
        return i + 1;
      case State::Quoted:
        if (c == '"') {
          state_ = State::QuoteInQuoted;
        } else {
          nonblank_ = true;
        }
        return i + 1;
      case State::QuoteInQuoted:
        if (c == '"') {
          nonblank_ = true;
          state_ = State::Quoted;
        } else if (c == ',') {
          nonblank_ = true;
          state_ = State::FieldStart;
        } else if (c == '\n') {
          on_end(i + 1, !nonblank_);
          reset();
        } else if (c == '\r') {
          end_at_cr();
        } else {
          nonblank_ = true;
          state_ = State::Unquoted;
        }
        return i + 1;
    }
    return i + 1;
  }

  void end_at_cr() {
    pending_blank_ = !nonblank_;
    state_ = State::AfterCr;
    taken_ = nonblank_ = false;
  }

  State state_ = State::FieldStart;
  bool taken_ = false;     // the current record has taken a byte
  bool nonblank_ = false;  // ... and has a comma or a field byte
  bool pending_blank_ = false;
};

}  // namespace gtfs_pipeline::k2::stop_times
