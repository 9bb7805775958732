/*
 * Finds keys that occur more than once in the parsed feed records and appends a DQ_021 notice for
 * each, or one per service for calendar_dates.txt. The entry point at the end goes through the
 * tables in a fixed order, passes over those whose file is not usable, and hands the rest to the
 * scan for one-column keys, the scan for tuples or the calendar date scan. The first two use one
 * hash map for a small table and a parallel sort by hash for a large one; both ways give the same
 * keys in the same order. The scans share `out` and `counter`, so the order of the calls decides
 * the order and numbers of the notices.
 */
#include "pipeline/src/k6_analytics/duplicate_keys.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

namespace {

// What a scan needs to word its notices. `message` is formatted through fmt::runtime with the key
// as its single argument, so a text with a second placeholder compiles and throws only once a
// duplicate turns up. The members are views and own nothing; the callers below fill them with
// literals.
struct SingleTable {
  std::string_view file;
  std::string_view field;
  EntityType entity;
  std::string_view message;
  std::string_view remediation;
};

// Keys in file order of their second occurrence.
template <class Records, class KeyOf>
std::vector<std::string_view> repeated_keys(const Records& rows, KeyOf key_of) {
  // Holds the views just as `key_of` returns them, without copying the text, so the records must
  // stay unchanged for as long as the result is read.
  std::vector<std::string_view> repeated;
  // Below this size one hash map is the cheaper walk.
  constexpr std::size_t SIDE_BY_SIDE_ROWS = 1u << 15;
  // The sort path stores row numbers in 32 bits, so a table too long for that goes to the hash map
  // as well. 32768 rows is the smallest table that gets sorted.
  if (rows.size() < SIDE_BY_SIDE_ROWS || rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    absl::flat_hash_map<std::string_view, std::uint32_t> seen;
    for (const auto& row : rows) {
      const std::optional<std::string_view> key = key_of(row);
      if (!key || key->empty()) continue;
      // Testing for exactly 2 reports a key once however often it returns: a key on three rows
      // counts 1, 2, 3 and is pushed at the 2. Rows with no key or an empty one were skipped
      // above, so missing ids are not duplicates of each other.
      if (++seen[*key] == 2) repeated.push_back(*key);
    }
    return repeated;
  }
  // A large table (trips.txt of a big feed): the rows are sorted by the hash
  // of their key, an integer, side by side; only rows of one hash are
  // compared as texts. A row without a key takes hash 0 and is dropped when
  // its run is read.
  struct Keyed {
    std::uint64_t hash;
    std::uint32_t row;
    // The row number breaks ties, so no two elements compare equal and the unstable parallel sort
    // has only one possible outcome.
    bool operator<(const Keyed& o) const { return hash != o.hash ? hash < o.hash : row < o.row; }
  };
  // Left unset here: the pages are first touched by the threads that fill them.
  const std::size_t n = rows.size();
  // std::make_unique would zero the array on the calling thread first. The loop below writes each
  // element before the sort reads it.
  const std::unique_ptr<Keyed[]> keyed(new Keyed[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::optional<std::string_view> key = key_of(rows[i]);
      // A real key may hash to 0 too and share a run with the rows that have none; the run is then
      // filtered by key, not by hash, so such a key is still compared.
      const std::uint64_t h = key && !key->empty() ? absl::Hash<std::string_view>{}(*key) : 0;
      keyed[i] = {h, static_cast<std::uint32_t>(i)};
    }
  });
  tbb::parallel_sort(keyed.get(), keyed.get() + n);
  // The second row of each key, in any order, then sorted.
  std::vector<std::uint32_t> second_rows;
  std::vector<std::pair<std::string_view, std::uint32_t>> run;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keyed[j].hash == keyed[i].hash) ++j;
    // Equal keys have equal hashes, so a run of one row cannot hold a duplicate and its text is
    // not read again.
    if (j - i >= 2) {
      run.clear();
      for (std::size_t k = i; k < j; ++k) {
        const std::optional<std::string_view> key = key_of(rows[keyed[k].row]);
        if (key && !key->empty()) run.emplace_back(*key, keyed[k].row);
      }
      // Sorting by text and then by row puts equal keys together with their rows ascending, so
      // `run[a + 1]` is the second occurrence. If "A" on rows 4, 9 and 12 shares a hash with "B"
      // on row 7, the run becomes A4, A9, A12, B7, and only row 9 is kept.
      std::sort(run.begin(), run.end());
      for (std::size_t a = 0; a < run.size();) {
        std::size_t b = a + 1;
        while (b < run.size() && run[b].first == run[a].first) ++b;
        if (b - a >= 2) second_rows.push_back(run[a + 1].second);
        a = b;
      }
    }
    i = j;
  }
  // The runs were read in hash order; sorting the row numbers brings back file order, matching the
  // hash map path.
  std::sort(second_rows.begin(), second_rows.end());
  repeated.reserve(second_rows.size());
  // `key_of` has a value for these rows, since only rows with a non-empty key entered `run`.
  for (const std::uint32_t row : second_rows) repeated.push_back(*key_of(rows[row]));
  return repeated;
}

// Notices are built one after another here, each passing the shared `counter` on. `key_of` marks a
// row that has no key with nullopt or an empty view, and such a row takes no part.
template <class Records, class KeyOf>
void scan_single(const Records& rows, KeyOf key_of, const SingleTable& t, std::vector<Notice>& out,
                 std::uint32_t& counter) {
  for (std::string_view key : repeated_keys(rows, key_of))
    out.push_back(k6_notice(counter, {.rule_id = "DQ_021",
                                      .entity_type = t.entity,
                                      .entity_id = std::string(key),
                                      .scope_key = std::string(key),
                                      .file = std::string(t.file),
                                      .field = std::string(t.field),
                                      .observed_value = std::string(key),
                                      .message = fmt::format(fmt::runtime(t.message), key),
                                      .remediation = t.remediation}));
}

// A composite key compares as its values each preceded by its length, so a
// value holding the display separator (or any control character) never merges
// two different tuples; the notice shows the values joined with ", ".
template <std::size_t N>
std::string compare_form(const std::array<std::string_view, N>& values) {
  // ("a", "bc") becomes "1:a2:bc" and ("ab", "c") becomes "2:ab1:c", where plain joining would
  // give "abc" for both. An empty value still leaves its "0:", so the columns cannot shift.
  std::string key;
  for (std::string_view v : values) {
    key += fmt::format("{}:", v.size());
    key += v;
  }
  return key;
}

// Rows in file order of the second occurrence of their tuple.
template <class Records, class ValuesOf>
std::vector<std::size_t> repeated_tuples(const Records& rows, ValuesOf values_of) {
  // Unlike the one-column scan, nothing is skipped for being empty: two rows whose values are all
  // empty count as a repeated tuple.
  std::vector<std::size_t> second_rows;
  const std::size_t n = rows.size();
  // Below this size one hash map is the cheaper walk.
  constexpr std::size_t SIDE_BY_SIDE_ROWS = 1u << 15;
  // The upper bound matters for the packing below, which leaves 32 bits for the row number.
  if (n < SIDE_BY_SIDE_ROWS || n > std::numeric_limits<std::uint32_t>::max()) {
    absl::flat_hash_map<std::string, std::uint32_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      // The decimal texts of numeric columns live for the duration of one row.
      std::array<std::string, 2> numbers;
      // `values_of` may return views into `numbers`, but the compare form copies them into a
      // string of its own, so the map's keys outlive the row. `numbers` has to start empty for
      // each row, as `values_of` may leave an entry unset and would otherwise show the value of
      // the row before.
      if (++seen[compare_form(values_of(rows[i], numbers))] == 2) second_rows.push_back(i);
    }
    return second_rows;
  }
  // A large table (fare_rules.txt of a big feed): the rows are sorted by the
  // high half of the hash of their tuple beside their row number, one
  // integer, side by side; only rows of one half-hash are compared value by
  // value, which is the same as comparing their compare forms, as that form
  // is one-to-one. Within one half-hash the rows stay in file order.
  // Left unset here: the pages are first touched by the threads that fill them.
  const std::unique_ptr<std::uint64_t[]> keyed(new std::uint64_t[n]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      std::array<std::string, 2> numbers;
      const auto values = values_of(rows[i], numbers);
      const std::uint64_t hash = absl::Hash<decltype(values)>{}(values);
      // Hash 0x1234567890ABCDEF on row 5 gives 0x1234567800000005. The row number fits the cleared
      // low half because n was checked against the 32-bit limit.
      keyed[i] = (hash & ~std::uint64_t{0xffffffffu}) | i;
    }
  });
  // Comparing the packed integers orders by half-hash first and by row second. The counting below
  // relies on that file order within a run.
  tbb::parallel_sort(keyed.get(), keyed.get() + n);
  const auto hash_of = [&](std::size_t k) { return keyed[k] >> 32; };
  const auto row_of = [&](std::size_t k) { return static_cast<std::size_t>(keyed[k] & 0xffffffffu); };
  // The runs of one half-hash are walked side by side, the sorted rows cut
  // into parts at run boundaries; a cut moves past the run it falls in, and
  // never back before the cut ahead of it, so the moves cost one walk at most.
  const std::size_t parts = std::min<std::size_t>(n / 65536 + 1, 256);
  // The entries start as n, so the last one already closes the final part. 200000 rows give 200000
  // / 65536 + 1 = 4 parts, with cuts first placed at 50000, 100000 and 150000.
  std::vector<std::size_t> cuts(parts + 1, n);
  cuts[0] = 0;
  // A run must not be split, or its two halves would be counted apart and a repeat could be lost.
  // If one run covers positions 49990 to 50019, the cut at 50000 moves to 50020. A run longer than
  // a part can make neighbouring cuts equal; the part between them is empty and its loop does
  // nothing.
  for (std::size_t p = 1; p < parts; ++p) {
    std::size_t c = std::max(cuts[p - 1], n / parts * p);
    while (c > 0 && c < n && hash_of(c) == hash_of(c - 1)) ++c;
    cuts[p] = c;
  }
  // One list per part: a task writes only to the lists of its own parts, so no lock is needed.
  std::vector<std::vector<std::size_t>> found_in(parts);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts, 1), [&](const auto& range) {
    // The distinct tuples of one run, each as its first row and its count.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      std::vector<std::size_t>& found = found_in[p];
      const std::size_t end = cuts[p + 1];
      for (std::size_t i = cuts[p]; i < end;) {
        std::size_t j = i + 1;
        while (j < end && hash_of(j) == hash_of(i)) ++j;
        if (j - i >= 2) {
          groups.clear();
          for (std::size_t k = i; k < j; ++k) {
            const std::size_t row = row_of(k);
            std::array<std::string, 2> numbers;
            const auto values = values_of(rows[row], numbers);
            // A group remembers its first row instead of its values, because those may point into
            // `numbers`, which ends with this iteration. The values are therefore built again for
            // each comparison. Different tuples that merely share a half-hash end up in separate
            // groups.
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) {
              std::array<std::string, 2> first_numbers;
              return values_of(rows[x.first], first_numbers) == values;
            });
            if (g == groups.end()) g = groups.insert(groups.end(), {row, 0});
            // A new group starts at 0 and reaches 1 with its own first row. As rows arrive in file
            // order, the one that makes the count 2 is the second occurrence, and later ones add
            // nothing.
            if (++g->second == 2) found.push_back(row);
          }
        }
        i = j;
      }
    }
  });
  for (const auto& part : found_in) second_rows.insert(second_rows.end(), part.begin(), part.end());
  // The parts follow hash order, so the joined row numbers are sorted back into file order.
  tbb::parallel_sort(second_rows.begin(), second_rows.end());
  return second_rows;
}

// Reports each repeated tuple once, against its second row. That row is only used to read the
// values again for display, since the search returns row numbers and not texts.
template <class Records, class ValuesOf>
void scan_composite(const Records& rows, ValuesOf values_of, const SingleTable& t, std::vector<Notice>& out,
                    std::uint32_t& counter) {
  const std::vector<std::size_t> repeated = repeated_tuples(rows, values_of);
  // Each notice is built side by side with the number it would have had in
  // a walk in file order.
  const std::size_t base = out.size();
  // The slots are made before the parallel loop, so each task assigns to its own elements and
  // `out` neither grows nor moves while several threads write to it.
  out.resize(base + repeated.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, repeated.size(), 256), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      std::array<std::string, 2> numbers;
      // Built in one expression because fmt::join refers to the temporary array instead of copying
      // it. Empty values stay visible as gaps: ("n1", "", "a2") is shown as "n1, , a2".
      const std::string shown = fmt::format("{}", fmt::join(values_of(rows[repeated[k]], numbers), ", "));
      // A local number keeps the threads off the shared counter. With `counter` at 40 and three
      // repeats, the calls are handed 40, 41 and 42, and `counter` is set to 43 after the loop.
      std::uint32_t number = counter + static_cast<std::uint32_t>(k);
      out[base + k] = k6_notice(number, {.rule_id = "DQ_021",
                                         .entity_type = EntityType::Row,
                                         .entity_id = fmt::format("{}: {}", t.file, shown),
                                         .file = std::string(t.file),
                                         .field = std::string(t.field),
                                         .observed_value = shown,
                                         .message = fmt::format(fmt::runtime(t.message), shown),
                                         .remediation = t.remediation});
    }
  });
  // Must move on by as much as the same number of serial k6_notice calls would, or the numbers of
  // the next scan would overlap or leave a gap.
  counter += static_cast<std::uint32_t>(repeated.size());
}

// An absent value becomes an empty one, so within a tuple the two compare equal. The view points
// into the caller's optional, which has to outlive it.
std::string_view opt(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }
std::string_view opt(const k2::fare_rules::OptionalRuleText& s) { return s.value_or(std::string_view()); }

// Dates of `a` that also occur in `b`, each once; both ascending.
std::vector<std::uint32_t> common_dates(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  // A merge walk that always advances the side with the smaller date. For 5, 5, 9 and 5, 5, 7, 9
  // it meets 5 twice, and the test against the last element keeps the second out; it then steps
  // over 7 and adds 9.
  std::vector<std::uint32_t> both;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      if (both.empty() || both.back() != a[i]) both.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  return both;
}

// Adds each date that occurs more than once, and adds it a single time: in 5, 5, 5, 9 the second 5
// is pushed, while the third is held back because the value two places earlier is the same. Equal
// dates must be neighbours, so `dates` has to be sorted.
void add_repeats(std::span<const std::uint32_t> dates, std::vector<std::uint32_t>& into) {
  for (std::size_t i = 1; i < dates.size(); ++i)
    if (dates[i] == dates[i - 1] && (i < 2 || dates[i - 2] != dates[i])) into.push_back(dates[i]);
}

// The index keeps each list ascending; a list that is not is sorted here
// rather than trusted.
std::vector<std::uint32_t> ascending(const std::vector<std::uint32_t>* dates) {
  // Null stands for a service that has no entry in one of the two maps; an empty list lets the
  // steps that follow run without a special case.
  if (dates == nullptr) return {};
  std::vector<std::uint32_t> v = *dates;
  if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
  return v;
}

// The records keep calendar dates as two maps from service to dates, added and removed, and not as
// rows, so the row scans do not fit. A repeat is either a date listed twice in one map or a date
// present in both.
void scan_calendar_dates(const k2::calendar_dates::CalendarDateIndex& index, std::vector<Notice>& out,
                         std::uint32_t& counter) {
  std::vector<std::string_view> services;
  services.reserve(index.added_dates.size() + index.removed_dates.size());
  for (const auto& [id, _] : index.added_dates) services.push_back(id.view());
  for (const auto& [id, _] : index.removed_dates) services.push_back(id.view());
  // A service may appear in both maps, so the names are sorted and made unique. The sorting also
  // makes the order of the notices independent of how the maps iterate.
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());

  const auto find = [](const auto& map, std::string_view id) -> const std::vector<std::uint32_t>* {
    const auto it = map.find(platform::SmallStr(id));
    return it == map.end() ? nullptr : &it->second;
  };
  for (std::string_view id : services) {
    const std::vector<std::uint32_t> added = ascending(find(index.added_dates, id));
    const std::vector<std::uint32_t> removed = ascending(find(index.removed_dates, id));
    const std::vector<std::uint32_t> conflicts = common_dates(added, removed);
    // One date can arrive from the conflicts and from either list of repeats, hence the sort and
    // unique below. Added 5, 5, 8 and removed 5, 9, 9 give the conflict 5 and the repeats 5 and 9,
    // which leaves 5 and 9 as the listed dates.
    std::vector<std::uint32_t> listed = conflicts;
    add_repeats(added, listed);
    add_repeats(removed, listed);
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (listed.empty()) continue;
    const std::size_t n = listed.size();
    // The text names at most five dates, the earliest ones; with seven, the rest are summed up as
    // "+2". The minimum keeps `first` within the span when there are fewer.
    std::string examples =
        fmt::format("{}", fmt::join(std::span<const std::uint32_t>(listed).first(std::min<std::size_t>(n, 5)), ", "));
    if (n > 5) examples += fmt::format(" (+{} tarih daha)", n - 5);
    // Counts only the dates found in both maps, which can be fewer than the `n` of the main
    // sentence. A service with plain repeats and no conflict gets no suffix.
    const std::string suffix =
        conflicts.empty()
            ? std::string()
            : fmt::format(" Bunların {}'inde exception_type hem 1 hem 2 yazılmış — o günün servisi tanımsız.",
                          conflicts.size());
    out.push_back(k6_notice(
        counter,
        {.rule_id = "DQ_021",
         .entity_type = EntityType::Service,
         .entity_id = std::string(id),
         .scope_key = std::string(id),
         .file = "calendar_dates.txt",
         .field = "service_id|date",
         .observed_value = std::move(examples),
         .message = fmt::format("service_id '{}' için {} tarih calendar_dates.txt'te birden fazla kez yazılmış.{}", id,
                                n, suffix),
         .remediation = "Her (service_id, date) çifti calendar_dates.txt'te yalnız bir kez bulunmalıdır."}));
  }
}

}  // namespace

// The lambdas take their row by reference because the views they return point into it; a row taken
// by value would be gone before the view is read. For a composite key, the columns named in the
// `field` text must stay in the order of the returned array, since the notice shows the values in
// that order.
void check_duplicate_keys(const k2::EntityRecords& r, const FilesContext& files, std::vector<Notice>& out,
                          std::uint32_t& counter) {
  using Sv = std::optional<std::string_view>;
  if (files.usable("stops.txt"))
    scan_single(
        r.stops, [](const auto& s) -> Sv { return s.stop_id; },
        {"stops.txt", "stop_id", EntityType::Stop, "stop_id '{}' stops.txt'de birden fazla kez tanımlanmış.",
         "stops.txt'de benzersiz stop_id değerleri kullanın."},
        out, counter);
  if (files.usable("routes.txt"))
    scan_single(
        r.routes, [](const auto& x) -> Sv { return x.route_id; },
        {"routes.txt", "route_id", EntityType::Route, "route_id '{}' routes.txt'de birden fazla kez tanımlanmış.",
         "routes.txt'de benzersiz route_id değerleri kullanın."},
        out, counter);
  if (files.usable("trips.txt"))
    scan_single(
        r.trips, [](const auto& x) -> Sv { return x.trip_id.view(); },
        {"trips.txt", "trip_id", EntityType::Trip, "trip_id '{}' trips.txt'de birden fazla kez tanımlanmış.",
         "trips.txt'de benzersiz trip_id değerleri kullanın."},
        out, counter);
  if (files.usable("attributions.txt"))
    scan_single(
        r.attributions,
        [](const auto& x) -> Sv {
          // The id is optional here, and rows without one are left out of the comparison.
          if (!x.attribution_id) return std::nullopt;
          return *x.attribution_id;
        },
        {"attributions.txt", "attribution_id", EntityType::Attribution,
         "attribution_id '{}' attributions.txt'de birden fazla kez tanımlanmış.",
         "attributions.txt'de benzersiz attribution_id değerleri kullanın."},
        out, counter);
  // The key is the route alone, without the network, so a route listed under two different
  // networks is reported just like the same pair written twice.
  if (files.usable("route_networks.txt"))
    scan_single(
        r.route_networks, [](const auto& x) -> Sv { return x.route_id; },
        {"route_networks.txt", "route_id", EntityType::Route,
         "route_id '{}' route_networks.txt'de birden fazla kez tanımlanmış — bir hat yalnız bir ağa ait "
         "olabilir.",
         "Her hattı yalnız bir network_id ile eşleştirin."},
        out, counter);
  if (files.usable("fare_leg_rules.txt"))
    scan_composite(
        r.fare_leg_rules,
        [](const auto& x, auto&) {
          // The first five columns may be absent and then compare as empty, so two rows that give
          // only the same fare product are a repeat.
          return std::array<std::string_view, 6>{opt(x.network_id),
                                                 opt(x.from_area_id),
                                                 opt(x.to_area_id),
                                                 opt(x.from_timeframe_group_id),
                                                 opt(x.to_timeframe_group_id),
                                                 x.fare_product_id};
        },
        {"fare_leg_rules.txt",
         "network_id|from_area_id|to_area_id|from_timeframe_group_id|to_timeframe_group_id|fare_product_id",
         EntityType::Row, "fare_leg_rules.txt'de birincil anahtar yineleniyor: ({}).",
         "Bileşik birincil anahtarın (network_id, from_area_id, to_area_id, from_timeframe_group_id, "
         "to_timeframe_group_id, fare_product_id) her satırda benzersiz olmasını sağlayın."},
        out, counter);
  if (files.usable("fare_leg_join_rules.txt"))
    scan_composite(
        r.fare_leg_join_rules,
        [](const auto& x, auto&) {
          return std::array<std::string_view, 4>{x.from_network_id, x.to_network_id, x.from_stop_id, x.to_stop_id};
        },
        {"fare_leg_join_rules.txt", "from_network_id|to_network_id|from_stop_id|to_stop_id", EntityType::Row,
         "fare_leg_join_rules.txt'de birincil anahtar yineleniyor: ({}).",
         "Bileşik birincil anahtarın (from_network_id, to_network_id, from_stop_id, to_stop_id) her satırda "
         "benzersiz olmasını sağlayın."},
        out, counter);
  if (files.usable("fare_transfer_rules.txt"))
    scan_composite(
        r.fare_transfer_rules,
        [](const auto& x, std::array<std::string, 2>& numbers) {
          // The returned views point into the caller's `numbers`, which is why the texts are not
          // local to the lambda. An absent number stays an empty text and so differs from an
          // explicit 0, which becomes "0".
          if (x.transfer_count) numbers[0] = fmt::format("{}", *x.transfer_count);
          if (x.duration_limit) numbers[1] = fmt::format("{}", *x.duration_limit);
          return std::array<std::string_view, 5>{opt(x.from_leg_group_id), opt(x.to_leg_group_id),
                                                 opt(x.fare_product_id), numbers[0], numbers[1]};
        },
        {"fare_transfer_rules.txt", "from_leg_group_id|to_leg_group_id|fare_product_id|transfer_count|duration_limit",
         EntityType::Row, "fare_transfer_rules.txt'de birincil anahtar yineleniyor: ({}).",
         "Bileşik birincil anahtarın (from_leg_group_id, to_leg_group_id, fare_product_id, transfer_count, "
         "duration_limit) her satırda benzersiz olmasını sağlayın."},
        out, counter);
  if (files.usable("location_groups.txt"))
    scan_single(
        r.location_groups, [](const auto& x) -> Sv { return x.location_group_id; },
        {"location_groups.txt", "location_group_id", EntityType::Row,
         "location_group_id '{}' location_groups.txt'de birden fazla kez tanımlanmış.",
         "location_groups.txt'de benzersiz location_group_id değerleri kullanın."},
        out, counter);
  if (files.usable("location_group_stops.txt"))
    scan_composite(
        r.location_group_stops,
        [](const auto& x, auto&) {
          // Only the pair has to be unique: a stop may belong to several groups, and a group may
          // hold several stops.
          return std::array<std::string_view, 2>{x.location_group_id, x.stop_id};
        },
        {"location_group_stops.txt", "location_group_id|stop_id", EntityType::Row,
         "location_group_stops.txt'de aynı satır yineleniyor: ({}).",
         "location_group_stops.txt'de her (location_group_id, stop_id) çifti yalnız bir kez bulunmalıdır."},
        out, counter);
  if (files.usable("stop_areas.txt"))
    scan_composite(
        r.stop_areas,
        [](const auto& x, auto&) {
          return std::array<std::string_view, 2>{x.area_id, x.stop_id};
        },
        {"stop_areas.txt", "area_id|stop_id", EntityType::Row, "stop_areas.txt'de aynı satır yineleniyor: ({}).",
         "stop_areas.txt'de her (area_id, stop_id) çifti yalnız bir kez bulunmalıdır."},
        out, counter);
  if (files.usable("fare_rules.txt"))
    scan_composite(
        r.fare_rules,
        [](const auto& x, auto&) {
          // Rows that give nothing but a fare_id are compared as well, so two of them for one fare
          // are reported.
          return std::array<std::string_view, 5>{x.fare_id, opt(x.route_id), opt(x.origin_id), opt(x.destination_id),
                                                 opt(x.contains_id)};
        },
        {"fare_rules.txt", "fare_id|route_id|origin_id|destination_id|contains_id", EntityType::Row,
         "fare_rules.txt'de birincil anahtar yineleniyor: ({}).",
         "Aynı ücret kuralını iki kez yazmayın; tekrar eden satır ücret eşleşmesinde çift sayıma yol açar."},
        out, counter);
  if (files.usable("calendar_dates.txt")) scan_calendar_dates(r.calendar_dates, out, counter);
}

}  // namespace gtfs_pipeline::k6_analytics
