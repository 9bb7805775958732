#pragma once
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/streamed_frame.hpp"
#include "pipeline/src/support/page_memory.hpp"

// The streamed files read in parallel: the entry is inflated on the calling
// thread, cut at record starts into chunks that pool tasks validate while
// the inflate goes on, and the chunk states are merged in file order, so
// that the result is the one reading the file in one piece gives whatever
// the cuts and the number of threads.
namespace gtfs_pipeline::k2::streamed {

struct ChunkTuning {
  std::atomic<std::uint64_t> parallel_from{4'194'304};  // declared entry size from which files are cut
  std::atomic<std::uint64_t> chunk_bytes{0};            // 0: from the entry's size and the pool's
  std::atomic<std::size_t> last_chunk_count{0};         // chunks of the latest read, for tests
  // The records estimate handed to plan(), in percent of what the part read
  // so far foretells (tests lower it to make the estimate fall short).
  std::atomic<std::uint32_t> plan_percent{101};
};
ChunkTuning& chunk_tuning();

// What the reading needs of a file's validator: the state of each chunk,
// made on the reading thread in file order, validated on any thread, and
// merged into chunk 0 in file order once all are read.
struct ChunkSink {
  Frame* frame = nullptr;
  RowFn row = nullptr;
  void* ctx = nullptr;
};
class ChunkJob {
 public:
  virtual ~ChunkJob() = default;
  // `expected_records`: the non-blank records the chunk's bytes hold (0
  // when not known), for its record storage; `records_before`: the
  // non-blank data records before them (repeated headers included).
  virtual ChunkSink open_chunk(std::size_t index, std::uint64_t expected_records, std::uint64_t records_before) = 0;
  // Merges the next chunk (its sink's context) into chunk 0 but for its
  // records: called for chunks 1, 2, ... in order, each once it and all
  // before it are read, on any thread, one at a time.
  virtual void merge_next(void* first, void* later) = 0;
  // Moves the records of chunks 1 .. count-1 after chunk 0's, once all are
  // merged.
  virtual void gather(std::size_t count) = 0;
  // Called at most once, on a pool thread while the rest of the entry is
  // read, with an estimate of the file's records (it may fall short or run
  // over): lets the job prepare the storage gather() fills, off the path of
  // the read's end.
  virtual void plan(std::uint64_t /*records*/) {}
  // Called on the chunk's thread before its records are read.
  virtual void begin_chunk(void* /*later*/) {}
};

// Grows `all` to hold `total` records, its new ones default-constructed
// over storage faulted in in parallel.
template <typename T>
void grow_for_gather(std::vector<T>& all, std::size_t total) {
  if (all.capacity() < total) {
    std::vector<T> grown;
    reserve_prefaulted(grown, total);
    grown.insert(grown.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
    all = std::move(grown);
  }
  all.resize(total);
}

// Builds `n` records in the empty `storage` for a job's plan(): once the
// room is had, `reserved(start)` publishes where it is, then its pages are
// faulted in in parallel and the records built a step at a time, each step
// published in `constructed` as soon as it is built, so that a later part
// can start filling its place while the rest is still built. Nothing is
// built when `n` records cannot be had (gather() then makes its own).
template <typename T, typename Reserved>
void build_planned_storage(std::vector<T>& storage, std::size_t n, std::atomic<std::size_t>& constructed,
                           Reserved&& reserved) {
  try {
    storage.reserve(n);
  } catch (const std::bad_alloc&) {
    return;
  }
  reserved(storage.data());
  prefault(storage.data(), n * sizeof(T));
  constexpr std::size_t STEP = (std::size_t{2} << 20) / sizeof(T);
  while (storage.size() < n) {
    storage.resize(std::min(n, storage.size() + STEP));
    constructed.store(storage.size(), std::memory_order_release);
  }
}

// Reads the file's entry as read_records does (the same open-failure
// notice, budget and fatal read errors), in chunks when the entry is large
// and the pool has threads to spare, in one streamed piece otherwise. The
// file state is left in chunk 0.
std::expected<void, gtfs_core::result::FatalError> read_chunked(ChunkJob& job, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure);

// A job over a validator type `Run`: constructible from the raw file, with
// frame(), operator()(fields, line), reserve(records) (called for every
// chunk but the first, with the records its bytes hold), merge(Run&) for
// everything but the records, one chunk after the other while later ones
// are still read, and a static gather(first, rest) that then moves the
// records of the later chunks after the first's (in parallel: the records
// are most of the work).
template <typename Run>
class RunJob final : public ChunkJob {
 public:
  explicit RunJob(const k1_parse::RawFile& file) : file_(file) {}
  // The sink points at the run itself, which stays put while the table of
  // runs grows.
  ChunkSink open_chunk(std::size_t index, std::uint64_t expected_records, std::uint64_t records_before) override {
    if (runs_.size() <= index) runs_.resize(index + 1);
    runs_[index] = std::make_unique<Run>(file_);
    Run* run = runs_[index].get();
    if (index == 0) first_ = run;
    if (index > 0) {
      if constexpr (requires(Run & r) { r.reserve(expected_records, records_before); }) {
        run->reserve(expected_records, records_before);
      } else {
        run->reserve(expected_records);
      }
    }
    return ChunkSink{&run->frame(),
                     [](void* ctx, std::span<const std::string_view> fields, std::uint64_t line) {
                       (*static_cast<Run*>(ctx))(fields, line);
                     },
                     run};
  }
  void merge_next(void* first, void* later) override { static_cast<Run*>(first)->merge(*static_cast<Run*>(later)); }
  void gather(std::size_t count) override {
    if (count < 2) return;
    Run::gather(*runs_[0], std::span<const std::unique_ptr<Run>>(runs_).subspan(1, count - 1));
    // Each part's tables and lookups go in parallel.
    tbb::parallel_for(std::size_t{1}, runs_.size(), [&](std::size_t k) { runs_[k].reset(); });
    runs_.resize(1);
  }
  // Reads only the first run, which stays put while the table of runs grows
  // on the reading thread.
  void plan(std::uint64_t records) override {
    if constexpr (requires(Run & r) { r.plan(records); }) first_->plan(records);
  }
  void begin_chunk(void* later) override {
    if constexpr (requires(Run & r) { r.begin(r); }) static_cast<Run*>(later)->begin(*first_);
  }
  Run& first() { return *runs_[0]; }

 private:
  const k1_parse::RawFile& file_;
  std::vector<std::unique_ptr<Run>> runs_;
  Run* first_ = nullptr;
};

}  // namespace gtfs_pipeline::k2::streamed
