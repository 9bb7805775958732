#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "binding/validate_args.hpp"

namespace gtfs_binding {

// The Python exception a failed call becomes; the glue maps each kind to its
// exception type.
enum class CallErrorKind : std::uint8_t { value_error, runtime_error };

struct CallError {
  CallErrorKind kind;
  std::string text;
};

// The call proper after argument conversion: language, settings, driver,
// translation, name index and envelope. Returns the result JSON text.
// A gtfs_core::InternalFault or std::bad_alloc propagates to the caller.
std::expected<std::string, CallError> run_validate(const ValidateArgs& args);

}  // namespace gtfs_binding
