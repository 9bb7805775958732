/*
 * Turns enumeration codes into fixed texts by using the code as an index into a table, so each
 * table has to keep the order of its enumeration in the header.
 */
#include "core/src/enums.hpp"

#include <array>

namespace gtfs_core::enums {
namespace {
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, std::uint8_t code) {
  // A value cast from an unlisted byte gives an empty view and not a read past the table.
  return code < N ? names[code] : std::string_view{};
}
}  // namespace

std::string_view severity_name(Severity s) {
  static constexpr std::array<std::string_view, 5> n{"CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"};
  return pick(n, static_cast<std::uint8_t>(s));
}
std::string_view rule_class_name(RuleClass c) {
  static constexpr std::array<std::string_view, 4> n{"SPEC", "INTEROP", "QUALITY", "ANALYTICS"};
  return pick(n, static_cast<std::uint8_t>(c));
}
std::string_view entity_type_name(EntityType e) {
  // A name left out would still compile: the ones after it move down a place and the last code
  // gets an empty text.
  static constexpr std::array<std::string_view, 15> n{"Feed",    "File",     "Agency",  "Stop",     "Route",
                                                      "Trip",    "Shape",    "Service", "Fare",     "Transfer",
                                                      "Pathway", "Level",    "Translation", "Attribution", "Row"};
  return pick(n, static_cast<std::uint8_t>(e));
}
std::string_view entity_type_lower_name(EntityType e) {
  static constexpr std::array<std::string_view, 15> n{"feed",    "file",  "agency",      "stop",        "route",
                                                      "trip",    "shape", "service",     "fare",        "transfer",
                                                      "pathway", "level", "translation", "attribution", "row"};
  return pick(n, static_cast<std::uint8_t>(e));
}
std::string_view report_id_name(ReportId r) {
  // Code and digit part after R5: R7 is code 5 and so the sixth entry.
  static constexpr std::array<std::string_view, 8> n{"R1", "R2", "R3", "R4", "R5", "R7", "R8", "R9"};
  return pick(n, static_cast<std::uint8_t>(r));
}
std::string_view r9_label_name(R9Label l) {
  static constexpr std::array<std::string_view, 10> n{"blocker",    "interop",   "propagation", "quick-win", "quality",
                                                      "widespread", "analytics", "hard",        "single",    "high-impact"};
  return pick(n, static_cast<std::uint8_t>(l));
}
std::string_view fatal_code_name(FatalCode c) {
  // The translator builds its fatal_messages keys from these names, so a changed spelling loses
  // the catalog text.
  static constexpr std::array<std::string_view, 7> n{"ZipUnreadable",      "Utf8Critical",  "NoRequiredFiles",
                                                     "CsvMalformed",       "DecompressionLimit",
                                                     "ResourceLimit",      "InvalidInput"};
  return pick(n, static_cast<std::uint8_t>(c));
}

}  // namespace gtfs_core::enums
