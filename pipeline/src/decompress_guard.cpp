/*
 * Decompresses one archive entry into memory while counting the bytes that come out, and fails
 * once a size or ratio cap is exceeded. read_entry_fully reserves a buffer by initial_room, wraps
 * the entry in a GuardedReader and lets read_to_end drain it. The running archive total belongs to
 * the caller and is updated through a pointer, so it must outlive the reader and carry over from
 * entry to entry for the total cap to work.
 */
#include "pipeline/src/decompress_guard.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace gtfs_pipeline::decompress_guard {

using platform::zip::IoError;
using platform::zip::IoKind;

GuardedReader::GuardedReader(platform::zip::ByteStream& borrowed, std::uint64_t& total, const GuardLimits& limits,
                             std::uint64_t compressed)
    : stream(&borrowed),
      archive_total(&total),
      total_cap(limits.total_cap),
      entry_cap(limits.entry_cap),
      ratio_floor(limits.ratio_floor),
      max_ratio(limits.max_ratio),
      compressed_size(compressed) {}

// The pointer must not be null, since it is dereferenced before ownership is taken. Moving it into
// `owned` leaves the stream at the same address, so `stream` stays valid.
GuardedReader::GuardedReader(std::unique_ptr<platform::zip::ByteStream> stream_owned, std::uint64_t& total,
                             const GuardLimits& limits, std::uint64_t compressed)
    : GuardedReader(*stream_owned, total, limits, compressed) {
  owned = std::move(stream_owned);
}

namespace {

// Sticks at the maximum instead of wrapping, as a wrapped count would look small and slip under
// the caps.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::unexpected<IoError> guard_error() {
  return std::unexpected(IoError{IoKind::InvalidData, std::string(GUARD_TRIPPED_TEXT)});
}

}  // namespace

std::expected<std::size_t, IoError> GuardedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (trip) return guard_error();
  auto got = stream->read(out);
  if (!got || *got == 0) return got;
  const std::uint64_t k = *got;
  entry_read = saturating_add(entry_read, k);
  *archive_total = saturating_add(*archive_total, k);
  // Comparisons are strict, so output of exactly a cap passes, and the entry cap is reported first
  // when several are exceeded. With a floor of 16,777,216 and a ratio of 100, 200,000 compressed
  // bytes may yield 20,000,000, while 1,000 may still yield the whole floor. If the product would
  // overflow, no 64-bit count could exceed it, so the ratio test is skipped.
  if (entry_read > entry_cap) {
    trip = EntryCap{entry_read, entry_cap};
  } else if (*archive_total > total_cap) {
    trip = TotalCap{*archive_total, total_cap};
  } else if (entry_read > ratio_floor &&
             (max_ratio == 0 || compressed_size <= std::numeric_limits<std::uint64_t>::max() / max_ratio) &&
             entry_read > compressed_size * max_ratio) {
    trip = Ratio{entry_read, compressed_size, max_ratio};
  }
  if (trip) return guard_error();
  return *got;
}

std::expected<void, IoError> read_to_end(GuardedReader& reader, EntryBytes& buf) {
  constexpr std::size_t PROBE = 32;
  for (;;) {
    if (buf.size() == buf.capacity()) {
      // A full buffer may hold the whole entry: ask for a few bytes before
      // doubling it.
      std::array<std::uint8_t, PROBE> probe;
      auto got = reader.read(probe);
      if (!got) {
        if (got.error().kind == IoKind::Interrupted) continue;
        return std::unexpected(got.error());
      }
      if (*got == 0) return {};
      buf.insert(buf.end(), probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(*got));
      continue;
    }
    const std::size_t used = buf.size();
    const std::size_t spare = buf.capacity() - used;
    buf.resize(used + spare);
    auto got = reader.read(std::span(buf).subspan(used, spare));
    // Cuts the buffer back to the delivered bytes before the error check, so a failed or
    // interrupted read leaves no unwritten tail.
    buf.resize(used + (got ? *got : 0));
    if (!got) {
      if (got.error().kind == IoKind::Interrupted) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) return {};
  }
}

std::uint64_t initial_room(std::uint64_t declared, std::uint64_t compressed, const GuardLimits& limits) {
  // The declared size is the entry's word only, but no more than the caps
  // let the entry deliver is ever written, and room not written to takes no
  // memory: a buffer that had to double its way up to a few hundred
  // megabytes would copy them and fault them in again each time.
  std::uint64_t deliverable = limits.entry_cap;
  // For 1,000 compressed bytes under STANDARD_LIMITS, the ratio allows 100,000 but the floor
  // raises that to 16,777,216, so a declared 50,000,000 reserves 16,777,216.
  if (limits.max_ratio != 0 && compressed <= std::numeric_limits<std::uint64_t>::max() / limits.max_ratio)
    deliverable = std::min(deliverable, std::max(limits.ratio_floor, compressed * limits.max_ratio));
  return std::max<std::uint64_t>(1, std::min(declared, deliverable));
}

std::expected<EntryBytes, ReadFailure> read_entry_fully(platform::zip::EntryReader& entry, const GuardLimits& limits,
                                                        std::uint64_t& archive_total) {
  constexpr std::uint64_t FALLBACK_INITIAL = 67'108'864;
  EntryBytes buf;
  const std::uint64_t initial = initial_room(entry.uncompressed_size(), entry.compressed_size(), limits);
  try {
    buf.reserve(static_cast<std::size_t>(initial));
  } catch (const std::bad_alloc&) {
    // A second allocation failure is not caught here and reaches the caller as an exception.
    buf.reserve(static_cast<std::size_t>(std::min(initial, FALLBACK_INITIAL)));
  }
  GuardedReader reader(entry, archive_total, limits, entry.compressed_size());
  if (auto done = read_to_end(reader, buf); !done) {
    // The trip is what tells a cap from a stream error of the same InvalidData kind.
    return std::unexpected(ReadFailure{std::move(done.error()), reader.trip});
  }
  return buf;
}

}  // namespace gtfs_pipeline::decompress_guard
