#include "pipeline/src/k2/trips.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/streamed_chunks.hpp"
#include "pipeline/src/k2/streamed_frame.hpp"

namespace gtfs_pipeline::k2::trips {

std::optional<std::uint32_t> InternLookup::find(std::string_view text, std::uint64_t h) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
    const Slot s = slots_[at];
    if (s.index1 == 0) return std::nullopt;
    if (s.tag == tag && (*list_)[s.index1 - 1].view() == text) return s.index1 - 1;
  }
}

void InternLookup::insert(std::uint32_t index, std::uint64_t h) {
  if (2 * (size_ + 1) > slots_.size()) grow(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  std::size_t at = tag & mask;
  while (slots_[at].index1 != 0) at = (at + 1) & mask;
  slots_[at] = Slot{index + 1, tag};
  ++size_;
}

void InternLookup::reserve(std::size_t n) {
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

void InternLookup::grow(std::size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  const std::size_t mask = capacity - 1;
  // The kept half of the hash places the slot: no text is read.
  for (const Slot s : old) {
    if (s.index1 == 0) continue;
    std::size_t at = s.tag & mask;
    while (slots_[at].index1 != 0) at = (at + 1) & mask;
    slots_[at] = s;
  }
}

std::uint32_t intern_idx(std::string_view text, std::vector<SmallStr>& list, InternLookup& lookup) {
  if (text.empty()) return 0;
  return intern_hashed(text, InternLookup::hash(text), list, lookup);
}

std::uint32_t intern_hashed(std::string_view text, std::uint64_t h, std::vector<SmallStr>& list, InternLookup& lookup) {
  if (const auto known = lookup.find(text, h)) return *known;
  const auto index = static_cast<std::uint32_t>(list.size());
  list.emplace_back(text);
  lookup.insert(index, h);
  return index;
}

namespace {

using gtfs_core::enums::EntityType;
using streamed::cell;
namespace text = k1_parse::text;

constexpr std::size_t MAX_EXAMPLES = 5;

// The missing-bikes_allowed tallies behind TRP_021.
struct BikesTally {
  std::uint64_t missing = 0;
  std::uint64_t present = 0;
  std::optional<std::uint64_t> first_missing_line;
  std::vector<std::string> examples;
};

// missing / total x 100 to a whole number, a tie to the even neighbour,
// computed exactly (record counts stay far below 2^57).
std::uint64_t percent_half_even(std::uint64_t part, std::uint64_t total) {
  const std::uint64_t scaled = part * 100;
  const std::uint64_t q = scaled / total;
  const std::uint64_t twice_rest = (scaled % total) * 2;
  if (twice_rest > total || (twice_rest == total && q % 2 == 1)) return q + 1;
  return q;
}

class TripsRun {
 public:
  explicit TripsRun(const k1_parse::RawFile& file)
      : frame_(file), t_(out_.intern), lookups_{InternLookup(t_.route_id),        InternLookup(t_.service_id),
                                                InternLookup(t_.shape_id),        InternLookup(t_.trip_headsign),
                                                InternLookup(t_.trip_short_name), InternLookup(t_.block_id),
                                                InternLookup(t_.jp_office_id),    InternLookup(t_.jp_pattern_id)} {
    trip_id_ = frame_.column("trip_id");
    route_id_ = frame_.column("route_id");
    service_id_ = frame_.column("service_id");
    shape_id_ = frame_.column("shape_id");
    trip_headsign_ = frame_.column("trip_headsign");
    trip_short_name_ = frame_.column("trip_short_name");
    direction_id_ = frame_.column("direction_id");
    block_id_ = frame_.column("block_id");
    wheelchair_accessible_ = frame_.column("wheelchair_accessible");
    bikes_allowed_ = frame_.column("bikes_allowed");
    cars_allowed_ = frame_.column("cars_allowed");
    safe_duration_factor_ = frame_.column("safe_duration_factor");
    safe_duration_offset_ = frame_.column("safe_duration_offset");
    jp_office_id_ = frame_.column("jp_office_id");
    jp_pattern_id_ = frame_.column("jp_pattern_id");
    jp_trip_desc_ = frame_.column("jp_trip_desc");
    t_.has_trip_headsign = trip_headsign_.has_value();
    t_.has_trip_short_name = trip_short_name_.has_value();
    t_.has_jp_trip_desc = jp_trip_desc_.has_value();
  }

  TripsRun(const TripsRun&) = delete;
  TripsRun& operator=(const TripsRun&) = delete;
  ~TripsRun() { placing_.wait(); }

  streamed::Frame& frame() { return frame_; }
  TripsValidated& out() { return out_; }

  // A later part of a file read in chunks: the records it does not place in
  // the planned storage are kept apart until gather() moves them, in storage
  // taken on first use (on the part's thread) and given back once moved.
  void reserve(std::uint64_t records, std::uint64_t before) {
    part_ = true;
    expected_ = static_cast<std::size_t>(records);
    before_ = before;
  }

  // A later part that starts once the planned storage is ready fills its
  // place there directly: the records before it number `before_` unless a
  // repeated header came first, which gather() then mends.
  void begin(TripsRun& first) {
    if (!part_) return;
    const std::size_t ready = first.constructed_.load(std::memory_order_acquire);
    if (before_ > ready || ready - before_ < expected_) return;
    direct_ = first.storage_base_ + before_;
    direct_cap_ = expected_;
  }

  // Joins the next part of the file but for its records: its values new to
  // this part are numbered after this part's, in their order of first
  // appearance, and the part keeps the renumbering for gather().
  void merge(TripsRun& later) {
    frame_.merge(std::move(later.frame_));
    for (std::size_t c = 0; c < later.remap_.size(); ++c) {
      const std::vector<SmallStr>& theirs = list(later.t_, c);
      std::vector<SmallStr>& mine = list(t_, c);
      InternLookup& lookup = lookups_[c];
      std::vector<std::uint32_t>& remap = later.remap_[c];
      const std::size_t n = theirs.size();
      remap.assign(n, 0);
      // The texts are hashed first, so that the slot of each is loaded a
      // few texts ahead of its lookup: most of the file's values are
      // first seen here, one cache miss each otherwise.
      hashes_.resize(n);
      for (std::size_t i = 1; i < n; ++i) hashes_[i] = InternLookup::hash(theirs[i].view());
      constexpr std::size_t AHEAD = 8;
      for (std::size_t i = 1; i < n; ++i) {
        if (i + AHEAD < n) lookup.prefetch(hashes_[i + AHEAD]);
        remap[i] = intern_hashed(theirs[i].view(), hashes_[i], mine, lookup);
      }
    }
    // Each id appears once per part, with the part's last value: the later
    // part's value is the later one.
    for (auto& [id, desc] : later.t_.jp_trip_desc) t_.jp_trip_desc.insert_or_assign(id, std::move(desc));
    const BikesTally& b = later.bikes_;
    bikes_.missing += b.missing;
    bikes_.present += b.present;
    if (!bikes_.first_missing_line) bikes_.first_missing_line = b.first_missing_line;
    for (const std::string& e : b.examples)
      if (bikes_.examples.size() < MAX_EXAMPLES) bikes_.examples.push_back(e);
    place(later);
  }

  // Storage for the file's records, made on a pool thread while the rest
  // of the entry is read, from its start on, a step at a time: a later part
  // whose place is made by the time it starts fills it directly, the others
  // are moved into it as they are merged, and gather() only places what is
  // left.
  void plan(std::uint64_t records) {
    const auto n = static_cast<std::size_t>(records);
    streamed::build_planned_storage(storage_, n, constructed_, [&](TripRecord* start) {
      storage_base_ = start;
      plan_total_ = n;
    });
  }

  // The records of the merged parts after the first's, renumbered.
  static void gather(TripsRun& first, std::span<const std::unique_ptr<TripsRun>> rest) {
    first.placing_.wait();
    std::vector<std::size_t> offsets(rest.size());
    std::size_t total = first.out_.records.size();
    for (std::size_t k = 0; k < rest.size(); ++k) {
      offsets[k] = total;
      total += rest[k]->count_;
    }
    std::vector<TripRecord>& mine = first.out_.records;
    std::vector<TripRecord>& all = first.storage_;
    if (all.empty()) {
      streamed::grow_for_gather(mine, total);
      tbb::parallel_for(std::size_t{0}, rest.size(),
                        [&](std::size_t k) { move_kept(*rest[k], mine.data() + offsets[k]); });
      return;
    }
    // An estimate that fell short grows by the missing records only (the
    // parts placed in it are found by their position, which stays).
    if (all.size() < total) all.resize(total);
    bool in_place = true;  // every part that filled its place stands where the file puts it
    for (std::size_t k = 0; k < rest.size(); ++k)
      if (rest[k]->direct_n_ != 0 && rest[k]->before_ != offsets[k]) in_place = false;
    if (in_place) {
      tbb::parallel_for(std::size_t{0}, rest.size() + 1, [&](std::size_t k) {
        if (k == 0) {
          if (!first.first_placed_) std::move(mine.begin(), mine.end(), all.begin());
          return;
        }
        TripsRun& run = *rest[k - 1];
        if (run.placed_) return;
        for (std::size_t i = 0; i < run.direct_n_; ++i) renumber(run, all[run.before_ + i]);
        move_kept(run, all.data() + offsets[k - 1] + run.direct_n_);
      });
    } else {
      // A repeated header shifted the records after it: they are laid out
      // again in file order. The parts placed before it stand where the
      // file puts them, renumbered.
      std::vector<TripRecord> laid;
      laid.reserve(total);
      if (first.first_placed_) {
        std::move(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mine.size()), std::back_inserter(laid));
      } else {
        std::move(mine.begin(), mine.end(), std::back_inserter(laid));
      }
      for (std::size_t k = 0; k < rest.size(); ++k) {
        TripsRun& run = *rest[k];
        if (run.placed_) {
          const auto from = all.begin() + static_cast<std::ptrdiff_t>(offsets[k]);
          std::move(from, from + static_cast<std::ptrdiff_t>(run.count_), std::back_inserter(laid));
          continue;
        }
        for (std::size_t i = 0; i < run.direct_n_; ++i) {
          renumber(run, all[run.before_ + i]);
          laid.push_back(std::move(all[run.before_ + i]));
        }
        for (TripRecord& r : run.parts_) {
          renumber(run, r);
          laid.push_back(std::move(r));
        }
        std::vector<TripRecord>().swap(run.parts_);
      }
      all = std::move(laid);
    }
    // What the estimate ran over is cut off.
    all.resize(total);
    mine = std::move(all);
  }

  void operator()(std::span<const std::string_view> f, std::uint64_t line) {
    frame_.observe_padding(line, f);
    // Filled where it is kept: no record is built on the side and moved.
    TripRecord& r = next_record();
    r.line = line;
    const std::string_view trip_id = cell(f, trip_id_);
    r.trip_id = SmallStr(trip_id);
    const auto id = [&]() -> std::optional<std::string> {
      if (trip_id.empty()) return std::nullopt;
      return std::string(trip_id);
    };
    if (trip_id.empty() && trip_id_) {
      frame_.push("TRP_001", EntityType::Trip, std::nullopt, line, "trip_id", std::string(), std::nullopt,
                  "trip_id zorunludur.", "Her sefere benzersiz bir trip_id atayın.");
    }
    r.route_id = intern(cell(f, route_id_), t_.route_id, 0);
    r.service_id = intern(cell(f, service_id_), t_.service_id, 1);
    if (r.route_id == 0 && route_id_) {
      frame_.push("TRP_031", EntityType::Trip, std::nullopt, line, "route_id", std::string(), std::nullopt,
                  "route_id zorunludur.", "Her sefere geçerli bir route_id atayın.");
    }
    if (r.service_id == 0 && service_id_) {
      frame_.push("TRP_035", EntityType::Trip, std::nullopt, line, "service_id", std::string(), "(dolu)",
                  "service_id zorunludur; boş bırakılan sefer hiçbir takvime bağlanmaz.",
                  "Her sefere calendar.txt veya calendar_dates.txt'te tanımlı bir service_id atayın.");
    }
    r.shape_id = intern(unless_blank(cell(f, shape_id_)), t_.shape_id, 2);

    const std::string_view headsign = trimmed(cell(f, trip_headsign_));
    const std::string_view short_name = trimmed(cell(f, trip_short_name_));
    if (!short_name.empty()) {
      const std::size_t chars = streamed::char_count(short_name);
      if (chars > 20) {
        frame_.push("TRP_014", EntityType::Trip, id(), line, "trip_short_name", std::to_string(chars), "≤20",
                    fmt::format("trip_short_name {} karakter; 20'yi aşmamalıdır.", chars),
                    "trip_short_name'i kısaltın.");
      }
    }
    r.trip_headsign = intern(headsign, t_.trip_headsign, 3);
    r.trip_short_name = intern(short_name, t_.trip_short_name, 4);
    r.block_id = intern(unless_blank(cell(f, block_id_)), t_.block_id, 5);
    r.jp_office_id = intern(unless_blank(cell(f, jp_office_id_)), t_.jp_office_id, 6);
    r.jp_pattern_id = intern(unless_blank(cell(f, jp_pattern_id_)), t_.jp_pattern_id, 7);
    if (const std::string_view desc = cell(f, jp_trip_desc_); !desc.empty())
      t_.jp_trip_desc.insert_or_assign(r.trip_id, SmallStr(desc));

    r.direction_id = enumeration(f, direction_id_, 1, [&](const Bad& bad) {
      const std::string message = bad.value ? fmt::format("direction_id {} geçersiz; 0 veya 1 olmalıdır.", *bad.value)
                                            : fmt::format("direction_id '{}' geçersiz; 0 veya 1 olmalıdır.", bad.cell);
      frame_.push("TRP_005", EntityType::Trip, id(), line, "direction_id", bad.observed(), "0 or 1", message,
                  "direction_id değerini 0 (gidiş) veya 1 (dönüş) olarak ayarlayın.");
    });
    r.wheelchair_accessible = enumeration(f, wheelchair_accessible_, 2, [&](const Bad& bad) {
      push_012("TRP_006", "wheelchair_accessible", bad, line, id(),
               "wheelchair_accessible değerini 0 (bilgi yok), 1 (erişilebilir) veya 2 (erişilemez) olarak ayarlayın.");
    });
    r.bikes_allowed = enumeration(f, bikes_allowed_, 2, [&](const Bad& bad) {
      push_012("TRP_007", "bikes_allowed", bad, line, id(),
               "bikes_allowed değerini 0 (bilgi yok), 1 (izinli) veya 2 (izinsiz) olarak ayarlayın.");
    });
    if (r.bikes_allowed) {
      ++bikes_.present;
    } else if (text::is_blank(cell(f, bikes_allowed_))) {
      ++bikes_.missing;
      if (!bikes_.first_missing_line) bikes_.first_missing_line = line;
      if (bikes_.examples.size() < MAX_EXAMPLES && !trip_id.empty()) bikes_.examples.emplace_back(trip_id);
    }
    r.cars_allowed = enumeration(f, cars_allowed_, 2, [&](const Bad& bad) {
      push_012("TRP_032", "cars_allowed", bad, line, id(),
               "cars_allowed değerini 0 (bilgi yok), 1 (araç izinli) veya 2 (araç izinsiz) olarak ayarlayın.");
    });
    // Most feeds have neither column: the record keeps its none.
    if (safe_duration_factor_)
      r.safe_duration_factor = decimal(f, safe_duration_factor_, "safe_duration_factor", line, trip_id);
    if (safe_duration_offset_)
      r.safe_duration_offset = decimal(f, safe_duration_offset_, "safe_duration_offset", line, trip_id);
  }

  void close() {
    frame_.close_dq016();
    close_trp021();
    frame_.close_arc013();
    frame_.close_arc033();
    if (out_.records.empty()) {
      const std::string& file = frame_.file();
      frame_.push("ARC_035", EntityType::File, file, std::nullopt, std::nullopt, file, std::nullopt,
                  fmt::format("Zorunlu GTFS dosyası '{}' hiç veri satırı içermiyor.", file),
                  "Dosyaya gerçek verileri ekleyin; boş bırakmak dosyayı eklememekle aynıdır.");
    }
  }

 private:
  // An enumeration cell that did not pass: unreadable (no value) or a value
  // beyond the allowed ones.
  struct Bad {
    std::string_view cell;  // trimmed
    std::optional<std::uint32_t> value;
    std::string observed() const { return value ? std::to_string(*value) : std::string(cell); }
  };

  // Trips of one route follow each other, their directions alternating, and
  // a day's services take turns: most values were seen a few rows before. A
  // small cache per column, placed by a few bytes of the text, keeps recent
  // values as copies of their bytes (short ones), so a hit costs one compare
  // and reads no list entry; the index is the one the lookup gave.
  std::uint32_t intern(std::string_view text, std::vector<SmallStr>& list, std::size_t column) {
    const std::size_t n = text.size();
    if (n == 0) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(text[i])); };
    const std::size_t slot = (n ^ (byte(n - 1) * 7) ^ (byte(n / 2) << 2) ^ (byte(0) << 4)) % Cache::SIZE;
    Cache::Entry& e = caches_[column].entries[slot];
    if (e.index != 0 && e.size == n &&
        (n <= Cache::BYTES ? same_bytes(e.bytes, text.data(), n) : list[e.index].view() == text))
      return e.index;
    const std::uint32_t index = intern_idx(text, list, lookups_[column]);
    e.index = index;
    e.size = static_cast<std::uint32_t>(n);
    if (n <= Cache::BYTES) std::memcpy(e.bytes, text.data(), n);
    return index;
  }

  // Texts of at most 24 bytes compared in line, a few words at a time (a
  // call to memcmp costs more than the bytes); every read lies inside both.
  static bool same_bytes(const char* a, const char* b, std::size_t n) {
    const auto word8 = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    const auto word4 = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    };
    if (n >= 8) {
      std::uint64_t diff = (word8(a) ^ word8(b)) | (word8(a + n - 8) ^ word8(b + n - 8));
      if (n > 16) diff |= word8(a + 8) ^ word8(b + 8);
      return diff == 0;
    }
    if (n >= 4) return ((word4(a) ^ word4(b)) | (word4(a + n - 4) ^ word4(b + n - 4))) == 0;
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  static void renumber(const TripsRun& run, TripRecord& r) {
    const auto& m = run.remap_;
    r.route_id = m[0][r.route_id];
    r.service_id = m[1][r.service_id];
    r.shape_id = m[2][r.shape_id];
    r.trip_headsign = m[3][r.trip_headsign];
    r.trip_short_name = m[4][r.trip_short_name];
    r.block_id = m[5][r.block_id];
    r.jp_office_id = m[6][r.jp_office_id];
    r.jp_pattern_id = m[7][r.jp_pattern_id];
  }

  // The records a part kept apart, renumbered into to[0...]; the pages go
  // back here, on a pool thread, not in the part's destructor.
  static void move_kept(TripsRun& run, TripRecord* to) {
    for (TripRecord& r : run.parts_) {
      renumber(run, r);
      *to++ = std::move(r);
    }
    std::vector<TripRecord>().swap(run.parts_);
  }

  // Once a later part is merged its records can take their final place: on
  // a pool thread, while the next parts are still read, when the planned
  // storage is ready and holds them and every part before stands where the
  // file puts it. The first part's records go there at the first merge.
  void place(TripsRun& later) {
    if (merges_++ == 0) merged_records_ = out_.records.size();
    const std::size_t offset = merged_records_;
    later.count_ = later.direct_n_ + later.parts_.size();
    merged_records_ += later.count_;
    const std::size_t ready = constructed_.load(std::memory_order_acquire);
    if (place_broken_ || ready == 0) return;
    if (!lookups_reserved_) {
      // The values of the rest of the file, at the rate so far: the large
      // lookups then grow once, here, rather than while they are large.
      lookups_reserved_ = true;
      const auto total = static_cast<double>(plan_total_);
      const double scale = total / static_cast<double>(std::max<std::size_t>(merged_records_, 1));
      for (std::size_t c = 0; c < lookups_.size(); ++c) {
        const double est = static_cast<double>(list(t_, c).size()) * scale;
        lookups_[c].reserve(static_cast<std::size_t>(std::min(est, total)));
      }
    }
    if (later.direct_n_ != 0 && later.before_ != offset) {
      // A repeated header shifted it: gather() lays the records out again.
      place_broken_ = true;
      return;
    }
    if (!first_placed_ && ready >= out_.records.size()) {
      first_placed_ = true;
      placing_.run([this] { std::move(out_.records.begin(), out_.records.end(), storage_base_); });
    }
    if (!first_placed_ || ready < offset + later.count_) return;
    later.placed_ = true;
    placing_.run([this, &later, offset] {
      TripRecord* const at = storage_base_ + offset;
      for (std::size_t i = 0; i < later.direct_n_; ++i) renumber(later, at[i]);
      move_kept(later, at + later.direct_n_);
    });
  }

  TripRecord& next_record() {
    if (direct_n_ < direct_cap_) return direct_[direct_n_++];
    if (!part_) return out_.records.emplace_back();
    if (parts_.capacity() == 0) parts_.reserve(expected_);
    return parts_.emplace_back();
  }

  // A cell's trimmed text; the cells of a plain row are their own.
  std::string_view trimmed(std::string_view cell) const { return frame_.row_plain ? cell : text::trim(cell); }
  std::string_view unless_blank(std::string_view raw) const {
    return (frame_.row_plain ? raw.empty() : text::is_blank(raw)) ? std::string_view() : raw;
  }

  // The trimmed cell read as an unsigned decimal; `report` is called for an
  // unreadable cell or a value above `max`, which is kept.
  template <typename Report>
  std::optional<std::uint32_t> enumeration(std::span<const std::string_view> f, std::optional<std::size_t> pos,
                                           std::uint32_t max, const Report& report) {
    const std::string_view v = trimmed(cell(f, pos));
    if (v.empty()) return std::nullopt;
    const auto parsed = streamed::read_u32(v);
    if (!parsed) {
      report(Bad{v, std::nullopt});
      return std::nullopt;
    }
    if (*parsed > max) report(Bad{v, *parsed});
    return parsed;
  }

  // The 0-1-2 enumerations: one wording for both forms but the observed text.
  void push_012(std::string_view rule, std::string_view column, const Bad& bad, std::uint64_t line,
                std::optional<std::string> id, std::string_view remediation) {
    const std::string message = bad.value ? fmt::format("{} 0, 1 veya 2 olmalıdır.", column)
                                          : fmt::format("{} '{}' sayı olarak okunamıyor.", column, bad.cell);
    frame_.push(rule, EntityType::Trip, std::move(id), line, column, bad.observed(), "0, 1 or 2", message, remediation);
  }

  std::optional<double> decimal(std::span<const std::string_view> f, std::optional<std::size_t> pos,
                                std::string_view column, std::uint64_t line, std::string_view trip_id) {
    const std::string_view v = trimmed(cell(f, pos));
    if (v.empty()) return std::nullopt;
    const auto parsed = common::parse_decimal(v);
    if (parsed && std::isfinite(*parsed)) return parsed;
    // The entity id stays even when empty.
    frame_.push("TRP_034", EntityType::Trip, std::string(trip_id), line, column, std::string(v), "ondalık sayı",
                fmt::format("{} '{}' ondalık sayı olarak okunamıyor.", column, v),
                "safe_duration alanlarını ondalık sayı olarak girin.");
    return std::nullopt;
  }

  static std::vector<SmallStr>& list(TripInternTable& t, std::size_t column) {
    switch (column) {
      case 0:
        return t.route_id;
      case 1:
        return t.service_id;
      case 2:
        return t.shape_id;
      case 3:
        return t.trip_headsign;
      case 4:
        return t.trip_short_name;
      case 5:
        return t.block_id;
      case 6:
        return t.jp_office_id;
      default:
        return t.jp_pattern_id;
    }
  }

  void close_trp021() {
    if (bikes_.missing == 0) return;
    const std::uint64_t total = bikes_.missing + bikes_.present;
    std::string observed = fmt::format("{}/{}", bikes_.missing, total);
    if (bikes_.present == 0) {
      frame_.push(
          "TRP_021", EntityType::Trip, std::nullopt, std::nullopt, "bikes_allowed", std::move(observed), "0",
          fmt::format("Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş ({} sefer).", bikes_.missing),
          "bikes_allowed değerini 0 (bilgi yok), 1 (bisiklet izinli) veya 2 (bisiklet izinsiz) olarak "
          "ayarlayın.");
      return;
    }
    std::string examples;
    if (!bikes_.examples.empty()) {
      examples = fmt::format(" Örnek seferler: {}{}.", fmt::join(bikes_.examples, ", "),
                             bikes_.missing > bikes_.examples.size() ? ", …" : "");
    }
    frame_.push("TRP_021", EntityType::Trip, std::nullopt, bikes_.first_missing_line, "bikes_allowed",
                std::move(observed), "0",
                fmt::format("{} seferin {} tanesinde bikes_allowed belirtilmemiş ({}%).{}", total, bikes_.missing,
                            percent_half_even(bikes_.missing, total), examples),
                "Tüm seferlerin bikes_allowed alanını 0 (bilgi yok), 1 (bisiklet izinli) veya 2 (bisiklet izinsiz) "
                "olarak doldurun.");
  }

  streamed::Frame frame_;
  TripsValidated out_;
  TripInternTable& t_;
  std::array<InternLookup, 8> lookups_;
  std::array<std::vector<std::uint32_t>, 8> remap_;  // of a later part: its indexes to the file's
  std::vector<std::uint64_t> hashes_;                // of the first part: the hashes of a merged part's values
  // Of the first part: the planned storage for all records, built by plan()
  // while the others read only the records built so far, through the
  // pointer and count it publishes.
  std::vector<TripRecord> storage_;
  TripRecord* storage_base_ = nullptr;
  std::size_t plan_total_ = 0;
  std::atomic<std::size_t> constructed_{0};
  bool part_ = false;  // a later part: its records go to parts_
  std::size_t expected_ = 0;
  std::uint64_t before_ = 0;      // of a later part: the non-blank data records before it
  TripRecord* direct_ = nullptr;  // of a later part: its place in the first part's storage_
  std::size_t direct_cap_ = 0, direct_n_ = 0;
  std::vector<TripRecord> parts_;
  std::size_t count_ = 0;           // of a later part, once merged: its records
  bool placed_ = false;             // of a later part: moved to its place by a task of placing_
  std::size_t merges_ = 0;          // of the first part: parts merged into it
  std::size_t merged_records_ = 0;  // ... and the records of all merged parts
  bool first_placed_ = false;       // its own records are moved to storage_
  bool place_broken_ = false;       // a part did not stand where the file puts it
  bool lookups_reserved_ = false;   // the large lookups are sized for the file
  tbb::task_group placing_;         // the moves of merged parts into storage_
  struct Cache {
    static constexpr std::size_t SIZE = 32, BYTES = 24;
    struct Entry {
      std::uint32_t index = 0;  // 0: free
      std::uint32_t size = 0;
      char bytes[BYTES];  // the text, when it fits
    };
    std::array<Entry, SIZE> entries{};
  };
  std::array<Cache, 8> caches_{};
  BikesTally bikes_;
  std::optional<std::size_t> trip_id_, route_id_, service_id_, shape_id_, trip_headsign_, trip_short_name_,
      direction_id_, block_id_, wheelchair_accessible_, bikes_allowed_, cars_allowed_, safe_duration_factor_,
      safe_duration_offset_, jp_office_id_, jp_pattern_id_, jp_trip_desc_;
};

}  // namespace

std::expected<TripsValidated, gtfs_core::result::FatalError> validate_trips_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t* budget,
    std::uint64_t& archive_total) {
  streamed::RunJob<TripsRun> job(file);
  auto read = streamed::read_chunked(job, feed, budget, archive_total, streamed::OpenFailureNotice::Arc009);
  if (!read) return std::unexpected(std::move(read.error()));
  TripsRun& run = job.first();
  run.close();
  TripsValidated& out = run.out();
  // Later stages hold the records for the rest of the call: give back what
  // the growth left over.
  if (out.records.capacity() - out.records.size() > out.records.size() / 8) out.records.shrink_to_fit();
  out.notices = std::move(run.frame().notices);
  return std::move(out);
}

}  // namespace gtfs_pipeline::k2::trips
