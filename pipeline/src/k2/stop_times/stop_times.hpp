#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"
#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/k2/arc012_fold.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/stop_times/line_keyed.hpp"
#include "pipeline/src/k2/stop_times/page_vector.hpp"
#include "pipeline/src/k2/stop_times/reserved_array.hpp"
#include "platform/small_str.hpp"

namespace gtfs_pipeline::k2::stop_times {

using gtfs_core::notice::Notice;
using platform::SmallStr;

// 0xFFFFFFFF: no value; 0xFFFFFFFE: a value that is not a valid time.
inline constexpr std::uint32_t NO_TIME = 0xFFFFFFFFu;
inline constexpr std::uint32_t BAD_TIME = 0xFFFFFFFEu;
// Largest time a row holds; longer times are held at this value, below the
// two markers.
inline constexpr std::uint32_t MAX_TIME = 0xFFFFFFFDu;
inline constexpr std::uint32_t NO_STOP = 0xFFFFFFFFu;
inline constexpr std::uint32_t NO_SEQ = 0xFFFFFFFFu;
inline constexpr bool time_present(std::uint32_t t) { return t < BAD_TIME; }
inline const float NO_DISTANCE = std::bit_cast<float>(0x7FC00000u);

// One stored row, 24 bytes.
struct CompactStopTime {
  std::uint32_t stop = NO_STOP;  // index into stop_intern
  std::uint32_t arrival = NO_TIME;
  std::uint32_t departure = NO_TIME;
  std::uint32_t stop_sequence = NO_SEQ;
  float shape_dist_traveled = NO_DISTANCE;
  std::uint32_t line = 0;
};
static_assert(sizeof(CompactStopTime) == 24);

using Time = common::GtfsTime;

// Hash and equality over the bytes, for maps keyed by texts that are looked
// up with views. Abseil's own hash of its string view: where the library is
// built with a string view of its own, a std::string_view is hashed by
// std::hash, a slower function, and mixed once more.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return absl::Hash<absl::string_view>{}(absl::string_view(s.data(), s.size()));
  }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// GTFS-Flex values of one row; ids are the raw cells, absent when empty.
struct StopTimeFlex {
  std::optional<Time> start_pickup_drop_off_window;
  std::optional<Time> end_pickup_drop_off_window;
  std::optional<std::uint32_t> pickup_type;
  std::optional<std::uint32_t> drop_off_type;
  std::optional<SmallStr> location_id;
  std::optional<SmallStr> location_group_id;
  std::optional<SmallStr> pickup_booking_rule_id;
  std::optional<SmallStr> drop_off_booking_rule_id;
};

// The full-record form of a row.
struct StopTimeRecord {
  std::optional<double> shape_dist_traveled;
  std::optional<std::uint32_t> stop_sequence;
  std::optional<Time> arrival_time;
  std::optional<Time> departure_time;
  std::optional<std::uint32_t> pickup_type;
  std::optional<std::uint32_t> drop_off_type;
  std::optional<std::uint32_t> timepoint;
  std::optional<std::uint32_t> continuous_pickup;
  std::optional<std::uint32_t> continuous_drop_off;
  std::optional<Time> start_pickup_drop_off_window;
  std::optional<Time> end_pickup_drop_off_window;
  SmallStr trip_id;
  SmallStr stop_id;
  std::optional<SmallStr> stop_headsign;
  std::optional<SmallStr> location_id;
  std::optional<SmallStr> location_group_id;
  std::optional<SmallStr> pickup_booking_rule_id;
  std::optional<SmallStr> drop_off_booking_rule_id;
  std::uint64_t line = 0;
};

// The first place where a trip's stop_sequence values, in file order, fail
// to increase.
struct UnsortedSeq {
  SmallStr trip_id;
  std::uint32_t prev_seq = 0;
  std::uint32_t curr_seq = 0;
  std::uint64_t line = 0;
};
static_assert(sizeof(UnsortedSeq) == 40);

// Column positions of stop_times.txt, shared read-only by every chunk.
struct StopTimesColumns {
  enum Column : std::uint8_t {
    trip_id,
    stop_id,
    arrival_time,
    departure_time,
    stop_headsign,
    pickup_type,
    drop_off_type,
    shape_dist_traveled,
    timepoint,
    continuous_pickup,
    continuous_drop_off,
    stop_sequence,
    start_pickup_drop_off_window,
    end_pickup_drop_off_window,
    location_id,
    location_group_id,
    pickup_booking_rule_id,
    drop_off_booking_rule_id,
    COUNT
  };
  static constexpr std::string_view NAMES[COUNT] = {
      "trip_id",
      "stop_id",
      "arrival_time",
      "departure_time",
      "stop_headsign",
      "pickup_type",
      "drop_off_type",
      "shape_dist_traveled",
      "timepoint",
      "continuous_pickup",
      "continuous_drop_off",
      "stop_sequence",
      "start_pickup_drop_off_window",
      "end_pickup_drop_off_window",
      "location_id",
      "location_group_id",
      "pickup_booking_rule_id",
      "drop_off_booking_rule_id",
  };

  std::string file;
  std::vector<std::string> header;
  std::size_t header_len = 0;
  std::optional<std::size_t> position[COUNT];
  bool any_flex_column = false;

  StopTimesColumns() = default;
  StopTimesColumns(std::string file_name, std::vector<std::string> header_names);
  bool has(Column c) const { return position[c].has_value(); }
};

// An id (a trip's or a stop's) of a chunked read, shared by all its chunks:
// the lowest index of a chunk that holds it, and the file's number for it,
// given by the merge of that chunk.
struct SharedId {
  std::atomic<std::uint32_t> first_chunk{0xFFFFFFFFu};
  std::uint32_t number = 0;
};

// Per-trip state of one chunk.
struct TripAgg {
  SmallStr last_stop_id;
  std::uint32_t ordinal = 0;
  std::uint32_t first_line = 0;
  std::uint32_t last_seq = NO_SEQ;
  bool order_reported = false;
  bool continuous = false;
  // The chunk's first row of the trip whose stop_sequence parsed, kept so
  // that the merge can run the order check across the join with the rows
  // of earlier chunks: the row's sequence, stop_id and line, and where in
  // `notices` an order notice for it belongs.
  std::uint32_t first_seq = NO_SEQ;
  SmallStr first_seq_stop;
  std::uint64_t first_seq_line = 0;
  std::uint32_t first_seq_notice_pos = 0;
  // Position in `notices` of the chunk's own order notice for the trip.
  std::uint32_t break_notice_pos = 0;
};

// Findings of a high-volume rule awaiting aggregation: at most 50 of them
// reach the result one by one, more become one notice, so only the first 51
// are kept in full, beside the count and the smallest example trips.
struct PendingNotices {
  static constexpr std::size_t CAP = 50;
  static constexpr std::size_t EXAMPLES = 5;
  std::vector<Notice> kept;
  std::uint64_t count = 0;
  std::vector<std::string> examples;  // sorted, distinct, at most EXAMPLES

  void push(Notice n);
  void push_back(Notice n) { push(std::move(n)); }
  void add_example(std::string_view trip_id);
  void append(PendingNotices&& later);
  bool empty() const { return count == 0; }
};

// trip_id -> its rows' [first, end) in the index's rows; looked up with views.
using TripRanges = absl::flat_hash_map<SmallStr, std::pair<std::uint32_t, std::uint32_t>, TextHash, TextEq>;

// Rows of one chunk as read, with the stop and trip numbers of the chunk;
// the maps translate them into the file's numbers (empty: unchanged). The
// rows go to the place the read set aside for the chunk in the file's row
// store, as long as it has room, and to the block's own vectors after.
struct RowBlock {
  PageVector<CompactStopTime> rows;
  PageVector<std::uint32_t> row_trip;
  std::vector<std::uint32_t> stop_map;
  std::vector<std::uint32_t> ordinal_map;
  CompactStopTime* placed_rows = nullptr;
  std::uint32_t* placed_trips = nullptr;
  std::size_t room = 0;    // rows the place holds
  std::size_t placed = 0;  // rows written there

  void add(const CompactStopTime& row, std::uint32_t trip) {
    if (placed < room) {
      placed_rows[placed] = row;
      placed_trips[placed] = trip;
      ++placed;
      return;
    }
    rows.push_back(row);
    row_trip.push_back(trip);
  }
  std::size_t size() const { return placed + rows.size(); }
};

// State of one chunk, and after the merge of the whole file.
struct StChunk {
  std::string file;  // the file name notices carry
  k1_parse::Rfc4180Acc rfc4180;
  k1_parse::Dq016Acc dq016;
  std::vector<Notice> notices;
  PendingNotices stm018_pending;
  PendingNotices stm019_pending;
  std::vector<SmallStr> stop_intern;
  std::vector<UnsortedSeq> unsorted_seq;
  // The rows; one block per chunk until the merged file state assembles them.
  std::vector<RowBlock> blocks;
  // Where the read placed the blocks' rows and trip numbers, one block after
  // the other, each in room for as many rows as its chunk has records.
  ReservedArray<CompactStopTime> row_store;
  ReservedArray<std::uint32_t> trip_store;
  absl::flat_hash_map<SmallStr, std::uint32_t, TextHash, TextEq> stop_index;
  LineKeyed<SmallStr> headsigns;
  LineKeyed<StopTimeFlex> flex;
  LineKeyed<std::uint8_t> no_service_flags;
  // The trips by ordinal (their order of first appearance), and the
  // ordinals by trip id.
  std::vector<TripAgg> trip_aggs;
  std::vector<SmallStr> trip_by_ordinal;
  absl::flat_hash_map<SmallStr, std::uint32_t, TextHash, TextEq> trip_index;
  // Line of the first stored row naming each stop, by stop index; 0: none yet.
  std::vector<std::uint64_t> stop_first_line;
  std::uint64_t data_rows = 0;
  std::uint32_t notice_counter = 0;
  Arc012Fold arc012;  // this chunk's per-row ARC_012 notices
  std::uint32_t blank_timepoints = 0;
  bool unclosed_quote = false;
  bool has_booking_rules = false;
  bool arc021_reported = false;
  bool arc030_reported = false;

  // The file's trip maps, when the read entered them while it ran
  // (`trip_maps_kept`); the ranges get their values once the rows are in
  // order.
  TripRanges trip_ranges;
  absl::flat_hash_set<SmallStr> trip_id_set;
  absl::flat_hash_map<SmallStr, std::uint64_t> trip_first_line;
  bool trip_maps_kept = false;

  // Of a chunk of a chunked read: its index, and the shared entries of its
  // trips (by ordinal) and stops (by number), entered once it is read.
  std::uint32_t chunk_index = 0;
  std::vector<SharedId*> trip_ids;
  std::vector<SharedId*> stop_ids;

  // Folds the next chunk, read and entered in the shared ids, into this file
  // state, so that the result is what reading both as one chunk gives; the
  // trips new to the file are added to `fresh`, when given, with their first
  // lines, in ordinal order. What the file state does not take is left in
  // `chunk`, for the caller to free where it likes.
  void merge(StChunk& chunk, std::vector<std::pair<SmallStr, std::uint64_t>>* fresh = nullptr);
};

// stop_times.txt in compact, trip-grouped form.
struct StopTimesIndex {
  ReservedArray<CompactStopTime> rows;
  TripRanges trip_ranges;
  absl::flat_hash_set<SmallStr> trip_id_set;
  absl::flat_hash_set<SmallStr> stop_id_set;
  // Over each trip's range of `rows`: the distinct stop numbers of its rows
  // ascending, then NO_STOP to the end of the range. Read until the
  // cross-reference checks are done.
  PageVector<std::uint32_t> trip_stops;
  absl::flat_hash_set<SmallStr> continuous;
  absl::flat_hash_map<SmallStr, std::uint64_t> trip_first_line;
  absl::flat_hash_map<SmallStr, std::uint64_t> stop_first_line;
  std::vector<UnsortedSeq> unsorted_seq;
  std::vector<SmallStr> stop_intern;
  absl::flat_hash_map<SmallStr, std::uint32_t> stop_index;
  LineKeyed<SmallStr> headsigns;
  LineKeyed<StopTimeFlex> flex;
  LineKeyed<std::uint8_t> no_service_flags;
  std::uint64_t data_rows = 0;
  std::uint32_t normalized_trip_count = 0;
  bool has_stop_headsign = false;
  // The trips in the order of `rows`, so that walks over all trips do not
  // depend on hash order.
  std::vector<SmallStr> trip_order;

  static StopTimesIndex from_records(const std::vector<StopTimeRecord>& records);

  // Calls fn(trip_id, rows of the trip) for every trip, in row order.
  template <typename Fn>
  void iter_trips(Fn&& fn) const {
    for (const SmallStr& id : trip_order) {
      const auto& [first, end] = trip_ranges.at(id);
      fn(id, std::span<const CompactStopTime>(rows.data() + first, end - first));
    }
  }
  std::optional<std::span<const CompactStopTime>> trip_rows(std::string_view trip_id) const;
  std::optional<std::string_view> stop_id_of(const CompactStopTime& row) const;
  // The distinct stop numbers of the trip's rows, ascending; none for a
  // trip without rows.
  std::span<const std::uint32_t> stops_of_trip(std::string_view trip_id) const;
  bool trip_calls_at(std::string_view trip_id, std::uint32_t stop) const;
  // Fills `trip_stops` from `rows` and `trip_ranges`.
  void build_trip_stops();
  std::optional<std::uint64_t> first_line_of_trip(std::string_view trip_id) const;
  std::optional<std::uint64_t> first_line_of_stop(std::string_view stop_id) const;
  std::optional<std::string_view> headsign_of(const CompactStopTime& row) const;
  const StopTimeFlex* flex_of(const CompactStopTime& row) const;
  std::uint8_t no_service_flags_of(const CompactStopTime& row) const;
  bool has_trip(std::string_view trip_id) const { return trip_id_set.contains(SmallStr(trip_id)); }
  bool has_stop(std::string_view stop_id) const { return stop_id_set.contains(SmallStr(stop_id)); }
};

struct StopTimesValidated {
  StopTimesIndex index;
  std::vector<Notice> notices;
};

// Validates stop_times.txt, read again from `feed` through the decompression
// guard (counting into the call's `archive_total`), into the stop-time index.
// `has_booking_rules`: booking_rules.txt gave at least one record. A read
// error ends the call with stage k1's fatal error for a failed read. Once
// `abandon` is set, the read stops early with an error of its own, for a
// caller that no longer needs the result.
std::expected<StopTimesValidated, gtfs_core::result::FatalError> validate_stop_times_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, bool has_booking_rules, std::uint64_t* budget,
    std::uint64_t& archive_total, const std::atomic<bool>* abandon = nullptr);

// Parsers of the per-row rules.
common::ParseResult<Time> parse_gtfs_time_raw(std::string_view value, std::string_view column);
// The value of a u32 text, or -1 when it is none. Nine digits or fewer,
// nearly every number a row holds, are read in place, anything else by the
// full parser. A plain integer comes back in a register, where an optional
// is built on the stack and read back at once, which stalls.
inline std::int64_t u32_value(std::string_view text) {
  const auto full = [](std::string_view t) -> std::int64_t {
    const auto v = common::parse_u32_text(t);
    return v ? std::int64_t{*v} : -1;
  };
  if (text.empty() || text.size() > 9) return full(text);
  std::int64_t v = 0;
  for (const char c : text) {
    const auto d = static_cast<unsigned char>(c - '0');
    if (d > 9) return full(text);
    v = v * 10 + d;
  }
  return v;
}
inline std::optional<std::uint32_t> parse_u32_ascii(std::string_view text) {
  const std::int64_t v = u32_value(text);
  if (v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}
// Notices go to `out` (a std::vector<Notice> or PendingNotices). The value
// or -1 for none: a plain integer comes back in a register, where an
// optional is built on the stack and read back at once, which stalls.
template <typename Out>
std::int64_t parse_pickup_dropoff_value(std::string_view value, Out& out, std::uint32_t& counter,
                                        std::string_view rule_id, std::string_view column, std::string_view trip_id,
                                        std::uint64_t line, std::string_view file);
// As above, and nothing at all for an empty value, the common case of an
// optional column, without a call.
template <typename Out>
inline std::optional<std::uint32_t> parse_pickup_dropoff_col(std::string_view value, Out& out, std::uint32_t& counter,
                                                             std::string_view rule_id, std::string_view column,
                                                             std::string_view trip_id, std::uint64_t line,
                                                             std::string_view file) {
  if (value.empty()) return std::nullopt;
  const std::int64_t v = parse_pickup_dropoff_value(value, out, counter, rule_id, column, trip_id, line, file);
  if (v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Seconds after midnight, in 64 bits (hours may be as large as 2^32 - 1).
inline std::uint64_t seconds_of(const Time& t) {
  return std::uint64_t{t.hours} * 3600 + std::uint64_t{t.minutes} * 60 + t.seconds;
}

// The per-row rules: checks one data row of `cols`' file and records it in `chunk`.
void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                 std::uint64_t line);

// Appends up to 50 pending notices as they are, or one aggregated notice for
// more; the pending list is left empty.
void finalize_stm_pending(PendingNotices& pending, std::vector<Notice>& out, std::uint32_t& counter,
                          std::string_view file, std::string_view rule_id, std::string_view field,
                          std::string_view remediation, std::string_view aggregate_text);

// The file-level notices and the final steps over the merged file state;
// the notices of `file_state` come first in `notices`.
StopTimesValidated finalize_stop_times(const StopTimesColumns& cols, StChunk file_state);

// "25:00:00": hours of at least two digits, written in full.
std::string time_text(std::uint64_t seconds);

}  // namespace gtfs_pipeline::k2::stop_times
