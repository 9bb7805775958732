#pragma once
// SipHash with a chosen number of compression and finalisation rounds over a
// byte stream fed in pieces. The trip and stop-pattern digests use SipHash-1-3
// with both keys 0: equal byte streams give equal digests on every platform
// and every run (the hash maps' own hashing is seeded per process).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gtfs_pipeline::k6_analytics {

template <int C_ROUNDS, int D_ROUNDS>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    // Bytes one by one up to a word boundary, then whole words, then the rest.
    for (; i < bytes.size() && length_ % 8 != 0; ++i) push(bytes[i]);
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t m = 0;
      for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
      compress(m);
      length_ += 8;
    }
    for (; i < bytes.size(); ++i) push(bytes[i]);
  }
  void write(std::string_view text) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void write_u8(std::uint8_t b) { write(std::span<const std::uint8_t>(&b, 1)); }
  void write_byte(std::uint8_t b) { write_u8(b); }
  // Little-endian, whatever the host order.
  void write_u32_le(std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    write(bytes);
  }

  // The digest of everything written so far; the hasher is left as it was.
  std::uint64_t finish() const {
    SipHasher h = *this;
    const std::uint64_t b = h.tail_ | (static_cast<std::uint64_t>(h.length_ & 0xFF) << 56);
    h.compress(b);
    h.v2_ ^= 0xFF;
    for (int i = 0; i < D_ROUNDS; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void push(std::uint8_t b) {
    tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C_ROUNDS; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes of the unfinished word, little-endian
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace gtfs_pipeline::k6_analytics
