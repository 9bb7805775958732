/*
 * Fixes the one-byte codes of the library's enumerations and declares the lookups from code to
 * text; the number of an enumerator is also its index in the matching name table of enums.cpp.
 */
#pragma once
#include <cstdint>
#include <string_view>

namespace gtfs_core::enums {

enum class Severity : std::uint8_t { CRITICAL = 0, HIGH = 1, MEDIUM = 2, LOW = 3, INFO = 4 };
enum class RuleClass : std::uint8_t { SPEC = 0, INTEROP = 1, QUALITY = 2, ANALYTICS = 3 };

// Inserting an enumerator renumbers those after it, so both name tables for this type need the new
// name at the same place.
enum class EntityType : std::uint8_t {
  Feed = 0, File, Agency, Stop, Route, Trip, Shape, Service, Fare, Transfer,
  Pathway, Level, Translation, Attribution, Row
};

// There is no R6.
enum class ReportId : std::uint8_t { R1 = 0, R2, R3, R4, R5, R7, R8, R9 };

enum class R9Label : std::uint8_t {
  Blocker = 0, Interop, Propagation, QuickWin, Quality, Widespread, Analytics, Hard, Single, HighImpact
};

enum class FatalCode : std::uint8_t {
  ZipUnreadable = 0, Utf8Critical, NoRequiredFiles, CsvMalformed, DecompressionLimit, ResourceLimit, InvalidInput
};

std::string_view severity_name(Severity s);
std::string_view rule_class_name(RuleClass c);
std::string_view entity_type_name(EntityType e);        // "Stop"
std::string_view entity_type_lower_name(EntityType e);  // "stop"
std::string_view report_id_name(ReportId r);            // "R1"
std::string_view r9_label_name(R9Label l);              // "quick-win"
std::string_view fatal_code_name(FatalCode c);          // "ZipUnreadable"

}  // namespace gtfs_core::enums

namespace gtfs_core {
using enums::EntityType;
using enums::ReportId;
using enums::Severity;
}  // namespace gtfs_core
