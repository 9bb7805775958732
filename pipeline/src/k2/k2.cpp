#include "pipeline/src/k2/k2.hpp"

namespace gtfs_pipeline::k2 {

// The per-file sections are not built yet: only the frame's own fields are set.
K2Output validate_with_stream_limit_and_jp_signal_and_whitespace_roots(RawFileMap raw_files,
                                                                       std::span<const std::uint8_t> /*feed*/,
                                                                       const gtfs_config::ValidatorConfig& settings,
                                                                       bool jp_signal,
                                                                       const WhitespaceRoots& /*whitespace_roots*/,
                                                                       std::uint64_t& /*archive_total*/) {
  K2Output out;
  EntityRecords& r = out.records;
  r.jp_signal = jp_signal;
  r.gtfs_jp_profile = settings.gtfs_jp_profile;
  for (const auto& [name, file] : raw_files) r.headers.insert_or_assign(name, file.headers);
  r.is_gtfs_jp = jp_signal;
  return out;
}

}  // namespace gtfs_pipeline::k2
