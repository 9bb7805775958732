#include "pipeline/src/k2/k2.hpp"

#include <utility>

#include "pipeline/src/timing.hpp"

namespace gtfs_pipeline::k2 {

// Only the frame's own fields, the whole-file tables and the stop_times step
// are built so far.
std::expected<K2Output, gtfs_core::result::FatalError> validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
    RawFileMap raw_files, std::span<const std::uint8_t> feed, const gtfs_config::ValidatorConfig& settings,
    bool jp_signal, const WhitespaceRoots& /*whitespace_roots*/, std::uint64_t& archive_total) {
  K2Output out;
  EntityRecords& r = out.records;
  r.jp_signal = jp_signal;
  r.gtfs_jp_profile = settings.gtfs_jp_profile;
  for (const auto& [name, file] : raw_files) r.headers.insert_or_assign(name, file.headers);
  r.is_gtfs_jp = jp_signal;

  // The whole-file tables, each at its step.
  const auto run = [&](const char* name, const char* label, auto validate, auto& records) {
    const auto it = raw_files.find(name);
    if (it == raw_files.end()) return;
    timing::Timer t = timing::Timer::start(label);
    auto v = validate(it->second);
    records = std::move(v.records);
    for (auto& n : v.notices) out.notices.push_back(std::move(n));
  };
  run("agency.txt", "K2::agency", agency::validate_agency, r.agency);
  run("levels.txt", "K2::levels", levels::validate_levels, r.levels);
  run("pathways.txt", "K2::pathways", pathways::validate_pathways, r.pathways);
  run("routes.txt", "K2::routes", routes::validate_routes, r.routes);
  run("stops.txt", "K2::stops", stops::validate_stops, r.stops);

  std::optional<k1_parse::RawFile> stop_times_file;
  if (auto it = raw_files.find("stop_times.txt"); it != raw_files.end()) {
    stop_times_file = std::move(it->second);
    raw_files.erase(it);
  }
  raw_files = {};
  if (stop_times_file) {
    timing::Timer t = timing::Timer::start("K2::stop_times");
    auto st = stop_times::validate_stop_times_with_limits(*stop_times_file, feed, !r.booking_rules.empty(), nullptr,
                                                          archive_total);
    if (!st) return std::unexpected(std::move(st.error()));
    r.stop_times_index = std::move(st->index);
    for (auto& n : st->notices) out.notices.push_back(std::move(n));
    r.row_counts.insert_or_assign("stop_times.txt", r.stop_times_index.data_rows);
  }
  return out;
}

}  // namespace gtfs_pipeline::k2
