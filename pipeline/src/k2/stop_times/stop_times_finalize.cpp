// The merge of chunk states, the final steps over the merged file state, and
// the stop-time index.
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/src/internal_fault.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"
#include "pipeline/src/support/timing.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k2::stop_times {

namespace {

using gtfs_core::enums::EntityType;
using timing::Timer;

// The smaller of two optional values, where an absent one does not take part. Comparing the
// optionals themselves would not do, because an empty optional orders below every value and the
// line number would be lost.
template <typename T>
std::optional<T> min_present(std::optional<T> a, std::optional<T> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// Keeps the list sorted, distinct and at most EXAMPLES long, so it ends as the smallest ids seen
// whatever order they came in. With a, b, d, e, f held, adding c puts it before d and drops f.
void PendingNotices::add_example(std::string_view trip_id) {
  const auto it = std::lower_bound(examples.begin(), examples.end(), trip_id);
  if (it != examples.end() && *it == trip_id) return;
  // The list is full and the id is larger than all of it, so inserting it would only have it
  // popped again.
  if (examples.size() == EXAMPLES && it == examples.end()) return;
  examples.insert(it, std::string(trip_id));
  if (examples.size() > EXAMPLES) examples.pop_back();
}

// The size test lets 51 notices in: the 51st is taken while 50 are held. The example is taken
// first, since the notice may be moved from on the last line.
void PendingNotices::push(Notice n) {
  ++count;
  if (n.entity_id) add_example(*n.entity_id);
  if (kept.size() <= CAP) kept.push_back(std::move(n));
}

// `later` must hold the findings that follow this list in reading order, because `kept` stays the
// first ones met. Merging the two example lists is enough for the smallest ids overall, as an id
// among the smallest of both is also among the smallest of its own list.
void PendingNotices::append(PendingNotices&& later) {
  count += later.count;
  for (auto& e : later.examples) add_example(e);
  for (auto& n : later.kept) {
    if (kept.size() > CAP) break;
    kept.push_back(std::move(n));
  }
  later = PendingNotices();
}

// Chunks must be merged one at a time in ascending chunk_index. The merge of the lowest chunk
// holding an id writes the id's number, a plain integer, and the merges of later chunks read it.
void StChunk::merge(StChunk& c, std::vector<std::pair<SmallStr, std::uint64_t>>* fresh) {
  // Quoting violations.
  if (c.rfc4180.count != 0) {
    rfc4180.count += c.rfc4180.count;
    rfc4180.first_line = min_present(rfc4180.first_line, c.rfc4180.first_line);
    // Kind and example stay those of the earliest chunk that has one, as a single pass over the
    // file would have kept them.
    if (!rfc4180.kind) rfc4180.kind = std::move(c.rfc4180.kind);
    if (!rfc4180.example) rfc4180.example = std::move(c.rfc4180.example);
  }
  unclosed_quote = unclosed_quote || c.unclosed_quote;

  RowBlock block;
  // A chunk brings at most one block, while this state gathers one per merged chunk. A chunk
  // without a block still adds an empty one.
  if (!c.blocks.empty()) block = std::move(c.blocks.front());

  // Stops: ids new to the file, the ones no earlier chunk holds, are
  // numbered after the file's. The shared entries tell them without a
  // look-up by id here, where the chunks wait for one another.
  const std::uint32_t k = c.chunk_index;
  // Maps the chunk's stop numbers to the file's. With two stops in the file and a chunk naming C
  // (new) and A (number 0), C becomes 2 and the map reads 2, 0. The rows themselves are renumbered
  // later, by translate_blocks.
  block.stop_map.resize(c.stop_intern.size());
  for (std::size_t i = 0; i < c.stop_intern.size(); ++i) {
    SharedId& id = *c.stop_ids[i];
    if (id.first_chunk.load(std::memory_order_relaxed) == k) {
      id.number = static_cast<std::uint32_t>(stop_intern.size());
      stop_intern.push_back(std::move(c.stop_intern[i]));
      // Grows together with stop_intern, so that both are indexed by the same stop number. The 0
      // is replaced below if the chunk has a stored row naming the stop.
      stop_first_line.push_back(0);
    }
    block.stop_map[i] = id.number;
    const std::uint64_t line = c.stop_first_line[i];
    std::uint64_t& mine = stop_first_line[id.number];
    // The lowest line wins and 0 means none yet, so a zero on either side must not take part in
    // the comparison.
    if (line != 0 && (mine == 0 || line < mine)) mine = line;
  }

  // Trips, in the chunk's order of first appearance, so that new trips are
  // numbered as one reading of the file numbers them. The order check runs
  // across the join: a trip whose earlier rows end with a sequence at least
  // as large as the chunk's first one breaks there, and any break the chunk
  // found later in the trip is not the first one.
  struct Insert {
    // Index in the chunk's own notices before which this notice goes. It may equal their count,
    // which puts it after the last one.
    std::uint32_t pos;
    std::uint64_t line;
    Notice notice;
  };
  std::vector<Insert> inserts;
  std::vector<std::uint32_t> removals;
  absl::flat_hash_set<SmallStr, TextHash, TextEq> dropped_breaks;
  std::vector<UnsortedSeq> join_breaks;
  block.ordinal_map.resize(c.trip_by_ordinal.size());
  for (std::size_t o = 0; o < c.trip_by_ordinal.size(); ++o) {
    SmallStr& key = c.trip_by_ordinal[o];
    TripAgg& ca = c.trip_aggs[o];
    SharedId& id = *c.trip_ids[o];
    if (id.first_chunk.load(std::memory_order_relaxed) == k) {
      id.number = static_cast<std::uint32_t>(trip_by_ordinal.size());
      ca.ordinal = id.number;
      block.ordinal_map[o] = id.number;
      // The key is copied here and must be, because the push below moves it away.
      if (fresh != nullptr) fresh->emplace_back(key, ca.first_line);
      trip_by_ordinal.push_back(std::move(key));
      // A trip new to the file takes over the chunk's state whole, including a break the chunk
      // found in it. There are no earlier rows to compare with, so the join check is skipped.
      trip_aggs.push_back(std::move(ca));
      continue;
    }
    TripAgg& fa = trip_aggs[id.number];
    // Only the first break of a trip is reported. If the earlier rows already had one, the chunk's
    // own is surplus.
    bool drop_own = fa.order_reported && ca.order_reported;
    // Equal sequences count as a break too: earlier rows ending at 5 and a chunk starting at 5
    // fail to increase. If either side has no parsed sequence there is nothing to compare.
    if (!fa.order_reported && fa.last_seq != NO_SEQ && ca.first_seq != NO_SEQ && fa.last_seq >= ca.first_seq) {
      inserts.push_back({ca.first_seq_notice_pos, ca.first_seq_line,
                         stm036_notice(notice_counter, file, key, ca.first_seq_line, ca.first_seq, ca.first_seq_stop,
                                       fa.last_seq, fa.last_stop_id)});
      join_breaks.push_back(UnsortedSeq{key, fa.last_seq, ca.first_seq, ca.first_seq_line});
      fa.order_reported = true;
      // The break at the join lies at the chunk's first sequenced row, ahead of anything the chunk
      // could find by comparing its own rows, so the chunk's finding gives way to it.
      drop_own = ca.order_reported;
    }
    // A surplus break has two traces, a notice and an entry in unsorted_seq. The position removes
    // the first and the trip id filters out the second further down.
    if (drop_own) {
      removals.push_back(ca.break_notice_pos);
      dropped_breaks.insert(key);
    }
    // A chunk whose rows of the trip had no parsed sequence leaves the last known one standing, so
    // that the next chunk is compared with the row before the gap.
    if (ca.last_seq != NO_SEQ) {
      fa.last_seq = ca.last_seq;
      fa.last_stop_id = std::move(ca.last_stop_id);
    }
    fa.first_line = std::min(fa.first_line, ca.first_line);
    fa.order_reported = fa.order_reported || ca.order_reported;
    fa.continuous = fa.continuous || ca.continuous;
    block.ordinal_map[o] = fa.ordinal;
  }
  blocks.push_back(std::move(block));

  // Notices, with the order fixes of the join.
  std::sort(inserts.begin(), inserts.end(),
            [](const Insert& a, const Insert& b) { return std::tie(a.pos, a.line) < std::tie(b.pos, b.line); });
  // Trips were visited in order of first appearance, not of notice position. Both lists have to be
  // sorted because the loop below walks each of them once, forwards.
  std::sort(removals.begin(), removals.end());
  auto ins = inserts.begin();
  auto rem = removals.begin();
  // Runs one step past the last notice, so that inserts placed at the end are still written; the
  // break then comes before the index is used. With 3 notices, an insert at position 3 is written
  // when i is 3.
  for (std::uint32_t i = 0; i <= c.notices.size(); ++i) {
    for (; ins != inserts.end() && ins->pos == i; ++ins) notices.push_back(std::move(ins->notice));
    if (i == c.notices.size()) break;
    if (rem != removals.end() && *rem == i) {
      ++rem;
      continue;
    }
    Notice& n = c.notices[i];
    // These two rules are reported once per file. The flags tested are those of earlier chunks,
    // which is why they take in this chunk's flags only after the loop: set before it, they would
    // drop the chunk's own first notice as well.
    if (arc021_reported && n.rule_id == "ARC_021") continue;
    if (arc030_reported && n.rule_id == "ARC_030") continue;
    // When the join takes the folded notice in, it is not listed a second time; otherwise it goes
    // on as a notice of its own.
    if (n.folded && n.rule_id == "ARC_012" && arc012.join(c.arc012, n)) continue;
    notices.push_back(std::move(n));
  }
  stm018_pending.append(std::move(c.stm018_pending));
  stm019_pending.append(std::move(c.stm019_pending));
  arc021_reported = arc021_reported || c.arc021_reported;
  arc030_reported = arc030_reported || c.arc030_reported;
  notice_counter += c.notice_counter;

  headsigns.append(std::move(c.headsigns));
  flex.append(std::move(c.flex));
  no_service_flags.append(std::move(c.no_service_flags));
  data_rows += c.data_rows;
  blank_timepoints += c.blank_timepoints;

  // Sequence breaks in line order: the chunk's own, less those that were not
  // the first of their trip, and the breaks at the join.
  std::sort(join_breaks.begin(), join_breaks.end(),
            [](const UnsortedSeq& a, const UnsortedSeq& b) { return a.line < b.line; });
  auto jb = join_breaks.begin();
  for (auto& u : c.unsorted_seq) {
    // Skipping a dropped entry before looking at the join breaks loses none of them: they are
    // written ahead of the next entry that stays, or by the loop after this one.
    if (dropped_breaks.contains(u.trip_id)) continue;
    for (; jb != join_breaks.end() && jb->line < u.line; ++jb) unsorted_seq.push_back(std::move(*jb));
    unsorted_seq.push_back(std::move(u));
  }
  for (; jb != join_breaks.end(); ++jb) unsorted_seq.push_back(std::move(*jb));

  // Padded values.
  if (c.dq016.count != 0) {
    dq016.count += c.dq016.count;
    dq016.first_line = min_present(dq016.first_line, c.dq016.first_line);
    dq016.last_line = std::max(dq016.last_line, c.dq016.last_line);
    for (auto& col : c.dq016.affected_columns) dq016.affected_columns.insert(col);
    // try_emplace leaves a column's existing sample alone, so the sample of the earliest chunk
    // stays.
    for (auto& [col, sample] : c.dq016.samples) dq016.samples.try_emplace(col, std::move(sample));
  }
}

void finalize_stm_pending(PendingNotices& pending, std::vector<Notice>& out, std::uint32_t& counter,
                          std::string_view file, std::string_view rule_id, std::string_view field,
                          std::string_view remediation, std::string_view aggregate_text) {
  // The count decides, not the size of `kept`, which stops at 51. Up to 50 findings are all held
  // and go out one by one; with 51 or more the kept notices are dropped and a single notice
  // carries the count.
  if (pending.count <= PendingNotices::CAP) {
    for (auto& n : pending.kept) out.push_back(std::move(n));
  } else {
    Notice n =
        common::make_k2_notice(counter, nullptr,
                               {.rule_id = rule_id,
                                .entity_type = EntityType::Feed,
                                .file = file,
                                .field = field,
                                .observed_value = std::to_string(pending.count),
                                .message = fmt::format("{} stop_times satırında {}", pending.count, aggregate_text),
                                .remediation = remediation});
    n.set_detail("affected_rows", std::to_string(pending.count));
    // Findings without an entity id leave no examples, and the detail is then omitted instead of
    // being set to an empty text.
    if (!pending.examples.empty()) {
      std::string joined;
      for (const auto& e : pending.examples) {
        if (!joined.empty()) joined += ", ";
        joined += e;
      }
      n.set_detail("example_trips", std::move(joined));
    }
    out.push_back(std::move(n));
  }
  // The notices may have been moved out, so the list is replaced as a whole and can be filled
  // again from zero.
  pending = PendingNotices();
}

// Hours are not wrapped at 24: 93784 seconds is 26 hours, 3 minutes and 4 seconds, giving
// 26:03:04.
std::string time_text(std::uint64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60); }

namespace {

std::string distance_text(float v) { return platform::number_format::shortest(v); }

// One time that falls far behind the time before it, noted during the parallel scan and turned
// into a notice afterwards. The field name is a view, so it has to point at text that outlives the
// scan; scan_midnight passes literals.
struct MidnightViolation {
  std::uint32_t ordinal;  // the trip, by position in trip order
  std::uint32_t stop;
  std::string_view field;
  std::uint64_t line;
  // The trip's preceding valid arrival for an arrival finding, the same row's arrival for a
  // departure finding. It is at least 21600 seconds above `observed`.
  std::uint64_t previous;
  std::uint64_t observed;
};

// Each range's distinct stops, sorted, then NO_STOP to its end; the ranges
// are filled side by side. Rows outside every range are left as they are.
template <class RangeOf>
void fill_trip_stops(const ReservedArray<CompactStopTime>& rows, PageVector<std::uint32_t>& out, std::size_t ranges,
                     RangeOf&& range_of) {
  out = PageVector<std::uint32_t>();
  // Same length as the rows, so that a trip's range addresses both arrays.
  out.resize(rows.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1024), [&](const auto& r) {
    for (std::size_t x = r.begin(); x != r.end(); ++x) {
      const auto [first, end] = range_of(x);
      // Empty ranges and ranges reaching past the rows are passed over. The remaining ones must
      // not overlap, since different threads sort them in place.
      if (first >= end || end > rows.size()) continue;
      for (std::uint32_t i = first; i < end; ++i) out[i] = rows[i].stop;
      const auto b = out.begin() + first, e = out.begin() + end;
      std::sort(b, e);
      // NO_STOP is the largest 32-bit value and sorts last, so rows without a stop blend into the
      // padding. Stops 7, 3, 7, NO_STOP sort to 3, 7, 7, NO_STOP and end as 3, 7, NO_STOP,
      // NO_STOP.
      std::fill(std::unique(b, e), e, NO_STOP);
    }
  });
}

// Adds the notices that concern the file as a whole, which can be given only after the last merge
// because they rest on totals over all chunks. They stand in the result in the order of the steps
// here.
void add_file_notices(const std::string& f, StChunk& st, std::vector<Notice>& notices, std::uint32_t& counter) {
  if (st.unclosed_quote) notices.push_back(common::arc013_unclosed_stream(f, counter));
  if (auto n = common::arc033_summary(st.rfc4180, f, counter)) notices.push_back(std::move(*n));
  if (st.data_rows == 0)
    notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "ARC_035",
         .entity_type = EntityType::File,
         .entity_id = f,
         .file = f,
         .message = fmt::format("Zorunlu GTFS dosyası '{}' hiç veri satırı içermiyor.", f),
         .remediation = "Dosyaya gerçek verileri ekleyin; boş bırakmak dosyayı eklememekle aynıdır."}));
  if (auto s = st.dq016.summary(f)) {
    Notice n = common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "DQ_016",
         .entity_type = EntityType::File,
         .entity_id = f,
         .file = f,
         .line = st.dq016.first_line,
         .field = s->columns,
         .observed_value = std::move(s->observed),
         .message = std::move(s->message),
         .remediation = "Değerlerdeki gereksiz baştaki/sondaki boşlukları kaldırın; ayraç olarak ', ' "
                        "değil ',' kullanın."});
    n.details = st.dq016.evidence_details();
    notices.push_back(std::move(n));
  }
  // The rows were only counted while reading and the merges added the counts up, so any number of
  // blank cells gives one notice.
  if (st.blank_timepoints != 0)
    notices.push_back(common::make_k2_notice(
        counter, nullptr,
        {.rule_id = "STM_050",
         .entity_type = EntityType::Feed,
         .file = f,
         .field = "timepoint",
         .observed_value = std::to_string(st.blank_timepoints),
         .message = fmt::format(
             "{} stop_times satırında timepoint sütunu var ama değer boş; bu satırlar örtük olarak 1 (kesin "
             "zaman) sayılır.",
             st.blank_timepoints),
         .remediation =
             "Yaklaşık zamanlı duraklarda timepoint=0, kesin zamanlı duraklarda timepoint=1 olarak açıkça girin."}));
  finalize_stm_pending(st.stm018_pending, notices, counter, f, "STM_018", "continuous_pickup",
                       "continuous_pickup alanlarını 0, 1, 2 veya 3 değerlerinden biri olarak düzeltin.",
                       "continuous_pickup alanı 0-3 dışında — aynı enum ihlali yüksek hacimde tekrarlanıyor.");
  finalize_stm_pending(st.stm019_pending, notices, counter, f, "STM_019", "continuous_drop_off",
                       "continuous_drop_off alanlarını 0, 1, 2 veya 3 değerlerinden biri olarak düzeltin.",
                       "continuous_drop_off alanı 0-3 dışında — aynı enum ihlali yüksek hacimde tekrarlanıyor.");
}

// A block's rows as runs of rows of one trip, in reading order.
struct TripRuns {
  // A trip can have several runs. Trips 4, 4, 5, 4 give (4, 2), (5, 1), (4, 1), and the step back
  // to 4 clears `ascending`.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // trip ordinal, rows
  bool ascending = true;
};

// The blocks' stop and trip numbers made the file's, in place, block by
// block in parallel.
std::vector<TripRuns> translate_blocks(StChunk& st) {
  // One slot per block, made beforehand, so that each task writes only its own slot and its own
  // block's rows.
  std::vector<TripRuns> block_runs(st.blocks.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, st.blocks.size(), 1), [&](const auto& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      RowBlock& blk = st.blocks[b];
      TripRuns& out = block_runs[b];
      // Called twice per block with the same `out`, so a run that begins in the placed rows and
      // goes on in the block's own vectors stays one run.
      const auto translate = [&](CompactStopTime* rows, std::uint32_t* trips, std::size_t n) {
        // An empty map means the numbers are the file's already. NO_STOP is a marker and not an
        // index, so it must not be looked up.
        if (!blk.stop_map.empty())
          for (std::size_t i = 0; i < n; ++i)
            if (rows[i].stop != NO_STOP) rows[i].stop = blk.stop_map[rows[i].stop];
        for (std::size_t i = 0; i < n; ++i) {
          // The trip number is replaced in place because sort_rows later reads it as the file's
          // ordinal.
          const std::uint32_t t = blk.ordinal_map.empty() ? trips[i] : blk.ordinal_map[trips[i]];
          trips[i] = t;
          if (!out.runs.empty() && out.runs.back().first == t) {
            ++out.runs.back().second;
            continue;
          }
          if (!out.runs.empty() && t < out.runs.back().first) out.ascending = false;
          out.runs.emplace_back(t, 1);
        }
      };
      // Placed rows come first: RowBlock::add fills the place before it turns to the vectors, so
      // this is reading order.
      translate(blk.placed_rows, blk.placed_trips, blk.placed);
      translate(blk.rows.data(), blk.row_trip.data(), blk.rows.size());
    }
  });
  return block_runs;
}

// The rows of all blocks in reading order, and their trips; `base[b]` is
// where block b's rows begin. The blocks are emptied.
void place_rows(StChunk& st, const std::vector<std::size_t>& base, ReservedArray<CompactStopTime>& rows,
                ReservedArray<std::uint32_t>& row_trip) {
  // `base` has one entry more than there are blocks, and the last one is the number of rows.
  const std::size_t total = base.back();
  const bool all_placed =
      std::all_of(st.blocks.begin(), st.blocks.end(), [](const RowBlock& b) { return b.rows.empty(); });
  if (all_placed && total != 0) {
    // The rows are where the read put them; the room left by records that
    // gave no row is closed, block by block in order.
    std::size_t pos = 0;
    for (const RowBlock& blk : st.blocks) {
      if (blk.placed == 0) continue;
      // Blocks move only towards the front, and in order, so no block lands on one that has not
      // moved yet. With room for 100 rows each and 97 used in the first, the second moves from 100
      // to 97. Source and target can overlap, hence memmove.
      if (blk.placed_rows != st.row_store.data() + pos) {
        std::memmove(st.row_store.data() + pos, blk.placed_rows, blk.placed * sizeof(CompactStopTime));
        std::memmove(st.trip_store.data() + pos, blk.placed_trips, blk.placed * sizeof(std::uint32_t));
      }
      pos += blk.placed;
    }
    rows = std::move(st.row_store);
    row_trip = std::move(st.trip_store);
  } else if (total != 0) {
    // Copied to their places a few blocks at a time (in parallel), each
    // freed once copied, so that the rows are held about once; the pages a
    // group lands on are first touched on all threads, since faulting
    // hundreds of megabytes in on one thread costs more than the copy.
    rows.reserve(total);
    row_trip.reserve(total);
    const auto touch = [](void* p, std::size_t bytes) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bytes, std::size_t{1} << 20),
                        [&](const auto& r) { std::memset(static_cast<char*>(p) + r.begin(), 0, r.size()); });
    };
    const std::size_t group = 16;
    for (std::size_t g = 0; g < st.blocks.size(); g += group) {
      const std::size_t end = std::min(g + group, st.blocks.size());
      // The arrays are made writable only up to the end of this group, so memory grows as the
      // groups behind it are freed. Rows are then written through raw pointers, and the arrays
      // learn their size at the end of the function.
      if (!rows.make_writable(base[end]) || !row_trip.make_writable(base[end])) throw std::bad_alloc();
      touch(rows.data() + base[g], (base[end] - base[g]) * sizeof(CompactStopTime));
      touch(row_trip.data() + base[g], (base[end] - base[g]) * sizeof(std::uint32_t));
      // Each block has the target range from base[b] to base[b + 1] to itself, so the copies do
      // not meet.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(g, end, 1), [&](const auto& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
          RowBlock& blk = st.blocks[b];
          CompactStopTime* to = rows.data() + base[b];
          std::uint32_t* trips_to = row_trip.data() + base[b];
          std::copy(blk.placed_rows, blk.placed_rows + blk.placed, to);
          std::copy(blk.placed_trips, blk.placed_trips + blk.placed, trips_to);
          std::copy(blk.rows.begin(), blk.rows.end(), to + blk.placed);
          std::copy(blk.row_trip.begin(), blk.row_trip.end(), trips_to + blk.placed);
          // Frees the block's own vectors at once. The placed rows belong to the row store, which
          // has to stay until the last group is copied.
          blk = RowBlock();
        }
      });
    }
  }
  // The rows were written or moved into place without the arrays counting them, so the length is
  // set here. With no rows at all, both branches are skipped and it is set to 0.
  rows.assume_size(total);
  row_trip.assume_size(total);
  st.blocks.clear();
  st.row_store = {};
  st.trip_store = {};
}

// Where each trip's rows begin once the rows stand trip by trip, and the
// end after the last trip; `grouped` tells whether they already do, the
// trips in ordinal order. The runs are freed once counted.
std::vector<std::uint32_t> trip_offsets(std::vector<TripRuns>& block_runs, std::size_t trip_count, bool& grouped) {
  std::vector<std::uint32_t> counts(trip_count, 0);
  grouped = true;
  {
    std::optional<std::uint32_t> last;
    for (const TripRuns& b : block_runs) {
      if (b.runs.empty()) continue;
      // The first trip of a block may equal the last one of the block before, as a trip can run
      // across a chunk boundary. Only a smaller ordinal means that some trip is split or out of
      // order.
      if (!b.ascending || (last && b.runs.front().first < *last)) grouped = false;
      for (const auto& [t, n] : b.runs) counts[t] += n;
      last = b.runs.back().first;
    }
    block_runs = {};
  }
  std::vector<std::uint32_t> offsets(trip_count + 1, 0);
  // Running sums of the row counts: counts 3, 0, 2 give offsets 0, 3, 3, 5. A trip without rows
  // gets an empty range, so every ordinal can be looked up.
  for (std::size_t k = 0; k < trip_count; ++k) offsets[k + 1] = offsets[k] + counts[k];
  return offsets;
}

// `at` hides whether rows are read directly or through a permutation. Equal neighbours count as
// sorted, since reading order decides between them, and an empty or single-row range is sorted as
// well.
template <class At>
bool seq_sorted(At&& at, std::size_t first, std::size_t end) {
  for (std::size_t i = first + 1; i < end; ++i)
    if (at(i - 1) > at(i)) return false;
  return true;
}

// Row order: by trip ordinal, then stop_sequence, then reading position.
// Rows that already stand so, as in a file written trip by trip, cost one
// pass. The row trips are given up.
void sort_rows(ReservedArray<CompactStopTime>& rows, ReservedArray<std::uint32_t>& row_trip,
               const std::vector<std::uint32_t>& offsets, bool grouped) {
  // NO_SEQ is the largest 32-bit value, so rows without a sequence come to stand at the end of
  // their trip.
  const std::size_t trip_count = offsets.size() - 1;
  const std::size_t total = rows.size();
  std::optional<Timer> t;
  t.emplace("K2::st::fin::sort");
  bool in_order = grouped;
  if (grouped) {
    // One trip out of order is enough to need the full sort, so the flag also stops the other
    // ranges early. Relaxed order suffices: the flag guards no other data, and it is read after
    // the parallel loop has joined.
    std::atomic<bool> sorted{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, trip_count, 4096), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end() && sorted.load(std::memory_order_relaxed); ++k)
        if (!seq_sorted([&](std::size_t i) { return rows[i].stop_sequence; }, offsets[k], offsets[k + 1]))
          sorted.store(false, std::memory_order_relaxed);
    });
    in_order = sorted.load();
  }
  PageVector<std::uint32_t> inverse;
  if (!in_order) {
    PageVector<std::uint32_t> perm(total);
    {
      std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
      // A counting sort by trip that keeps reading order inside each trip; perm[new] is the old
      // position. Row trips 1, 0, 1, 0 with offsets 0, 2, 4 give perm 1, 3, 0, 2.
      for (std::uint32_t p = 0; p < total; ++p) perm[next[row_trip[p]]++] = p;
    }
    // No longer needed once the permutation is known, and given up before the inverse takes a
    // block of the same length.
    row_trip = ReservedArray<std::uint32_t>();
    for (std::size_t k = 0; k < trip_count; ++k) {
      const auto first = perm.begin() + offsets[k], end = perm.begin() + offsets[k + 1];
      // Testing first saves the sort for trips already in order. The sort has to be stable, or
      // rows with equal sequences would lose their reading order.
      if (!seq_sorted([&](std::size_t i) { return rows[perm[i]].stop_sequence; }, offsets[k], offsets[k + 1]))
        std::stable_sort(first, end, [&](std::uint32_t a, std::uint32_t b) {
          return rows[a].stop_sequence < rows[b].stop_sequence;
        });
    }
    inverse.resize(total);
    // Turned round, it tells for each old position where the row has to go. The perm 1, 3, 0, 2
    // becomes 2, 0, 3, 1.
    for (std::uint32_t i = 0; i < total; ++i) inverse[perm[i]] = i;
  }
  // The row trips fill a large block whose pages take a while to give back.
  deferred_release::release(std::make_unique<ReservedArray<std::uint32_t>>(std::move(row_trip)));
  row_trip = ReservedArray<std::uint32_t>();
  t.reset();
  if (!inverse.empty()) {
    Timer p = Timer::start("K2::st::fin::permute");
    for (std::uint32_t i = 0; i < total; ++i) {
      // Permutes in place, without a second array of rows. Each swap brings the row at i to its
      // final place j and marks j as settled, so there are fewer swaps than rows. For 2, 0, 3, 1
      // three swaps at i = 0 settle all four rows.
      while (inverse[i] != i) {
        const std::uint32_t j = inverse[i];
        std::swap(rows[i], rows[j]);
        std::swap(inverse[i], inverse[j]);
      }
    }
  }
}

// The rows in order, by trip: what the steps after the sort read.
struct TripLayout {
  // The layout only refers to the state, the rows and the offsets; all three must outlive it. The
  // steps that build the index also move trip maps out of this state.
  StChunk& st;
  const ReservedArray<CompactStopTime>& rows;
  const std::vector<std::uint32_t>& offsets;  // by trip ordinal, then the end
  std::vector<std::uint32_t> order;           // trips in row order, without the empty trip id
  // The trip maps were entered during the read and name a trip without
  // rows; set before the maps are moved into the index.
  bool rowless = false;

  std::size_t trip_count() const { return offsets.size() - 1; }
  // The x-th trip in row order.
  std::string_view trip_at(std::size_t x) const { return st.trip_by_ordinal[order[x]].view(); }
  // Takes a position in `order`, not a trip ordinal. The two differ as soon as a trip has been
  // left out of the order.
  std::pair<std::uint32_t, std::uint32_t> range_at(std::size_t x) const {
    return std::pair(offsets[order[x]], offsets[order[x] + 1]);
  }
};

std::vector<std::uint32_t> trips_in_row_order(const StChunk& st, const std::vector<std::uint32_t>& offsets) {
  const std::size_t trip_count = offsets.size() - 1;
  std::vector<std::uint32_t> order;
  order.reserve(trip_count);
  // Ascending ordinals are row order, because the offsets ascend with them. Rows with an empty
  // trip id stay in the row array but belong to no trip here, so the checks and maps built from
  // this order pass them by.
  for (std::uint32_t k = 0; k < trip_count; ++k)
    if (!st.trip_by_ordinal[k].empty() && offsets[k + 1] > offsets[k]) order.push_back(k);
  return order;
}

// The rows of one trip next to each other, for the pair rules.
inline bool repeats_sequence(const CompactStopTime& a, const CompactStopTime& b) {
  // Two rows without a sequence hold the same marker, which must not pass for a repeated value.
  return a.stop_sequence != NO_SEQ && a.stop_sequence == b.stop_sequence;
}
inline bool distance_drops(const CompactStopTime& a, const CompactStopTime& b) {
  // A missing distance is stored as NaN, which is not finite, so a row without one is compared
  // with neither neighbour. Equal distances count as a finding: 1.5 after 1.5 does not grow.
  return std::isfinite(a.shape_dist_traveled) && std::isfinite(b.shape_dist_traveled) &&
         b.shape_dist_traveled <= a.shape_dist_traveled;
}

// Past the cap, only counted; the counter moves only for notices built.
void report_repeated_sequence(PendingNotices& dup, std::uint32_t& counter, const std::string& f, std::string_view trip,
                              const CompactStopTime& b) {
  // With 51 kept, the result is certain to be one aggregated notice, so building another text
  // would be wasted. The count and the example are kept up by hand here because push is not
  // called.
  if (dup.kept.size() > PendingNotices::CAP) {
    ++dup.count;
    dup.add_example(trip);
    return;
  }
  Notice n = common::make_k2_notice(
      counter, nullptr,
      {.rule_id = "STM_032",
       .entity_type = EntityType::Trip,
       .entity_id = std::string(trip),
       .file = f,
       .line = b.line,
       .field = "stop_sequence",
       .observed_value = std::to_string(b.stop_sequence),
       .message = fmt::format("trip_id '{}' için stop_sequence {} tekrar ediyor.", trip, b.stop_sequence),
       .remediation = "Her (trip_id, stop_sequence) çifti stop_times.txt'te benzersiz olmalıdır."});
  n.set_detail("affected_rows", "1");
  n.set_detail("example_trips", std::string(trip));
  dup.push(std::move(n));
}

// Takes both rows because the notice shows the distance before the drop, while the line and the
// sequence are those of the later row.
void report_distance_drop(PendingNotices& dist, std::uint32_t& counter, const std::string& f, std::string_view trip,
                          const CompactStopTime& a, const CompactStopTime& b) {
  if (dist.kept.size() > PendingNotices::CAP) {
    ++dist.count;
    dist.add_example(trip);
    return;
  }
  // A row without stop_sequence shows it as empty.
  const std::string seq = b.stop_sequence == NO_SEQ ? std::string() : std::to_string(b.stop_sequence);
  Notice n = common::make_k2_notice(
      counter, nullptr,
      {.rule_id = "STM_056",
       .entity_type = EntityType::Trip,
       .entity_id = std::string(trip),
       .file = f,
       .line = b.line,
       .field = "shape_dist_traveled",
       .observed_value = distance_text(b.shape_dist_traveled),
       .expected_value = fmt::format("> {}", distance_text(a.shape_dist_traveled)),
       .message = fmt::format("'{}' seferinde shape_dist_traveled artmıyor: stop_sequence {} değeri {}, önceki "
                              "durakta {}. Değerler stop_sequence boyunca artmalıdır.",
                              trip, seq, distance_text(b.shape_dist_traveled), distance_text(a.shape_dist_traveled)),
       .remediation = "stop_times.txt'te shape_dist_traveled değerlerini stop_sequence sırasına göre artan biçimde "
                      "düzeltin."});
  n.set_detail("affected_rows", "1");
  n.set_detail("example_trips", std::string(trip));
  dist.push(std::move(n));
}

// Duplicate stop_sequence and distances that do not grow, trips in trip_id
// order. Trips are first tested in parallel, so that only those with
// findings are sorted.
void check_sequences_and_distances(const TripLayout& lay, std::vector<Notice>& notices, std::uint32_t& counter,
                                   const std::string& f) {
  Timer t = Timer::start("K2::st::fin::stm032");
  const auto& order = lay.order;
  const auto& offsets = lay.offsets;
  const auto& rows = lay.rows;
  // Bytes and not a vector of bool, whose neighbouring elements share a word: the threads set
  // their flags without locking.
  std::vector<std::uint8_t> flagged(order.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 4096), [&](const auto& r) {
    for (std::size_t x = r.begin(); x != r.end(); ++x) {
      const std::uint32_t k = order[x];
      // Comparing neighbours finds every repeated sequence because sort_rows has put equal ones
      // side by side. Writing the bound as i + 1 also covers a trip of a single row.
      for (std::uint32_t i = offsets[k]; i + 1 < offsets[k + 1]; ++i)
        if (repeats_sequence(rows[i], rows[i + 1]) || distance_drops(rows[i], rows[i + 1])) {
          flagged[x] = 1;
          break;
        }
    }
  });
  std::vector<std::uint32_t> hits;
  for (std::size_t x = 0; x < order.size(); ++x)
    if (flagged[x]) hits.push_back(order[x]);
  const auto& trip_by_ordinal = lay.st.trip_by_ordinal;
  // Sorted by id, the order of the findings depends neither on where the trips stand in the file
  // nor on the threads.
  std::sort(hits.begin(), hits.end(),
            [&](std::uint32_t a, std::uint32_t b) { return trip_by_ordinal[a] < trip_by_ordinal[b]; });
  PendingNotices dup, dist;
  for (const std::uint32_t k : hits) {
    const std::string_view trip = trip_by_ordinal[k];
    for (std::uint32_t i = offsets[k]; i + 1 < offsets[k + 1]; ++i) {
      const CompactStopTime &a = rows[i], &b = rows[i + 1];
      // One pair can break both rules. The findings are collected in two lists, so all of the
      // first rule precede those of the second in the result.
      if (repeats_sequence(a, b)) report_repeated_sequence(dup, counter, f, trip, b);
      if (distance_drops(a, b)) report_distance_drop(dist, counter, f, trip, a, b);
    }
  }
  finalize_stm_pending(dup, notices, counter, f, "STM_032", "stop_sequence",
                       "Her (trip_id, stop_sequence) çifti stop_times.txt'te benzersiz olmalıdır.",
                       "stop_sequence tekrar ediyor — aynı (trip_id, stop_sequence) ihlali yüksek hacimde "
                       "tekrarlanıyor.");
  finalize_stm_pending(dist, notices, counter, f, "STM_056", "shape_dist_traveled",
                       "stop_times.txt'te shape_dist_traveled değerlerini stop_sequence sırasına göre artan "
                       "biçimde düzeltin.",
                       "shape_dist_traveled stop_sequence boyunca artmıyor — aynı mesafe sırası ihlali yüksek "
                       "hacimde tekrarlanıyor.");
}

void fill_stop_maps(StopTimesIndex& ix, const std::vector<std::uint64_t>& stop_first_line) {
  ix.stop_index.reserve(ix.stop_intern.size());
  for (std::uint32_t i = 0; i < ix.stop_intern.size(); ++i) ix.stop_index.emplace(ix.stop_intern[i], i);
  for (std::uint32_t i = 0; i < ix.stop_intern.size(); ++i) {
    // A stop can have a number without a stored row naming it. Such a stop is in stop_index but
    // not in stop_id_set, so has_stop answers false for it.
    if (stop_first_line[i] == 0) continue;
    ix.stop_first_line.emplace(ix.stop_intern[i], stop_first_line[i]);
    ix.stop_id_set.insert(ix.stop_intern[i]);
  }
}

// The maps entered during the read hold every trip the rows name; a trip
// without rows, should there be one, is none of theirs.
template <class Map>
void drop_rowless(const TripLayout& lay, Map& map) {
  if (!lay.rowless) return;
  // Walks all ordinals instead of the row order, which has already left out the trips to be
  // erased. Erasing an id the map does not hold changes nothing.
  for (std::uint32_t k = 0; k < lay.trip_count(); ++k)
    if (lay.offsets[k + 1] == lay.offsets[k]) map.erase(lay.st.trip_by_ordinal[k]);
}

void fill_trip_ranges(const TripLayout& lay, StopTimesIndex& ix) {
  StChunk& st = lay.st;
  const auto& order = lay.order;
  if (st.trip_maps_kept) {
    // Entered during the read: only the ranges' values are new.
    ix.trip_ranges = std::move(st.trip_ranges);
    drop_rowless(lay, ix.trip_ranges);
    // The threads only look up and overwrite values, each those of its own trips; nothing is
    // inserted, so the table does not move under them. The result of find is used unchecked, so
    // every trip with rows must be in the kept map.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, order.size(), 4096), [&](const auto& r) {
      for (std::size_t x = r.begin(); x != r.end(); ++x)
        ix.trip_ranges.find(st.trip_by_ordinal[order[x]])->second = lay.range_at(x);
    });
    return;
  }
  ix.trip_ranges.reserve(order.size());
  fill_prefetched(
      ix.trip_ranges, order.size(), [&](std::size_t x) { return lay.trip_at(x); },
      [&](std::size_t x) { ix.trip_ranges.emplace(st.trip_by_ordinal[order[x]], lay.range_at(x)); });
}

void fill_trip_id_set(const TripLayout& lay, StopTimesIndex& ix) {
  StChunk& st = lay.st;
  if (st.trip_maps_kept) {
    ix.trip_id_set = std::move(st.trip_id_set);
    drop_rowless(lay, ix.trip_id_set);
    return;
  }
  ix.trip_id_set.reserve(lay.order.size());
  fill_prefetched(
      ix.trip_id_set, lay.order.size(), [&](std::size_t x) { return lay.trip_at(x); },
      [&](std::size_t x) { ix.trip_id_set.insert(st.trip_by_ordinal[lay.order[x]]); });
}

void fill_trip_first_lines(const TripLayout& lay, StopTimesIndex& ix) {
  StChunk& st = lay.st;
  const auto& offsets = lay.offsets;
  if (st.trip_maps_kept) {
    ix.trip_first_line = std::move(st.trip_first_line);
    drop_rowless(lay, ix.trip_first_line);
    // The read keeps no set of the continuous trips, so it is gathered from the aggregates. The
    // conditions repeat those of trips_in_row_order; the other branch walks that order and needs
    // none.
    for (std::uint32_t k = 0; k < lay.trip_count(); ++k) {
      const SmallStr& id = st.trip_by_ordinal[k];
      if (st.trip_aggs[k].continuous && !id.empty() && offsets[k + 1] > offsets[k]) ix.continuous.insert(id);
    }
    return;
  }
  ix.trip_first_line.reserve(lay.order.size());
  fill_prefetched(
      ix.trip_first_line, lay.order.size(), [&](std::size_t x) { return lay.trip_at(x); },
      [&](std::size_t x) {
        const std::uint32_t k = lay.order[x];
        ix.trip_first_line.emplace(st.trip_by_ordinal[k], st.trip_aggs[k].first_line);
        if (st.trip_aggs[k].continuous) ix.continuous.insert(st.trip_by_ordinal[k]);
      });
}

// Times written as 00:xx after midnight, trips in row order; the trips are
// looked at in parts side by side, the parts' findings joined in order.
void scan_midnight(const TripLayout& lay, std::vector<MidnightViolation>& back,
                   std::vector<MidnightViolation>& same_row) {
  const auto& order = lay.order;
  constexpr std::size_t PART = 8192;
  // Division rounded up: 8192 trips make one part, 8193 make two, and no trips make none.
  const std::size_t parts = (order.size() + PART - 1) / PART;
  std::vector<std::vector<MidnightViolation>> backs(parts), same_rows(parts);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts, 1), [&](const auto& range) {
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      const auto last = static_cast<std::uint32_t>(std::min(order.size(), (p + 1) * PART));
      for (auto x = static_cast<std::uint32_t>(p * PART); x < last; ++x) {
        const std::uint32_t k = order[x];
        // Starts empty for each trip, so the first valid arrival is compared with nothing.
        std::optional<std::uint32_t> reference;
        for (std::uint32_t i = lay.offsets[k]; i < lay.offsets[k + 1]; ++i) {
          const CompactStopTime& r = lay.rows[i];
          // A row without a valid arrival is skipped whole: its departure is not tested, and the
          // reference stays at the last valid arrival.
          if (!time_present(r.arrival)) continue;
          // Only a drop of six hours or more counts. An arrival of 23:50:00 (85800) followed by
          // 00:10:00 (600) drops by 85200 and is noted; five minutes back is not. The comparison
          // comes first because the unsigned difference would wrap.
          if (reference && r.arrival < *reference && *reference - r.arrival >= 21600)
            backs[p].push_back({x, r.stop, "arrival_time", r.line, *reference, r.arrival});
          // Moves on even after a finding, so a trip that goes on with 00:20:00 after 00:10:00 is
          // noted once and not at each later stop.
          reference = r.arrival;
          if (time_present(r.departure) && r.departure < r.arrival && r.arrival - r.departure >= 21600)
            same_rows[p].push_back({x, r.stop, "departure_time", r.line, r.arrival, r.departure});
        }
      }
    }
  });
  // Joined by part number, so the findings come out in row order whichever part finished first.
  for (std::size_t p = 0; p < parts; ++p) {
    back.insert(back.end(), backs[p].begin(), backs[p].end());
    same_row.insert(same_row.end(), same_rows[p].begin(), same_rows[p].end());
  }
}

void fill_trip_order(const TripLayout& lay, StopTimesIndex& ix) {
  // Hundreds of thousands of copies, side by side.
  ix.trip_order.resize(lay.order.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lay.order.size(), 8192), [&](const auto& r) {
    // Copied and not moved, because the tasks running beside this one read the same ids.
    for (std::size_t x = r.begin(); x != r.end(); ++x) ix.trip_order[x] = lay.st.trip_by_ordinal[lay.order[x]];
  });
}

// The trip maps, the after-midnight scan and the stop sets are independent
// of each other and run side by side.
void build_index_maps(TripLayout& lay, StopTimesIndex& ix, std::vector<MidnightViolation>& back,
                      std::vector<MidnightViolation>& same_row) {
  Timer t = Timer::start("K2::st::fin::maps");
  StChunk& st = lay.st;
  // Worked out before the tasks start, since one of them moves trip_ranges away and three of them
  // ask for the answer.
  lay.rowless = st.trip_maps_kept && lay.order.size() != st.trip_ranges.size();
  // Each task fills members of the index that no other task touches. What they share, the rows,
  // offsets, trip ids and aggregates, is only read, so a new task must not change any of these.
  tbb::parallel_invoke([&] { fill_stop_maps(ix, st.stop_first_line); }, [&] { fill_trip_ranges(lay, ix); },
                       [&] { fill_trip_id_set(lay, ix); }, [&] { fill_trip_first_lines(lay, ix); },
                       [&] { scan_midnight(lay, back, same_row); }, [&] { fill_trip_order(lay, ix); },
                       [&] {
                         Timer s = Timer::start("K2::st::fin::trip_stop_set");
                         fill_trip_stops(ix.rows, ix.trip_stops, lay.order.size(),
                                         [&](std::size_t x) { return lay.range_at(x); });
                       });
  // Hundreds of thousands of aggregates take a while to free, time no later
  // step needs to wait for.
  deferred_release::release(std::make_unique<std::pair<decltype(st.trip_index), decltype(st.trip_aggs)>>(
      std::move(st.trip_index), std::move(st.trip_aggs)));
  st.trip_index = {};
  st.trip_aggs = {};
  st.stop_index = {};
}

void report_midnight(const StopTimesIndex& ix, const MidnightViolation& v, bool departure_rule,
                     std::vector<Notice>& notices, std::uint32_t& counter, const std::string& f) {
  // The ordinal of a finding is a position in trip_order, which therefore has to be filled before
  // the findings are reported.
  const std::string_view trip = ix.trip_order[v.ordinal];
  const std::string stop = v.stop == NO_STOP ? std::string() : std::string(ix.stop_intern[v.stop].view());
  // A day later, held at the largest 32-bit count of seconds.
  const std::string observed = time_text(v.observed), previous = time_text(v.previous),
                    expected = time_text(std::min<std::uint64_t>(v.observed + 86400, 0xFFFFFFFFu));
  Notice n =
      departure_rule
          ? common::make_k2_notice(
                counter, nullptr,
                {.rule_id = "STM_049",
                 .entity_type = EntityType::Trip,
                 .entity_id = std::string(trip),
                 .file = f,
                 .line = v.line,
                 .field = v.field,
                 .observed_value = observed,
                 .expected_value = expected,
                 .message = fmt::format("'{}' trip'inde {} satırında departure_time {} olarak yazılmış; aynı satırın "
                                        "arrival_time değeri {}. GTFS servis günü için {} kullanılmalıdır.",
                                        trip, v.line, observed, previous, expected),
                 .remediation =
                     "Aynı satırdaki gece yarısı sonrası departure_time değerini 24:00:00+ biçiminde yazın; 00:xx "
                     "kullanmayın."})
          : common::make_k2_notice(
                counter, nullptr,
                {.rule_id = "STM_048",
                 .entity_type = EntityType::Trip,
                 .entity_id = std::string(trip),
                 .file = f,
                 .line = v.line,
                 .field = v.field,
                 .observed_value = observed,
                 .expected_value = expected,
                 .message =
                     fmt::format("'{}' trip'inde {} satırında {} değeri {} olarak yazılmış; önceki saat {}. GTFS "
                                 "servis günü için {} kullanılmalıdır.",
                                 trip, v.line, v.field, observed, previous, expected),
                 .remediation = "Gece yarısından sonraki stop_times saatini 24:00:00, 25:00:00… biçiminde yazın; 00:xx "
                                "kullanmayın."});
  n.set_detail("trip_id", std::string(trip));
  n.set_detail("stop_id", stop);
  n.set_detail("previous_time", previous);
  n.set_detail("observed_time", observed);
  n.set_detail("expected_time", expected);
  notices.push_back(std::move(n));
}

}  // namespace

// The steps depend on their order: numbers are translated before rows are placed, rows are sorted
// before neighbours are compared, and the index maps are built before the midnight findings are
// reported. The state is taken by value because its parts are moved into the index.
StopTimesValidated finalize_stop_times(const StopTimesColumns& cols, StChunk st) {
  StopTimesValidated out;
  std::vector<Notice>& notices = out.notices;
  notices = std::move(st.notices);
  // A reference into the state, so the notices made here go on from where the merged chunks
  // stopped.
  std::uint32_t& counter = st.notice_counter;
  const std::string& f = cols.file;
  add_file_notices(f, st, notices, counter);

  StopTimesIndex& ix = out.index;
  const std::size_t trip_count = st.trip_by_ordinal.size();
  std::optional<Timer> gathering;
  gathering.emplace(Timer::fine("K2::st::fin::rows"));
  // The rows of all chunks, in reading order, with the file's numbers.
  std::vector<std::size_t> base(st.blocks.size() + 1, 0);
  // Taken before place_rows empties the blocks. Blocks of 3, 5 and 0 rows begin at 0, 3 and 8,
  // with 8 as the end.
  for (std::size_t b = 0; b < st.blocks.size(); ++b) base[b + 1] = base[b] + st.blocks[b].size();
  std::vector<TripRuns> block_runs = translate_blocks(st);
  ReservedArray<std::uint32_t> row_trip;
  place_rows(st, base, ix.rows, row_trip);
  bool grouped = true;  // every trip's rows are contiguous and the trips in ordinal order
  const std::vector<std::uint32_t> offsets = trip_offsets(block_runs, trip_count, grouped);
  gathering.reset();
  sort_rows(ix.rows, row_trip, offsets, grouped);

  TripLayout lay{st, ix.rows, offsets, trips_in_row_order(st, offsets), false};
  check_sequences_and_distances(lay, notices, counter, f);

  // The index.
  ix.unsorted_seq = std::move(st.unsorted_seq);
  // Has to be moved before build_index_maps, which reads the stop ids from the index and no longer
  // from the state.
  ix.stop_intern = std::move(st.stop_intern);
  ix.headsigns = std::move(st.headsigns);
  ix.flex = std::move(st.flex);
  ix.no_service_flags = std::move(st.no_service_flags);
  ix.data_rows = st.data_rows;
  ix.normalized_trip_count = 0;
  ix.has_stop_headsign = cols.has(StopTimesColumns::stop_headsign);
  std::vector<MidnightViolation> back, same_row;
  build_index_maps(lay, ix, back, same_row);

  // Times written as 00:xx after midnight, trips in row order.
  for (const auto& v : back) report_midnight(ix, v, false, notices, counter, f);
  // All arrival findings precede the departure findings, even where both concern the same trip.
  for (const auto& v : same_row) report_midnight(ix, v, true, notices, counter, f);
  return out;
}

// An unknown trip gives no value instead of an empty span. The span points into the index and
// lasts only as long as its rows stay where they are.
std::optional<std::span<const CompactStopTime>> StopTimesIndex::trip_rows(std::string_view trip_id) const {
  const auto it = trip_ranges.find(SmallStr(trip_id));
  if (it == trip_ranges.end()) return std::nullopt;
  return std::span<const CompactStopTime>(rows.data() + it->second.first, it->second.second - it->second.first);
}

std::optional<std::string_view> StopTimesIndex::stop_id_of(const CompactStopTime& row) const {
  // Covers the NO_STOP marker as well as a row whose number this index did not hand out.
  if (row.stop == NO_STOP || row.stop >= stop_intern.size()) return std::nullopt;
  return stop_intern[row.stop].view();
}

std::span<const std::uint32_t> StopTimesIndex::stops_of_trip(std::string_view trip_id) const {
  const auto it = trip_ranges.find(SmallStr(trip_id));
  // Also gives no stops when trip_stops does not reach the trip's range, for instance when it has
  // been emptied or not yet built.
  if (it == trip_ranges.end() || it->second.second > trip_stops.size()) return {};
  const auto first = trip_stops.begin() + it->second.first, end = trip_stops.begin() + it->second.second;
  // The range is ascending with NO_STOP as its padding, so the first NO_STOP found by binary
  // search marks the end of the real stops.
  return {first, std::lower_bound(first, end, NO_STOP)};
}

bool StopTimesIndex::trip_calls_at(std::string_view trip_id, std::uint32_t stop) const {
  const auto stops = stops_of_trip(trip_id);
  // The padding is already cut off, so asking for NO_STOP gives false.
  return std::binary_search(stops.begin(), stops.end(), stop);
}

void StopTimesIndex::build_trip_stops() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  ranges.reserve(trip_ranges.size());
  // Copied to a vector because the parallel fill needs the ranges by position. Hash order does no
  // harm here, as each range writes only its own part.
  for (const auto& [id, range] : trip_ranges) ranges.push_back(range);
  fill_trip_stops(rows, trip_stops, ranges.size(), [&](std::size_t x) { return ranges[x]; });
}

std::optional<std::uint64_t> StopTimesIndex::first_line_of_trip(std::string_view trip_id) const {
  const auto it = trip_first_line.find(SmallStr(trip_id));
  if (it == trip_first_line.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> StopTimesIndex::first_line_of_stop(std::string_view stop_id) const {
  const auto it = stop_first_line.find(SmallStr(stop_id));
  if (it == stop_first_line.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> StopTimesIndex::headsign_of(const CompactStopTime& row) const {
  // Looked up by the line in the file and not by the row's position, so the sort of the rows
  // leaves these entries valid.
  const auto it = headsigns.find(row.line);
  if (it == headsigns.end()) return std::nullopt;
  return it->second.view();
}

const StopTimeFlex* StopTimesIndex::flex_of(const CompactStopTime& row) const {
  const auto it = flex.find(row.line);
  // Most callers' null check rests on this: a row without flex values gives a null pointer, and
  // otherwise the pointer leads into the index and is not owned by the caller.
  return it == flex.end() ? nullptr : &it->second;
}

std::uint8_t StopTimesIndex::no_service_flags_of(const CompactStopTime& row) const {
  const auto it = no_service_flags.find(row.line);
  // Bit 1 stands for a pickup_type of 1 and bit 2 for a drop_off_type of 1. Rows with neither are
  // not stored and read as 0.
  return it == no_service_flags.end() ? 0 : it->second;
}

// Builds the index straight from records, with no chunks, merge or notices. Trips keep the order
// of their first record, and unsorted_seq stays empty, since the order of the sequences is not
// checked here.
StopTimesIndex StopTimesIndex::from_records(const std::vector<StopTimeRecord>& records) {
  StopTimesIndex ix;
  std::vector<std::pair<SmallStr, std::vector<CompactStopTime>>> trips;  // first-appearance order
  absl::flat_hash_map<SmallStr, std::size_t> trip_pos;
  for (const StopTimeRecord& r : records) {
    // Skipped before the count, so data_rows covers only records with a trip id.
    if (r.trip_id.empty()) continue;
    ++ix.data_rows;
    if (r.stop_headsign) ix.has_stop_headsign = true;
    ix.trip_id_set.insert(r.trip_id);
    // try_emplace keeps the line of the trip's first record in the given order; later records
    // leave it alone.
    ix.trip_first_line.try_emplace(r.trip_id, r.line);
    // Holds a position instead of a pointer, because `trips` may move its elements as it grows.
    auto [tp, fresh] = trip_pos.try_emplace(r.trip_id, trips.size());
    if (fresh) trips.emplace_back(r.trip_id, std::vector<CompactStopTime>());
    CompactStopTime c;
    if (!r.stop_id.empty()) {
      auto [si, new_stop] = ix.stop_index.try_emplace(r.stop_id, static_cast<std::uint32_t>(ix.stop_intern.size()));
      if (new_stop) ix.stop_intern.push_back(r.stop_id);
      c.stop = si->second;
      ix.stop_id_set.insert(r.stop_id);
      ix.stop_first_line.try_emplace(r.stop_id, r.line);
    }
    // True for 0, 2 and 3. A value of 1, an absent one and anything above 3 do not mark the trip
    // as continuous.
    const auto blocked = [](const std::optional<std::uint32_t>& v) { return v && *v <= 3 && *v != 1; };
    if (blocked(r.continuous_pickup) || blocked(r.continuous_drop_off)) ix.continuous.insert(r.trip_id);
    const auto line = static_cast<std::uint32_t>(r.line);
    if (r.stop_headsign) ix.headsigns.insert_or_assign(line, *r.stop_headsign);
    const std::uint8_t flags =
        static_cast<std::uint8_t>((r.pickup_type == 1u ? 1 : 0) | (r.drop_off_type == 1u ? 2 : 0));
    if (flags != 0) ix.no_service_flags.insert_or_assign(line, flags);
    // Pickup and drop-off types are stored along with the entry but do not call for one, so an
    // ordinary row with only these two stays out of the map.
    if (r.start_pickup_drop_off_window || r.end_pickup_drop_off_window || r.location_id || r.location_group_id ||
        r.pickup_booking_rule_id || r.drop_off_booking_rule_id) {
      ix.flex.insert_or_assign(line, StopTimeFlex{r.start_pickup_drop_off_window, r.end_pickup_drop_off_window,
                                                  r.pickup_type, r.drop_off_type, r.location_id, r.location_group_id,
                                                  r.pickup_booking_rule_id, r.drop_off_booking_rule_id});
    }
    const auto secs = [](const std::optional<Time>& t) {
      // Held at MAX_TIME so that a very long time cannot turn into one of the two markers above
      // it. 10:00:00 gives 36000.
      return t ? static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds_of(*t), MAX_TIME)) : NO_TIME;
    };
    c.arrival = secs(r.arrival_time);
    c.departure = secs(r.departure_time);
    c.stop_sequence = r.stop_sequence.value_or(NO_SEQ);
    c.shape_dist_traveled = r.shape_dist_traveled ? static_cast<float>(*r.shape_dist_traveled) : NO_DISTANCE;
    c.line = line;
    trips[tp->second].second.push_back(c);
  }
  for (auto& [id, list] : trips) {
    // Stable, so records with equal sequences keep their given order; those without a sequence
    // hold the largest value and go last.
    std::stable_sort(list.begin(), list.end(), [](const CompactStopTime& a, const CompactStopTime& b) {
      return a.stop_sequence < b.stop_sequence;
    });
    // The range begins at the size before the trip's rows are added and ends at the size after:
    // trips of 3 and 2 rows get 0 to 3 and 3 to 5.
    const auto first = static_cast<std::uint32_t>(ix.rows.size());
    ix.rows.insert(ix.rows.end(), list.begin(), list.end());
    ix.trip_ranges.emplace(id, std::pair(first, static_cast<std::uint32_t>(ix.rows.size())));
    ix.trip_order.push_back(id);
  }
  // Needs every row and range in place, so it comes after the loop.
  ix.build_trip_stops();
  return ix;
}

}  // namespace gtfs_pipeline::k2::stop_times
