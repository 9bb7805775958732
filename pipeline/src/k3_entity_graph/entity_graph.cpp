/*
 * Turns the records read from a feed into lookup tables from id to row, or into plain sets of ids,
 * and raises notices for ids that must be unique but repeat. build goes through the record lists
 * in turn; one Builder serves all its checks, leaves the first row of a repeated id in place and
 * passes notices through a collapser to the output list. build_shapes groups and orders the shape
 * points and raises no notices. The tables refer back to the records by row number, and the shape
 * groups by views of their text, so the records must outlive the result and stay unmoved.
 */
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k3_entity_graph/entity_graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/notice_cap.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/prefetched_fill.hpp"

namespace gtfs_pipeline::k3_entity_graph {
namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;

// One repeated-key rule. `message` takes the id and, when `names_first_line`,
// the line of the record indexed first.
struct DuplicateRule {
  std::string_view rule_id;
  EntityType entity_type;
  std::string_view file;
  // May name several columns joined by '|', as FPD_001 does for its three-part key.
  std::string_view field;
  std::string_view message;
  std::string_view remediation;
  // Must agree with the placeholders in `message`: the text is formatted at run time, so a second
  // '{}' with false here throws a format error instead of failing to compile.
  bool names_first_line = true;
};

// Builder tells rules apart by address, so a rule has to be one lasting object; a copy of it would
// count as a different rule.
constexpr DuplicateRule AGN_010{"AGN_010",
                                EntityType::Agency,
                                "agency.txt",
                                "agency_id",
                                "agency_id '{}' tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her işleticiye benzersiz bir agency_id atayın."};
constexpr DuplicateRule STP_001{"STP_001",
                                EntityType::Stop,
                                "stops.txt",
                                "stop_id",
                                "'{}' durağı tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her durağa benzersiz bir stop_id atayın."};
constexpr DuplicateRule RTS_001{"RTS_001",
                                EntityType::Route,
                                "routes.txt",
                                "route_id",
                                "'{}' hattı tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her rotaya benzersiz bir route_id atayın."};
constexpr DuplicateRule TRP_001{"TRP_001",
                                EntityType::Trip,
                                "trips.txt",
                                "trip_id",
                                "'{}' sefer kodu tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her sefere benzersiz bir trip_id atayın."};
constexpr DuplicateRule CAL_001{"CAL_001",
                                EntityType::Service,
                                "calendar.txt",
                                "service_id",
                                "'{}' takvim kodu tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her hizmet kaydına benzersiz bir service_id atayın."};
constexpr DuplicateRule PTH_001{"PTH_001",
                                EntityType::Pathway,
                                "pathways.txt",
                                "pathway_id",
                                "pathway_id '{}' tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her geçide benzersiz bir pathway_id atayın."};
constexpr DuplicateRule LVL_001{"LVL_001",
                                EntityType::Level,
                                "levels.txt",
                                "level_id",
                                "level_id '{}' tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her katmana benzersiz bir level_id atayın."};
constexpr DuplicateRule FAR_001{"FAR_001",
                                EntityType::Fare,
                                "fare_attributes.txt",
                                "fare_id",
                                "'{}' ücret tarifesi tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her tarife kaydına benzersiz bir fare_id atayın."};
constexpr DuplicateRule ARS_001{"ARS_001",
                                EntityType::Row,
                                "areas.txt",
                                "area_id",
                                "'{}' alan kodu tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her alana benzersiz bir area_id atayın."};
constexpr DuplicateRule NET_001{"NET_001",
                                EntityType::Row,
                                "networks.txt",
                                "network_id",
                                "'{}' ağ kodu tekrarlanıyor.",
                                "Her ağa benzersiz bir network_id atayın.",
                                false};
constexpr DuplicateRule RCT_001{"RCT_001",
                                EntityType::Row,
                                "rider_categories.txt",
                                "rider_category_id",
                                "'{}' yolcu kategorisi tekrarlanıyor.",
                                "Her yolcu kategorisine benzersiz bir rider_category_id atayın.",
                                false};
constexpr DuplicateRule FMD_001{"FMD_001",
                                EntityType::Row,
                                "fare_media.txt",
                                "fare_media_id",
                                "'{}' ödeme aracı tekrarlanıyor (ilk görünüm: satır {}).",
                                "Her ödeme aracına benzersiz bir fare_media_id atayın."};
// The key has three parts but the message has room for one id: build passes the fare_product_id,
// and the other two columns serve only to find the repeat.
constexpr DuplicateRule FPD_001{
    "FPD_001",
    EntityType::Row,
    "fare_products.txt",
    "fare_product_id|rider_category_id|fare_media_id",
    "'{}' ücret ürünü aynı (rider_category_id, fare_media_id) kombinasyonuyla tekrarlanıyor (ilk görünüm: satır {}).",
    "Her (fare_product_id, rider_category_id, fare_media_id) kombinasyonu benzersiz olmalıdır."};

// Holds what the checks of one run share: the notice counter, the collapser and the set of
// absorbed ids. A second Builder in the same run would start its numbering again.
class Builder {
 public:
  explicit Builder(std::vector<Notice>& notices) : notices_(notices) {}

  // `line` is the repeating row and becomes the notice's own line; `first_line` appears only in
  // the message, and is ignored for rules that don't name it.
  void duplicate(const DuplicateRule& rule, std::string_view id, std::uint64_t line, std::uint64_t first_line) {
    // Every later repeat of an id raises the notice of its first repeat on a
    // later line: once the collapser absorbs such twins, they are numbered
    // and not built.
    if (absorbed_.contains(std::pair{&rule, id})) {
      // The skipped twin still takes its number, so the numbers of later notices do not depend on
      // how many twins were left unbuilt.
      ++counter_;
      return;
    }
    std::string message = rule.names_first_line ? fmt::format(fmt::runtime(rule.message), id, first_line)
                                                : fmt::format(fmt::runtime(rule.message), id);
    Notice n = make_notice(counter_, {.rule_id = rule.rule_id,
                                      .entity_type = rule.entity_type,
                                      .entity_id = id,
                                      .scope_key = id,
                                      .file = rule.file,
                                      .line = line,
                                      .field = rule.field,
                                      .observed_value = id,
                                      .message = std::move(message),
                                      .remediation = rule.remediation});
    // Asked before the push, which moves `n` away. The id is entered only after its first repeat
    // has been built, so that one notice is still raised.
    if (notice_cap::Collapser::absorbs_later_twins(n)) absorbed_.emplace(&rule, id);
    collapse_.push(notices_, std::move(n));
  }

  // Indexes the non-empty ids of `list` (id_of gives none for a record
  // without one); a repeated id is reported and not re-inserted.
  template <typename List, typename IdOf>
  void index_unique(IdIndex& index, const List& list, const DuplicateRule& rule, IdOf&& id_of) {
    // Sized as if no id repeated, so the table does not rehash during the fill; a rehash would
    // move the slots already being fetched.
    index.reserve(list.size());
    // The slots of the id a few rows ahead are fetched while one is entered:
    // the trips' index is far larger than the caches.
    fill_prefetched(
        index, list.size(), [&](std::size_t row) { return id_of(list[row]).value_or(std::string_view{}); },
        [&](std::size_t row) {
          // id_of runs twice for a row, once ahead for the fetch and once here, so it must be
          // cheap, give the same answer both times and return a view into the record, not into a
          // temporary.
          const std::optional<std::string_view> id = id_of(list[row]);
          if (!id || id->empty()) return;
          const auto [it, inserted] = index.try_emplace(*id, static_cast<Row>(row));
          if (!inserted) duplicate(rule, *id, list[row].line, list[it->second].line);
        });
  }

  // The same for an identifier set, whose messages name no first line.
  template <typename List, typename IdOf>
  void set_unique(IdSet& set, const List& list, const DuplicateRule& rule, IdOf&& id_of) {
    // Reports any id already in `set`, whoever put it there, so the set must be empty of other
    // sources' ids when this runs.
    for (const auto& record : list) {
      const std::string_view id = id_of(record);
      if (id.empty()) continue;
      if (!set.insert(id).second) duplicate(rule, id, record.line, 0);
    }
  }

 private:
  std::vector<Notice>& notices_;
  // Runs on across all rules, so a notice's number depends on the order in which build makes its
  // checks.
  std::uint32_t counter_ = 0;
  // An id repeated on every row is reported once per row; de-duplication
  // keeps one per id.
  notice_cap::Collapser collapse_;
  // The ids (borrowed from the records) whose repeats the collapser absorbs.
  absl::flat_hash_set<std::pair<const DuplicateRule*, std::string_view>> absorbed_;
};

// The view points into `s`, so the argument must outlive it; a temporary would leave it dangling.
// An absent string gives none and an empty one an empty view, both of which index_unique skips.
std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

// Sets the expected value for every notice of this stage, replacing one the caller may have given.
Notice make_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  fields.expected_value = "unique";
  return notice_factory::build("K3", "k3", counter, std::move(fields));
}

// Groups rows by the shape's text, then orders each group by shape_pt_sequence. The result
// replaces whatever shape_points held before.
void build_shapes(const k2::EntityRecords& records, EntityMap& entity_map) {
  absl::flat_hash_map<std::string_view, std::vector<Row>> groups;
  for (std::size_t row = 0; row < records.shapes.size(); ++row) {
    const std::uint32_t shape = records.shapes[row].shape_id;
    // Index 0 means the row has no shape id, so it joins no group.
    if (shape == 0) continue;
    // An index past the end of the list reads as empty text instead of reaching outside it; such
    // rows share the group with the empty key.
    const std::string_view id = shape < records.shape_ids.size() ? records.shape_ids[shape].view() : std::string_view();
    groups[id].push_back(static_cast<Row>(row));
  }
  // Rows were added in file order and the sort is stable, so points with equal sequences keep that
  // order: rows 0, 1, 2 with sequences 3, 1, 3 become 1, 0, 2.
  for (auto& [id, rows] : groups)
    std::stable_sort(rows.begin(), rows.end(), [&](Row a, Row b) {
      return records.shapes[a].shape_pt_sequence < records.shapes[b].shape_pt_sequence;
    });
  entity_map.shape_points = std::move(groups);
}

// The order of the blocks fixes the numbering of the notices, and for networks also which ids
// count as repeats.
K3Output build(const k2::EntityRecords& records) {
  K3Output out;
  EntityMap& map = out.entity_map;
  Builder b(out.notices);

  // An agency without an agency_id is passed over, so several such rows raise no repeat notice.
  b.index_unique(map.agency_by_id, records.agency, AGN_010, [](const auto& r) { return opt_view(r.agency_id); });

  // A stop's zone counts even when its stop_id repeats.
  map.stop_by_id.reserve(records.stops.size());
  // Written out instead of using index_unique because each row also yields a zone, which has to be
  // taken before the repeat check.
  for (std::size_t row = 0; row < records.stops.size(); ++row) {
    const auto& stop = records.stops[row];
    // Comes before the zone is read, so a row without a stop_id adds no zone either.
    if (stop.stop_id.empty()) continue;
    if (const auto zone = stop.raw.get("zone_id")) {
      const std::string_view z = k1_parse::text::trim(*zone);
      if (!z.empty()) map.zone_ids.insert(z);
    }
    const auto [it, inserted] = map.stop_by_id.try_emplace(stop.stop_id, static_cast<Row>(row));
    if (!inserted) b.duplicate(STP_001, stop.stop_id, stop.line, records.stops[it->second].line);
  }

  b.index_unique(map.route_by_id, records.routes, RTS_001,
                 [](const auto& r) { return std::optional<std::string_view>(r.route_id); });
  b.index_unique(map.trip_by_id, records.trips, TRP_001,
                 [](const auto& r) { return std::optional<std::string_view>(r.trip_id.view()); });

  {
    // Covers calendar rows only and is kept apart from service_ids, so a repeat is judged within
    // the one file. It stores lines, not rows, because the result keeps services as a set.
    absl::flat_hash_map<std::string_view, std::uint64_t> first_line;
    for (const auto& cal : records.calendar) {
      if (cal.service_id.empty()) continue;
      const auto [it, inserted] = first_line.try_emplace(cal.service_id, cal.line);
      if (inserted)
        map.service_ids.insert(cal.service_id);
      else
        b.duplicate(CAL_001, cal.service_id, cal.line, it->second);
    }
    // Adds services known only from calendar_dates. One present in both files, such as S1, is
    // simply entered once, without a notice.
    for (const auto& [id, line] : records.calendar_dates.first_line) map.service_ids.insert(std::string_view(id));
  }

  build_shapes(records, map);

  // Makes an id_of for index_unique from a pointer to a plain text member. The pointer is captured
  // by value since `member` may refer to a temporary; the optional is always filled, and empty ids
  // are left to index_unique.
  const auto text_id = [](const auto& member) {
    return [member](const auto& r) { return std::optional<std::string_view>(r.*member); };
  };
  b.index_unique(map.pathway_by_id, records.pathways, PTH_001, text_id(&k2::pathways::PathwayRecord::pathway_id));
  b.index_unique(map.level_by_id, records.levels, LVL_001, text_id(&k2::levels::LevelRecord::level_id));
  b.index_unique(map.fare_by_id, records.fare_attributes, FAR_001,
                 text_id(&k2::fare_attributes::FareAttributeRecord::fare_id));
  b.index_unique(map.area_by_id, records.areas, ARS_001, text_id(&k2::areas::AreaRecord::area_id));

  // Must run before the two loops below add to the same set: if a route had already entered N1,
  // the single N1 row of networks would be reported as a repeat.
  b.set_unique(map.network_ids, records.networks, NET_001,
               [](const auto& r) { return std::string_view(r.network_id); });
  // Routes and route_networks may name a network many times, so their ids are collected without a
  // repeat check.
  for (const auto& route : records.routes)
    if (route.network_id && !route.network_id->empty()) map.network_ids.insert(*route.network_id);
  for (const auto& rn : records.route_networks)
    if (!rn.network_id.empty()) map.network_ids.insert(rn.network_id);

  b.set_unique(map.rider_category_ids, records.rider_categories, RCT_001,
               [](const auto& r) { return std::string_view(r.rider_category_id); });

  b.index_unique(map.fare_media_by_id, records.fare_media, FMD_001,
                 text_id(&k2::fare_media::FareMediaRecord::fare_media_id));

  {
    using Key = std::tuple<std::string_view, std::string_view, std::string_view>;
    absl::flat_hash_map<Key, std::uint64_t> first_line;
    for (std::size_t row = 0; row < records.fare_products.size(); ++row) {
      const auto& p = records.fare_products[row];
      if (p.fare_product_id.empty()) continue;
      // Indexed by product id alone, and the first row stays: in that example P1 leads to row 0.
      // Failing to insert is normal here and raises nothing.
      map.fare_product_by_id.try_emplace(p.fare_product_id, static_cast<Row>(row));
      // An absent category or medium counts as an empty one, so two rows of a product that differ
      // only in that are the same key.
      const Key key{p.fare_product_id, p.rider_category_id ? std::string_view(*p.rider_category_id) : "",
                    p.fare_media_id ? std::string_view(*p.fare_media_id) : ""};
      const auto [it, inserted] = first_line.try_emplace(key, p.line);
      if (!inserted) b.duplicate(FPD_001, p.fare_product_id, p.line, it->second);
    }
  }

  // Several rules may share a leg group, and timeframes likewise a timeframe group, so these loops
  // only gather the ids that exist.
  for (const auto& r : records.fare_leg_rules)
    if (r.leg_group_id && !r.leg_group_id->empty()) map.leg_group_ids.insert(*r.leg_group_id);
  for (const auto& r : records.timeframes)
    if (!r.timeframe_group_id.empty()) map.timeframe_group_ids.insert(r.timeframe_group_id);
  for (const auto& r : records.location_groups)
    if (!r.location_group_id.empty()) map.location_group_ids.insert(r.location_group_id);
  return out;
}

}  // namespace gtfs_pipeline::k3_entity_graph
