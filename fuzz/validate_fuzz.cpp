// libFuzzer target: any byte string given as the feed must end in a valid
// result envelope, without a crash, a sanitizer report or an exception
// escaping (the module turns only InternalFault and bad_alloc into Python
// exceptions; both mean a fault here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/envelope.hpp"
#include "pipeline/src/support/deferred_release.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Timing lines on every run would flood the fuzzer's log.
  setenv("GTFS_QUIET", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out = quarvel_fuzz::validate_to_envelope(std::span<const std::uint8_t>(data, size));
  if (!quarvel_fuzz::is_valid_envelope(out)) std::abort();
  // The run's records may still be being freed on the release thread; a leak
  // report taken meanwhile would name them.
  gtfs_pipeline::deferred_release::wait_idle();
  return 0;
}
