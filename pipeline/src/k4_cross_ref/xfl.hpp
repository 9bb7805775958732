#pragma once
// Cross-file consistency: trips that cannot run, pathway endpoints, empty identifiers, usage of shapes,
// services and routes, translation and attribution targets, identifier clashes.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k4_cross_ref/cross_ref.hpp"

namespace gtfs_pipeline::k4_cross_ref {

void check_xfl(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
               std::vector<Notice>& notices, std::uint32_t& counter, const StopTimeTrips& stop_time_trips);

namespace xfl_detail {

// How one travel direction uses a shape; a direction is used when any set
// holds a text.
struct DirInfo {
  std::set<std::string, std::less<>> routes;
  std::set<std::string, std::less<>> services;
  // First departures as minutes since the service day's start, each "HH:MM"
  // once the list is made distinct; turned into texts only for a report.
  std::vector<std::uint32_t> departure_minutes;
  bool used() const { return !routes.empty() || !services.empty() || !departure_minutes.empty(); }
  std::set<std::string, std::less<>> departures() const;
};

// The first `cap` texts joined by ", ", then " (+n)" for the rest; "—" for
// an empty set.
std::string join_capped(const std::set<std::string, std::less<>>& items, std::size_t cap);

// The texts a translated field holds in its table, per (table, field); none
// when the pair is not looked at. Answers are computed once per pair.
class TranslationTargets {
 public:
  explicit TranslationTargets(const k2::EntityRecords& records) : records_(records) {}
  const std::optional<TextSet>& translation_target_values(std::string_view table, std::string_view field);

 private:
  std::optional<TextSet> compute(std::string_view table, std::string_view field) const;
  const k2::EntityRecords& records_;
  absl::flat_hash_map<std::pair<std::string, std::string>, std::optional<TextSet>> cache_;
};

}  // namespace xfl_detail

}  // namespace gtfs_pipeline::k4_cross_ref
