#pragma once
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "pipeline/src/support/page_memory.hpp"

namespace gtfs_pipeline::k2::stop_times {

// An array of trivially copyable elements over one range of reserved
// address space. Address space costs nothing until it is made writable, and
// making more of it writable never moves what is already there: threads may
// fill parts of the array while later parts are still being handed out.
// Used as a vector (growing past the reservation moves the elements, as a
// vector does), it also serves wherever rows are added one by one.
template <class T>
class ReservedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ReservedArray() = default;
  ReservedArray(std::initializer_list<T> items) { insert(end(), items.begin(), items.end()); }
  ReservedArray(const ReservedArray& o) { insert(end(), o.begin(), o.end()); }
  ReservedArray(ReservedArray&& o) noexcept { take(o); }
  ReservedArray& operator=(const ReservedArray& o) {
    if (this != &o) {
      clear();
      insert(end(), o.begin(), o.end());
    }
    return *this;
  }
  ReservedArray& operator=(ReservedArray&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~ReservedArray() { release(); }

  // Room for `limit` elements in address space alone; false when the system
  // gives none (a limit on address space, say), the array then unchanged.
  bool reserve_address_space(std::size_t limit) {
    if (limit <= reserved_) return true;
    const std::size_t bytes = round_up(std::max<std::size_t>(limit, 1) * sizeof(T), STEP);
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (size_ != 0) {
      if (::mprotect(p, round_up(size_ * sizeof(T), STEP), PROT_READ | PROT_WRITE) != 0) {
        ::munmap(p, bytes);
        return false;
      }
      std::memcpy(p, data_, size_ * sizeof(T));
    }
    release_mapping();
    data_ = static_cast<T*>(p);
    mapped_ = bytes;
    reserved_ = bytes / sizeof(T);
    writable_ = size_ == 0 ? 0 : round_up(size_ * sizeof(T), STEP);
    // No huge pages: the chunk tasks fault the rows in while the entry is
    // inflated, and a fault that clears 2 MiB at a time held them up longer
    // than the small faults do.
    return true;
  }

  // Makes the first `n` elements writable, their values unset; false when
  // the system refuses. One thread at a time.
  bool make_writable(std::size_t n) {
    if (n > reserved_) return false;
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= writable_) return true;
    // In steps that grow with the array, so that few calls are made.
    const std::size_t want = std::min(mapped_, round_up(std::max(bytes, writable_ + writable_ / 4), STEP));
    if (::mprotect(reinterpret_cast<char*>(data_) + writable_, want - writable_, PROT_READ | PROT_WRITE) != 0)
      return false;
    writable_ = want;
    return true;
  }

  // Sets the size to `n` over elements already written in place.
  void assume_size(std::size_t n) { size_ = n; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > reserved_ && !reserve_address_space(std::max(n, 2 * reserved_))) throw std::bad_alloc();
  }
  void resize(std::size_t n) {
    grow_to(n);
    for (std::size_t i = size_; i < n; ++i) ::new (static_cast<void*>(data_ + i)) T();
    size_ = n;
  }
  void clear() { size_ = 0; }
  void push_back(const T& v) {
    grow_to(size_ + 1);
    data_[size_++] = v;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    grow_to(size_ + 1);
    T* p = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *p;
  }
  // Appends [first, last); only at the end.
  template <class It>
  void insert(const T* at, It first, It last) {
    (void)at;
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    grow_to(size_ + n);
    std::copy(first, last, data_ + size_);
    size_ += n;
  }

 private:
  static constexpr std::size_t STEP = std::size_t{1} << 21;
  static std::size_t round_up(std::size_t v, std::size_t step) { return (v + step - 1) / step * step; }

  void grow_to(std::size_t n) {
    if (n > reserved_) reserve(std::max<std::size_t>(n, 2 * reserved_ + 1024));
    if (!make_writable(n)) throw std::bad_alloc();
  }
  void take(ReservedArray& o) {
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    reserved_ = std::exchange(o.reserved_, 0);
    writable_ = std::exchange(o.writable_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
  }
  void release_mapping() {
    if (data_ != nullptr) unmap_in_steps(data_, mapped_, writable_);
    data_ = nullptr;
    mapped_ = reserved_ = writable_ = 0;
  }
  void release() {
    release_mapping();
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;  // elements the address space holds
  std::size_t writable_ = 0;  // bytes from data_ that may be written
  std::size_t mapped_ = 0;    // bytes of address space
};

}  // namespace gtfs_pipeline::k2::stop_times
