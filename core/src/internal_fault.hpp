#pragma once
#include <stdexcept>
#include <string>

namespace gtfs_core {
// A broken invariant (never a data problem). Thrown anywhere in the pipeline
// and caught only by the binding, which raises its BaseException subclass.
class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& what) : std::runtime_error(what) {}
};
}  // namespace gtfs_core
