/*
 * Exercises the guard that stops a zip entry from expanding without bound, first over a scripted
 * stream and then over entries of an archive built in memory. A GuardedReader wraps the stream,
 * counts what each read delivers into its own entry count and into a running total owned by the
 * caller, and records a trip once a cap is passed. read_to_end drains such a reader into a buffer,
 * and read_entry_fully does the same for an archive entry. The total must outlive the readers,
 * because it carries the count from one entry to the next.
 */
#include "pipeline/src/decompress_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#include "tests/cpp/support/zip_builder.hpp"

namespace {

using namespace gtfs_pipeline::decompress_guard;
using platform::zip::IoError;
using platform::zip::IoKind;

// Delivers `total` bytes of 'x' in reads of at most `chunk`; scripted errors
// come first, one per read.
struct FakeStream : platform::zip::ByteStream {
  std::uint64_t total;
  std::size_t chunk;
  std::deque<IoError> errors;
  std::uint64_t given = 0;
  int reads = 0;
  FakeStream(std::uint64_t t, std::size_t c) : total(t), chunk(c) {}
  // A scripted error leaves `given` unchanged, so a retry after it loses no bytes. Once `total`
  // bytes are out, k is 0, which marks the end of the stream.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    ++reads;
    if (!errors.empty()) {
      auto e = errors.front();
      errors.pop_front();
      return std::unexpected(e);
    }
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({total - given, out.size(), chunk}));
    std::fill_n(out.data(), k, 'x');
    given += k;
    return k;
  }
};

// In order: total cap 150, entry cap 100, ratio floor 50, ratio 2. The caps are close together, so
// each test picks a compressed size that keeps the limits it isn't testing out of reach.
constexpr GuardLimits SMALL{150, 100, 50, 2};

struct CapCase {
  const char* label;
  GuardLimits limits;
  std::uint64_t total_before;
  std::uint64_t compressed;
  std::uint64_t entry_bytes;
  std::optional<GuardTrip> trip;
};

// Compares the numbers inside the trip as well as its kind. The index check must come first: the
// std::get calls below throw if the two sides hold different alternatives.
bool same(const std::optional<GuardTrip>& a, const std::optional<GuardTrip>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->index() != b->index()) return false;
  if (auto* x = std::get_if<EntryCap>(&*a)) {
    auto& y = std::get<EntryCap>(*b);
    return x->got == y.got && x->cap == y.cap;
  }
  if (auto* x = std::get_if<TotalCap>(&*a)) {
    auto& y = std::get<TotalCap>(*b);
    return x->got == y.got && x->cap == y.cap;
  }
  auto& x = std::get<Ratio>(*a);
  auto& y = std::get<Ratio>(*b);
  return x.decompressed == y.decompressed && x.compressed == y.compressed && x.cap == y.cap;
}

TEST(DecompressGuard, CapsHoldAtTheirExactBoundaries) {
  // 2^63, the smallest size whose product with the ratio 2 wraps to 0 in 64 bits. A wrapped
  // product would leave the floor of 50 as the bound and trip on 10,000 bytes.
  constexpr std::uint64_t HALF = (std::numeric_limits<std::uint64_t>::max() / 2) + 1;
  // Rows come in pairs, one at a limit and one a byte past it. The ratio bound is the larger of
  // floor and compressed * ratio: 10 * 2 = 20 gives way to the floor of 50, while 40 * 2 = 80
  // replaces it.
  const std::vector<CapCase> cases = {
      {"entry_at_cap", SMALL, 0, 1000, 100, std::nullopt},
      {"entry_past_cap", SMALL, 0, 1000, 101, EntryCap{101, 100}},
      {"total_at_cap", SMALL, 100, 1000, 50, std::nullopt},
      {"total_past_cap", SMALL, 100, 1000, 51, TotalCap{151, 150}},
      {"entry_before_total", SMALL, 149, 1000, 101, EntryCap{101, 100}},
      {"ratio_at_floor", SMALL, 0, 10, 50, std::nullopt},
      {"ratio_past_floor", SMALL, 0, 10, 51, Ratio{51, 10, 2}},
      {"ratio_at_product", SMALL, 0, 40, 80, std::nullopt},
      {"ratio_past_product", SMALL, 0, 40, 81, Ratio{81, 40, 2}},
      {"ratio_product_overflows", {~0ULL, ~0ULL, 50, 2}, 0, HALF, 10'000, std::nullopt},
      {"standard_at_floor", STANDARD_LIMITS, 0, 1, 16'777'216, std::nullopt},
      {"standard_past_floor", STANDARD_LIMITS, 0, 1, 16'777'217, Ratio{16'777'217, 1, 100}},
  };
  for (const auto& c : cases) {
    // The chunk must not split the small entries. In entry_before_total, 149 + 101 passes the
    // total cap as well; in smaller reads the total would trip first, at 151, instead of the entry
    // cap.
    FakeStream s(c.entry_bytes, 1u << 20);
    std::uint64_t total = c.total_before;
    GuardedReader g(s, total, c.limits, c.compressed);
    EntryBytes buf;
    buf.reserve(c.entry_bytes);  // one read takes the whole entry
    auto done = read_to_end(g, buf);
    EXPECT_EQ(done.has_value(), !c.trip) << c.label;
    EXPECT_TRUE(same(g.trip, c.trip)) << c.label;
    if (!done) {
      EXPECT_EQ(done.error().text, GUARD_TRIPPED_TEXT) << c.label;
    } else {
      EXPECT_EQ(buf.size(), c.entry_bytes) << c.label;
    }
    // Counted bytes include those of the read that tripped.
    EXPECT_EQ(g.entry_read, c.entry_bytes) << c.label;
    EXPECT_EQ(total, c.total_before + c.entry_bytes) << c.label;
  }
}

TEST(DecompressGuard, ATrippedReaderNeverTouchesTheStreamAgain) {
  FakeStream s(1000, 30);
  std::uint64_t total = 0;
  GuardedReader g(s, total, SMALL, 1000);
  std::vector<std::uint8_t> out(64);
  std::uint64_t delivered = 0;
  for (int i = 0; i < 3; ++i) delivered += g.read(out).value();
  // Three reads of 30, held down by the chunk and not by the 64-byte buffer.
  EXPECT_EQ(delivered, 90u);
  auto tripped = g.read(out);  // 120 > 100
  ASSERT_FALSE(tripped);
  EXPECT_EQ(tripped.error().kind, IoKind::InvalidData);
  // Taken after the trip, so the further reads below must fail from the recorded state alone, with
  // neither count moving past 120.
  const int reads = s.reads;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(g.read(out));
  EXPECT_EQ(s.reads, reads);
  EXPECT_TRUE(same(g.trip, EntryCap{120, 100}));
  EXPECT_EQ(g.entry_read, 120u);
  EXPECT_EQ(total, 120u);
}

TEST(DecompressGuard, SharedTotalSpansEntries) {
  std::uint64_t total = 0;
  for (int entry = 0; entry < 2; ++entry) {
    FakeStream s(80, 1000);
    // Each entry gets a new reader, so its entry count restarts while `total` carries on. The
    // second entry's 80 bytes stay under the entry cap of 100, but 80 + 80 = 160 passes 150.
    GuardedReader g(s, total, SMALL, 1000);
    EntryBytes buf;
    auto done = read_to_end(g, buf);
    EXPECT_EQ(done.has_value(), entry == 0);
    if (entry == 1) {
      EXPECT_TRUE(same(g.trip, TotalCap{160, 150}));
    }
  }
}

TEST(DecompressGuard, ReadToEndRetriesInterruptionsAndProbesThroughTheGuard) {
  {
    FakeStream s(500, 64);
    s.errors = {IoError{IoKind::Interrupted, "again"}, IoError{IoKind::Interrupted, "again"}};
    std::uint64_t total = 0;
    // A floor of ~0 keeps the ratio from tripping, although 500 bytes from 1 compressed byte is
    // far beyond a ratio of 1.
    GuardedReader g(s, total, {~0ULL, ~0ULL, ~0ULL, 1}, 1);
    EntryBytes buf;
    ASSERT_TRUE(read_to_end(g, buf));
    EXPECT_EQ(buf.size(), 500u);
  }
  {
    FakeStream s(10, 64);
    s.errors = {IoError{IoKind::Other, "disk on fire"}};
    std::uint64_t total = 0;
    GuardedReader g(s, total, SMALL, 1000);
    EntryBytes buf;
    auto done = read_to_end(g, buf);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "disk on fire");
    // A stream's own error passes through with its text and leaves the trip empty, which is how a
    // caller tells it from a cap.
    EXPECT_FALSE(g.trip);
  }
  // The buffer is full at exactly the cap; the probe that finds one byte
  // more trips the guard.
  for (std::uint64_t bytes : {100u, 101u}) {
    FakeStream s(bytes, 1000);
    std::uint64_t total = 0;
    GuardedReader g(s, total, SMALL, 1000);
    EntryBytes buf;
    buf.reserve(100);
    auto done = read_to_end(g, buf);
    EXPECT_EQ(done.has_value(), bytes == 100);
    // Holds for 101 bytes too: the byte found by the probe is counted but never reaches the
    // buffer.
    EXPECT_EQ(buf.size(), 100u);
  }
}

TEST(DecompressGuard, ReadEntryFullyOverRealEntries) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += fmt::format("S{},Gare\n", i);
  // open_entry takes the position in this list. The third entry holds good data under a wrong
  // recorded checksum, so it fails only on the CRC comparison.
  const auto built = zip_test::build({{.name = "stops.txt", .data = text, .method = 8},
                                      {.name = "empty.txt", .data = ""},
                                      {.name = "bad.txt", .data = text, .method = 8, .central_crc = 7}});
  auto a = platform::zip::Archive::open(built.bytes);
  ASSERT_TRUE(a);
  std::uint64_t total = 0;
  {
    auto r = a->open_entry(0);
    ASSERT_TRUE(r);
    auto bytes = read_entry_fully(*r, STANDARD_LIMITS, total);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
    EXPECT_EQ(bytes->capacity(), text.size());  // sized from the directory, no regrowth
  }
  {
    auto r = a->open_entry(1);
    ASSERT_TRUE(r);
    auto bytes = read_entry_fully(*r, STANDARD_LIMITS, total);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
  }
  {
    auto r = a->open_entry(2);
    ASSERT_TRUE(r);
    auto bytes = read_entry_fully(*r, STANDARD_LIMITS, total);
    ASSERT_FALSE(bytes);
    EXPECT_FALSE(bytes.error().trip);
    EXPECT_NE(bytes.error().error.text.find("CRC-32"), std::string::npos);
  }
  // The entry that failed its checksum still counts in full, since its bytes were delivered before
  // the mismatch showed. The empty one adds nothing.
  EXPECT_EQ(total, 2 * text.size());
  {
    auto r = a->open_entry(0);
    ASSERT_TRUE(r);
    std::uint64_t small_total = 0;
    // Only the entry cap of 1000 can trip here; the text is over 50,000 bytes long. A separate
    // total keeps the earlier entries out of it.
    auto bytes = read_entry_fully(*r, {~0ULL, 1000, ~0ULL, 1}, small_total);
    ASSERT_FALSE(bytes);
    ASSERT_TRUE(bytes.error().trip);
    EXPECT_TRUE(std::holds_alternative<EntryCap>(*bytes.error().trip));
  }
}

// The room taken up front follows the declared size only as far as the caps
// let the entry deliver: a header may claim anything.
TEST(DecompressGuard, InitialRoomFollowsTheClaimOnlyAsFarAsTheCaps) {
  constexpr std::uint64_t TB = std::uint64_t{1} << 40;
  constexpr std::uint64_t FLOOR = STANDARD_LIMITS.ratio_floor;
  struct Case {
    const char* label;
    std::uint64_t declared, compressed;
    GuardLimits limits;
    std::uint64_t room;
  };
  // The expected room is the least of the claim, the entry cap and the ratio bound, but at least
  // 1. For a terabyte claim, 1000 * 100 is under the floor, so the floor wins, while 50,000,000 *
  // 100 gives 5,000,000,000. A ratio of 0 switches that bound off, and a product past 64 bits must
  // not wrap to a small one.
  const Case cases[] = {
      {"the claim when it can be delivered", 280'000'000, 15'000'000, STANDARD_LIMITS, 280'000'000},
      {"empty entry", 0, 0, STANDARD_LIMITS, 1},
      {"small entry claiming a terabyte", TB, 1000, STANDARD_LIMITS, FLOOR},
      {"large entry claiming a terabyte", TB, 50'000'000, STANDARD_LIMITS, 5'000'000'000},
      {"entry cap below the ratio's bound", TB, 1'000'000'000, STANDARD_LIMITS, STANDARD_LIMITS.entry_cap},
      {"no ratio cap", TB, 1000, {~0ULL, 8192, FLOOR, 0}, 8192},
      {"ratio bound past 64 bits", TB, ~0ULL / 2, STANDARD_LIMITS, STANDARD_LIMITS.entry_cap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(initial_room(c.declared, c.compressed, c.limits), c.room);
  }
}

}  // namespace
