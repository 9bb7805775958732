#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "pipeline/src/k1_parse/archive.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/handoff.hpp"
#include "platform/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2::stop_times {

namespace {

// Bit k of `commas` set when byte block + k of the buffer is a comma, of
// `others` when it is an LF, CR or quote.
[[gnu::always_inline]] inline void classify_block(const std::uint8_t* p, std::size_t block, std::size_t end,
                                                  std::uint64_t& commas, std::uint64_t& others) {
  std::uint8_t tmp[64];
  const std::uint8_t* s = p + block;
  if (block + 64 > end) {
    std::memset(tmp, 0, sizeof tmp);
    std::memcpy(tmp, s, end - block);
    s = tmp;
  }
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                quote = _mm_set1_epi8('"');
  commas = others = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i other =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, quote));
    commas |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))))
              << (16 * k);
    others |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(other))) << (16 * k);
  }
#else
  commas = others = 0;
  for (int k = 0; k < 64; ++k) {
    const std::uint8_t c = s[k];
    if (c == ',') commas |= std::uint64_t{1} << k;
    if (c == '\n' || c == '\r' || c == '"') others |= std::uint64_t{1} << k;
  }
#endif
}

[[gnu::always_inline]] inline std::uint64_t classify_block(const std::uint8_t* p, std::size_t block, std::size_t end) {
  std::uint64_t commas, others;
  classify_block(p, block, end, commas, others);
  return commas | others;
}

// Next comma, LF, CR or quote at or after `pos` in buf[0, filled), or filled;
// `block` and `mask` cache the classification of one 64-byte block.
[[gnu::always_inline]] inline std::size_t next_special(const std::uint8_t* buf, std::size_t filled, std::size_t& block,
                                                       std::uint64_t& mask, std::size_t pos) {
  if (pos >= filled) return filled;
  std::size_t b = pos & ~std::size_t{63};
  if (b != block) {
    block = b;
    mask = classify_block(buf, b, filled);
  }
  std::uint64_t m = mask & (~std::uint64_t{0} << (pos & 63));
  while (m == 0) {
    b += 64;
    if (b >= filled) return filled;
    block = b;
    mask = m = classify_block(buf, b, filled);
  }
  return b + static_cast<std::size_t>(__builtin_ctzll(m));
}

std::size_t scan_quote(const std::uint8_t* p, std::size_t pos, std::size_t end) {
  const void* hit = std::memchr(p + pos, '"', end - pos);
  return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
}

// memcpy with non-temporal stores where the destination allows them.
void stream_copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
    for (; i + 64 <= n; i += 64) {
      const auto* in = reinterpret_cast<const __m128i*>(src + i);
      auto* out = reinterpret_cast<__m128i*>(dst + i);
      _mm_stream_si128(out, _mm_loadu_si128(in));
      _mm_stream_si128(out + 1, _mm_loadu_si128(in + 1));
      _mm_stream_si128(out + 2, _mm_loadu_si128(in + 2));
      _mm_stream_si128(out + 3, _mm_loadu_si128(in + 3));
    }
    _mm_sfence();
  }
#endif
  std::memcpy(dst + i, src + i, n - i);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  if (k1_parse::text::is_valid_utf8(s)) return std::string(s);
  return platform::utf8::lossy(s);
}

// The entry and its buffers. Heap-held so that a reader can move while the
// helper thread runs. The reader holds one buffer while parsing it; the
// helper fills the others in ring order. Read sizes do not depend on timing,
// so the bytes, the counts and any error come out as a plain loop gives them.
//
// Hand-over is by two counters and a Handoff.
struct ZipCsvReader::Prefetch {
  static constexpr std::size_t SLOTS = 16;

  std::unique_ptr<ByteSource> entry;
  std::optional<std::uint64_t> max_bytes;
  std::uint64_t produced_bytes = 0;  // taken from the entry, by whichever thread reads
  std::vector<std::uint8_t> slots[SLOTS];
  std::size_t filled[SLOTS] = {};

  // Slot n (mod SLOTS) is the n-th buffer read. The reader holds buffer
  // taken - 1; the helper may fill buffer n while n < taken - 1 + SLOTS.
  std::atomic<std::uint64_t> produced{0};
  std::atomic<std::uint64_t> taken{0};
  std::atomic<bool> done{false};  // no buffer follows `produced`; `error` is set before
  std::atomic<bool> stop{false};
  std::optional<platform::zip::IoError> error;

  Handoff handoff;
  std::thread helper;

  // One read into `out` (at most a slot's size): its size, 0 at the end
  // (budget spent included), or the error.
  std::expected<std::size_t, platform::zip::IoError> read_into(std::span<std::uint8_t> out) {
    std::size_t want = out.size();
    if (max_bytes) {
      if (produced_bytes >= *max_bytes) return 0;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *max_bytes - produced_bytes));
    }
    auto got = entry->read(out.first(want));
    if (got) {
      *got = std::min(*got, want);
      produced_bytes = saturating_add(produced_bytes, *got);
    }
    return got;
  }

  // The helper decompresses into a buffer of its own, which stays in its
  // cache, and streams the bytes into the slot past the caches: writing the
  // slot directly would first have to win back lines the reader's core holds.
  std::vector<std::uint8_t> scratch;
  std::expected<std::size_t, platform::zip::IoError> read_ahead(std::size_t slot) {
    scratch.resize(slots[slot].size());
    const auto got = read_into(scratch);
    if (got) stream_copy(slots[slot].data(), scratch.data(), *got);
    return got;
  }

  void run() {
    while (true) {
      const std::uint64_t n = produced.load(std::memory_order_relaxed);
      handoff.await([&] { return stop.load() || n + 1 < taken.load() + SLOTS; });
      if (stop.load()) return;
      const std::size_t slot = n % SLOTS;
      const auto got = read_ahead(slot);
      if (got && *got > 0) {
        filled[slot] = *got;
        produced.store(n + 1);
      } else {
        if (!got) error = got.error();
        done.store(true);
      }
      handoff.wake();
      if (!got || *got == 0) return;
    }
  }

  ~Prefetch() {
    if (!helper.joinable()) return;
    stop.store(true);
    handoff.wake_all();
    helper.join();
  }
};

namespace {

// The guarded entry as a source; interrupted reads are retried.
class GuardedSource final : public ByteSource {
 public:
  explicit GuardedSource(decompress_guard::GuardedReader reader) : reader_(std::move(reader)) {}
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    while (true) {
      auto got = reader_.read(out);
      if (got || got.error().kind != platform::zip::IoKind::Interrupted) return got;
    }
  }
  std::optional<decompress_guard::GuardTrip> trip() const override { return reader_.trip; }

 private:
  decompress_guard::GuardedReader reader_;
};

}  // namespace

ZipCsvReader::ZipCsvReader(decompress_guard::GuardedReader entry, std::optional<std::uint64_t> max_bytes,
                           std::optional<std::uint64_t> max_records_, std::size_t buffer_size)
    : ZipCsvReader(std::make_unique<GuardedSource>(std::move(entry)), max_bytes, max_records_, buffer_size) {}

std::optional<gtfs_core::result::FatalError> ZipCsvReader::read_fatal(std::string_view file) const {
  if (!read_error) return std::nullopt;
  return k1_parse::read_fatal(trip, file, *read_error);
}

std::expected<ZipCsvReader, gtfs_core::result::FatalError> open_streamed(const platform::zip::Archive& archive,
                                                                         std::size_t index,
                                                                         std::uint64_t& archive_total,
                                                                         std::optional<std::uint64_t> max_bytes) {
  auto entry = k1_parse::open_entry_or_fatal(archive, index);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const std::uint64_t compressed = archive.entry(index).compressed_size;
  decompress_guard::GuardedReader guarded(std::make_unique<platform::zip::EntryReader>(std::move(*entry)),
                                          archive_total, decompress_guard::STANDARD_LIMITS, compressed);
  return ZipCsvReader(std::move(guarded), max_bytes);
}

ZipCsvReader::ZipCsvReader(std::unique_ptr<ByteSource> entry, std::optional<std::uint64_t> max_bytes,
                           std::optional<std::uint64_t> max_records_, std::size_t buffer_size)
    : max_records(max_records_), prefetch_(std::make_unique<Prefetch>()) {
  prefetch_->entry = std::move(entry);
  prefetch_->max_bytes = max_bytes;
  for (auto& slot : prefetch_->slots) slot.resize(std::max<std::size_t>(buffer_size, 1));
}

ZipCsvReader::ZipCsvReader(std::string_view bytes) : prefetch_(std::make_unique<Prefetch>()), in_memory_(true) {
  buffer_ = reinterpret_cast<const std::uint8_t*>(bytes.data());
  filled_ = bytes.size();
  bytes_read = bytes.size();
}

ZipCsvReader::~ZipCsvReader() = default;
ZipCsvReader::ZipCsvReader(ZipCsvReader&&) noexcept = default;

bool ZipCsvReader::refill() {
  if (ended_ || in_memory_ || drained_) return false;
  Prefetch& p = *prefetch_;
  const std::uint64_t n = p.taken.load(std::memory_order_relaxed);  // the buffer to take
  const std::size_t slot = n % Prefetch::SLOTS;
  std::size_t got = 0;
  if (p.helper.joinable()) {
    p.handoff.await([&] { return p.produced.load() > n || p.done.load(); });
    if (p.produced.load() <= n) {
      if (p.error) {
        read_error = p.error;
        trip = p.entry->trip();
      }
      return false;
    }
    got = p.filled[slot];
    p.taken.store(n + 1);
    p.handoff.wake();
  } else {
    const auto r = p.read_into(p.slots[slot]);
    if (!r) {
      read_error = r.error();
      trip = p.entry->trip();
      return false;
    }
    if (*r == 0) return false;
    got = *r;
    p.filled[slot] = got;
    p.produced.store(n + 1);
    p.taken.store(n + 1);
    // A full buffer means more is likely to follow: read ahead from now on,
    // when there is a second processor to do it.
    static const bool parallel = std::thread::hardware_concurrency() > 1;
    if (parallel && got == p.slots[slot].size()) p.helper = std::thread([&p] { p.run(); });
  }
  bytes_read = saturating_add(bytes_read, got);
  buffer_ = p.slots[slot].data();
  position_ = 0;
  filled_ = got;
  mask_block_ = plain_block_ = ~std::size_t{0};
  return true;
}

bool ZipCsvReader::plain_record(CsvRecord& record) {
  // Locals, so that stores of field ends cannot make the compiler reload them.
  const std::uint8_t* const buf = buffer_;
  const std::size_t start = position_, filled = filled_;
  std::size_t block = start & ~std::size_t{63};
  std::uint64_t commas, others;
  if (block == plain_block_) {
    commas = plain_commas_;
    others = plain_others_;
  } else {
    classify_block(buf, block, filled, commas, others);
  }
  const std::uint64_t from_start = ~std::uint64_t{0} << (start & 63);
  commas &= from_start;
  others &= from_start;
  while (true) {
    std::uint64_t before = others != 0 ? commas & ((others & (~others + 1)) - 1) : commas;
    record.reserve_more(65);  // a block holds at most 64 commas, and the record's end
    std::size_t* out = record.ends_.get() + record.count_;
    const std::size_t base = block - start;
    for (; before != 0; before &= before - 1) *out++ = base + static_cast<std::size_t>(__builtin_ctzll(before));
    record.count_ = static_cast<std::size_t>(out - record.ends_.get());
    if (others != 0) {
      const std::size_t hit = block + static_cast<std::size_t>(__builtin_ctzll(others));
      const std::uint8_t c = buf[hit];
      if (c == '"') return false;
      record.ends_[record.count_++] = hit - start;
      record.data_ = reinterpret_cast<const char*>(buf + start);
      // The next record most likely starts in this block.
      plain_block_ = block;
      plain_commas_ = commas;
      plain_others_ = others;
      position_ = hit + 1;
      skip_lf_ = c == '\r';
      records_returned = saturating_add(records_returned, 1);
      return true;
    }
    block += 64;
    if (block >= filled) return false;
    classify_block(buf, block, filled, commas, others);
  }
}

void CsvRecord::grow(std::size_t needed) {
  const std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t{32}});
  auto ends = std::make_unique<std::size_t[]>(capacity);
  if (count_ > 0) std::memcpy(ends.get(), ends_.get(), count_ * sizeof(std::size_t));
  ends_ = std::move(ends);
  capacity_ = capacity;
}

void ZipCsvReader::violation(std::string_view reason, std::string_view field) {
  if (first_violation) return;
  // Enough bytes for the example's characters, whatever their width.
  const std::string text = utf8_lossy(field.substr(0, 4 * k1_parse::RFC4180_EXAMPLE_CHARS));
  first_violation.emplace(reason, std::string(k1_parse::text::first_chars(text, k1_parse::RFC4180_EXAMPLE_CHARS)));
}

void ZipCsvReader::finish_field(CsvRecord& record) { record.push_end(record.bytes_.size()); }

void ZipCsvReader::drop_byte_order_mark() {
  static constexpr std::uint8_t MARK[3] = {0xEF, 0xBB, 0xBF};
  std::uint8_t head[3];
  std::size_t taken = 0;
  bool mark = true;
  bool refilled = false;  // the bytes taken lie in more than one buffer
  while (mark && taken < 3) {
    if (position_ == filled_) {
      if (!refill()) {
        drained_ = true;
        mark = false;
        break;
      }
      refilled = refilled || taken > 0;
    }
    const std::uint8_t b = buffer_[position_++];
    mark = b == MARK[taken];
    head[taken++] = b;
  }
  if (mark) return;
  // Not the mark: its bytes are read as the records' own.
  if (!refilled) {
    position_ -= taken;
    return;
  }
  lead_.assign(head, head + taken);
  lead_.insert(lead_.end(), buffer_ + position_, buffer_ + filled_);
  buffer_ = lead_.data();
  position_ = 0;
  filled_ = lead_.size();
  mask_block_ = plain_block_ = ~std::size_t{0};
}

bool ZipCsvReader::next_record(CsvRecord& record) {
  record.clear();
  if (ended_) return false;
  if (max_records && records_returned > *max_records) return false;
  state_ = State::Outside;
  field_start_ = 0;
  if (skip_lf_ && position_ < filled_) {
    skip_lf_ = false;
    if (buffer_[position_] == '\n') ++position_;
  }
  if (!skip_lf_ && position_ < filled_) {
    if (plain_record(record)) return true;
    record.count_ = 0;  // read it again below, byte state by byte state
  }
  return next_record_slow(record);
}

bool ZipCsvReader::next_record_slow(CsvRecord& record) {
  std::string& bytes = record.bytes_;
  bool taken = false;
  const auto next_field = [&] {
    finish_field(record);
    bytes.push_back(',');
    field_start_ = bytes.size();
  };
  const auto finish_record = [&] {
    finish_field(record);
    record.data_ = bytes.data();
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
    if (skip_lf_) {
      skip_lf_ = false;
      if (buffer_[position_] == '\n') {
        ++position_;
        continue;
      }
    }
    taken = true;
    switch (state_) {
      case State::Outside: {
        // Commas only mark field ends; the run up to the next other special
        // byte is copied at once, its commas serving as separators.
        const std::size_t run = position_;
        const std::size_t base = bytes.size();
        std::size_t hit = next_special(buffer_, filled_, mask_block_, mask_, position_);
        while (hit < filled_ && buffer_[hit] == ',') {
          record.push_end(base + (hit - run));
          field_start_ = base + (hit - run) + 1;
          hit = next_special(buffer_, filled_, mask_block_, mask_, hit + 1);
        }
        bytes.append(reinterpret_cast<const char*>(buffer_ + run), hit - run);
        position_ = hit;
        if (hit == filled_) break;
        const std::uint8_t c = buffer_[position_++];
        if (c == ',') {
          next_field();
        } else if (c == '\n') {
          return finish_record();
        } else if (c == '\r') {
          skip_lf_ = true;
          return finish_record();
        } else if (bytes.size() == field_start_) {
          state_ = State::InQuotes;
        } else {
          // The example is what the field held before the stray quote.
          violation(k1_parse::KIND_QUOTE_IN_UNQUOTED, std::string_view(bytes).substr(field_start_));
          bytes.push_back('"');
        }
        break;
      }
      case State::InQuotes: {
        const std::size_t hit = scan_quote(buffer_, position_, filled_);
        bytes.append(reinterpret_cast<const char*>(buffer_ + position_), hit - position_);
        position_ = hit;
        if (hit == filled_) break;
        ++position_;
        state_ = State::QuoteInQuotes;
        break;
      }
      case State::QuoteInQuotes: {
        const std::uint8_t c = buffer_[position_++];
        state_ = State::Outside;
        if (c == '"') {
          bytes.push_back('"');
          state_ = State::InQuotes;
        } else if (c == ',') {
          next_field();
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
