#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace gtfs_pipeline {

// Copies of many short keys in a few large blocks, so that a set of a million
// keys costs a million copies and not a million allocations. A kept key stays
// where it is until the store goes.
class KeyStore {
 public:
  std::string_view keep(std::string_view key) {
    if (key.size() > CHUNK) {
      chunks_.push_back(std::make_unique<char[]>(key.size()));
      std::memcpy(chunks_.back().get(), key.data(), key.size());
      return {chunks_.back().get(), key.size()};
    }
    if (key.size() > left_) {
      chunks_.push_back(std::make_unique<char[]>(CHUNK));
      left_ = CHUNK;
    }
    char* at = chunks_.back().get() + (CHUNK - left_);
    std::memcpy(at, key.data(), key.size());
    left_ -= key.size();
    return {at, key.size()};
  }

 private:
  static constexpr std::size_t CHUNK = 1 << 16;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t left_ = 0;
};

}  // namespace gtfs_pipeline
