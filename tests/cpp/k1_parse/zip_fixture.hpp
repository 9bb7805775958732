#pragma once
// Kept for the stage-k1 benchmark, which builds its stored archive the way
// the tests do.
#include <cstdint>
#include <vector>

#include "tests/cpp/support/zip_builder.hpp"

namespace k1_test {

using ZipEntry = zip_test::StoredFile;

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  return zip_test::stored_zip(entries);
}

}  // namespace k1_test
