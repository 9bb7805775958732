#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace gtfs_pipeline::whitespace_suppression {

// file name -> rule id -> count of findings not emitted because an identifier
// was padded; every stored count is at least 1.
struct WhitespaceSuppressions {
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> counts;

  void record_n(std::string_view file, std::string_view rule_id, std::uint64_t n);
  void merge(WhitespaceSuppressions other);
  bool empty() const { return counts.empty(); }
};

}  // namespace gtfs_pipeline::whitespace_suppression
