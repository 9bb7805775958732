/*
 * Adds up counts per file and rule, where merge feeds each entry of another record through
 * record_n.
 */
#include "pipeline/src/whitespace_suppression.hpp"

namespace gtfs_pipeline::whitespace_suppression {

void WhitespaceSuppressions::record_n(std::string_view file, std::string_view rule_id, std::uint64_t n) {
  // A zero must not create an entry, so that empty() stays true until something has been counted.
  if (n == 0) return;
  auto fit = counts.find(file);
  if (fit == counts.end()) fit = counts.emplace(std::string(file), std::map<std::string, std::uint64_t, std::less<>>{}).first;
  auto rit = fit->second.find(rule_id);
  if (rit == fit->second.end()) rit = fit->second.emplace(std::string(rule_id), 0).first;
  rit->second += n;
}

void WhitespaceSuppressions::merge(WhitespaceSuppressions other) {
  for (const auto& [file, rules] : other.counts)
    for (const auto& [rule, n] : rules) record_n(file, rule, n);
}

}  // namespace gtfs_pipeline::whitespace_suppression
