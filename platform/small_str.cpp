/*
 * Creates and frees the heap blocks behind SmallStr: init fills in the representation, and release
 * drops one reference and leaves an empty inline value.
 */
#include "platform/small_str.hpp"

#include <limits>
#include <new>
#include <stdexcept>

namespace platform {

// Overwrites raw_ without releasing what it held, so it is fit only for construction.
void SmallStr::init(std::string_view s) {
  if (s.size() <= INLINE_CAPACITY) {
    clear_inline();
    // An empty view may carry a null pointer, which memcpy must not see.
    if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
    raw_[TAG] = static_cast<unsigned char>(s.size());
    return;
  }
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("SmallStr too long");
  void* mem = ::operator new(sizeof(Heap) + s.size());
  Heap* h = new (mem) Heap{};
  h->refs.store(1, std::memory_order_relaxed);
  h->size = static_cast<std::uint32_t>(s.size());
  std::memcpy(h->data(), s.data(), s.size());
  clear_inline();
  std::memcpy(raw_, &h, sizeof h);
  raw_[TAG] = HEAP_TAG;
}

void SmallStr::release() noexcept {
  if (!is_heap()) return;
  Heap* h = heap();
  // Acquire-release makes the last owner see the other threads' use of the block as finished
  // before it frees it.
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~Heap();
    ::operator delete(h);
  }
  clear_inline();
}

}  // namespace platform
