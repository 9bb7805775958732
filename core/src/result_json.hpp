#pragma once
#include <string>
#include <string_view>

#include "core/src/agency.hpp"
#include "core/src/result.hpp"

// Compact JSON writers of the call's outcome. Every writer appends to `out`.
namespace gtfs_core::result_json {

void write_string(std::string& out, std::string_view s);
void write_double(std::string& out, double v);

void write_notice(std::string& out, const notice::Notice& n);
void write_agency_breakdown(std::string& out, const agency::AgencyBreakdown& b);
void write_validation_result(std::string& out, const result::ValidationResult& r);

// {"Ok":<result>}
void write_ok_envelope(std::string& out, const result::ValidationResult& r);
// {"Fatal":{"code":..,"message":..[,"params":{..}]}}
void write_fatal_envelope(std::string& out, const result::FatalError& e);

}  // namespace gtfs_core::result_json
