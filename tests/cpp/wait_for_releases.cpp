// Every test process waits for the frees still running on the release thread
// before it exits, so that LeakSanitizer's report at exit names real leaks only.
#include <gtest/gtest.h>

#include "pipeline/src/support/deferred_release.hpp"

namespace {

class WaitForReleases : public testing::Environment {
 public:
  void TearDown() override { gtfs_pipeline::deferred_release::wait_idle(); }
};

[[maybe_unused]] testing::Environment* const wait_for_releases = testing::AddGlobalTestEnvironment(new WaitForReleases);

}  // namespace
