// Letter case of the names and signs passengers read, and trips without a
// trip_headsign.
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/hash/hash.h"
#include "pipeline/src/k6_analytics/helpers.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/k6_analytics/remaining_analytics_frame.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics::remaining {

namespace {

using gtfs_core::enums::EntityType;

// The texts of one letter case rule, in the order of the five scans.
struct CaseTexts {
  std::string_view rule;
  // scan_stop_headsigns calls is_all_caps and is_all_lower by name, not through this pointer, so a
  // rule given another test here needs the same change there.
  bool (*test)(std::string_view);
  // The message texts reach fmt through fmt::runtime, so their placeholders are checked only when
  // a notice is made; one placeholder too many throws then. Each takes a name or id and then the
  // offending text, except headsign_message, which takes the text alone.
  std::string_view stop_message, stop_remediation;
  std::string_view long_name_message, long_name_remediation;
  std::string_view desc_message, desc_remediation;
  std::string_view trip_message, headsign_message, headsign_remediation;
  // The route is named by its label (short name first) rather than its id.
  bool route_by_label;
  // Member pointer to this rule's stop_headsign hits, pairs of line and text, which lets one
  // check_case serve both rules.
  const std::vector<std::pair<std::uint64_t, std::string_view>> SharedState::*listed;
};

// The initialisers are positional and mostly of one type, so two swapped texts would still
// compile; keep them in member order.
constexpr CaseTexts CAPS{
    "DQ_018",
    is_all_caps,
    "'{}' durağının adı tamamen büyük harf: '{}'.",
    "Durak adını düzgün harf kuralıyla yazın (ör. 'Merkez İstasyon').",
    "'{}' hattının uzun adı tamamen büyük harf: '{}'.",
    "Hat adını düzgün harf kuralıyla yazın.",
    "'{}' hattının açıklaması tamamen büyük harf: '{}'.",
    "Hat açıklamasını düzgün harf kuralıyla yazın.",
    "'{}' seferinin yön adı tamamen büyük harf: '{}'.",
    "stop_headsign değeri tamamen büyük harf: '{}'.",
    "Yön adını düzgün harf kuralıyla yazın.",
    true,
    &SharedState::caps_headsigns,
};

// Routes are named by id here: a route with id R1 and short name 5 reads 'R1' in these messages
// but '5' in those of CAPS.
constexpr CaseTexts LOWER{
    "DQ_019",
    is_all_lower,
    "'{}' durağının adı tamamen küçük harf: '{}'.",
    "Durak adını başlık harfiyle yazın (ör. 'Merkez İstasyon').",
    "'{}' hattının uzun adı tamamen küçük harf: '{}'.",
    "Hat adını başlık harfiyle yazın.",
    "'{}' hattının açıklaması tamamen küçük harf: '{}'.",
    "Hat açıklamasını başlık harfiyle yazın.",
    "'{}' seferinin yön adı tamamen küçük harf: '{}'.",
    "stop_headsign değeri tamamen küçük harf: '{}'.",
    "Yön adını başlık harfiyle yazın.",
    false,
    &SharedState::lower_headsigns,
};

// A notice of the rule of `c`, scoped to the entity it names.
void push(Context& ctx, const CaseTexts& c, notice_factory::Fields fields) {
  fields.rule_id = c.rule;
  // Must come before the move below, which gives the fields away. The stop_headsign notices set no
  // entity_id, so their scope key is taken from its default.
  fields.scope_key = fields.entity_id;
  ctx.out.push_back(k6_notice(ctx.counter, std::move(fields)));
}

// Runs the five scans one after another. Notices are numbered and appended in the order they are
// pushed, so reordering the scans changes both. One record can yield several notices, for instance
// a route whose long name and description both match.
void check_case(Context& ctx, const CaseTexts& c) {
  const auto& records = ctx.records;
  for (const auto& s : records.stops)
    if (!s.stop_id.empty() && s.stop_name && c.test(*s.stop_name))
      push(ctx, c,
           {.entity_type = EntityType::Stop,
            .entity_id = s.stop_id,
            .file = "stops.txt",
            .line = s.line,
            .field = "stop_name",
            .observed_value = *s.stop_name,
            .message = fmt::format(fmt::runtime(c.stop_message), s.stop_id, *s.stop_name),
            .remediation = c.stop_remediation});
  // Returns a view into the record, with no copy. An empty short name falls back to the id just as
  // an absent one does.
  const auto route_name = [&](const k2::routes::RouteRecord& r) -> std::string_view {
    if (c.route_by_label && r.route_short_name && !r.route_short_name->empty()) return *r.route_short_name;
    return r.route_id;
  };
  for (const auto& r : records.routes)
    if (!r.route_id.empty() && r.route_long_name && c.test(*r.route_long_name))
      push(ctx, c,
           {.entity_type = EntityType::Route,
            .entity_id = r.route_id,
            .file = "routes.txt",
            .line = r.line,
            .field = "route_long_name",
            .observed_value = *r.route_long_name,
            .message = fmt::format(fmt::runtime(c.long_name_message), route_name(r), *r.route_long_name),
            .remediation = c.long_name_remediation});
  // A second walk over the routes, so that the description notices follow all the long name
  // notices instead of alternating with them.
  for (const auto& r : records.routes)
    if (!r.route_id.empty() && r.route_desc && c.test(*r.route_desc))
      push(ctx, c,
           {.entity_type = EntityType::Route,
            .entity_id = r.route_id,
            .file = "routes.txt",
            .line = r.line,
            .field = "route_desc",
            .observed_value = *r.route_desc,
            .message = fmt::format(fmt::runtime(c.desc_message), route_name(r), *r.route_desc),
            .remediation = c.desc_remediation});
  // Each distinct headsign is tested once: trips share a few.
  const auto& headsigns = records.trip_intern.trip_headsign;
  // Trips hold a number into the headsign table, and 0 means no headsign. Slot 0 therefore stays 0
  // and the loop starts at 1.
  std::vector<char> matches(headsigns.size(), 0);
  for (std::size_t k = 1; k < headsigns.size(); ++k) matches[k] = c.test(headsigns[k].view()) ? 1 : 0;
  for (const auto& t : records.trips) {
    // The range check protects the lookups in both matches and headsigns below.
    if (t.trip_id.empty() || t.trip_headsign == 0 || t.trip_headsign >= headsigns.size()) continue;
    if (!matches[t.trip_headsign]) continue;
    const std::string_view headsign = headsigns[t.trip_headsign].view();
    push(ctx, c,
         {.entity_type = EntityType::Trip,
          .entity_id = t.trip_id.view(),
          .file = "trips.txt",
          .line = t.line,
          .field = "trip_headsign",
          .observed_value = headsign,
          .message = fmt::format(fmt::runtime(c.trip_message), t.trip_id.view(), headsign),
          .remediation = c.headsign_remediation});
  }
  // No test runs here: the listed texts were judged when the list was filled, so that must happen
  // before this step.
  for (const auto& [line, text] : ctx.state.*c.listed)
    push(ctx, c,
         {.entity_type = EntityType::Row,
          .file = "stop_times.txt",
          .line = line,
          .field = "stop_headsign",
          .observed_value = text,
          .message = fmt::format(fmt::runtime(c.headsign_message), text),
          .remediation = c.headsign_remediation});
}

}  // namespace

// Flattens the map, deals the entries out to shards, reduces each shard to one line per text, then
// joins and sorts the hits. The results are appended without clearing, so a second run on the same
// context would double them. The listed texts are views into the records' headsign map and must
// not outlive it.
void scan_stop_headsigns(Context& ctx) {
  const k2::stop_times::StopTimesIndex& st = ctx.records.stop_times_index;
  if (st.headsigns.empty()) return;
  // Every entry of the map belongs to a row of some trip, so reading the map
  // itself visits exactly the rows of the trips. A text met on several rows
  // is represented by its smallest line, whatever the map's order; each
  // distinct text is tested once.
  std::vector<std::pair<std::uint64_t, std::string_view>> entries;
  entries.reserve(st.headsigns.size());
  for (const auto& [line, text] : st.headsigns) entries.emplace_back(line, text.view());
  // Millions of rows may carry a headsign: each distinct text falls in one
  // shard by its hash, and the shards find their texts' lines side by side.
  constexpr std::size_t BLOCK = 65536;
  // With 100000 entries there is one shard and two blocks; with 200000 there are 64 shards and
  // four blocks, the last holding 3392 entries.
  const std::size_t shards = entries.size() < 2 * BLOCK ? 1 : 64;
  const std::size_t blocks = (entries.size() + BLOCK - 1) / BLOCK;
  // Sized in full before the parallel loop: each task writes only to its own block's row, so no
  // lock is needed.
  std::vector<std::vector<std::vector<std::uint32_t>>> by_block(blocks, std::vector<std::vector<std::uint32_t>>(shards));
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t end = std::min(entries.size(), (b + 1) * BLOCK);
    for (std::size_t i = b * BLOCK; i < end; ++i) {
      // Equal texts hash alike and so meet in one shard, which is why the shards' results need no
      // merging by text.
      const std::size_t shard = shards == 1 ? 0 : absl::Hash<std::string_view>{}(entries[i].second) % shards;
      by_block[b][shard].push_back(static_cast<std::uint32_t>(i));
    }
  });
  std::vector<std::vector<std::pair<std::uint64_t, std::string_view>>> caps(shards), lower(shards);
  tbb::parallel_for(std::size_t{0}, shards, [&](std::size_t shard) {
    TextMap<std::uint64_t> first_line;
    for (const auto& block : by_block)
      for (const std::uint32_t i : block[shard]) {
        const auto& [line, text] = entries[i];
        auto [it, fresh] = first_line.try_emplace(text, line);
        if (!fresh && line < it->second) it->second = line;
      }
    for (const auto& [text, line] : first_line) {
      if (is_all_caps(text)) caps[shard].emplace_back(line, text);
      if (is_all_lower(text)) lower[shard].emplace_back(line, text);
    }
  });
  const auto gather = [](auto& parts, std::vector<std::pair<std::uint64_t, std::string_view>>& out) {
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    // Sorting by line, then text, removes every trace of shard and hash order, so the notices come
    // out the same on each run.
    tbb::parallel_sort(out.begin(), out.end());
  };
  gather(caps, ctx.caps_headsigns);
  gather(lower, ctx.lower_headsigns);
}

void step_dq_018(Context& ctx) { check_case(ctx, CAPS); }

void step_dq_019(Context& ctx) { check_case(ctx, LOWER); }

// Gives at most one notice for the whole feed, with a ratio: 30 blank headsigns among 200 trips
// with an id read "30/200".
void step_dq_020(Context& ctx) {
  const auto& headsigns = ctx.records.trip_intern.trip_headsign;
  // Whether each distinct headsign is blank, looked up once.
  std::vector<char> blank(headsigns.size(), 1);
  // Slot 0 keeps its initial 1, the opposite of matches in check_case, because a trip without a
  // headsign counts as missing here. A text of white space alone is blank too.
  for (std::size_t k = 1; k < headsigns.size(); ++k)
    blank[k] = platform::unicode::trim_white_space(headsigns[k].view()).empty() ? 1 : 0;
  std::uint64_t total = 0, missing = 0;
  for (const auto& t : ctx.records.trips) {
    if (t.trip_id.empty()) continue;
    ++total;
    // A number outside the table counts as missing; testing the range first keeps the lookup in
    // bounds.
    if (t.trip_headsign >= headsigns.size() || blank[t.trip_headsign]) ++missing;
  }
  // Also covers a feed without any usable trip, where a notice would read "0/0".
  if (missing == 0) return;
  ctx.out.push_back(k6_notice(
      ctx.counter, {.rule_id = "DQ_020",
                    .entity_type = EntityType::Feed,
                    .file = "trips.txt",
                    .field = "trip_headsign",
                    .observed_value = fmt::format("{}/{}", missing, total),
                    .message = fmt::format(
                        "trips.txt'te önerilen trip_headsign alanı {}/{} satırda boş — yolcu bilgi sistemleri için "
                        "doldurulması önerilir.",
                        missing, total),
                    .remediation = "trips.txt'teki trip_headsign sütununu doldurun."}));
}

}  // namespace gtfs_pipeline::k6_analytics::remaining
