#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/enums.hpp"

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

}  // namespace gtfs_core::result

namespace gtfs_core {
using result::FatalError;
using result::PartialReport;
}  // namespace gtfs_core
