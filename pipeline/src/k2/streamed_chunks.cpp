// Cutting a streamed file into chunks at record starts while it is being
// inflated, and validating the chunks on the pool.
//
// The scanner follows the CSV quoting state by the streamed reader's rules
// over the bytes as they arrive, so that every cut falls on a record start
// and every chunk knows the line of its first data record (the non-blank
// records before it). Chunks are read by the same record loop the streamed
// path uses, each into a state of its own, and merged in file order.
#include "pipeline/src/k2/streamed_chunks.hpp"

#include <sys/mman.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "pipeline/src/k1_parse/archive.hpp"
#include "pipeline/src/k2/bounded_task_group.hpp"
#include "pipeline/src/k2/inflate_ahead.hpp"
#include "pipeline/src/k2/record_scanner.hpp"

namespace gtfs_pipeline::k2::streamed {

ChunkTuning& chunk_tuning() {
  static ChunkTuning t;
  return t;
}

namespace {

using stop_times::classify64;
using stop_times::RecordScanner;

constexpr std::size_t READ_SIZE = 256 * 1024;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::uint64_t MIN_CHUNK = 1u << 20;
constexpr std::uint64_t MAX_CHUNK = 4u << 20;

// Unmaps a buffer's pages; a slice of a pool's region (no bytes of its
// own) is left to the pool.
struct Unmap {
  std::size_t bytes = 0;
  void operator()(char* p) const noexcept {
    if (p != nullptr && bytes != 0) ::munmap(p, bytes);
  }
};

// A chunk's bytes; `capacity` is the allocation's size. Mapped from the
// system directly, so that its pages go back when it is dropped rather
// than into a malloc arena that trims them on the reading thread.
struct Buffer {
  std::unique_ptr<char, Unmap> data;
  std::size_t capacity = 0;
};

char* map_bytes(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

Buffer map_buffer(std::size_t capacity) {
  return Buffer{std::unique_ptr<char, Unmap>(map_bytes(capacity), Unmap{capacity}), capacity};
}

// Recycles the buffers of read chunks for the chunks still to read. The
// buffers are slices of one mapping, made on first use, so that the pages
// go back in one unmapping once the file is read: each unmapping stops
// every thread of the process for a flush of its address caches, which
// costs milliseconds here while the last chunks are read. Their pages are
// faulted in on a pool thread ahead of need, so that the reading thread,
// which sets the pace, only inflates into them. A buffer beyond the
// mapping's slices has a mapping of its own.
class BufferPool {
 public:
  BufferPool(std::size_t capacity, std::size_t slices)
      : capacity_(capacity), slices_(std::max<std::size_t>(slices, 1)) {}
  ~BufferPool() {
    if (region_ != nullptr) ::munmap(region_, capacity_ * slices_);
  }
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  Buffer take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Buffer b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
      if (Buffer b = carve(); b.data) return b;
    }
    return map_buffer(capacity_);
  }
  void give(Buffer b) {
    if (b.capacity != capacity_ || b.data.get_deleter().bytes != 0) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(b));
  }
  // Faults in the pages of `count` slices, on the pool's threads, each free
  // for take() as soon as it is ready: the reading thread takes one every
  // few milliseconds, faster than one thread faults them in.
  void prepare(std::size_t count, const std::atomic<bool>& stop) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t) {
      if (stop.load(std::memory_order_relaxed)) return;
      Buffer b;
      {
        std::lock_guard lock(mutex_);
        b = carve();
      }
      if (!b.data) return;
      for (std::size_t at = 0; at < capacity_; at += 4096) b.data.get()[at] = 0;
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(b));
    });
  }
  std::size_t capacity() const { return capacity_; }

 private:
  // The next unused slice of the region, or nothing once all are used.
  // Called under the lock.
  Buffer carve() {
    if (carved_ == slices_) return {};
    if (region_ == nullptr) {
      region_ = map_bytes(capacity_ * slices_);
#if defined(MADV_HUGEPAGE)
      // Huge pages where the system gives them on request: fewer faults to
      // take and fewer pages to give back.
      ::madvise(region_, capacity_ * slices_, MADV_HUGEPAGE);
#endif
    }
    char* p = region_ + capacity_ * carved_++;
    return Buffer{std::unique_ptr<char, Unmap>(p, Unmap{0}), capacity_};
  }

  std::size_t capacity_;
  std::size_t slices_;
  char* region_ = nullptr;
  std::size_t carved_ = 0;
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

struct Slot {
  std::atomic<bool> done{false};
  Buffer bytes;
  std::size_t length = 0;
  bool header_seen = false;
  std::uint64_t first_line = 2;
  ChunkSink sink;
};

class ChunkedRead {
 public:
  ChunkedRead(ChunkJob& job, ChunkSink first, decompress_guard::GuardedReader& reader, std::optional<std::uint64_t> cap,
              std::uint64_t declared, std::uint64_t target, bool shrink_tail, bool pooled, std::size_t max_in_flight)
      : declared_(declared),
        job_(job),
        first_(first),
        reader_(reader),
        cap_(cap),
        target_(target),
        cut_at_(target),
        shrink_tail_(shrink_tail),
        pooled_(pooled),
        max_in_flight_(max_in_flight),
        pool_(static_cast<std::size_t>(std::min<std::uint64_t>(target, MAX_CHUNK)) + 2 * READ_SIZE, max_in_flight + 4) {
  }

  std::uint64_t bytes_read = 0;

  // The number of chunks read, or the read error.
  std::expected<std::size_t, platform::zip::IoError> run() {
    buf_ = pool_.take();
    if (pooled_) {
      ahead_.emplace(reader_, cap_, READ_SIZE);
      // The buffers the chunks in flight need, at most one per chunk the
      // entry should give.
      const std::uint64_t chunks = declared_ / std::max<std::uint64_t>(target_, 1) + 1;
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunks, max_in_flight_ + 1));
      helpers_.run([this, count] { pool_.prepare(count, cancel_); });
    }
    const auto on_end = [this](std::size_t next, bool blank) {
      if (!blank) ++nonblank_;
      if (each_ && next - last_cut_ >= cut_at_ && nonblank_ >= 1) {
        cuts_.emplace_back(next, nonblank_);
        last_cut_ = next;
      }
    };
    bool lead_seen = false;  // the entry's first bytes were looked at for a byte order mark
    while (true) {
      std::size_t from = size_;
      const auto got = read_more();
      if (!got) {
        ahead_.reset();
        cancel_.store(true);
        group_.wait();
        helpers_.wait();
        return std::unexpected(got.error());
      }
      if (*got == 0) break;
      if (!lead_seen) {
        // The first chunk's reader drops a mark at the start of the entry
        // (read_records_in), so the scan starts behind it, where a quote
        // opens a quoted field.
        if (size_ < BOM.size()) continue;
        lead_seen = true;
        from = std::string_view(buf_.data.get(), BOM.size()) == BOM ? BOM.size() : 0;
      }
      // Record by record once the chunk nears its target; in bulk before.
      cut_at_ = cut_target();
      each_ = size_ >= cut_at_;
      // Only records that end at or past the target may be cut after: the
      // bytes before are counted in bulk even then.
      std::size_t bulk_to = from;
      if (each_ && last_cut_ + cut_at_ > from + 1)
        bulk_to = static_cast<std::size_t>(std::min<std::uint64_t>(size_, last_cut_ + cut_at_ - 1));
      if (bulk_to > from) {
        each_ = false;
        scanner_.feed(buf_.data.get(), from, bulk_to, false, on_end);
        each_ = true;
        nonblank_ += scanner_.records - scanner_.blanks;
        scanner_.records = scanner_.blanks = 0;
      }
      scanner_.feed(buf_.data.get(), bulk_to, size_, each_, on_end);
      nonblank_ += scanner_.records - scanner_.blanks;
      scanner_.records = scanner_.blanks = 0;
      if (!cuts_.empty()) split();
      if (!planned_ && slot_count_.load() > 0 && bytes_read >= declared_ / 8) plan();
    }
    ahead_.reset();
    each_ = false;
    if (!lead_seen) {
      // Fewer bytes than a mark has.
      scanner_.feed(buf_.data.get(), 0, size_, false, on_end);
      nonblank_ += scanner_.records - scanner_.blanks;
      scanner_.records = scanner_.blanks = 0;
    }
    scanner_.finish(size_, on_end);
    if (size_ > 0 || slot_count_.load() == 0) dispatch(std::move(buf_), size_, chunk_nonblank_, 0);
    group_.wait();
    helpers_.wait();
    {
      std::lock_guard lock(merge_mutex_);
      drain();
    }
    const std::size_t count = slot_count_.load();
    job_.gather(count);
    return count;
  }

 private:
  std::expected<std::size_t, platform::zip::IoError> read_more() {
    if (buf_.capacity - size_ < READ_SIZE) {
      // A record longer than a chunk.
      const std::size_t capacity = std::max(buf_.capacity * 2, size_ + READ_SIZE);
      Buffer b = map_buffer(capacity);
      std::memcpy(b.data.get(), buf_.data.get(), size_);
      buf_ = std::move(b);
    }
    if (ahead_) {
      const auto got = ahead_->next(reinterpret_cast<std::uint8_t*>(buf_.data.get()) + size_);
      if (got) {
        size_ += *got;
        bytes_read += *got;
      }
      return got;
    }
    std::size_t want = READ_SIZE;
    if (cap_) {
      if (bytes_read >= *cap_) return 0;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *cap_ - bytes_read));
    }
    while (true) {
      auto got = reader_.read(std::span(reinterpret_cast<std::uint8_t*>(buf_.data.get()) + size_, want));
      if (!got && got.error().kind == platform::zip::IoKind::Interrupted) continue;
      if (got) {
        size_ += *got;
        bytes_read += *got;
      }
      return got;
    }
  }

  // The size to cut the chunk being filled at: the target, but for the
  // chunks of the file's last part, which shrink (down to a quarter) as
  // less of the file is left than the threads would take at the target:
  // the chunks that are still read once the entry is inflated, and the
  // merges they hold up, are then short.
  std::uint64_t cut_target() const {
    if (!shrink_tail_) return target_;
    const std::uint64_t left = declared_ > bytes_read ? declared_ - bytes_read : 0;
    const std::uint64_t threads = std::max<std::size_t>(max_in_flight_, 3) - 2;
    return std::clamp<std::uint64_t>(left / threads, target_ / 4, target_);
  }

  // Once an eighth of the declared size is read (so that what is planned
  // stays within eight times what was read, whatever size is declared), the
  // job learns how many records the file should hold: the ones so far, and
  // the rest at the density so far.
  void plan() {
    planned_ = true;
    if (bytes_read == 0) return;
    const double density = static_cast<double>(nonblank_) / static_cast<double>(bytes_read);
    const double rest = declared_ > bytes_read ? static_cast<double>(declared_ - bytes_read) * density : 0.0;
    const double percent = static_cast<double>(chunk_tuning().plan_percent.load());
    const auto records = static_cast<std::uint64_t>((static_cast<double>(nonblank_) + rest) * percent / 100.0) + 16;
    if (!pooled_) {
      job_.plan(records);
      return;
    }
    helpers_.run([this, records] { job_.plan(records); });
  }

  // Hands the chunks before the cuts to the tasks and keeps the rest: the
  // first chunk takes the buffer, the others and the rest are copied out.
  void split() {
    struct Piece {
      Buffer bytes;
      std::size_t length;
      std::uint64_t before, records;
    };
    Buffer whole = std::move(buf_);
    std::vector<Piece> pieces;
    std::size_t base = 0;
    std::uint64_t before = chunk_nonblank_;
    for (const auto& [cut, nonblank] : cuts_) {
      Buffer b;
      if (!pieces.empty()) {
        b = take(cut - base);
        std::memcpy(b.data.get(), whole.data.get() + base, cut - base);
      }
      pieces.push_back(Piece{std::move(b), cut - base, before, nonblank - before});
      base = cut;
      before = nonblank;
    }
    buf_ = take(size_ - base + READ_SIZE);
    std::memcpy(buf_.data.get(), whole.data.get() + base, size_ - base);
    size_ -= base;
    chunk_nonblank_ = before;
    pieces.front().bytes = std::move(whole);
    for (Piece& p : pieces) dispatch(std::move(p.bytes), p.length, p.before, p.records);
    cuts_.clear();
    last_cut_ = 0;
  }

  // A pooled buffer, or one of its own for a longer run of bytes.
  Buffer take(std::size_t at_least) {
    if (at_least <= pool_.capacity()) return pool_.take();
    return map_buffer(at_least);
  }

  // `before`: the non-blank records before the chunk, the header included.
  void dispatch(Buffer bytes, std::size_t length, std::uint64_t before, std::uint64_t records) {
    auto slot = std::make_unique<Slot>();
    Slot* s = slot.get();
    const std::size_t index = slot_count_.load();
    s->bytes = std::move(bytes);
    s->length = length;
    s->header_seen = index > 0;
    s->first_line = index > 0 ? before + 1 : 2;
    s->sink = index == 0 ? first_ : job_.open_chunk(index, records, before > 0 ? before - 1 : 0);
    if (index == slot_capacity_) grow_slots();
    slots_[index] = std::move(slot);
    slot_count_.store(index + 1);
    const auto work = [this, s] {
      if (!cancel_.load(std::memory_order_relaxed)) {
        if (s->header_seen) job_.begin_chunk(s->sink.ctx);
        read_records_in(*s->sink.frame, std::string_view(s->bytes.data.get(), s->length), s->header_seen, s->first_line,
                        s->sink.row, s->sink.ctx);
      }
      pool_.give(std::move(s->bytes));
      s->done.store(true);
      if (!cancel_.load(std::memory_order_relaxed)) try_drain();
    };
    if (!pooled_) {
      work();
      return;
    }
    group_.run(work, max_in_flight_);
  }

  // The slot table only grows while no chunk task runs, so tasks read it
  // without a lock. It starts with room for the chunks the declared size
  // gives, so that the reading only waits here when the size was declared
  // too low.
  void grow_slots() {
    group_.wait();
    const std::uint64_t smallest = shrink_tail_ ? target_ / 4 : target_;
    const std::uint64_t declared_chunks = declared_ / std::max<std::uint64_t>(smallest, 1) + 2;
    const std::size_t capacity = std::max<std::size_t>(
        2 * slot_capacity_,
        slot_capacity_ == 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(declared_chunks, 1u << 16)) : 64);
    auto slots = std::make_unique<std::unique_ptr<Slot>[]>(capacity);
    for (std::size_t i = 0; i < slot_capacity_; ++i) slots[i] = std::move(slots_[i]);
    slots_ = std::move(slots);
    slot_capacity_ = capacity;
  }

  // Merges the finished chunks that follow the merged ones into chunk 0, in
  // order; whichever thread finishes a chunk merges what is ready, so that
  // little is left to merge once the entry is read. Called under the lock.
  void drain() {
    const std::size_t count = slot_count_.load();
    if (count == 0 || !slots_[0]->done.load()) return;
    std::size_t m = merged_.load();
    while (m < count && slots_[m]->done.load()) {
      job_.merge_next(first_.ctx, slots_[m]->sink.ctx);
      merged_.store(++m);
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
      const std::size_t m = merged_.load(), count = slot_count_.load();
      if (count == 0 || !slots_[0]->done.load() || m >= count || !slots_[m]->done.load()) return;
    }
  }

  std::uint64_t declared_;
  bool planned_ = false;
  ChunkJob& job_;
  ChunkSink first_;
  decompress_guard::GuardedReader& reader_;
  std::optional<std::uint64_t> cap_;
  std::uint64_t target_;
  std::uint64_t cut_at_ = 0;
  bool shrink_tail_ = false;
  bool pooled_;
  std::size_t max_in_flight_;
  BufferPool pool_;
  std::optional<InflateAhead> ahead_;  // when the pool has threads to spare
  Buffer buf_;
  std::size_t size_ = 0;
  RecordScanner scanner_;
  bool each_ = false;
  std::uint64_t nonblank_ = 0;        // non-blank records ended in the file so far, the header included
  std::uint64_t chunk_nonblank_ = 0;  // ... before the start of the chunk being filled
  std::size_t last_cut_ = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> cuts_;  // position in the buffer, non-blank records before
  std::unique_ptr<std::unique_ptr<Slot>[]> slots_;
  std::size_t slot_capacity_ = 0;
  std::atomic<std::size_t> slot_count_{0};
  std::atomic<std::size_t> merged_{1};  // chunk 0 is the one merged into
  std::mutex merge_mutex_;
  std::atomic<bool> cancel_{false};
  BoundedTaskGroup group_;   // the chunks
  tbb::task_group helpers_;  // the buffers' preparing and dropping, the plan
};

}  // namespace

std::expected<void, gtfs_core::result::FatalError> read_chunked(ChunkJob& job, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure) {
  const ChunkSink first = job.open_chunk(0, 0, 0);
  auto opened = open_entry(*first.frame, feed, archive_total, on_open_failure);
  if (!opened) return {};
  ChunkTuning& tuning = chunk_tuning();
  // The pool is asked for its size on every call, so that the first call
  // creates it.
  const int threads =
      std::min<int>(tbb::this_task_arena::max_concurrency(),
                    static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  const std::uint64_t forced = tuning.chunk_bytes.load();
  if (opened->declared < tuning.parallel_from.load() || (threads < 2 && forced == 0)) {
    tuning.last_chunk_count.store(1);
    return read_records_from(*first.frame, std::move(*opened), budget, first.row, first.ctx);
  }
  const std::uint64_t target =
      forced != 0 ? forced
                  : std::clamp<std::uint64_t>(opened->declared / (2 * static_cast<std::uint64_t>(threads)), MIN_CHUNK,
                                              MAX_CHUNK);
  std::optional<std::uint64_t> cap;
  if (budget) cap = *budget;
  ChunkedRead read(job, first, opened->reader, cap, opened->declared, target, forced == 0, threads >= 2,
                   static_cast<std::size_t>(threads) + 2);
  const auto chunks = read.run();
  if (budget) *budget -= std::min(*budget, read.bytes_read);
  if (!chunks) return std::unexpected(k1_parse::read_fatal(opened->reader.trip, first.frame->file(), chunks.error()));
  tuning.last_chunk_count.store(*chunks);
  return {};
}

}  // namespace gtfs_pipeline::k2::streamed
