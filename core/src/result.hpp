#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/agency.hpp"
#include "core/src/enums.hpp"
#include "core/src/feed_summary.hpp"
#include "core/src/metrics.hpp"
#include "core/src/notice.hpp"
#include "core/src/reports.hpp"

namespace gtfs_core::result {

// Ends a call; written as the "Fatal" envelope. `params` is ordered by key.
struct FatalError {
  enums::FatalCode code = enums::FatalCode::ZipUnreadable;
  std::string message;
  std::map<std::string, std::string> params;

  FatalError() = default;
  FatalError(enums::FatalCode c, std::string msg) : code(c), message(std::move(msg)) {}

  FatalError variant(std::string_view v) && {
    params.insert_or_assign("variant", std::string(v));
    return std::move(*this);
  }
  FatalError param(std::string_view name, std::string_view value) && {
    params.insert_or_assign(std::string(name), std::string(value));
    return std::move(*this);
  }
  FatalError param(std::string_view name, std::uint64_t value) && {
    params.insert_or_assign(std::string(name), std::to_string(value));
    return std::move(*this);
  }
  FatalError param(std::string_view name, const char* value) && {
    return std::move(*this).param(name, std::string_view(value));
  }
  FatalError param(std::string_view name, const std::string& value) && {
    return std::move(*this).param(name, std::string_view(value));
  }
  // Lvalue forms for producers that build the record step by step.
  FatalError& set_variant(std::string_view v) {
    params.insert_or_assign("variant", std::string(v));
    return *this;
  }
  FatalError& set_param(std::string_view name, std::string_view value) {
    params.insert_or_assign(std::string(name), std::string(value));
    return *this;
  }
};

// What could not be checked in a call that otherwise completes.
struct PartialReport {
  std::vector<std::string> root_structural_errors;
  std::vector<std::string> unavailable_files;
  std::vector<std::string> skipped_stages;
  std::vector<std::string> skipped_checks;

  void mark_unavailable(std::string file);
  void extend_skipped_checks(std::vector<std::string> names);
  bool has_entry() const {
    return !root_structural_errors.empty() || !unavailable_files.empty() || !skipped_stages.empty() ||
           !skipped_checks.empty();
  }
};

// Lookup tables from identifiers to display texts and map geometry. Every map
// is ordered by key.
struct NameIndex {
  template <class V>
  using Map = std::map<std::string, V, std::less<>>;
  using Coord = std::pair<double, double>;

  Map<std::string> stops;
  Map<std::string> routes;
  Map<std::string> trips;
  Map<std::string> trip_routes;
  Map<std::string> trip_directions;
  Map<Coord> stop_coords;
  Map<std::string> trip_first_dep;
  Map<std::vector<std::pair<std::string, std::string>>> shape_routes;
  Map<std::vector<Coord>> shape_coords;
  Map<std::string> trip_shapes;
  Map<std::vector<std::string>> trip_stops;
  Map<std::string> shape_trips;
  Map<std::vector<std::string>> route_shapes;
  bool map_data_deferred = false;
};

// The outcome of a call that ran to its end; members in written order.
struct ValidationResult {
  bool validation_status = false;  // set: PARTIAL
  std::optional<PartialReport> partial;
  std::vector<notice::Notice> notices;
  reports::ReportSet reports;
  metrics::FeedMetrics metrics;
  NameIndex name_index;
  std::map<std::string, std::uint32_t, std::less<>> capped_totals;
  agency::AgencyBreakdown agency_breakdown;
  feed_summary::FeedSummary feed_summary;
};

// Either a complete result or the fatal error that ended the call.
using ValidateResult = std::expected<ValidationResult, FatalError>;

}  // namespace gtfs_core::result

namespace gtfs_core {
using result::FatalError;
using result::NameIndex;
using result::PartialReport;
using result::ValidateResult;
using result::ValidationResult;
}  // namespace gtfs_core
