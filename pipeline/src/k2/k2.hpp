#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "config/validator_config.hpp"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/whitespace_suppression.hpp"

namespace gtfs_pipeline::k2 {

struct K2Output {
  EntityRecords records;
  std::vector<gtfs_core::notice::Notice> notices;
  whitespace_suppression::WhitespaceSuppressions whitespace_suppressions;
};

using RawFileMap = absl::flat_hash_map<std::string, k1_parse::RawFile>;

// Stage k2: takes over the parsed files and turns them into typed records,
// checking each file by itself. `archive_total` is the archive-wide count of
// decompressed bytes that stage k1 began; the streamed reads add to it. A
// failed read of a streamed file ends the call with stage k1's fatal error.
// `while_stop_times_read` is called with the records of every other file,
// complete, while stop_times.txt may still be being read: work that needs
// nothing of it can run meanwhile. It is not called when a read error ends
// the stage before.
std::expected<K2Output, gtfs_core::result::FatalError> validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
    RawFileMap raw_files, std::span<const std::uint8_t> feed, const gtfs_config::ValidatorConfig& settings,
    bool jp_signal, const WhitespaceRoots& whitespace_roots, std::uint64_t& archive_total,
    const std::function<void(EntityRecords&)>& while_stop_times_read = {});

// Whether the feed counts as GTFS-JP: the first of six signals that holds
// decides (a GTFS-JP file, a Japanese feed_lang, a "ja-Hrkt" translation, a
// Japanese agency in Tokyo, kana in an agency name, kana in a stop name).
bool detect_gtfs_jp(const EntityRecords& records, bool signal);

// ARC_022 for each streamed file with more rows than `max_file_rows`, in
// file-name order.
std::vector<gtfs_core::notice::Notice> files_over_row_limit(
    const absl::flat_hash_map<std::string, std::uint64_t>& row_counts, std::uint32_t max_file_rows);

}  // namespace gtfs_pipeline::k2
