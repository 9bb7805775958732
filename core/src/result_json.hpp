#pragma once
#include <cstddef>
#include <functional>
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
// As above; `notices_written` runs once the notices are in `out` and are not
// read again, so the caller may release them before the rest is written.
void write_validation_result(std::string& out, const result::ValidationResult& r,
                             const std::function<void()>& notices_written);

// About the length of write_ok_envelope's text, from the sizes of what it
// writes, so the caller can reserve it once: growing a text of hundreds of
// megabytes by doubling holds the old and the new copy at once.
std::size_t ok_envelope_size_hint(const result::ValidationResult& r);

// {"Ok":<result>}
void write_ok_envelope(std::string& out, const result::ValidationResult& r);
void write_ok_envelope(std::string& out, const result::ValidationResult& r,
                       const std::function<void()>& notices_written);
// The same text written on the worker pool: the long arrays (notices, report
// items) are measured and then written into their places side by side.
// `notices_written` runs on the calling thread once the notices are in the
// text and are not read again, while the pool writes the rest of it.
std::string write_ok_envelope_on_pool(const result::ValidationResult& r, const std::function<void()>& notices_written);
// {"Fatal":{"code":..,"message":..[,"params":{..}]}}
void write_fatal_envelope(std::string& out, const result::FatalError& e);

}  // namespace gtfs_core::result_json
