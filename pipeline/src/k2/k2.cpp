#include "pipeline/src/k2/k2.hpp"

#include <utility>

#include "pipeline/src/timing.hpp"

namespace gtfs_pipeline::k2 {

// Only the frame's own fields and the streamed files' steps are built so far.
std::expected<K2Output, gtfs_core::result::FatalError> validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
    RawFileMap raw_files, std::span<const std::uint8_t> feed, const gtfs_config::ValidatorConfig& settings,
    bool jp_signal, const WhitespaceRoots& /*whitespace_roots*/, std::uint64_t& archive_total) {
  K2Output out;
  EntityRecords& r = out.records;
  r.jp_signal = jp_signal;
  r.gtfs_jp_profile = settings.gtfs_jp_profile;
  for (const auto& [name, file] : raw_files) r.headers.insert_or_assign(name, file.headers);
  r.is_gtfs_jp = jp_signal;

  // The streamed files, each read again from the archive.
  if (auto it = raw_files.find("trips.txt"); it != raw_files.end()) {
    timing::Timer t = timing::Timer::start("K2::trips");
    auto v = trips::validate_trips_with_limits(it->second, feed, nullptr, archive_total);
    if (!v) return std::unexpected(std::move(v.error()));
    r.trips = std::move(v->records);
    r.trip_intern = std::move(v->intern);
    for (auto& n : v->notices) out.notices.push_back(std::move(n));
    r.row_counts.insert_or_assign("trips.txt", r.trips.size());
  }
  if (auto it = raw_files.find("shapes.txt"); it != raw_files.end()) {
    timing::Timer t = timing::Timer::start("K2::shapes");
    auto v = shapes::validate_shapes_with_limits(it->second, feed, nullptr, archive_total);
    if (!v) return std::unexpected(std::move(v.error()));
    r.shapes = std::move(v->records);
    r.shape_ids = std::move(v->shape_ids);
    for (auto& n : v->notices) out.notices.push_back(std::move(n));
    r.row_counts.insert_or_assign("shapes.txt", r.shapes.size());
  }
  if (auto it = raw_files.find("calendar_dates.txt"); it != raw_files.end()) {
    timing::Timer t = timing::Timer::start("K2::calendar_dates");
    auto v = calendar_dates::validate_calendar_dates_with_limits(it->second, feed, archive_total);
    if (!v) return std::unexpected(std::move(v.error()));
    r.calendar_dates = std::move(v->index);
    for (auto& n : v->notices) out.notices.push_back(std::move(n));
    r.row_counts.insert_or_assign("calendar_dates.txt", r.calendar_dates.data_rows);
  }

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
