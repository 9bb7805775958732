#pragma once
// SipHash over a byte stream, for the digest of a trip's stop pattern: a
// fixed, well-mixed 64-bit value that is the same on every run (the hash
// maps' own hashing is seeded per process).
#include <cstdint>
#include <string_view>

namespace gtfs_pipeline::k6_analytics::vat {

template <int C_ROUNDS, int D_ROUNDS>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write_byte(std::uint8_t b) {
    tail_ |= std::uint64_t{b} << (8 * filled_);
    ++length_;
    if (++filled_ == 8) {
      compress(tail_);
      tail_ = 0;
      filled_ = 0;
    }
  }
  void write(std::string_view bytes) {
    for (const char c : bytes) write_byte(static_cast<std::uint8_t>(c));
  }

  std::uint64_t finish() const {
    SipHasher h = *this;
    const std::uint64_t last = (h.length_ & 0xff) << 56 | h.tail_;
    h.compress(last);
    h.v2_ ^= 0xff;
    for (int i = 0; i < D_ROUNDS; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return x << b | x >> (64 - b); }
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
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C_ROUNDS; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
  int filled_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace gtfs_pipeline::k6_analytics::vat
