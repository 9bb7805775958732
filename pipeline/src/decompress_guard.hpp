#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/zip/zip.hpp"

// Caps on what decompressing one archive may produce: per entry, for the
// whole archive, and by compression ratio once an entry is past a floor.
namespace gtfs_pipeline::decompress_guard {

struct GuardLimits {
  std::uint64_t total_cap = 0;
  std::uint64_t entry_cap = 0;
  std::uint64_t ratio_floor = 0;
  std::uint64_t max_ratio = 0;
};

inline constexpr GuardLimits STANDARD_LIMITS{17'179'869'184ULL, 12'884'901'888ULL, 16'777'216ULL, 100};
inline constexpr GuardLimits LOCATIONS_LIMITS{17'179'869'184ULL, 67'108'864ULL, 16'777'216ULL, 100};

struct EntryCap {
  std::uint64_t got = 0;
  std::uint64_t cap = 0;
};
struct TotalCap {
  std::uint64_t got = 0;
  std::uint64_t cap = 0;
};
struct Ratio {
  std::uint64_t decompressed = 0;
  std::uint64_t compressed = 0;
  std::uint64_t cap = 0;
};
// Why a guarded reader stopped.
using GuardTrip = std::variant<EntryCap, TotalCap, Ratio>;

inline constexpr std::string_view GUARD_TRIPPED_TEXT = "decompression guard tripped";

// Reads one entry under the caps. `archive_total` is shared by every reader
// of one pass over an archive. Once tripped, every read fails without
// touching the stream.
struct GuardedReader {
  std::optional<GuardTrip> trip;
  platform::zip::ByteStream* stream = nullptr;  // borrowed, or `owned`
  std::unique_ptr<platform::zip::ByteStream> owned;
  std::uint64_t* archive_total = nullptr;
  std::uint64_t total_cap = 0;
  std::uint64_t entry_cap = 0;
  std::uint64_t ratio_floor = 0;
  std::uint64_t max_ratio = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t entry_read = 0;

  GuardedReader(platform::zip::ByteStream& borrowed, std::uint64_t& total, const GuardLimits& limits,
                std::uint64_t compressed);
  GuardedReader(std::unique_ptr<platform::zip::ByteStream> stream_owned, std::uint64_t& total,
                const GuardLimits& limits, std::uint64_t compressed);

  // Bytes delivered, 0 at the end of the entry, or the stream's error; a cap
  // exceeded by this read fails it with GUARD_TRIPPED_TEXT (the bytes stay
  // counted but are not delivered).
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out);
};

// A byte vector whose growth does not zero-fill: read buffers are written by
// the decompressor right after they grow.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using EntryBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// A failed read: the io error and the reader's trip, if it tripped.
struct ReadFailure {
  platform::zip::IoError error;
  std::optional<GuardTrip> trip;
};

// Appends to `buf` until a read returns 0, retrying interrupted reads. Every
// read, the small probes made when `buf` is full included, goes through the
// guard. On error `buf` holds what was delivered before it.
std::expected<void, platform::zip::IoError> read_to_end(GuardedReader& reader, EntryBytes& buf);

// The room read_entry_fully takes up front for an entry: its declared size,
// at most what the caps let it deliver, and at least 1.
std::uint64_t initial_room(std::uint64_t declared, std::uint64_t compressed, const GuardLimits& limits);

// Reads a whole opened entry through a guard made from `limits`, the entry's
// compressed size and `archive_total`. The buffer starts at initial_room()
// (64 MiB when that much room cannot be had) and grows only as bytes arrive.
std::expected<EntryBytes, ReadFailure> read_entry_fully(platform::zip::EntryReader& entry, const GuardLimits& limits,
                                                        std::uint64_t& archive_total);

}  // namespace gtfs_pipeline::decompress_guard
