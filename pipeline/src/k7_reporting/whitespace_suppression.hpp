#pragma once
// Lookup structures that recognise findings caused only by padded
// identifiers (a value with white space at either end breaks every join that
// uses it), and the step that removes such findings when the padding itself
// is already reported.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "core/src/notice.hpp"
#include "pipeline/src/k2/records.hpp"
#include "pipeline/src/k5_derived/calendar_bitmap.hpp"
#include "pipeline/src/whitespace_suppression.hpp"

namespace gtfs_pipeline::k7_reporting {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return absl::Hash<std::string_view>{}(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
// Texts borrowed from the records.
using TextSet = absl::flat_hash_set<std::string_view, TextHash, TextEq>;
template <typename V>
using TextMap = absl::flat_hash_map<std::string_view, V, TextHash, TextEq>;

// Lookup keys of the two sets that a field name alone would not reach.
inline constexpr std::string_view STOP_TIMES_TRIP_KEY{"\0stop_times::trip_id", 20};
inline constexpr std::string_view FARE_ATTRIBUTES_FARE_KEY{"\0fare_attributes::fare_id", 25};

// The identifier values present in the feed, per identifier field.
class IdSets {
 public:
  static constexpr std::size_t COUNT = 15;
  // The values as written.
  static IdSets raw(const k2::EntityRecords& records);
  // Every member trimmed; set i is the trimmed image of set i.
  IdSets trimmed() const;
  // Exact key match; the four zone names share one set.
  const TextSet* get(std::string_view key) const;

 private:
  std::array<TextSet, COUNT> sets_;
};

// Which of a route's trips a repair walk looks for.
enum class RouteServiceTest : std::uint8_t { ActiveDay, Weekend };

// Join tables, raw and trimmed, for trips, routes, services, stops and shapes.
struct JoinWhitespace {
  struct ServiceDeclaration {
    bool active = false;
    std::string_view file;
  };

  const k2::trips::TripInternTable* trip_intern = nullptr;
  TextMap<const k2::trips::TripRecord*> trips_by_id;
  TextSet route_ids;
  TextMap<bool> route_named;
  TextSet declared_service_ids;
  TextMap<ServiceDeclaration> service_by_trimmed_id;
  TextSet active_service_ids;
  TextSet trip_service_ids;
  TextSet trip_service_ids_trimmed;
  TextSet stop_time_stop_ids;
  TextSet stop_time_stop_ids_trimmed;
  TextSet trip_shape_ids;
  TextSet trip_shape_ids_trimmed;
  TextMap<std::vector<std::string_view>> trip_ids_by_shape;
  TextSet stop_time_trip_ids;
  TextSet stop_time_trip_ids_trimmed;
  TextMap<std::vector<const k2::trips::TripRecord*>> trips_by_route;
  TextSet weekend_service_ids;
  TextSet weekend_service_ids_trimmed;

  // The tables of every join rule.
  static JoinWhitespace from_records(const k2::EntityRecords& records, const k5_derived::CalendarTable& calendar);
  // Only the tables that the join rules in `rules` (join_rule_bit of each)
  // read: declaration_file answers for those rules alone.
  static JoinWhitespace from_records(const k2::EntityRecords& records, const k5_derived::CalendarTable& calendar,
                                     std::uint32_t rules);

  // The file that holds the padding behind a notice of one of the twelve
  // join rules; none when the broken join is not explained by padding.
  std::optional<std::string_view> declaration_file(const gtfs_core::notice::Notice& notice) const;

  // The route walk shared by RTS_016 and OPR_004.
  std::optional<std::string_view> route_service_repair(std::string_view route_id, RouteServiceTest test) const;
};

// The join rules, in the order they are tested.
bool is_join_rule(std::string_view rule_id);
// One bit per join rule, 0 for any other rule.
std::uint32_t join_rule_bit(std::string_view rule_id);

// The first step of the aggregation pass: marks each join-rule notice whose
// broken join padding explains with "whitespace_join_file".
void tag_whitespace_joins(std::vector<gtfs_core::notice::Notice>& notices, const k2::EntityRecords& records,
                          const k5_derived::CalendarTable& calendar);

}  // namespace gtfs_pipeline::k7_reporting
