#include "pipeline/src/k2/k2.hpp"

#include <utility>

#include "pipeline/src/timing.hpp"

namespace gtfs_pipeline::k2 {

// Only the frame's own fields and the stop_times step are built so far.
std::expected<K2Output, gtfs_core::result::FatalError> validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
    RawFileMap raw_files, std::span<const std::uint8_t> feed, const gtfs_config::ValidatorConfig& settings,
    bool jp_signal, const WhitespaceRoots& whitespace_roots, std::uint64_t& archive_total) {
  K2Output out;
  EntityRecords& r = out.records;
  r.jp_signal = jp_signal;
  r.gtfs_jp_profile = settings.gtfs_jp_profile;
  for (const auto& [name, file] : raw_files) r.headers.insert_or_assign(name, file.headers);
  r.is_gtfs_jp = jp_signal;

  // The per-file validators built so far, in the stage's file order.
  const auto run = [&](std::string_view file, const char* label, auto&& step) {
    if (auto it = raw_files.find(absl::string_view(file.data(), file.size())); it != raw_files.end()) {
      timing::Timer t = timing::Timer::start(label);
      step(it->second);
    }
  };
  const auto keep = [&](auto& records, auto&& validated) {
    records = std::move(validated.records);
    for (auto& n : validated.notices) out.notices.push_back(std::move(n));
  };
  run("fare_attributes.txt", "K2::fare_attributes", [&](const k1_parse::RawFile& f) {
    const bool root = whitespace_roots.contains(std::string_view("fare_attributes.txt"));
    auto v = fare_attributes::validate_fare_attributes_inner(f, root);
    if (root) out.whitespace_suppressions.merge(std::move(v.suppressions));
    keep(r.fare_attributes, v);
  });
  run("frequencies.txt", "K2::frequencies",
      [&](const k1_parse::RawFile& f) { keep(r.frequencies, frequencies::validate_frequencies(f)); });
  run("timeframes.txt", "K2::timeframes",
      [&](const k1_parse::RawFile& f) { keep(r.timeframes, timeframes::validate_timeframes(f)); });
  run("fare_leg_rules.txt", "K2::fare_leg_rules",
      [&](const k1_parse::RawFile& f) { keep(r.fare_leg_rules, fare_leg_rules::validate_fare_leg_rules(f)); });
  run("fare_transfer_rules.txt", "K2::fare_transfer_rules", [&](const k1_parse::RawFile& f) {
    keep(r.fare_transfer_rules, fare_transfer_rules::validate_fare_transfer_rules(f));
  });
  run("fare_leg_join_rules.txt", "K2::fare_leg_join_rules",
      [&](const k1_parse::RawFile& f) { r.fare_leg_join_rules = fare_leg_join_rules::parse_fare_leg_join_rules(f); });
  run("booking_rules.txt", "K2::booking_rules",
      [&](const k1_parse::RawFile& f) { keep(r.booking_rules, booking_rules::validate_booking_rules(f)); });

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
