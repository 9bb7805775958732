#pragma once
#include <cstdlib>
#include <filesystem>

namespace test_support {
// The shared feeds and corpora; QV_SHARED_DIR in the environment overrides the
// build's path (worktrees sit elsewhere than the main checkout).
inline std::filesystem::path shared_dir() {
  if (const char* env = std::getenv("QV_SHARED_DIR")) return env;
  return QV_SHARED_DIR;
}
}  // namespace test_support
