#include "pipeline/src/k2/shapes.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/streamed_chunks.hpp"
#include "pipeline/src/k2/streamed_frame.hpp"
#include "pipeline/src/support/page_memory.hpp"
#include "platform/number_format.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gtfs_pipeline::k2::shapes {

namespace {

using gtfs_core::enums::EntityType;
using streamed::cell;
namespace text = k1_parse::text;

// Whether a row may hold an ARC_021 or ARC_030 character: a control byte,
// DEL, or the lead byte of the ranges U+E000..U+FFFF. Clean rows skip the
// character scans. One pass over the record's bytes when it is at hand.
bool may_hold_problem_in(std::string_view s) {
  std::size_t i = 0;
  bool hit = false;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), lead = _mm_set1_epi8(static_cast<char>(0xEE)),
                low_bit = _mm_set1_epi8(static_cast<char>(0xFE));
  __m128i any = _mm_setzero_si128();
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);  // v <= 0x1F, unsigned
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)),
                                         _mm_cmpeq_epi8(_mm_and_si128(v, low_bit), lead)));
  }
  if (i < s.size() && s.size() >= 16) {
    // The last 16 bytes, overlapping what was already seen.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)),
                                         _mm_cmpeq_epi8(_mm_and_si128(v, low_bit), lead)));
    i = s.size();
  }
  hit = _mm_movemask_epi8(any) != 0;
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    hit |= (c < 0x20) | (c == 0x7F) | ((c & 0xFE) == 0xEE);
  }
  return hit;
}

bool may_hold_problem(std::span<const std::string_view> fields, std::string_view raw) {
  if (!raw.empty()) return may_hold_problem_in(raw);
  bool hit = false;
  for (const std::string_view f : fields) hit |= may_hold_problem_in(f);
  return hit;
}

// Duplicate sequences per shape. While every shape's sequences rise, as in
// nearly every feed, a value above the shape's maximum cannot repeat, so no
// set is kept; the first value that does not rise builds the set of all
// points seen so far once, and from then on every point goes into it.
class SequenceSeen {
 public:
  // True when `seq` was already seen for shape `shape`. `points` are the
  // points before this one; a point whose sequence reads as NO_SEQUENCE had
  // one only when it is listed in `written_max` (the value written out).
  bool repeat(std::uint32_t shape, std::uint32_t seq, std::span<const ShapePointRecord> points,
              const std::vector<std::size_t>& written_max) {
    if (!full_) {
      if (shape >= max_.size()) max_.resize(shape + 1, NONE);
      std::uint64_t& max = max_[shape];
      if (max == NONE || seq > max) {
        max = seq;
        return false;
      }
      full_ = true;
      max_ = {};
      seen_.reserve(points.size() + 1);
      for (const ShapePointRecord& p : points)
        if (p.shape_pt_sequence != NO_SEQUENCE) seen_.insert(key(p.shape_id, p.shape_pt_sequence));
      for (const std::size_t i : written_max) seen_.insert(key(points[i].shape_id, NO_SEQUENCE));
    }
    return !seen_.insert(key(shape, seq)).second;
  }

 private:
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};
  static std::uint64_t key(std::uint32_t shape, std::uint32_t seq) { return (std::uint64_t{shape} << 32) | seq; }
  bool full_ = false;
  std::vector<std::uint64_t> max_;  // per shape index, NONE before its first sequence
  absl::flat_hash_set<std::uint64_t> seen_;
};

// The value of eight ASCII digits less '0' each, the first in the lowest
// byte.
inline std::uint64_t eight_digits(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
          (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
         32;
}

// Reads the run of ASCII digits at `p` (before `end`) into `m` (m * 10^k +
// the digits) and returns its end. Eight bytes are read at a time while they
// lie before `safe`, which may lie past `end` (in the record's bytes).
inline const char* take_digits(const char* p, const char* end, const char* safe, std::uint64_t& m) {
  static constexpr std::uint64_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (safe - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // A byte's high bit is set in `x | y` exactly when it is not a digit;
    // below the first such byte no borrow or carry crosses bytes.
    const std::uint64_t x = v - 0x3030303030303030ull;
    const std::uint64_t y = v + 0x4646464646464646ull;
    const std::uint64_t non_digit = (x | y) & 0x8080808080808080ull;
    std::size_t k = non_digit == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(non_digit)) >> 3;
    k = std::min<std::size_t>(k, static_cast<std::size_t>(end - p));
    if (k == 8) {
      m = m * POW10[8] + eight_digits(x);
      p += 8;
      continue;
    }
    if (k > 0) m = m * POW10[k] + eight_digits(x << (8 * (8 - k)));
    return p + k;
  }
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  return p;
}

// Plain decimals ("41.012345", "-0.5"), the usual form of coordinates and
// distances, read without the general parser: at most 15 digits and a
// fraction of at most 22 digits give an integer and a power of ten that are
// both exact, so one division rounds correctly. False for anything else,
// which the general parser reads. `safe` bounds the bytes that may be read
// past the text's end (the record's end), or is null. Inline and without an
// optional, as every point reads two or three: the value stays in a
// register rather than going through memory on the way back.
[[gnu::always_inline]] inline bool plain_decimal(std::string_view s, const char* safe, double& out) {
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = s.data();
  const char* const end = p + s.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t m = 0;
  // The whole part is short (coordinates have at most three digits).
  const char* const int_start = p;
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  std::size_t digits = static_cast<std::size_t>(p - int_start), frac = 0;
  if (p < end && *p == '.') {
    const char* const frac_start = ++p;
    p = take_digits(p, end, safe == nullptr ? end : safe, m);
    frac = static_cast<std::size_t>(p - frac_start);
    digits += frac;
  }
  // Exponents, words and faults take the general path; so do more digits
  // than the exact range holds (the sum above may then have wrapped).
  if (p != end || digits == 0 || digits > 15 || frac > 22) [[unlikely]]
    return false;
  const double v = static_cast<double>(m) / POW10[frac];
  out = negative ? -v : v;
  return true;
}

inline std::optional<double> read_decimal(std::string_view s, const char* safe = nullptr) {
  double v;
  if (plain_decimal(s, safe, v)) return v;
  return common::parse_decimal(s);
}

// Storage for the points of the later parts of a file read in chunks, which
// gather() copies into the file's list: slices of a few large mappings
// (huge pages where the system gives them), given back all at once with
// the first part, rather than one allocation per part, each of whose
// unmapping stops every thread of the process for a flush of its address
// caches. The points are plain values, written into the slices as bytes.
class PointArena {
 public:
  PointArena() = default;
  PointArena(const PointArena&) = delete;
  PointArena& operator=(const PointArena&) = delete;
  ~PointArena() {
    for (const auto& [p, n] : regions_) ::munmap(p, n);
  }
  // Room for `count` points, or null when the system has none.
  ShapePointRecord* take(std::size_t count) {
    constexpr std::size_t REGION = std::size_t{64} << 20;
    const std::size_t bytes = (count * sizeof(ShapePointRecord) + 63) & ~std::size_t{63};
    std::lock_guard lock(mutex_);
    if (bytes > left_) {
      const std::size_t n = std::max(bytes, REGION);
      void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
      ::madvise(p, n, MADV_HUGEPAGE);
#endif
      regions_.emplace_back(static_cast<char*>(p), n);
      next_ = static_cast<char*>(p);
      left_ = n;
    }
    auto* at = reinterpret_cast<ShapePointRecord*>(next_);
    next_ += bytes;
    left_ -= bytes;
    return at;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<char*, std::size_t>> regions_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

class ShapesRun {
 public:
  explicit ShapesRun(const k1_parse::RawFile& file) : frame_(file) {
    shape_id_ = frame_.column("shape_id");
    lat_ = frame_.column("shape_pt_lat");
    lon_ = frame_.column("shape_pt_lon");
    sequence_ = frame_.column("shape_pt_sequence");
    dist_ = frame_.column("shape_dist_traveled");
  }

  ShapesRun(const ShapesRun&) = delete;
  ShapesRun& operator=(const ShapesRun&) = delete;
  ~ShapesRun() { placing_.wait(); }

  streamed::Frame& frame() { return frame_; }
  ShapesValidated& out() { return out_; }
  // A later part: its points (at most the records its bytes hold) go to
  // their place in the first part's planned storage when that is built by
  // the time the part starts, to a slice of the first part's arena, taken
  // on the part's thread, otherwise. The place is the one the records
  // before the part give, which a blank or repeated header row shifts:
  // gather() then lays the points out again.
  void reserve(std::uint64_t records, std::uint64_t before) {
    expected_ = static_cast<std::size_t>(records);
    before_ = before;
  }
  void begin(ShapesRun& first) {
    if (expected_ == 0) return;
    const std::size_t ready = first.constructed_.load(std::memory_order_acquire);
    if (before_ <= ready && ready - before_ >= expected_) {
      kept_ = first.storage_base_ + before_;
      kept_cap_ = expected_;
      direct_ = true;
      return;
    }
    kept_ = first.arena_.take(expected_);
    if (kept_ != nullptr) kept_cap_ = expected_;
  }

  // Storage for the file's points, made on a pool thread while the rest of
  // the entry is read, a step at a time: a later part whose place is built
  // by the time it starts fills it directly, the others are copied into it
  // as they are merged, and gather() only places what is left.
  void plan(std::uint64_t records) {
    const auto n = static_cast<std::size_t>(records);
    streamed::build_planned_storage(storage_, n, constructed_, [&](ShapePointRecord* start) { storage_base_ = start; });
  }
  // A later part may repeat a sequence of an earlier part's shape: the file
  // is then read again in one piece, which reports the repeat where one
  // reading does.
  bool needs_one_piece() const { return one_piece_; }

  // Joins the next part of the file but for its records: its shape ids new
  // to this part are numbered after this part's, in their order of first
  // appearance, and the part keeps the renumbering for gather().
  void merge(ShapesRun& later) {
    const auto once = [](const gtfs_core::notice::Notice& n, const void* ctx) {
      const auto* self = static_cast<const ShapesRun*>(ctx);
      return (self->arc021_done_ && n.rule_id == "ARC_021") || (self->arc030_done_ && n.rule_id == "ARC_030");
    };
    frame_.merge(std::move(later.frame_), once, this);
    arc021_done_ = arc021_done_ || later.arc021_done_;
    arc030_done_ = arc030_done_ || later.arc030_done_;
    counted_ += later.counted_;
    std::vector<std::uint32_t>& remap = later.remap_;
    const std::vector<SmallStr>& theirs = later.out_.shape_ids;
    remap.assign(theirs.size(), 0);
    for (std::size_t i = 1; i < theirs.size(); ++i) {
      const std::string_view id = theirs[i].view();
      const auto it = lookup_.find(absl::string_view(id.data(), id.size()));
      if (it != lookup_.end()) {
        remap[i] = it->second;
      } else {
        remap[i] = static_cast<std::uint32_t>(out_.shape_ids.size());
        out_.shape_ids.emplace_back(id);
        lookup_.emplace(std::string(id), remap[i]);
      }
    }
    if (one_piece_) return;
    for (std::size_t i = 0; i < later.ranges_.size(); ++i) {
      const Range& r = later.ranges_[i];
      if (r.empty()) continue;
      const std::uint32_t g = remap[i];
      if (g >= ranges_.size()) ranges_.resize(g + 1);
      Range& mine = ranges_[g];
      if (!mine.empty() && r.min <= mine.max && r.max >= mine.min) {
        one_piece_ = true;
        return;
      }
      mine.min = std::min(mine.min, r.min);
      mine.max = std::max(mine.max, r.max);
    }
    place(later);
  }

  // The records of the merged parts after the first's, renumbered.
  static void gather(ShapesRun& first, std::span<const std::unique_ptr<ShapesRun>> rest) {
    first.placing_.wait();
    if (first.one_piece_) return;
    std::vector<std::size_t> offsets(rest.size());
    std::size_t total = first.out_.records.size();
    for (std::size_t k = 0; k < rest.size(); ++k) {
      offsets[k] = total;
      total += rest[k]->count_;
    }
    std::vector<ShapePointRecord>& mine = first.out_.records;
    std::vector<ShapePointRecord>& all = first.storage_;
    if (all.empty()) {
      streamed::grow_for_gather(mine, total);
      tbb::parallel_for(std::size_t{0}, rest.size(),
                        [&](std::size_t k) { copy_kept(*rest[k], mine.data() + offsets[k]); });
      return;
    }
    // An estimate that fell short grows by the missing points only (the
    // parts placed in it are found by their position, which stays).
    ShapePointRecord* const base = all.data();
    if (all.size() < total) all.resize(total);
    if (all.data() != base) {
      // Moved: the parts that wrote to their place follow it.
      for (const std::unique_ptr<ShapesRun>& run : rest)
        if (run->direct_) run->kept_ = all.data() + (run->kept_ - base);
    }
    // Every part stands where the file puts it, within its own place but
    // for the last, which has none.
    bool in_place = !first.place_broken_ && (rest.empty() || mine.size() == rest.front()->before_);
    for (std::size_t k = 0; k < rest.size() && in_place; ++k)
      in_place = rest[k]->before_ == offsets[k] && (rest[k]->count_ <= rest[k]->expected_ || k + 1 == rest.size());
    if (in_place) {
      tbb::parallel_for(std::size_t{0}, rest.size() + 1, [&](std::size_t k) {
        if (k == 0) {
          if (!first.first_placed_) std::copy(mine.begin(), mine.end(), all.begin());
          return;
        }
        ShapesRun& run = *rest[k - 1];
        if (!run.placed_) copy_kept(run, all.data() + offsets[k - 1]);
      });
    } else {
      // A blank or repeated header row shifted the points after it: they
      // are laid out again in file order. The parts placed before it stand
      // where the file puts them, renumbered.
      std::vector<ShapePointRecord> laid;
      laid.reserve(total);
      if (first.first_placed_) {
        laid.insert(laid.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mine.size()));
      } else {
        laid.insert(laid.end(), mine.begin(), mine.end());
      }
      for (std::size_t k = 0; k < rest.size(); ++k) {
        ShapesRun& run = *rest[k];
        const std::size_t n = run.count_;
        if (run.placed_) {
          const auto from = all.begin() + static_cast<std::ptrdiff_t>(offsets[k]);
          laid.insert(laid.end(), from, from + static_cast<std::ptrdiff_t>(n));
          continue;
        }
        laid.resize(laid.size() + n);
        copy_kept(run, laid.data() + laid.size() - n);
      }
      all = std::move(laid);
    }
    // What the estimate ran over is cut off.
    all.resize(total);
    mine = std::move(all);
  }

  void operator()(std::span<const std::string_view> f, std::uint64_t line) {
    const std::string& file = frame_.file();
    bool blank = true;
    for (const std::string_view v : f) blank = blank && text::is_blank(v);
    if (blank) {
      frame_.push("ARC_018", EntityType::File, file, line, std::nullopt, std::nullopt, std::nullopt,
                  fmt::format("'{}' {}. satırı tamamen boş.", file, line), "Boş satırları kaldırın.");
      return;
    }
    ++counted_;
    if ((!arc021_done_ || !arc030_done_) && !frame_.row_plain && may_hold_problem(f, frame_.raw_record))
      problem_characters(f, line);
    frame_.observe_padding(line, f);

    // The point's values are kept apart until it is stored, each in a
    // register or a stack slot of its own size: a record built field by
    // field on the stack and then copied whole is read back in wider pieces
    // than it was written in, which stalls every row.
    const std::uint32_t line32 = line > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(line);
    std::uint32_t shape_id = 0, sequence = NO_SEQUENCE;
    double dist = std::numeric_limits<double>::quiet_NaN();
    const std::string_view raw_id = cell(f, shape_id_);
    if (!raw_id.empty()) {
      shape_id = shape_index(raw_id);
    } else if (shape_id_) {
      frame_.push("SHP_001", EntityType::Shape, std::nullopt, line, "shape_id", std::string(), std::nullopt,
                  "shape_id zorunludur.", "shape_id alanını doldurun.");
    }

    const std::string_view seq = trimmed(cell(f, sequence_));
    const char* const seq_remedy = "shape_pt_sequence negatif olmayan bir tam sayı olarak girin.";
    if (seq.empty()) {
      if (sequence_)
        frame_.push("SHP_004", EntityType::Shape, entity(raw_id), line, "shape_pt_sequence", std::string(),
                    std::nullopt, "shape_pt_sequence zorunludur.", seq_remedy);
    } else if (const auto v = streamed::read_u32(seq); !v) {
      frame_.push("SHP_004", EntityType::Shape, entity(raw_id), line, "shape_pt_sequence", std::string(seq),
                  std::nullopt, fmt::format("shape_pt_sequence '{}' geçersiz.", seq), seq_remedy);
    } else {
      sequence = *v;
      if (shape_id >= ranges_.size()) ranges_.resize(shape_id + 1);
      Range& range = ranges_[shape_id];
      range.min = std::min<std::uint64_t>(range.min, *v);
      range.max = std::max<std::uint64_t>(range.max, *v);
      const bool repeated = sequences_.repeat(shape_id, *v, points(), written_max_);
      if (*v == NO_SEQUENCE) written_max_.push_back(points().size());
      if (repeated) {
        frame_.push("SHP_008", EntityType::Shape, entity(raw_id), line, "shape_pt_sequence", std::to_string(*v),
                    std::nullopt, fmt::format("shape_id '{}' için shape_pt_sequence {} yineleniyor.", raw_id, *v),
                    "Her shape noktasına benzersiz bir shape_pt_sequence atayın.");
      }
    }

    const double lat = coordinate(f, lat_, "SHP_002", "shape_pt_lat", 90.0, "[-90, 90]", line, raw_id,
                                  "shape_pt_lat alanını ondalıklı enlem değeriyle doldurun.",
                                  "shape_pt_lat için -90 ile 90 arasında bir değer girin.");
    const double lon = coordinate(f, lon_, "SHP_003", "shape_pt_lon", 180.0, "[-180, 180]", line, raw_id,
                                  "shape_pt_lon alanını ondalıklı boylam değeriyle doldurun.",
                                  "shape_pt_lon için -180 ile 180 arasında bir değer girin.");

    if (const std::string_view d = trimmed(cell(f, dist_)); !d.empty()) {
      const char* const remedy = "shape_dist_traveled alanını sıfır veya pozitif bir değere ayarlayın.";
      const auto v = read_decimal(d, safe_end());
      if (!v || !std::isfinite(*v)) {
        frame_.push("SHP_021", EntityType::Shape, entity(raw_id), line, "shape_dist_traveled", std::string(d), ">= 0",
                    fmt::format("shape_dist_traveled '{}' sayı olarak okunamıyor.", d), remedy);
      } else {
        if (*v < 0.0)
          frame_.push("SHP_021", EntityType::Shape, entity(raw_id), line, "shape_dist_traveled",
                      platform::number_format::shortest(*v), ">= 0", "shape_dist_traveled negatif olamaz.", remedy);
        dist = *v;
      }
    }
    keep(ShapePointRecord{.shape_pt_lat = lat,
                          .shape_pt_lon = lon,
                          .shape_dist_traveled = dist,
                          .shape_id = shape_id,
                          .shape_pt_sequence = sequence,
                          .line = line32});
  }

  void close() {
    frame_.close_arc013();
    frame_.close_arc033();
    if (counted_ == 0) {
      const std::string& file = frame_.file();
      Notice& n = frame_.push("ARC_009", EntityType::File, file, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              fmt::format("'{}' dosyasında başlık satırı var ama veri satırı yok.", file),
                              "Dosyaya en az bir veri satırı ekleyin (veya gereksizse dosyayı kaldırın).");
      n.severity = gtfs_core::Severity::INFO;
    }
    frame_.close_dq016();
  }

 private:
  using Notice = gtfs_core::notice::Notice;

  // The points read so far: in the arena's slice, or in the list.
  std::span<const ShapePointRecord> points() const {
    if (kept_cap_ != 0) return {kept_, kept_n_};
    return out_.records;
  }
  // A part's points, renumbered, copied to to[0...]; points already there
  // are renumbered in place.
  static void copy_kept(ShapesRun& run, ShapePointRecord* to) {
    const std::vector<std::uint32_t>& m = run.remap_;
    const std::span<const ShapePointRecord> from = run.points();
    if (from.data() == to) {
      for (std::size_t i = 0; i < from.size(); ++i) to[i].shape_id = m[to[i].shape_id];
    } else {
      for (ShapePointRecord p : from) {
        p.shape_id = m[p.shape_id];
        *to++ = p;
      }
    }
    run.out_.records = {};
  }

  // Once a later part is merged its points can take their final place: on
  // a pool thread, while the next parts are still read, when the planned
  // storage is built past them and every part before stands where the file
  // puts it. The first part's points go there at the first merge.
  void place(ShapesRun& later) {
    if (merges_++ == 0) {
      merged_points_ = out_.records.size();
      if (merged_points_ != later.before_) place_broken_ = true;
    }
    const std::size_t offset = merged_points_;
    const std::size_t count = later.points().size();
    later.count_ = count;
    merged_points_ += count;
    if (place_broken_) return;
    if (later.before_ != offset) {
      // Shifted: gather() lays the points out again.
      place_broken_ = true;
      return;
    }
    // Past its own place (the last part has none), where a later part may
    // be writing: left to gather().
    if (count > later.expected_) return;
    const std::size_t ready = constructed_.load(std::memory_order_acquire);
    if (ready == 0) return;
    if (!first_placed_ && ready >= out_.records.size()) {
      first_placed_ = true;
      placing_.run([this] { std::copy(out_.records.begin(), out_.records.end(), storage_base_); });
    }
    if (!first_placed_ || ready < offset + count) return;
    later.placed_ = true;
    placing_.run([this, &later, offset] { copy_kept(later, storage_base_ + offset); });
  }

  [[gnu::always_inline]] void keep(const ShapePointRecord& p) {
    if (kept_n_ < kept_cap_) {
      std::memcpy(static_cast<void*>(kept_ + kept_n_++), &p, sizeof p);
      return;
    }
    if (kept_cap_ != 0) {
      // More points than the part's records: not expected, but the list
      // takes over.
      out_.records.assign(kept_, kept_ + kept_n_);
      kept_cap_ = kept_n_ = 0;
      direct_ = false;
    }
    out_.records.push_back(p);
  }

  // A cell's trimmed text; the cells of a plain row are their own.
  std::string_view trimmed(std::string_view cell) const { return frame_.row_plain ? cell : text::trim(cell); }
  // Where 8-byte reads of a cell may reach: the record's end, when the fields
  // are views into its bytes.
  const char* safe_end() const {
    const std::string_view raw = frame_.raw_record;
    return raw.empty() ? nullptr : raw.data() + raw.size();
  }

  // The entity id of a point notice: the raw shape_id unless empty.
  static std::optional<std::string> entity(std::string_view raw_id) {
    if (raw_id.empty()) return std::nullopt;
    return std::string(raw_id);
  }

  // Consecutive points of one shape, the usual order, resolve by comparing
  // with the last id; only a change of shape costs a lookup.
  std::uint32_t shape_index(std::string_view raw_id) {
    std::vector<SmallStr>& ids = out_.shape_ids;
    if (last_ != 0 && ids[last_].view() == raw_id) return last_;
    const auto it = lookup_.find(absl::string_view(raw_id.data(), raw_id.size()));
    if (it != lookup_.end()) {
      last_ = it->second;
    } else {
      last_ = static_cast<std::uint32_t>(ids.size());
      ids.emplace_back(raw_id);
      lookup_.emplace(std::string(raw_id), last_);
    }
    return last_;
  }

  void problem_characters(std::span<const std::string_view> f, std::uint64_t line) {
    const std::string& file = frame_.file();
    if (!arc021_done_) {
      if (const auto cp = k1_parse::arc021_bad_char(f)) {
        arc021_done_ = true;
        frame_.push("ARC_021", EntityType::File, file, line, std::nullopt, text::code_point_label(*cp), std::nullopt,
                    k1_parse::arc021_message(file, *cp),
                    "Alan değerlerindeki kontrol/yazdırılamaz karakterleri kaldırın; geçerli Unicode harfler (ü, ö, "
                    "漢字 vb.) sorun değildir.");
      }
    }
    if (!arc030_done_) {
      if (const auto c = k1_parse::arc030_bad_whitespace(f)) {
        arc030_done_ = true;
        frame_.push("ARC_030", EntityType::File, file, line, std::nullopt,
                    text::code_point_label(static_cast<unsigned char>(*c)), std::nullopt,
                    k1_parse::arc030_message(file, *c),
                    "Alan değerlerindeki sekme ve satır sonu karakterlerini kaldırın; çok satırlı metni tek satıra "
                    "indirin.");
      }
    }
  }

  // A latitude or longitude: NaN when blank (reported only when the header
  // has the column) or unreadable; an out-of-range value is reported and kept.
  double coordinate(std::span<const std::string_view> f, std::optional<std::size_t> pos, std::string_view rule,
                    std::string_view column, double bound, std::string_view expected, std::uint64_t line,
                    std::string_view raw_id, std::string_view fill_remedy, std::string_view range_remedy) {
    const std::string_view v = trimmed(cell(f, pos));
    if (!v.empty()) {
      // The usual case first: a plain decimal within range.
      if (double parsed; plain_decimal(v, safe_end(), parsed) && std::fabs(parsed) <= bound) return parsed;
    }
    return coordinate_fault(v, pos, rule, column, bound, expected, line, raw_id, fill_remedy, range_remedy);
  }

  [[gnu::noinline]] double coordinate_fault(std::string_view v, std::optional<std::size_t> pos, std::string_view rule,
                                            std::string_view column, double bound, std::string_view expected,
                                            std::uint64_t line, std::string_view raw_id, std::string_view fill_remedy,
                                            std::string_view range_remedy) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (v.empty()) {
      if (pos)
        frame_.push(rule, EntityType::Shape, entity(raw_id), line, column, std::string(), std::string(expected),
                    fmt::format("{} zorunludur.", column), fill_remedy);
      return nan;
    }
    const auto parsed = read_decimal(v);
    if (!parsed || !std::isfinite(*parsed)) {
      frame_.push(rule, EntityType::Shape, entity(raw_id), line, column, std::string(v), std::string(expected),
                  fmt::format("{} '{}' geçersiz.", column, v), fill_remedy);
      return nan;
    }
    if (std::fabs(*parsed) > bound) {
      const std::string shown = platform::number_format::shortest(*parsed);
      frame_.push(rule, EntityType::Shape, entity(raw_id), line, column, shown, std::string(expected),
                  fmt::format("{} {} değeri {} aralığı dışında.", column, shown, expected), range_remedy);
    }
    return *parsed;
  }

  // The sequences read for one shape, lowest and highest.
  struct Range {
    std::uint64_t min = ~std::uint64_t{0};
    std::uint64_t max = 0;
    bool empty() const { return min > max; }
  };

  static_assert(std::is_trivially_copyable_v<ShapePointRecord>);
  streamed::Frame frame_;
  ShapesValidated out_;
  PointArena arena_;  // of the first part: the later parts' points
  // Of the first part: the planned storage for all points, built by plan()
  // while the others read only the points built so far, through the
  // pointer and count it publishes.
  std::vector<ShapePointRecord> storage_;
  ShapePointRecord* storage_base_ = nullptr;
  std::atomic<std::size_t> constructed_{0};
  std::size_t expected_ = 0;
  std::uint64_t before_ = 0;          // of a later part: the non-blank data records before it
  bool direct_ = false;               // of a later part: its points are written to their place in storage_
  bool placed_ = false;               // of a later part: moved to its place by a task of placing_
  std::size_t count_ = 0;             // of a later part, once merged: its points
  std::size_t merges_ = 0;            // of the first part: parts merged into it
  std::size_t merged_points_ = 0;     // ... and the points of all merged parts
  bool first_placed_ = false;         // its own points are copied to storage_
  bool place_broken_ = false;         // a part did not stand where the file puts it
  tbb::task_group placing_;           // the copies of merged parts into storage_
  ShapePointRecord* kept_ = nullptr;  // of a later part: its place in storage_ or its slice of the arena
  std::size_t kept_n_ = 0, kept_cap_ = 0;
  std::vector<Range> ranges_;         // per shape index
  std::vector<std::uint32_t> remap_;  // of a later part: its shape indexes to the file's
  bool one_piece_ = false;
  std::optional<std::size_t> shape_id_, lat_, lon_, sequence_, dist_;
  absl::flat_hash_map<std::string, std::uint32_t> lookup_;
  std::uint32_t last_ = 0;  // index of the last shape id seen; 0 before the first
  SequenceSeen sequences_;
  std::vector<std::size_t> written_max_;  // points whose sequence was written as NO_SEQUENCE
  std::uint64_t counted_ = 0;
  bool arc021_done_ = false;
  bool arc030_done_ = false;
};

}  // namespace

std::expected<ShapesValidated, gtfs_core::result::FatalError> validate_shapes_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t* budget,
    std::uint64_t& archive_total) {
  const std::uint64_t total_before = archive_total;
  const std::optional<std::uint64_t> budget_before = budget ? std::optional<std::uint64_t>(*budget) : std::nullopt;
  streamed::RunJob<ShapesRun> job(file);
  auto read = streamed::read_chunked(job, feed, budget, archive_total, streamed::OpenFailureNotice::None);
  if (!read) return std::unexpected(std::move(read.error()));
  std::unique_ptr<ShapesRun> again;
  ShapesRun* run = &job.first();
  if (run->needs_one_piece()) {
    archive_total = total_before;
    if (budget) *budget = *budget_before;
    again = std::make_unique<ShapesRun>(file);
    run = again.get();
    read = streamed::read_records(run->frame(), feed, budget, archive_total, streamed::OpenFailureNotice::None, *run);
    if (!read) return std::unexpected(std::move(read.error()));
  }
  run->close();
  ShapesValidated& out = run->out();
  // Later stages hold the records for the rest of the call: give back what
  // the growth left over.
  if (out.records.capacity() - out.records.size() > out.records.size() / 8) out.records.shrink_to_fit();
  out.notices = std::move(run->frame().notices);
  return std::move(out);
}

}  // namespace gtfs_pipeline::k2::shapes
