#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result.hpp"
#include "pipeline/src/decompress_guard.hpp"
#include "platform/zip/zip.hpp"

// Stage k1's handling of the archive as an archive: opening it, its limits,
// the diagnosis of an archive the reader refused, and the fatal errors of
// failed entry reads.
namespace gtfs_pipeline::k1_parse {

inline constexpr std::uint64_t MAX_ZIP_ENTRIES = 100'000;
inline constexpr std::uint64_t MAX_ZIP_NAME_BYTES = 16'777'216;

// Builds the fatal error for an archive the reader refused: a diagnosis of
// what in the buffer is broken, or the generic "archive" error.
gtfs_core::result::FatalError diagnose_unreadable_archive(std::span<const std::uint8_t> buffer,
                                                          std::string_view reader_error);

// Entry names in central-directory order, or the ResourceLimit error.
std::expected<std::vector<std::string>, gtfs_core::result::FatalError> check_directory_limits(
    const platform::zip::Archive& archive);

struct OpenedArchive {
  platform::zip::Archive archive;
  std::vector<std::string> names;  // raw names in central-directory order
};

// Opening step of stage k1: open (diagnosing a refusal), then the limits.
std::expected<OpenedArchive, gtfs_core::result::FatalError> open_archive(std::span<const std::uint8_t> buffer);

// "entry_index": an entry the reader refused to open.
gtfs_core::result::FatalError entry_index_fatal(std::size_t index, std::string_view reader_error);

// Opens entry `index`, or the "entry_index" fatal error.
std::expected<platform::zip::EntryReader, gtfs_core::result::FatalError> open_entry_or_fatal(
    const platform::zip::Archive& archive, std::size_t index);

// The fatal error of a failed .txt read: DecompressionLimit when the guard
// tripped, otherwise ZipUnreadable "entry_read".
gtfs_core::result::FatalError read_fatal(const std::optional<decompress_guard::GuardTrip>& trip, std::string_view file,
                                         const platform::zip::IoError& error);
inline gtfs_core::result::FatalError read_fatal(const decompress_guard::ReadFailure& failure, std::string_view file) {
  return read_fatal(failure.trip, file, failure.error);
}

}  // namespace gtfs_pipeline::k1_parse
