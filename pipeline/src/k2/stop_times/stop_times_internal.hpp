#pragma once
// Pieces of the stop_times validation shared between its sources and its
// tests; not part of what the module offers.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "pipeline/src/k2/stop_times/stop_times.hpp"

namespace gtfs_pipeline::k2::stop_times {

// The trip of the previous row, so that the rows of one trip look their
// aggregate up once. The pointer stays valid because only `trip_agg`
// inserts into the map, and it refreshes the cache when it does.
struct RowCache {
  TripAgg* trip = nullptr;
  SmallStr trip_key;
};

TripAgg& trip_agg(StChunk& chunk, RowCache& cache, std::string_view id, std::uint64_t line);
// What the reader saw of a record's bytes: whether a field holds a control
// character (below 0x20, or 0x7F), when it could tell.
enum class RowSpecial : std::uint8_t { unknown, no, yes };
void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                 std::uint64_t line, RowCache& cache, RowSpecial special = RowSpecial::unknown);

Notice stm036_notice(std::uint32_t& counter, std::string_view file, std::string_view trip, std::uint64_t line,
                     std::uint32_t curr_seq, std::string_view curr_stop, std::uint32_t prev_seq,
                     std::string_view prev_stop);

// How stop_times.txt is cut into chunks. The defaults are the product's;
// tests lower the size threshold and raise the processor count to read
// small files in many chunks.
struct ChunkTuning {
  std::atomic<std::uint64_t> parallel_from{4'194'304};  // bytes after the header
  std::atomic<unsigned> processors{0};                  // 0: ask the system
  std::atomic<std::size_t> last_chunk_count{0};         // chunks of the latest read, for tests
  // Rows the read places in the file's row store; the chunks after keep
  // theirs in their own blocks.
  std::atomic<std::uint64_t> placed_row_limit{std::uint64_t{1} << 36};
};
ChunkTuning& chunk_tuning();

// The online processor count (4 when the system cannot tell), or the tuning's.
unsigned processor_count();

}  // namespace gtfs_pipeline::k2::stop_times
