// Reading stop_times.txt: the guarded read of the entry, its cutting into
// chunks at record starts, and the chunks' parallel validation.
//
// The entry is inflated on the calling thread into one buffer per chunk.
// A scanner follows the CSV quoting state over the bytes as they arrive, so
// that every cut falls on a record start and every chunk knows the line
// number of its first record; each chunk is validated by a pool task as soon
// as its bytes are complete, and its bytes are released once it is read.
// The chunk states are merged in chunk order, and the merge makes the result
// the same as reading the file as one chunk, so the output does not depend
// on where the cuts fall or on the number of processors.
#include "pipeline/src/k2/stop_times/stop_times.hpp"

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/archive.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/bounded_task_group.hpp"
#include "pipeline/src/k2/record_scanner.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "pipeline/src/support/timing.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2::stop_times {

ChunkTuning& chunk_tuning() {
  static ChunkTuning t;
  return t;
}

unsigned processor_count() {
  if (const unsigned forced = chunk_tuning().processors.load()) return forced;
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 4;
}

namespace {

using gtfs_core::enums::EntityType;
// A byte buffer of fixed size whose bytes start out unset (growing a vector
// would walk every byte).
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::size_t size)
      : data_(PageAllocator<char>().allocate(std::max<std::size_t>(size, 1))), size_(size) {}
  Bytes(Bytes&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~Bytes() { release(); }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release() {
    if (data_ != nullptr) PageAllocator<char>().deallocate(data_, std::max<std::size_t>(size_, 1));
    data_ = nullptr;
    size_ = 0;
  }
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

struct AsciiScan {
  bool ascii = true;     // no byte of 0x80 or above
  bool special = false;  // a byte below 0x20, or 0x7F; exact only when `ascii`
};

// Eight bytes at a time; a short text byte by byte.
inline AsciiScan scan_ascii(std::string_view s) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  std::uint64_t high = 0, special = 0;
  const auto word = [&](std::uint64_t w) {
    const std::uint64_t del = w ^ (0x7F * ONES);
    high |= w;
    special |= ((w - 0x20 * ONES) & ~w) | ((del - ONES) & ~del);
  };
  const std::size_t n = s.size();
  if (n < 8) {
    AsciiScan out;
    for (const char ch : s) {
      const auto b = static_cast<unsigned char>(ch);
      out.ascii = out.ascii && b < 0x80;
      out.special = out.special || b < 0x20 || b == 0x7F;
    }
    return out;
  }
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    word(w);
  }
  if (i < n) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + n - 8, 8);  // overlaps bytes already seen
    word(w);
  }
  return {(high & HIGH) == 0, (special & HIGH) != 0};
}

// Reads the records of one chunk's bytes by the streamed reader's rules.
// Cells are views into the text, or into the reader's own storage for
// fields that had to be rewritten (escaped quotes, text after a closing
// quote, invalid UTF-8); they stay valid until the next call.
class ChunkReader {
 public:
  explicit ChunkReader(std::string_view text) : t_(text), n_(text.size()), scan_(text) {}

  // The next record, or false at the end.
  bool next(std::vector<std::string_view>& cells) {
    cells.clear();
    owned_.clear();
    owned_cells_.clear();
    violation.reset();
    if (pos_ >= n_) return false;
    const std::size_t begin = pos_;
    std::size_t last = n_;  // the delimiter after the last field, or n_
    while (true) {
      std::size_t e;  // the delimiter after the field, or n_
      if (t_[pos_] == '"') {
        e = quoted(cells);
      } else {
        e = scan_.next(pos_);
        // A stray quote: the example is the field's content before it.
        if (e < n_ && t_[e] == '"') note(k1_parse::KIND_QUOTE_IN_UNQUOTED, t_.substr(pos_, e - pos_));
        while (e < n_ && t_[e] == '"') e = scan_.next(e + 1);
        cells.push_back(t_.substr(pos_, e - pos_));
      }
      last = std::min(e, n_);
      if (e >= n_) {
        pos_ = n_;
        break;
      }
      const char d = t_[e];
      pos_ = e + 1;
      if (d == ',') {
        if (pos_ == n_) {
          cells.push_back(std::string_view());
          break;
        }
        continue;
      }
      if (d == '\r' && pos_ < n_ && t_[pos_] == '\n') ++pos_;
      break;
    }
    for (const auto& [index, offset] : owned_cells_)
      cells[index] = std::string_view(owned_).substr(offset, cells[index].size());
    // A record of ASCII alone is valid UTF-8, and one look at its bytes
    // tells whether a field holds a control character.
    const AsciiScan bytes = scan_ascii(t_.substr(begin, last - begin));
    if (bytes.ascii) {
      special = bytes.special ? RowSpecial::yes : RowSpecial::no;
    } else {
      special = RowSpecial::unknown;
      if (!k1_parse::text::is_valid_utf8(t_.substr(begin, pos_ - begin))) make_lossy(cells);
    }
    return true;
  }

  // The first quoting violation of the last record: reason and field.
  std::optional<std::pair<std::string_view, std::string>> violation;
  // Whether the last record's fields hold a control character.
  RowSpecial special = RowSpecial::unknown;
  bool ended_in_quotes = false;

 private:
  void note(std::string_view reason, std::string_view field) {
    if (violation) return;
    const std::string text = utf8_lossy(field.substr(0, 4 * k1_parse::RFC4180_EXAMPLE_CHARS));
    violation.emplace(reason, std::string(k1_parse::text::first_chars(text, k1_parse::RFC4180_EXAMPLE_CHARS)));
  }

  void keep(std::vector<std::string_view>& cells, std::string_view value) {
    owned_cells_.emplace_back(cells.size(), owned_.size());
    owned_ += value;
    cells.push_back(std::string_view(value.data(), value.size()));  // re-pointed once the record is complete
  }

  // A field opened by a quote at pos_; returns the delimiter position or n_.
  std::size_t quoted(std::vector<std::string_view>& cells) {
    const std::size_t content = pos_ + 1;
    std::size_t run = content;
    bool rewritten = false;
    scratch_.clear();
    while (true) {
      const void* hit = run < n_ ? std::memchr(t_.data() + run, '"', n_ - run) : nullptr;
      if (hit == nullptr) {
        // The text ends inside the quotes: the field keeps what was read.
        ended_in_quotes = true;
        scratch_.append(t_.substr(std::min(run, n_)));
        keep(cells, scratch_);
        return n_;
      }
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data());
      if (q + 1 < n_ && t_[q + 1] == '"') {
        scratch_.append(t_.substr(run, q + 1 - run));
        rewritten = true;
        run = q + 2;
        continue;
      }
      const std::size_t after = q + 1;
      if (after >= n_ || t_[after] == ',' || t_[after] == '\n' || t_[after] == '\r') {
        if (rewritten) {
          scratch_.append(t_.substr(run, q - run));
          keep(cells, scratch_);
        } else {
          cells.push_back(t_.substr(content, q - content));
        }
        return after;
      }
      // Text after the closing quote: kept as written up to the delimiter.
      scratch_.append(t_.substr(run, q - run));
      note(k1_parse::KIND_TEXT_AFTER_QUOTE, scratch_);
      std::size_t e = scan_.next(after);
      while (e < n_ && t_[e] == '"') e = scan_.next(e + 1);
      scratch_.append(t_.substr(after, e - after));
      keep(cells, scratch_);
      return e;
    }
  }

  void make_lossy(std::vector<std::string_view>& cells) {
    lossy_.resize(std::max(lossy_.size(), cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (k1_parse::text::is_valid_utf8(cells[i])) continue;
      lossy_[i] = utf8_lossy(cells[i]);
      cells[i] = lossy_[i];
    }
  }

  std::string_view t_;
  std::size_t n_;
  k1_parse::detail::SpecialScanner scan_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::string owned_;
  std::vector<std::pair<std::size_t, std::size_t>> owned_cells_;
  std::vector<std::string> lossy_;
};

// Where a chunk's rows and trip numbers go in the file's row store.
struct RowPlace {
  CompactStopTime* rows = nullptr;
  std::uint32_t* trips = nullptr;
};

// Validates one chunk's bytes into `chunk`; stops early when `cancel` is set.
// The chunk's rows go to `place` (room for `expected_records` rows) when it
// is given, to the chunk's own block otherwise.
void read_chunk(const StopTimesColumns& cols, std::string_view text, std::uint64_t first_line,
                std::uint64_t expected_records, RowPlace place, StChunk& chunk, const std::atomic<bool>* cancel) {
  chunk.file = cols.file;
  RowBlock& block = chunk.blocks.emplace_back();
  if (place.rows != nullptr) {
    block.placed_rows = place.rows;
    block.placed_trips = place.trips;
    block.room = static_cast<std::size_t>(expected_records);
  } else {
    block.rows.reserve(expected_records);
    block.row_trip.reserve(expected_records);
  }
  ChunkReader reader(text);
  RowCache cache;
  std::vector<std::string_view> cells;
  std::uint64_t line = first_line;
  while (reader.next(cells)) {
    if (cells.size() == 1 && cells[0].empty()) continue;
    if (reader.violation) chunk.rfc4180.note(line, reader.violation->first, reader.violation->second);
    process_row(cols, chunk, cells, line, cache, reader.special);
    ++line;
    if (cancel != nullptr && (line & 0xFFF) == 0 && cancel->load(std::memory_order_relaxed)) return;
  }
  if (reader.ended_in_quotes) chunk.unclosed_quote = true;
}

// The trip key of the record at text[begin, end): the raw bytes of the
// trip_id field found by counting commas on its first line, quotes ignored.
std::optional<std::string_view> trip_key(std::string_view text, std::size_t begin, std::size_t end,
                                         std::size_t column) {
  std::string_view line = text.substr(begin, end - begin);
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf + 1);
  std::size_t p = 0;
  for (std::size_t k = 0; k < column; ++k) {
    const std::size_t c = line.find(',', p);
    if (c == std::string_view::npos) return std::nullopt;
    p = c + 1;
  }
  const std::size_t c = line.find(',', p);
  return line.substr(p, c == std::string_view::npos ? std::string_view::npos : c - p);
}

constexpr std::size_t READ_SIZE = 256 * 1024;

// Largest chunk: smaller chunks start sooner while the entry is still being
// inflated and leave less work after its end, and as validating a chunk
// takes many times as long as inflating it, about a dozen are in flight at
// once, each holding its bytes.
constexpr std::uint64_t MAX_CHUNK = 4u << 20;

// Recycles chunk buffers between the tasks that release them and the
// reading loop, so that pages are not mapped and zeroed anew for each chunk.
// When none is free, the next new one is made and faulted in on a pool
// thread while the loop inflates into this one: the reading thread is the
// one the whole read waits for.
class BufferPool {
 public:
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool() { ahead_task_.wait(); }

  // A buffer of at least `capacity` bytes, of which the first `used` are
  // expected to be written.
  Bytes take(std::size_t capacity, std::size_t used) {
    Bytes out;
    bool make_next = false;
    {
      std::lock_guard lock(mutex_);
      while (!free_.empty()) {
        Bytes b = std::move(free_.back());
        free_.pop_back();
        if (b.size() >= capacity) return b;
      }
      if (ahead_.size() >= capacity) out = std::move(ahead_);
      ahead_ = Bytes();
      make_next = !making_ && wanted_ > 1;
      making_ = make_next || making_;
    }
    if (make_next)
      ahead_task_.run([this, capacity, used] {
        Bytes next;
        try {
          next = Bytes(capacity);
          // Only the bytes a chunk is expected to fill: a buffer wholly
          // faulted in holds more memory than the shorter chunks at the end
          // of the entry use.
          fault_in(next.data(), std::min(used, capacity));
        } catch (const std::bad_alloc&) {
          // The loop makes its own.
        }
        std::lock_guard lock(mutex_);
        if (wanted_ > 0) ahead_ = std::move(next);
        making_ = false;
      });
    return out.size() >= capacity ? std::move(out) : Bytes(capacity);
  }
  // Keeps a returned buffer for a later take, as long as the takes still to
  // come need it; the others are freed, by the task that returns them.
  void give(Bytes b) {
    {
      std::lock_guard lock(mutex_);
      if (free_.size() < wanted_) {
        free_.push_back(std::move(b));
        return;
      }
    }
    b = Bytes();  // outside the lock
  }
  // How many more buffers the reading loop will take at the most; the
  // free ones beyond are freed on a pool thread.
  void expect_takes(std::size_t n) {
    auto dropped = std::make_shared<std::vector<Bytes>>();
    {
      std::lock_guard lock(mutex_);
      wanted_ = n;
      while (free_.size() > wanted_) {
        dropped->push_back(std::move(free_.back()));
        free_.pop_back();
      }
      if (n == 0) dropped->push_back(std::move(ahead_));
    }
    if (!dropped->empty()) ahead_task_.run([dropped] { dropped->clear(); });
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> free_;
  Bytes ahead_;  // made ahead, for the next take that finds none free
  bool making_ = false;
  std::size_t wanted_ = 64;
  tbb::task_group ahead_task_;
};

// The trips and the stops of a chunked read, entered by each chunk's task
// once its chunk is read, side by side with the other chunks: an id has one
// entry whichever chunk enters it first, and the entry keeps the lowest
// index of a chunk that holds it. The merges, one chunk after the other in
// file order, then tell the ids new to the file (those whose lowest chunk is
// the one merged) and find the file's numbers of the others without a
// look-up by id: the look-ups run in parallel here rather than one after
// the other there.
class SharedIds {
 public:
  // Enters the chunk's `ids` (distinct); entries[i] becomes ids[i]'s.
  void enter(const std::vector<SmallStr>& ids, std::uint32_t chunk, std::vector<SharedId*>& entries) {
    entries.assign(ids.size(), nullptr);
    // Shard by shard, each locked once.
    std::vector<std::size_t> hashes(ids.size());
    std::array<std::uint32_t, SHARDS + 1> start{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      hashes[i] = TextHash{}(ids[i].view());
      ++start[shard_of(hashes[i]) + 1];
    }
    for (std::size_t k = 0; k < SHARDS; ++k) start[k + 1] += start[k];
    std::vector<std::uint32_t> by_shard(ids.size());
    {
      std::array<std::uint32_t, SHARDS> next;
      std::copy(start.begin(), start.end() - 1, next.begin());
      for (std::size_t i = 0; i < ids.size(); ++i)
        by_shard[next[shard_of(hashes[i])]++] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t k = 0; k < SHARDS; ++k) {
      if (start[k] == start[k + 1]) continue;
      Shard& shard = shards_[k];
      std::lock_guard lock(shard.mutex);
      for (std::uint32_t j = start[k]; j < start[k + 1]; ++j) {
        const std::uint32_t i = by_shard[j];
        SharedId*& e = shard.map[Key{ids[i], hashes[i]}];
        if (e == nullptr) e = &shard.entries.emplace_back();
        std::uint32_t first = e->first_chunk.load(std::memory_order_relaxed);
        while (chunk < first && !e->first_chunk.compare_exchange_weak(first, chunk, std::memory_order_relaxed)) {
        }
        entries[i] = e;
      }
    }
  }

 private:
  static constexpr std::size_t SHARDS = 64;
  static std::size_t shard_of(std::size_t hash) { return hash >> 58; }

  // The id with its hash, so that a growing map need not hash it again.
  struct Key {
    SmallStr id;
    std::size_t hash;
    bool operator==(const Key& o) const { return hash == o.hash && id == o.id; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return k.hash; }
  };
  struct Shard {
    std::mutex mutex;
    absl::flat_hash_map<Key, SharedId*, KeyHash> map;
    std::deque<SharedId> entries;  // stays put as it grows
  };
  std::array<Shard, SHARDS> shards_;
};

struct ReadSlot {
  StChunk state;
  Bytes bytes;
  std::size_t length = 0;
  std::uint64_t first_line = 0;
  std::uint64_t records = 0;
  RowPlace place;
  std::uint32_t crc = 0;                                  // of its bytes, when the reader leaves the check to us
  std::vector<std::pair<SmallStr, std::uint64_t>> fresh;  // its trips new to the file, once merged
  std::atomic<int> fresh_readers{0};                      // trip maps that have yet to take `fresh`
  std::uint64_t end = 0;                                  // bytes of the body up to the chunk's end
  std::atomic<bool> done{false};
};

// Reads the entry after its header in chunks and validates them; the
// merged file state, or the read error. With `crc_source`, whose CRC-32
// check was deferred, the chunk tasks sum their own bytes and the sums are
// checked here once the entry has been read to its end.
class ChunkedRead {
 public:
  ChunkedRead(const StopTimesColumns& cols, decompress_guard::GuardedReader& reader, std::optional<std::uint64_t> cap,
              bool has_booking_rules, const platform::zip::EntryReader* crc_source = nullptr,
              const std::atomic<bool>* abandon = nullptr)
      : cols_(cols),
        reader_(reader),
        cap_(cap),
        has_booking_rules_(has_booking_rules),
        crc_source_(crc_source),
        abandon_(abandon) {}
  ChunkedRead(const ChunkedRead&) = delete;
  ChunkedRead& operator=(const ChunkedRead&) = delete;
  ~ChunkedRead() {
    group_.wait();
    frees_.wait();
  }

  std::uint64_t bytes_read = 0;

  std::expected<StChunk, std::pair<std::optional<decompress_guard::GuardTrip>, platform::zip::IoError>> run(
      std::uint64_t declared) {
    // The pool is asked for its size on every call, so that the first call
    // creates it.
    const int threads = std::min<int>(
        tbb::this_task_arena::max_concurrency(),
        static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
    const unsigned procs = processor_count();

    // The header line: everything up to the first line feed.
    buf_ = Bytes(READ_SIZE * 2);
    std::size_t header_end = 0;
    bool have_header = false;
    while (!have_header) {
      const std::size_t before = size_;
      const auto got = read_more();
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (const void* lf = std::memchr(buf_.data() + before, '\n', size_ - before)) {
        header_end = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
        have_header = true;
      }
    }
    StChunk empty;
    empty.file = cols_.file;
    empty.has_booking_rules = has_booking_rules_;
    if (!have_header || !cols_.has(StopTimesColumns::trip_id)) {
      // Nothing is validated, but the entry is still read to its end, so
      // that a damaged entry ends the call as it would with data rows.
      while (true) {
        lead_crc_ = platform::zip::crc32(lead_crc_, bytes_of(0, size_));
        size_ = 0;
        const auto got = read_more();
        if (!got) return fail(got.error());
        if (*got == 0) {
          if (const auto bad = crc_failure()) return fail(*bad);
          return empty;
        }
      }
    }
    lead_crc_ = platform::zip::crc32(0, bytes_of(0, header_end));
    std::memmove(buf_.data(), buf_.data() + header_end, size_ - header_end);
    size_ -= header_end;

    const std::uint64_t body = declared > header_end ? declared - header_end : 0;
    cutting_ = procs >= 2 && body >= chunk_tuning().parallel_from.load();
    pooled_ = cutting_ && threads >= 2;
    max_in_flight_ = static_cast<std::size_t>(std::max(threads, 2)) + 2;
    target_ = cutting_ ? std::clamp<std::uint64_t>(body / procs, 1, MAX_CHUNK) : ~std::uint64_t{0};
    declared_ = declared;
    cut_at_ = cut_target();
    // Every chunk but the last holds at least a quarter of `target_` bytes.
    slot_capacity_ = cutting_ ? static_cast<std::size_t>(body / std::max<std::uint64_t>(target_ / 4, 1) + 2) : 1;
    slots_ = std::make_unique<std::unique_ptr<ReadSlot>[]>(slot_capacity_);
    if (cutting_) {
      Bytes b = pool_.take(static_cast<std::size_t>(target_) + 2 * READ_SIZE,
                           static_cast<std::size_t>(cut_at_) + 2 * READ_SIZE);
      std::memcpy(b.data(), buf_.data(), size_);
      buf_ = std::move(b);
    } else if (buf_.size() < body + 1) {
      grow(static_cast<std::size_t>(std::min<std::uint64_t>(body + 1, 64u << 20)));
    }
    first_line_ = 2;
    // A non-blank record takes two bytes at the least, its end included, so
    // the body holds at most this many rows.
    place_limit_ = std::min(body / 2 + 2, chunk_tuning().placed_row_limit.load());
    placing_ = place_limit_ > 0 && row_store_.reserve_address_space(place_limit_) &&
               trip_store_.reserve_address_space(place_limit_);

    // The two parts of the read's time: the reading loop, which inflating
    // sets the pace of, and what is left to read and merge once it ends.
    std::optional<timing::Timer> part;
    part.emplace(timing::Timer::fine("K2::st::read::loop"));
    std::size_t scanned = 0;
    while (true) {
      scan(scanned, size_);
      split(size_);
      scanned = size_;
      const auto got = read_more();
      if (!got) {
        cancel_.store(true);
        group_.wait();
        return fail(got.error());
      }
      if (*got == 0) break;
    }
    inflated_ = true;
    part.emplace(timing::Timer::fine("K2::st::read::after_loop"));
    pool_.expect_takes(0);
    scanner_.finish(size_, [&](std::size_t next, bool blank) { on_record(next, blank); });
    count_bulk();
    split(size_);
    dispatch(std::move(buf_), size_, nonblank_);
    group_.wait();
    if (const auto bad = crc_failure()) return fail(*bad);
    drain();
    tbb::parallel_for(0, TRIP_MAPS, [&](int map) { index(map); });
    frees_.wait();
    file_.trip_ids = {};
    file_.stop_ids = {};
    file_.trip_ranges = std::move(trip_ranges_);
    file_.trip_id_set = std::move(trip_id_set_);
    file_.trip_first_line = std::move(trip_first_line_);
    file_.trip_maps_kept = true;
    chunk_tuning().last_chunk_count.store(slot_count_.load());
    file_.row_store = std::move(row_store_);
    file_.trip_store = std::move(trip_store_);
    return std::move(file_);
  }

 private:
  using Failure = std::pair<std::optional<decompress_guard::GuardTrip>, platform::zip::IoError>;

  std::unexpected<Failure> fail(const platform::zip::IoError& e) { return std::unexpected(Failure{reader_.trip, e}); }

  std::span<const std::uint8_t> bytes_of(std::size_t from, std::size_t to) const {
    return {reinterpret_cast<const std::uint8_t*>(buf_.data()) + from, to - from};
  }

  // The deferred CRC-32 check once the entry is read: the header's sum and
  // the chunks' in order make the sum of every byte delivered.
  std::optional<platform::zip::IoError> crc_failure() const {
    if (crc_source_ == nullptr || !crc_source_->finished()) return std::nullopt;
    std::uint32_t crc = lead_crc_;
    for (std::size_t i = 0; i < slot_count_.load(); ++i)
      crc = platform::zip::crc32_combine(crc, slots_[i]->crc, slots_[i]->length);
    if (crc == crc_source_->expected_crc()) return std::nullopt;
    return platform::zip::crc_mismatch(crc_source_->expected_crc(), crc);
  }

  void grow(std::size_t capacity) {
    Bytes b(capacity);
    std::memcpy(b.data(), buf_.data(), size_);
    buf_ = std::move(b);
  }

  // One read into the free end of the buffer; 0 at the end of the entry.
  std::expected<std::size_t, platform::zip::IoError> read_more() {
    if (abandon_ != nullptr && abandon_->load(std::memory_order_relaxed))
      return std::unexpected(platform::zip::IoError{platform::zip::IoKind::Other, "read abandoned"});
    if (buf_.size() - size_ < READ_SIZE) grow(std::max(buf_.size() * 2, size_ + READ_SIZE));
    std::size_t want = READ_SIZE;
    if (cap_) {
      if (bytes_read >= *cap_) return 0;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *cap_ - bytes_read));
    }
    while (true) {
      auto got = reader_.read(std::span(reinterpret_cast<std::uint8_t*>(buf_.data()) + size_, want));
      if (!got && got.error().kind == platform::zip::IoKind::Interrupted) continue;
      if (got) {
        size_ += *got;
        bytes_read += *got;
      }
      return got;
    }
  }

  void scan(std::size_t from, std::size_t to) {
    // Record by record from the read that may reach the chunk's target on;
    // in bulk before. A read adds READ_SIZE bytes at the most.
    const bool each = cutting_ && from + READ_SIZE >= cut_at_;
    if (each && !tracking_) {
      tracking_ = true;
      count_bulk();
      cur_start_ = prev_start_ = std::nullopt;
      if (scanner_.at_record_start()) cur_start_ = from;
    }
    scanner_.feed(buf_.data(), from, to, each, [&](std::size_t next, bool blank) { on_record(next, blank); });
    count_bulk();
  }

  void count_bulk() {
    nonblank_ += scanner_.records - scanner_.blanks;
    scanner_.records = scanner_.blanks = 0;
  }

  // A record ended; `next` is where the next one starts.
  void on_record(std::size_t next, bool blank) {
    if (tracking_ && cur_start_ && prev_start_ && *cur_start_ >= chunk_base() + cut_at_) {
      const std::size_t key_col = *cols_.position[StopTimesColumns::trip_id];
      const std::string_view text(buf_.data(), next);
      if (trip_key(text, *prev_start_, *cur_start_, key_col) != trip_key(text, *cur_start_, next, key_col)) {
        cuts_.emplace_back(*cur_start_, nonblank_);
        prev_start_ = std::nullopt;
        cut_at_ = cut_target();
      }
    }
    if (!blank) ++nonblank_;
    if (tracking_) {
      if (cur_start_) prev_start_ = cur_start_;
      cur_start_ = next;
    }
  }

  std::size_t chunk_base() const { return cuts_.empty() ? 0 : cuts_.back().first; }

  // The size to cut the next chunk at. Chunks of the largest size shrink (to
  // a quarter at the least) once less of the entry is left than the threads
  // would take at that size, so that the chunks still read after the entry
  // is inflated are short.
  std::uint64_t cut_target() const {
    if (target_ != MAX_CHUNK) return target_;
    const std::uint64_t left = declared_ > bytes_read ? declared_ - bytes_read : 0;
    const std::uint64_t threads = max_in_flight_ - 2;
    return std::clamp<std::uint64_t>(left / threads, target_ / 4, target_);
  }

  // Hands every complete chunk before the cuts found so far to the tasks.
  void split(std::size_t end) {
    if (cuts_.empty()) return;
    std::size_t base = 0;
    std::uint64_t records_base = 0;
    Bytes whole = std::move(buf_);
    std::vector<std::pair<Bytes, std::pair<std::size_t, std::uint64_t>>> pieces;
    for (std::size_t k = 0; k < cuts_.size(); ++k) {
      const auto [cut, records] = cuts_[k];
      if (k == 0) {
        pieces.emplace_back(Bytes(), std::pair(cut, records));
      } else {
        Bytes b(cut - base);
        std::memcpy(b.data(), whole.data() + base, cut - base);
        pieces.emplace_back(std::move(b), std::pair(cut - base, records - records_base));
      }
      base = cut;
      records_base = records;
    }
    buf_ = pool_.take(std::max<std::size_t>(static_cast<std::size_t>(target_) + 2 * READ_SIZE, end - base + READ_SIZE),
                      static_cast<std::size_t>(cut_at_) + 2 * READ_SIZE);
    // Every chunk but the last holds a quarter of the target at the least.
    const std::uint64_t left = declared_ > bytes_read ? declared_ - bytes_read : 0;
    if (!inflated_)
      pool_.expect_takes(
          static_cast<std::size_t>(std::min<std::uint64_t>(left / std::max<std::uint64_t>(target_ / 4, 1) + 2, 64)));
    std::memcpy(buf_.data(), whole.data() + base, end - base);
    size_ = end - base;
    pieces.front().first = std::move(whole);
    for (auto& [bytes, meta] : pieces) dispatch(std::move(bytes), meta.first, meta.second);
    nonblank_ -= records_base;
    if (cur_start_) cur_start_ = *cur_start_ - base;
    if (prev_start_) prev_start_ = *prev_start_ - base;
    cuts_.clear();
    // The next chunk is counted in bulk until it nears its own target.
    tracking_ = false;
  }

  void dispatch(Bytes bytes, std::size_t length, std::uint64_t records) {
    auto slot = std::make_unique<ReadSlot>();
    ReadSlot* s = slot.get();
    s->state.has_booking_rules = has_booking_rules_;
    s->bytes = std::move(bytes);
    s->length = length;
    s->first_line = first_line_;
    s->records = records;
    s->state.chunk_index = static_cast<std::uint32_t>(slot_count_.load());
    body_dispatched_ += length;
    s->end = body_dispatched_;
    first_line_ += records;
    // The rows' place: after the room of the chunks before; none from the
    // first chunk the store has no room for.
    if (placing_ && placed_ + records <= place_limit_ && row_store_.make_writable(placed_ + records) &&
        trip_store_.make_writable(placed_ + records)) {
      s->place = RowPlace{row_store_.data() + placed_, trip_store_.data() + placed_};
      placed_ += records;
    } else {
      placing_ = false;
    }
    if (slot_count_ == slot_capacity_) grow_slots();
    slots_[slot_count_] = std::move(slot);
    slot_count_.fetch_add(1);
    const auto work = [this, s] {
      if (crc_source_ != nullptr)
        s->crc = platform::zip::crc32(0, {reinterpret_cast<const std::uint8_t*>(s->bytes.data()), s->length});
      read_chunk(cols_, std::string_view(s->bytes.data(), s->length), s->first_line, s->records, s->place, s->state,
                 &cancel_);
      if (s->bytes.size() >= target_) {
        pool_.give(std::move(s->bytes));
      } else {
        s->bytes = Bytes();
      }
      if (cutting_) enter_ids(s->state);
      const std::uint32_t index = s->state.chunk_index;
      s->done.store(true);
      try_drain();
      try_index(index);
    };
    if (pooled_) {
      group_.run(work, max_in_flight_);
    } else {
      work();
    }
  }

  // The slot table only grows before any task runs (its size is known from
  // the entry's declared size), so tasks may read it without a lock.
  void grow_slots() {
    const std::size_t capacity = std::max<std::size_t>(2 * slot_capacity_, 16);
    auto slots = std::make_unique<std::unique_ptr<ReadSlot>[]>(capacity);
    group_.wait();
    for (std::size_t i = 0; i < slot_count_; ++i) slots[i] = std::move(slots_[i]);
    slots_ = std::move(slots);
    slot_capacity_ = capacity;
  }

  // The chunk's trips and stops in the shared ids; the first chunk's
  // numbers are the file's.
  void enter_ids(StChunk& chunk) {
    shared_trips_.enter(chunk.trip_by_ordinal, chunk.chunk_index, chunk.trip_ids);
    shared_stops_.enter(chunk.stop_intern, chunk.chunk_index, chunk.stop_ids);
    if (chunk.chunk_index != 0) return;
    for (std::size_t o = 0; o < chunk.trip_ids.size(); ++o) chunk.trip_ids[o]->number = static_cast<std::uint32_t>(o);
    for (std::size_t i = 0; i < chunk.stop_ids.size(); ++i) chunk.stop_ids[i]->number = static_cast<std::uint32_t>(i);
  }

  // Merges the finished chunks that follow the merged ones, in chunk order;
  // whichever thread finishes a chunk merges what is ready, so that the
  // reading loop only reads. What a merge leaves of a chunk is freed on
  // the pool, off this chain.
  void drain() {
    std::size_t m = merged_.load();
    while (m < slot_count_.load() && slots_[m]->done.load()) {
      ReadSlot& slot = *slots_[m];
      if (m == 0) {
        file_ = std::move(slot.state);
        slot.fresh.reserve(file_.trip_by_ordinal.size());
        for (std::size_t o = 0; o < file_.trip_by_ordinal.size(); ++o)
          slot.fresh.emplace_back(file_.trip_by_ordinal[o], file_.trip_aggs[o].first_line);
      } else {
        file_.merge(slot.state, &slot.fresh);
        auto rest = std::make_unique<StChunk>(std::move(slot.state));
        StChunk* held = rest.get();
        frees_.run([held] { delete held; });
        rest.release();
      }
      // The slot itself stays: a thread that has just left the lock may
      // still look at its `done` flag.
      slot.state = StChunk();
      slot.fresh_readers.store(TRIP_MAPS);
      merged_.store(++m);
    }
  }

  // The trips new to the file of each merged chunk enter the trip maps in
  // chunk order: a chain of its own per map beside the merges', so that each
  // does a part of the work after each chunk.
  static constexpr int TRIP_MAPS = 3;
  void index(int map) {
    std::atomic<std::size_t>& indexed = indexed_[map];
    for (std::size_t i = indexed.load(); i < merged_.load(); indexed.store(++i)) {
      ReadSlot& slot = *slots_[i];
      const auto& fresh = slot.fresh;
      switch (map) {
        case 0:
          make_room(trip_ranges_, fresh.size(), slot.end);
          for (const auto& [id, first_line] : fresh)
            if (!id.empty()) trip_ranges_.try_emplace(id);
          break;
        case 1:
          make_room(trip_id_set_, fresh.size(), slot.end);
          for (const auto& [id, first_line] : fresh)
            if (!id.empty()) trip_id_set_.insert(id);
          break;
        default:
          make_room(trip_first_line_, fresh.size(), slot.end);
          for (const auto& [id, first_line] : fresh)
            if (!id.empty()) trip_first_line_.try_emplace(id, first_line);
          break;
      }
      if (slot.fresh_readers.fetch_sub(1) == 1) slot.fresh = {};
    }
  }
  // Before a map grows it is given room for the trips the whole file should
  // hold at the rate so far (up to eight times what it holds), so that it
  // is moved to larger storage a few times rather than at every doubling.
  template <class Map>
  void make_room(Map& map, std::size_t adding, std::uint64_t bytes_so_far) const {
    const std::size_t need = map.size() + adding;
    if (need <= map.capacity() - map.capacity() / 8) return;
    const std::uint64_t body = std::max<std::uint64_t>(declared_, bytes_so_far);
    const double projected = static_cast<double>(need) * static_cast<double>(body) /
                             static_cast<double>(std::max<std::uint64_t>(bytes_so_far, 1));
    map.reserve(std::max(need, static_cast<std::size_t>(std::min(projected * 1.05, 8.0 * static_cast<double>(need)))));
  }
  void try_index(std::size_t start) {
    for (int k = 0; k < TRIP_MAPS; ++k) {
      const int map = static_cast<int>((start + k) % TRIP_MAPS);
      while (true) {
        {
          std::unique_lock lock(index_mutex_[map], std::try_to_lock);
          if (!lock) break;
          index(map);
        }
        if (indexed_[map].load() >= merged_.load()) break;
      }
    }
  }

  void try_drain() {
    while (true) {
      {
        std::unique_lock lock(merge_mutex_, std::try_to_lock);
        if (!lock) return;
        drain();
      }
      // A chunk that finished while the lock was held finds it taken.
      const std::size_t m = merged_.load();
      if (m >= slot_count_.load() || !slots_[m]->done.load()) return;
    }
  }

  const StopTimesColumns& cols_;
  decompress_guard::GuardedReader& reader_;
  std::optional<std::uint64_t> cap_;
  bool has_booking_rules_;
  const platform::zip::EntryReader* crc_source_;
  const std::atomic<bool>* abandon_;
  std::uint32_t lead_crc_ = 0;  // of the bytes no chunk holds: the header line
  bool cutting_ = false;
  bool pooled_ = false;
  std::uint64_t target_ = 0;
  std::uint64_t cut_at_ = 0;
  std::uint64_t declared_ = 0;
  bool inflated_ = false;  // the entry has been read to its end
  Bytes buf_;
  std::size_t size_ = 0;
  RecordScanner scanner_;
  bool tracking_ = false;
  std::optional<std::size_t> prev_start_, cur_start_;
  ReservedArray<CompactStopTime> row_store_;
  ReservedArray<std::uint32_t> trip_store_;
  bool placing_ = false;
  std::uint64_t place_limit_ = 0;                            // rows the store has address space for
  std::uint64_t placed_ = 0;                                 // rows the places handed out hold
  std::uint64_t nonblank_ = 0;                               // non-blank records ended in the current chunk
  std::vector<std::pair<std::size_t, std::uint64_t>> cuts_;  // position, records before it
  std::uint64_t first_line_ = 2;
  BufferPool pool_;
  std::unique_ptr<std::unique_ptr<ReadSlot>[]> slots_;
  std::size_t slot_capacity_ = 0;
  std::atomic<std::size_t> slot_count_{0};
  std::atomic<std::size_t> merged_{0};
  std::mutex merge_mutex_;
  std::atomic<std::size_t> indexed_[TRIP_MAPS] = {};  // merged slots whose trips are in each map
  std::mutex index_mutex_[TRIP_MAPS];
  std::uint64_t body_dispatched_ = 0;
  SharedIds shared_trips_, shared_stops_;
  tbb::task_group frees_;
  TripRanges trip_ranges_;
  absl::flat_hash_set<SmallStr> trip_id_set_;
  absl::flat_hash_map<SmallStr, std::uint64_t> trip_first_line_;
  std::size_t max_in_flight_ = 1;
  StChunk file_;
  std::atomic<bool> cancel_{false};
  BoundedTaskGroup group_;
};

Notice arc009(std::uint32_t& counter, std::string_view file, std::string message) {
  return common::make_k2_notice(counter, nullptr,
                                {.rule_id = "ARC_009",
                                 .entity_type = EntityType::File,
                                 .entity_id = std::string(file),
                                 .file = file,
                                 .message = std::move(message),
                                 .remediation = "ZIP arşivini kontrol edin."});
}

}  // namespace

std::expected<StopTimesValidated, gtfs_core::result::FatalError> validate_stop_times_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, bool has_booking_rules, std::uint64_t* budget,
    std::uint64_t& archive_total, const std::atomic<bool>* abandon) {
  const StopTimesColumns cols(file.name, file.headers);
  std::vector<Notice> open_notices;
  std::uint32_t counter = 0;
  StChunk state;
  state.has_booking_rules = has_booking_rules;
  {
    auto archive = platform::zip::Archive::open(feed);
    if (!archive) {
      open_notices.push_back(
          arc009(counter, file.name, fmt::format("'{}' ZIP yeniden açılamadı: {}.", file.name, archive.error().text)));
    } else {
      const std::string& entry_name = file.archive_name ? *file.archive_name : file.name;
      const auto index = archive->find(entry_name);
      auto entry = index ? archive->open_entry(*index)
                         : std::expected<platform::zip::EntryReader, platform::zip::Error>(
                               std::unexpected(platform::zip::Error{std::string(platform::zip::NOT_FOUND_TEXT)}));
      if (!entry) {
        open_notices.push_back(
            arc009(counter, file.name, fmt::format("'{}' ZIP girdisi bulunamadı: {}.", file.name, entry.error().text)));
      } else {
        const std::uint64_t declared = entry->uncompressed_size();
        // The chunk tasks sum the bytes, so that the reading thread only inflates.
        auto source = std::make_unique<platform::zip::EntryReader>(std::move(*entry));
        source->defer_crc();
        const platform::zip::EntryReader* crc_source = source.get();
        decompress_guard::GuardedReader guarded(std::move(source), archive_total, decompress_guard::STANDARD_LIMITS,
                                                archive->entry(*index).compressed_size);
        std::optional<std::uint64_t> cap;
        if (budget != nullptr) cap = *budget;
        ChunkedRead read(cols, guarded, cap, has_booking_rules, crc_source, abandon);
        std::optional<timing::Timer> reading;
        reading.emplace(timing::Timer::fine("K2::st::read"));
        auto merged = read.run(declared);
        reading.reset();
        if (budget != nullptr) *budget -= std::min(*budget, read.bytes_read);
        if (!merged)
          return std::unexpected(k1_parse::read_fatal(merged.error().first, file.name, merged.error().second));
        state = std::move(*merged);
      }
    }
  }
  StopTimesValidated out = finalize_stop_times(cols, std::move(state));
  if (!open_notices.empty()) {
    for (auto& n : out.notices) open_notices.push_back(std::move(n));
    out.notices = std::move(open_notices);
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::stop_times
