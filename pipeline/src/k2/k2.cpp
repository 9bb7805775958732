#include "pipeline/src/k2/k2.hpp"

#include <fmt/format.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/streamed_chunks.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/join_on_exit.hpp"
#include "pipeline/src/support/parallel_moves.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k2 {
namespace {

using gtfs_core::notice::Notice;
using gtfs_core::result::FatalError;

// Runs one file's section under its "K2::<file>" timer when stage k1 parsed
// the file; a file it did not parse gets no step at all. The tokenized file
// is freed once its section has its records: millions of fare rules would
// otherwise be held twice until stop_times.txt is read.
template <class Run>
void section(RawFileMap& files, std::string_view name, Run&& run) {
  const auto it = files.find(absl::string_view(name.data(), name.size()));
  if (it == files.end()) return;
  std::string label = "K2::";
  label += name.substr(0, name.size() - 4);  // without ".txt"
  timing::Timer t = timing::Timer::start(std::move(label));
  run(it->second);
  // Millions of rows take a while to free, time no later section needs.
  constexpr std::size_t FREED_BESIDE = 100'000;
  if (it->second.rows.size() >= FREED_BESIDE)
    deferred_release::release(std::make_unique<k1_parse::RawFile>(std::move(it->second)));
  it->second = k1_parse::RawFile{};
}

}  // namespace

std::vector<Notice> files_over_row_limit(const absl::flat_hash_map<std::string, std::uint64_t>& row_counts,
                                         std::uint32_t max_file_rows) {
  std::vector<std::pair<std::string_view, std::uint64_t>> over;
  for (const auto& [name, count] : row_counts)
    if (count > max_file_rows) over.emplace_back(name, count);
  std::sort(over.begin(), over.end());
  std::vector<Notice> out;
  std::uint32_t counter = 0;
  for (const auto& [name, count] : over)
    out.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "ARC_022",
         .entity_type = gtfs_core::enums::EntityType::File,
         .entity_id = std::string(name),
         .file = name,
         .observed_value = std::to_string(count),
         .message = fmt::format("'{}' dosyasında {} satır var; {} satır sınırını aşıyor.", name, count, max_file_rows),
         .remediation = "Dosyayı küçük parçalara bölün veya gereksiz satırları kaldırın."}));
  return out;
}

std::expected<K2Output, FatalError> validate_with_stream_limit_and_jp_signal_and_whitespace_roots(
    RawFileMap raw_files, std::span<const std::uint8_t> feed, const gtfs_config::ValidatorConfig& settings,
    bool jp_signal, const WhitespaceRoots& whitespace_roots, std::uint64_t& archive_total,
    const std::function<void(EntityRecords&)>& while_stop_times_read) {
  K2Output out;
  EntityRecords& r = out.records;
  // Each section's notices, in section order, joined once at the end: a
  // file whose every row raises findings brings hundreds of thousands, and
  // growing one list as the sections end would move them again each time.
  std::vector<std::vector<Notice>> lists;
  const auto append = [&lists](std::vector<Notice>&& from) {
    if (!from.empty()) lists.push_back(std::move(from));
  };
  r.jp_signal = jp_signal;
  r.gtfs_jp_profile = settings.gtfs_jp_profile;
  for (const auto& [name, file] : raw_files) r.headers.insert_or_assign(name, file.headers);

  std::optional<k1_parse::RawFile> stop_times_file;
  if (auto it = raw_files.find("stop_times.txt"); it != raw_files.end()) {
    stop_times_file = std::move(it->second);
    raw_files.erase(it);
  }

  // routes.txt takes a while on large feeds, and no section needs what it
  // gives: it is validated on the pool while the others run, its notices
  // joined at its place in the end.
  std::optional<Validated<routes::RouteRecord>> early_routes;
  std::optional<k1_parse::RawFile> routes_file;
  tbb::task_group early;
  const JoinOnExit joined{early};
  if (auto it = raw_files.find("routes.txt"); it != raw_files.end()) {
    routes_file = std::move(it->second);
    raw_files.erase(it);
    early.run([&early_routes, &file = *routes_file] { early_routes = routes::validate_routes(file); });
  }

  // stop_times.txt, by far the longest to read, is read on the pool while
  // the other sections run; its results join at its place, after theirs.
  // Its rows need to know whether booking_rules.txt has records, so that
  // file is validated first.
  std::optional<Validated<booking_rules::BookingRuleRecord>> early_booking_rules;
  if (auto it = raw_files.find("booking_rules.txt"); stop_times_file && it != raw_files.end())
    early_booking_rules = booking_rules::validate_booking_rules(it->second);
  const bool has_booking_rules = early_booking_rules && !early_booking_rules->records.empty();
  // The read counts from the archive total before the other sections' own
  // streamed reads, which run beside it; see the join below.
  const std::uint64_t stop_times_base = archive_total;
  std::uint64_t stop_times_total = archive_total;
  std::optional<std::expected<stop_times::StopTimesValidated, FatalError>> stop_times_read;
  std::atomic<bool> abandon_stop_times{false};
  tbb::task_group reading;
  // A call that ends before the join (a section's read error, a fault)
  // stops the read and waits for it.
  const JoinOnExit abandoned{reading, &abandon_stop_times};
  if (stop_times_file)
    reading.run([&] {
      stop_times_read = stop_times::validate_stop_times_with_limits(*stop_times_file, feed, has_booking_rules, nullptr,
                                                                    stop_times_total, &abandon_stop_times);
    });

  // A file read beside the sections before it counted its bytes from the
  // archive total of where it started; read after them, it would have
  // counted from the total they leave. Only the archive-wide cap depends on
  // where the count starts: when counting from there could have passed it,
  // `reread` reads the file again from there, which gives exactly that
  // outcome.
  const auto settle = [&archive_total](std::uint64_t base, std::uint64_t counted_to, auto&& reread) {
    const std::uint64_t counted = counted_to - base;
    const std::uint64_t cap = decompress_guard::STANDARD_LIMITS.total_cap;
    if (archive_total > cap || counted > cap - archive_total)
      reread();
    else
      archive_total += counted;
  };

  // The streamed readers end the call when their archive entry cannot be read.
  std::optional<FatalError> fatal;
  const auto take = [&](auto&& validated, auto& records) {
    records = std::move(validated.records);
    append(std::move(validated.notices));
  };

  section(raw_files, "agency.txt", [&](const auto& f) { take(agency::validate_agency(f), r.agency); });
  section(raw_files, "agency_jp.txt", [&](const auto& f) { r.agency_jp = agency_jp::read_agency_jp(f); });
  section(raw_files, "office_jp.txt", [&](const auto& f) { r.office_jp = read_office_jp(f); });
  section(raw_files, "pattern_jp.txt", [&](const auto& f) {
    r.pattern_jp_present = true;
    r.pattern_jp = read_pattern_jp(f);
  });
  section(raw_files, "routes_jp.txt", [&](const auto& f) { r.routes_jp = read_routes_jp(f); });
  section(raw_files, "attributions.txt",
          [&](const auto& f) { take(attributions::check_attributions(f), r.attributions); });
  section(raw_files, "calendar.txt", [&](const auto& f) { take(calendar::check_calendar(f), r.calendar); });
  section(raw_files, "calendar_dates.txt", [&](const auto& f) {
    auto v = calendar_dates::validate_calendar_dates_with_limits(f, feed, archive_total);
    if (!v) {
      fatal = std::move(v.error());
      return;
    }
    r.calendar_dates = std::move(v->index);
    append(std::move(v->notices));
    r.row_counts.insert_or_assign("calendar_dates.txt", r.calendar_dates.data_rows);
  });
  if (fatal) return std::unexpected(std::move(*fatal));
  section(raw_files, "feed_info.txt", [&](const auto& f) { take(feed_info::check_feed_info(f), r.feed_info); });
  section(raw_files, "fare_attributes.txt", [&](const auto& f) {
    const bool root = whitespace_roots.contains("fare_attributes.txt");
    auto v = fare_attributes::validate_fare_attributes_inner(f, root);
    r.fare_attributes = std::move(v.records);
    append(std::move(v.notices));
    // Padding findings are counted only for a file that stage k1 flagged as padded.
    if (root) out.whitespace_suppressions.merge(std::move(v.suppressions));
  });
  section(raw_files, "fare_rules.txt", [&](const auto& f) { r.fare_rules = fare_rules::read_fare_rules(f); });
  section(raw_files, "frequencies.txt",
          [&](const auto& f) { take(frequencies::validate_frequencies(f), r.frequencies); });
  section(raw_files, "levels.txt", [&](const auto& f) { take(levels::validate_levels(f), r.levels); });
  section(raw_files, "pathways.txt", [&](const auto& f) { take(pathways::validate_pathways(f), r.pathways); });
  const std::size_t routes_at = lists.size();
  // Its timer keeps its place among the sections'; the work itself runs on
  // the pool from the start.
  if (routes_file) timing::Timer::start("K2::routes");
  // stops.txt and trips.txt need nothing of the sections before them, so
  // they are validated on the pool beside shapes.txt and taken at their
  // places. trips.txt counts its bytes from the total before shapes.txt, as
  // stop_times.txt does from the start; see settle().
  const auto file_of = [&raw_files](const char* name) -> const k1_parse::RawFile* {
    const auto it = raw_files.find(name);
    return it == raw_files.end() ? nullptr : &it->second;
  };
  std::optional<Validated<stops::StopRecord>> early_stops;
  std::optional<std::expected<trips::TripsValidated, FatalError>> early_trips;
  const std::uint64_t trips_base = archive_total;
  std::uint64_t trips_total = archive_total;
  tbb::task_group stops_reading;
  tbb::task_group trips_reading;
  const JoinOnExit stops_joined{stops_reading};
  const JoinOnExit trips_joined{trips_reading};
  if (const k1_parse::RawFile* f = file_of("stops.txt"))
    stops_reading.run([&early_stops, f] {
      timing::Timer t = timing::Timer::fine("K2::stops::validate");
      early_stops = stops::validate_stops(*f);
    });
  if (const k1_parse::RawFile* f = file_of("trips.txt"))
    trips_reading.run([&early_trips, &trips_total, &feed, f] {
      timing::Timer t = timing::Timer::fine("K2::trips::validate");
      early_trips = trips::validate_trips_with_limits(*f, feed, nullptr, trips_total);
    });

  section(raw_files, "shapes.txt", [&](const auto& f) {
    auto v = shapes::validate_shapes_with_limits(f, feed, nullptr, archive_total);
    if (!v) {
      fatal = std::move(v.error());
      return;
    }
    r.shapes = std::move(v->records);
    r.shape_ids = std::move(v->shape_ids);
    append(std::move(v->notices));
    r.row_counts.insert_or_assign("shapes.txt", r.shapes.size());
  });
  if (fatal) return std::unexpected(std::move(*fatal));
  // The section timers of stops.txt and trips.txt measure the wait.
  section(raw_files, "stops.txt", [&](const auto&) {
    stops_reading.wait();
    take(std::move(*early_stops), r.stops);
  });

  // No translation is read yet; the translations step completes the decision.
  r.is_gtfs_jp = detect_gtfs_jp(r, r.jp_signal);

  section(raw_files, "transfers.txt", [&](const auto& f) { take(transfers::check_transfers(f), r.transfers); });
  section(raw_files, "translations.txt", [&](const auto& f) {
    if (translations::has_ja_hrkt_language(f)) r.is_gtfs_jp = true;
    const bool jp_v4 = r.is_gtfs_jp && r.gtfs_jp_profile == gtfs_config::GtfsJpProfile::V4;
    take(translations::check_translations(f, jp_v4), r.translations);
  });
  section(raw_files, "trips.txt", [&](const auto& f) {
    trips_reading.wait();
    settle(trips_base, trips_total,
           [&] { early_trips = trips::validate_trips_with_limits(f, feed, nullptr, archive_total); });
    auto& v = *early_trips;
    if (!v) {
      fatal = std::move(v.error());
      return;
    }
    r.trips = std::move(v->records);
    r.trip_intern = std::move(v->intern);
    append(std::move(v->notices));
    r.row_counts.insert_or_assign("trips.txt", r.trips.size());
  });
  if (fatal) return std::unexpected(std::move(*fatal));
  section(raw_files, "areas.txt", [&](const auto& f) { r.areas = areas::read_areas(f); });
  section(raw_files, "booking_rules.txt", [&](const auto& f) {
    take(early_booking_rules ? std::move(*early_booking_rules) : booking_rules::validate_booking_rules(f),
         r.booking_rules);
  });
  section(raw_files, "stop_areas.txt", [&](const auto& f) { r.stop_areas = read_stop_areas(f); });
  section(raw_files, "location_groups.txt", [&](const auto& f) {
    LocationGroups v = read_location_groups(f);
    r.location_groups = std::move(v.records);
    r.location_groups_has_group_id = v.has_group_id;
  });
  section(raw_files, "location_group_stops.txt", [&](const auto& f) {
    LocationGroupStops v = read_location_group_stops(f);
    r.location_group_stops = std::move(v.records);
    r.location_group_stops_has_group_id = v.has_group_id;
    r.location_group_stops_has_stop_id = v.has_stop_id;
  });
  section(raw_files, "networks.txt", [&](const auto& f) { r.networks = read_networks(f); });
  section(raw_files, "rider_categories.txt",
          [&](const auto& f) { take(rider_categories::check_rider_categories(f), r.rider_categories); });
  section(raw_files, "fare_media.txt", [&](const auto& f) { take(fare_media::check_fare_media(f), r.fare_media); });
  section(raw_files, "fare_products.txt",
          [&](const auto& f) { take(fare_products::check_fare_products(f), r.fare_products); });
  section(raw_files, "fare_leg_rules.txt",
          [&](const auto& f) { take(fare_leg_rules::validate_fare_leg_rules(f), r.fare_leg_rules); });
  section(raw_files, "fare_transfer_rules.txt",
          [&](const auto& f) { take(fare_transfer_rules::validate_fare_transfer_rules(f), r.fare_transfer_rules); });
  section(raw_files, "timeframes.txt", [&](const auto& f) { take(timeframes::validate_timeframes(f), r.timeframes); });

  r.route_networks_present = raw_files.contains("route_networks.txt");
  r.networks_present = raw_files.contains("networks.txt");

  section(raw_files, "fare_leg_join_rules.txt",
          [&](const auto& f) { r.fare_leg_join_rules = fare_leg_join_rules::parse_fare_leg_join_rules(f); });
  section(raw_files, "route_networks.txt",
          [&](const auto& f) { r.route_networks = route_networks::read_route_networks(f); });

  // The tokenized tables are freed while stop_times.txt is still being read.
  RawFileMap().swap(raw_files);

  early.wait();
  if (routes_file) {
    r.routes = std::move(early_routes->records);
    if (!early_routes->notices.empty())
      lists.insert(lists.begin() + static_cast<std::ptrdiff_t>(routes_at), std::move(early_routes->notices));
  }
  if (while_stop_times_read) while_stop_times_read(r);

  if (stop_times_file) {
    // The timer keeps the section's place; it measures the wait for the read.
    timing::Timer t = timing::Timer::start("K2::stop_times");
    reading.wait();
    settle(stop_times_base, stop_times_total, [&] {
      stop_times_read = stop_times::validate_stop_times_with_limits(*stop_times_file, feed, has_booking_rules, nullptr,
                                                                    archive_total);
    });
    auto& st = *stop_times_read;
    if (!st) return std::unexpected(std::move(st.error()));
    r.stop_times_index = std::move(st->index);
    append(std::move(st->notices));
    r.row_counts.insert_or_assign("stop_times.txt", r.stop_times_index.data_rows);
  }

  append(files_over_row_limit(r.row_counts, settings.max_file_rows));
  std::vector<std::vector<Notice>*> parts;
  for (auto& l : lists) parts.push_back(&l);
  // With room for as many again, the call's final join can take the later
  // stages' notices into this list in place.
  std::size_t total = 0;
  for (const auto* l : parts) total += l->size();
  out.notices = join_lists<Notice>(parts, 2 * total);
  return out;
}

}  // namespace gtfs_pipeline::k2
