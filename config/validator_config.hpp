#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The validator's settings: built-in defaults, the caller's JSON laid over
// them, and the range checks every merged record passes.
namespace gtfs_config {

enum class GtfsJpProfile : std::uint8_t { Auto = 0, V3 = 1, V4 = 2 };

// "auto", "v3", "v4"
std::string_view gtfs_jp_profile_name(GtfsJpProfile p);

struct CalendarOverrideRule {
  std::string route_id;
  std::vector<std::string> base_service_ids;
  std::vector<std::string> override_service_ids;
  std::uint32_t start_date = 0;  // YYYYMMDD
  std::uint32_t end_date = 0;    // YYYYMMDD

  friend bool operator==(const CalendarOverrideRule&, const CalendarOverrideRule&) = default;
};

struct ValidatorConfig {
  double max_speed_bus_kmh = 120;
  double max_speed_tram_kmh = 100;
  double max_speed_metro_kmh = 150;
  double max_speed_rail_kmh = 300;
  double max_speed_ferry_kmh = 80;
  double max_speed_cablecar_kmh = 30;
  std::uint32_t min_transfer_time_sec = 180;
  double max_transfer_distance_m = 500;
  double max_shape_jump_km = 10;
  double max_shape_jump_km_rail = 30;
  double stop_too_close_m = 5;
  double stop_far_from_shape_m = 100;
  double stop_far_from_shape_m_rail = 200;
  double stop_far_from_parent_m = 150;
  std::uint32_t feed_expiry_warning_days = 30;
  std::uint32_t feed_info_expiry_warning_days = 7;
  std::uint32_t service_gap_days = 7;
  std::uint32_t big_gap_days = 14;
  std::uint32_t upcoming_service_days = 7;
  double max_trip_duration_hours = 24;
  double max_trip_duration_hours_rail = 48;
  std::uint32_t min_trip_duration_sec = 60;
  std::uint32_t max_headway_warning_min = 240;
  std::uint32_t max_headway_warning_min_rail = 720;
  std::uint32_t service_day_window_hours_rail = 48;
  std::uint32_t bunching_threshold_min = 2;
  double rail_stop_distance_km = 500;
  std::uint32_t max_trips_per_route = 500;
  // The next four have no settings key.
  std::uint32_t max_shape_points = 5000;
  std::uint32_t max_stops_per_trip = 200;
  std::uint32_t max_total_stop_times = 2000000;
  std::uint32_t max_file_rows = 1000000;
  double duration_outlier_sigma = 3.5;
  double headway_outlier_sigma = 2.5;
  // 0 turns the service-day normalisation off.
  std::uint32_t service_day_start_hour = 3;
  std::uint32_t max_calendar_future_years = 3;
  std::optional<std::string> source_url;
  bool stop_name_best_practices = false;
  std::vector<std::string> rural_route_ids;
  std::vector<CalendarOverrideRule> calendar_override_rules;
  GtfsJpProfile gtfs_jp_profile = GtfsJpProfile::Auto;
  // Trimmed, non-empty, strictly ascending in byte order.
  std::vector<std::string> disabled_rule_ids;
  std::vector<std::string> disabled_rule_ids_gtfs_jp;

  friend bool operator==(const ValidatorConfig&, const ValidatorConfig&) = default;
};

// Items per list (and per service list of an override rule).
inline constexpr std::size_t LIST_ITEM_LIMIT = 100000;
// Bytes of all route, service and rule id texts together.
inline constexpr std::size_t TEXT_BYTE_LIMIT = 4194304;

// Lays the settings text over `base` (which stays unchanged): the merged
// record, or the Turkish text of the first fault found.
std::expected<ValidatorConfig, std::string> merge_delta(const ValidatorConfig& base, std::string_view json);

// The inclusive range of every numeric field, in declaration order; the text
// names the first field outside its range.
std::expected<void, std::string> validate_ranges(const ValidatorConfig& config);

// A real calendar date from 20000101 to 20991231.
bool valid_yyyymmdd(std::uint32_t value);

}  // namespace gtfs_config
