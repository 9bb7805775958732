#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace gtfs_pipeline::k2::stop_times {

// Values of some rows of stop_times.txt, by the row's line. The chunks of a
// read cover increasing ranges of lines, so the file's map is the chunks'
// own maps, kept in line order: joining a chunk takes its map whole instead
// of entering its rows one at a time behind the other chunks (a feed with a
// headsign on every row has millions). A line is looked for in the last part
// that starts at or before it. The interface is the part of a hash map's
// that the checks use, iteration included (in no particular order).
template <class V>
class LineKeyed {
  using Part = absl::flat_hash_map<std::uint32_t, V>;

  template <bool Const>
  class Iter {
    using Parts = std::conditional_t<Const, const std::vector<Part>, std::vector<Part>>;
    using Inner = std::conditional_t<Const, typename Part::const_iterator, typename Part::iterator>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Part::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    Iter(Parts* parts, std::size_t part, Inner at) : parts_(parts), part_(part), at_(at) { settle(); }
    // The mutable iterator converts to the constant one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : parts_(o.parts_), part_(o.part_), at_(o.at_) {}

    reference operator*() const { return *at_; }
    pointer operator->() const { return &*at_; }
    Iter& operator++() {
      ++at_;
      settle();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) {
      return a.part_ == b.part_ && (a.parts_ == nullptr || a.part_ == a.parts_->size() || a.at_ == b.at_);
    }

   private:
    friend class LineKeyed;
    template <bool>
    friend class Iter;
    // Past the end of a part, on to the next part's first value.
    void settle() {
      while (parts_ != nullptr && part_ < parts_->size() && at_ == (*parts_)[part_].end()) {
        if (++part_ < parts_->size()) at_ = (*parts_)[part_].begin();
      }
    }
    Parts* parts_ = nullptr;
    std::size_t part_ = 0;
    Inner at_{};
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  LineKeyed() = default;
  LineKeyed(const LineKeyed&) = default;
  LineKeyed& operator=(const LineKeyed&) = default;
  // A map moved from is empty, its count included.
  LineKeyed(LineKeyed&& o) noexcept
      : parts_(std::move(o.parts_)), firsts_(std::move(o.firsts_)), size_(std::exchange(o.size_, 0)) {
    o.parts_.clear();
    o.firsts_.clear();
  }
  LineKeyed& operator=(LineKeyed&& o) noexcept {
    if (this == &o) return *this;
    parts_ = std::move(o.parts_);
    firsts_ = std::move(o.firsts_);
    size_ = std::exchange(o.size_, 0);
    o.parts_.clear();
    o.firsts_.clear();
    return *this;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  iterator begin() { return parts_.empty() ? end() : iterator(&parts_, 0, parts_.front().begin()); }
  iterator end() { return iterator(&parts_, parts_.size(), {}); }
  const_iterator begin() const { return parts_.empty() ? end() : const_iterator(&parts_, 0, parts_.front().begin()); }
  const_iterator end() const { return const_iterator(&parts_, parts_.size(), {}); }

  iterator find(std::uint32_t line) {
    const std::size_t p = part_of(line);
    if (p == parts_.size()) return end();
    const auto it = parts_[p].find(line);
    return it == parts_[p].end() ? end() : iterator(&parts_, p, it);
  }
  const_iterator find(std::uint32_t line) const {
    const std::size_t p = part_of(line);
    if (p == parts_.size()) return end();
    const auto it = parts_[p].find(line);
    return it == parts_[p].end() ? end() : const_iterator(&parts_, p, it);
  }
  const V& at(std::uint32_t line) const {
    const auto it = find(line);
    if (it == end()) throw std::out_of_range("no value for this line");
    return it->second;
  }

  V& operator[](std::uint32_t line) {
    Part& part = part_for(line);
    const std::size_t before = part.size();
    V& v = part[line];
    size_ += part.size() - before;
    return v;
  }
  template <class W>
  void insert_or_assign(std::uint32_t line, W&& value) {
    (*this)[line] = std::forward<W>(value);
  }
  template <class W>
  void emplace(std::uint32_t line, W&& value) {
    Part& part = part_for(line);
    if (part.emplace(line, std::forward<W>(value)).second) ++size_;
  }

  // Takes the values of `later`, whose lines all follow this map's.
  void append(LineKeyed&& later) {
    for (std::size_t i = 0; i < later.parts_.size(); ++i) {
      parts_.push_back(std::move(later.parts_[i]));
      firsts_.push_back(later.firsts_[i]);
    }
    size_ += later.size_;
    later = LineKeyed();
  }

 private:
  // The last part that starts at or before `line`; parts_.size() if none.
  std::size_t part_of(std::uint32_t line) const {
    if (firsts_.empty()) return 0;
    const auto it = std::upper_bound(firsts_.begin(), firsts_.end(), line);
    return it == firsts_.begin() ? parts_.size() : static_cast<std::size_t>(it - firsts_.begin()) - 1;
  }
  // The part a new value of `line` belongs to: each part starts at its
  // smallest line and ends before the next part's start.
  Part& part_for(std::uint32_t line) {
    if (parts_.empty()) {
      parts_.emplace_back();
      firsts_.push_back(line);
    }
    std::size_t p = part_of(line);
    if (p == parts_.size()) {
      p = 0;
      firsts_[0] = line;
    }
    return parts_[p];
  }

  std::vector<Part> parts_;
  std::vector<std::uint32_t> firsts_;  // each part's smallest line
  std::size_t size_ = 0;
};

}  // namespace gtfs_pipeline::k2::stop_times
