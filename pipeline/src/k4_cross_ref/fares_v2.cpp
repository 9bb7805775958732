/*
 * Checks that identifiers used in the Fares v2 tables are defined where they point to, and that a
 * fare product open to several rider categories has exactly one default among them. check_fares_v2
 * runs the checks in a fixed order, and each appends to the same notices vector and hands the same
 * counter to notice(). The reference checks walk one table's rows, test values against the entity
 * map with lacks and build findings through row_notice. The default-category check needs no entity
 * map: it groups product rows first, then judges each product, and may fold its findings into one
 * feed-level notice.
 */
#include "pipeline/src/k4_cross_ref/fares_v2.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;

// Tests presence alone, so it works with an index of either kind, map or set, that offers contains
// for a string view. Callers rule out absent optionals or empty strings first, because a missing
// value is not a broken reference.
template <typename Index>
bool lacks(const Index& index, std::string_view value) {
  return !index.contains(value);
}

// A row-level reference notice, scoped to its entity: observed = the tested
// value, no expected value.
Notice row_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  fields.entity_type = EntityType::Row;
  // The scope key is copied from the entity id here because the next statement moves the whole
  // struct away; setting it after the move would read a moved-from value.
  fields.scope_key = fields.entity_id.get();
  return notice(counter, std::move(fields));
}

// Tests the two optional references of a product row independently, so one row can yield both
// FPD_004 and FPD_005. The entity is the product, while the observed value is the id that was not
// found.
void check_products(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                    std::vector<Notice>& notices, std::uint32_t& counter) {
  constexpr std::string_view file = "fare_products.txt";
  for (const auto& p : records.fare_products) {
    // The optional is tested before it is dereferenced; a product row without a fare medium is
    // valid and passes silently.
    if (p.fare_media_id && lacks(map.fare_media_by_id, *p.fare_media_id))
      notices.push_back(row_notice(
          counter, {.rule_id = "FPD_004",
                    .entity_id = p.fare_product_id,
                    .file = file,
                    .line = p.line,
                    .field = "fare_media_id",
                    .observed_value = *p.fare_media_id,
                    .message = fmt::format("'{}' odeme araci fare_media.txt te tanimli degil.", *p.fare_media_id),
                    .remediation = "Gecerli bir fare_media_id kullanin."}));
    if (p.rider_category_id && lacks(map.rider_category_ids, *p.rider_category_id))
      notices.push_back(row_notice(
          counter,
          {.rule_id = "FPD_005",
           .entity_id = p.fare_product_id,
           .file = file,
           .line = p.line,
           .field = "rider_category_id",
           .observed_value = *p.rider_category_id,
           .message = fmt::format("'{}' yolcu kategorisi rider_categories.txt te tanimli degil.", *p.rider_category_id),
           .remediation = "Gecerli bir rider_category_id kullanin."}));
  }
}

// One product whose count of default categories is not 1. It owns nothing: the name and the set
// pointer refer to the local `applicable` map, so that map must not gain or lose entries once the
// first Flagged has been built, since a flat_hash_map moves its elements when it rehashes.
struct Flagged {
  std::string_view product;
  const absl::flat_hash_set<std::string_view>* categories;
  // How many of the product's applicable categories are marked as default: 0, or 2 and more,
  // because a count of 1 is not flagged.
  std::size_t defaults;
};

// Works in three passes: collect the known and the default categories, build the set of applicable
// categories per product, then count the defaults inside each set. For example, a product with
// rows for "adult" and "child" is fine if just "adult" is a default (count 1), and is flagged if
// neither is (count 0) or both are (count 2).
void check_default_categories(const k2::EntityRecords& records, std::vector<Notice>& notices, std::uint32_t& counter) {
  constexpr std::string_view remediation =
      "Bir fare_product_id icin uygun rider_category'lerden yalnizca biri is_default_fare_category=1 olmali.";
  // Kept in file order so that a product row without a category lists the
  // categories deterministically.
  std::vector<std::string_view> known_order;
  absl::flat_hash_set<std::string_view> known;
  absl::flat_hash_set<std::string_view> defaults;
  for (const auto& c : records.rider_categories) {
    // `second` is true on the first insertion only, so a repeated category id enters known_order
    // once. Empty ids are kept out so that they can't count as a category of a product.
    if (!c.rider_category_id.empty() && known.insert(c.rider_category_id).second)
      known_order.push_back(c.rider_category_id);
    // Stands apart from the duplicate test above: if an id is repeated, one row with the flag is
    // enough to make it a default.
    if (c.is_default_fare_category == 1u) defaults.insert(c.rider_category_id);
  }
  // Source lines per product in file order; the first one becomes the line of a per-product
  // notice.
  absl::flat_hash_map<std::string_view, std::vector<std::uint64_t>> lines;
  // Categories each product can be sold to, merged over its rows. Being a set, it counts a
  // category once even when several rows, such as one per fare medium, repeat it.
  absl::flat_hash_map<std::string_view, absl::flat_hash_set<std::string_view>> applicable;
  for (const auto& p : records.fare_products) {
    // Rows without a product id can't be grouped; merging them under the empty key would mix
    // unrelated rows into one product.
    if (p.fare_product_id.empty()) continue;
    lines[p.fare_product_id].push_back(p.line);
    // Creates the entry even if the row adds no category, so `lines` and `applicable` hold the
    // same keys and the later lines.at lookup can't fail.
    auto& set = applicable[p.fare_product_id];
    // A row without a rider category applies to every known category, so it adds the full list. A
    // row naming an undefined category adds nothing here, because check_products already reports
    // it as FPD_005 and counting it would distort the result.
    if (!p.rider_category_id)
      set.insert(known_order.begin(), known_order.end());
    else if (known.contains(*p.rider_category_id))
      set.insert(*p.rider_category_id);
  }
  std::vector<Flagged> flagged;
  for (const auto& [product, set] : applicable) {
    // With no category or a single one there is no choice to make, so a default is not required.
    if (set.size() < 2) continue;
    const auto count = static_cast<std::size_t>(
        std::count_if(set.begin(), set.end(), [&](std::string_view c) { return defaults.contains(c); }));
    if (count != 1) flagged.push_back({product, &set, count});
  }
  // Hash map iteration order is not stable between runs. Product names are unique keys, so sorting
  // by name fixes both the order of the notices and the choice of examples below.
  std::sort(flagged.begin(), flagged.end(), [](const Flagged& a, const Flagged& b) { return a.product < b.product; });

  // If the feed has no default at all, each flagged product has the same cause, so two or more are
  // reported once at feed level instead of once per product. A single flagged product still gets
  // its own row-level notice.
  if (defaults.empty() && flagged.size() >= 2) {
    // Starts from the first product's categories and strikes out those another flagged product
    // lacks. With {adult, child} and {adult, senior}, "adult" remains, and marking it alone brings
    // both products to one default. The ordered set makes the joined list come out sorted.
    std::set<std::string_view> common(flagged.front().categories->begin(), flagged.front().categories->end());
    for (const Flagged& f : flagged)
      std::erase_if(common, [&](std::string_view c) { return !f.categories->contains(c); });
    const std::string number = std::to_string(flagged.size());
    const std::string resolving = fmt::format("{}", fmt::join(common, ", "));
    // An empty intersection means that no single category can settle all flagged products, so the
    // message says so instead of listing candidates.
    std::string message =
        common.empty() ? fmt::format(
                             "Feed'de hicbir rider_category varsayilan degil: {} ucret urununun her birinde tam olarak "
                             "1 varsayilan kategori olmali. Tek bir kategoriyi varsayilan yapmak yetmez; urunlerin "
                             "uygunluk kumeleri ortusmuyor.",
                             number)
                       : fmt::format(
                             "Feed'de hicbir rider_category varsayilan degil: {} ucret urununun her birinde tam olarak "
                             "1 varsayilan kategori olmali. Su kategorilerden BIRINI is_default_fare_category=1 yapmak "
                             "bulgularin tamamini kapatir: {}.",
                             number, resolving);
    // Names no entity and no line, because the finding belongs to the whole feed; the products
    // appear in the details instead.
    Notice n = notice(counter, {.rule_id = "RCT_006",
                                .entity_type = EntityType::Feed,
                                .file = "rider_categories.txt",
                                .field = "is_default_fare_category",
                                .observed_value = number,
                                .message = std::move(message),
                                .remediation = remediation});
    std::vector<std::string_view> examples;
    // Caps the list at the first five names in sorted order; affected_products still carries the
    // full count.
    for (std::size_t i = 0; i < flagged.size() && i < 5; ++i) examples.push_back(flagged[i].product);
    n.set_detail("affected_products", number);
    n.set_detail("example_products", fmt::format("{}", fmt::join(examples, ", ")));
    // Set only when there is something to list, so a reader of the details can take its absence to
    // mean that no single category is enough.
    if (!common.empty()) n.set_detail("resolving_categories", resolving);
    notices.push_back(std::move(n));
    // Leaves before the per-product loop, which would otherwise report the same products again.
    return;
  }
  // Reached when some default exists in the feed or when just one product is flagged.
  for (const Flagged& f : flagged) {
    // A count of 1 was filtered out earlier, so the second branch means two or more defaults.
    std::string message =
        f.defaults == 0 ? fmt::format(
                              "'{}' ucret urununde {} uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam "
                              "olarak 1 olmali.",
                              f.product, f.categories->size())
                        : fmt::format("'{}' ucret urunu {} varsayilan yolcu kategorisine bagli; en fazla 1 olmali.",
                                      f.product, f.defaults);
    // Built with notice directly, not row_notice, because this finding does have an expected
    // value. The views are copied into strings so that the notice does not depend on local
    // containers.
    notices.push_back(notice(counter, {.rule_id = "RCT_006",
                                       .entity_type = EntityType::Row,
                                       .entity_id = std::string(f.product),
                                       .scope_key = std::string(f.product),
                                       .file = "fare_products.txt",
                                       .line = lines.at(f.product).front(),
                                       .observed_value = std::to_string(f.defaults),
                                       .expected_value = "1",
                                       .message = std::move(message),
                                       .remediation = remediation}));
  }
}

// Tests a leg rule's required product first, then its five optional references. The tests are
// independent, so a row gets one notice per failing field.
void check_leg_rules(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                     std::vector<Notice>& notices, std::uint32_t& counter) {
  constexpr std::string_view file = "fare_leg_rules.txt";
  for (const auto& r : records.fare_leg_rules) {
    // Findings are attributed to the leg group, which is optional; for a row without one, the line
    // number is what locates it.
    const OptText& entity = r.leg_group_id;
    // Trimmed before the test so that a value made of spaces counts as missing too.
    if (k1_parse::text::trim(r.fare_product_id).empty())
      notices.push_back(row_notice(
          counter, {.rule_id = "FLG_008",
                    .entity_id = entity,
                    .file = file,
                    .line = r.line,
                    .field = "fare_product_id",
                    .observed_value = "",
                    .message = "fare_product_id zorunludur.",
                    .remediation =
                        "fare_leg_rules.txt'teki her satıra fare_products.txt'te tanımlı bir fare_product_id yazın."}));
    // The emptiness guard keeps a row with an empty product id from being reported a second time
    // as an undefined reference.
    if (!r.fare_product_id.empty() && lacks(map.fare_product_by_id, r.fare_product_id))
      notices.push_back(row_notice(
          counter, {.rule_id = "FLG_001",
                    .entity_id = entity,
                    .file = file,
                    .line = r.line,
                    .field = "fare_product_id",
                    .observed_value = r.fare_product_id,
                    .message = fmt::format("'{}' ucret urunu fare_products.txt te tanimli degil.", r.fare_product_id),
                    .remediation = "Gecerli bir fare_product_id kullanin."}));
    // Shared reporting for the optional references. The caller computes `missing`, and since
    // arguments are evaluated before the call, each call site needs its own presence test before
    // dereferencing; the `!value` test in here can't protect it. `what` is a format pattern with
    // one placeholder for the value, and fmt::runtime is needed because a pattern passed as a
    // parameter can't be checked at compile time.
    const auto check = [&](std::string_view rule, std::string_view field, const OptText& value, bool missing,
                           std::string_view what, std::string_view remediation) {
      if (!value || !missing) return;
      notices.push_back(row_notice(counter, {.rule_id = rule,
                                             .entity_id = entity,
                                             .file = file,
                                             .line = r.line,
                                             .field = field,
                                             .observed_value = *value,
                                             .message = fmt::format(fmt::runtime(what), *value),
                                             .remediation = remediation}));
    };
    constexpr std::string_view area = "'{}' alan kodu areas.txt te tanimli degil.";
    constexpr std::string_view timeframe = "'{}' zaman dilimi timeframes.txt te tanimli degil.";
    // Unlike the other references, a network id may come from three files, so both the message and
    // the remediation name them all.
    check("FLG_002", "network_id", r.network_id, r.network_id && lacks(map.network_ids, *r.network_id),
          "'{}' ag kodu networks.txt/routes.txt/route_networks.txt te tanimli degil.",
          "Gecerli bir network_id kullanin (networks.txt, routes.txt veya route_networks.txt).");
    check("FLG_003", "from_area_id", r.from_area_id, r.from_area_id && lacks(map.area_by_id, *r.from_area_id), area,
          "Gecerli bir from_area_id kullanin.");
    check("FLG_004", "to_area_id", r.to_area_id, r.to_area_id && lacks(map.area_by_id, *r.to_area_id), area,
          "Gecerli bir to_area_id kullanin.");
    check("FLG_005", "from_timeframe_group_id", r.from_timeframe_group_id,
          r.from_timeframe_group_id && lacks(map.timeframe_group_ids, *r.from_timeframe_group_id), timeframe,
          "Gecerli bir from_timeframe_group_id kullanin.");
    check("FLG_006", "to_timeframe_group_id", r.to_timeframe_group_id,
          r.to_timeframe_group_id && lacks(map.timeframe_group_ids, *r.to_timeframe_group_id), timeframe,
          "Gecerli bir to_timeframe_group_id kullanin.");
  }
}

// Checks the two leg groups and the product of each transfer rule. An absent optional is skipped,
// not reported.
void check_transfer_rules(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                          std::vector<Notice>& notices, std::uint32_t& counter) {
  constexpr std::string_view file = "fare_transfer_rules.txt";
  constexpr std::string_view leg_group = "'{}' bacak grubu fare_leg_rules.txt te tanimli degil.";
  for (const auto& r : records.fare_transfer_rules) {
    if (r.from_leg_group_id && lacks(map.leg_group_ids, *r.from_leg_group_id))
      notices.push_back(row_notice(counter, {.rule_id = "FTR_002",
                                             .entity_id = r.from_leg_group_id,
                                             .file = file,
                                             .line = r.line,
                                             .field = "from_leg_group_id",
                                             .observed_value = *r.from_leg_group_id,
                                             .message = fmt::format(fmt::runtime(leg_group), *r.from_leg_group_id),
                                             .remediation = "Gecerli bir from_leg_group_id kullanin."}));
    // The entity is the leg group under test, so a rule with both sides undefined gives two
    // notices with their own scope keys, unless both sides name the same group.
    if (r.to_leg_group_id && lacks(map.leg_group_ids, *r.to_leg_group_id))
      notices.push_back(row_notice(counter, {.rule_id = "FTR_003",
                                             .entity_id = r.to_leg_group_id,
                                             .file = file,
                                             .line = r.line,
                                             .field = "to_leg_group_id",
                                             .observed_value = *r.to_leg_group_id,
                                             .message = fmt::format(fmt::runtime(leg_group), *r.to_leg_group_id),
                                             .remediation = "Gecerli bir to_leg_group_id kullanin."}));
    // The entity is the origin leg group, not the product, which appears as the observed value.
    if (r.fare_product_id && lacks(map.fare_product_by_id, *r.fare_product_id))
      notices.push_back(row_notice(
          counter, {.rule_id = "FTR_004",
                    .entity_id = r.from_leg_group_id,
                    .file = file,
                    .line = r.line,
                    .field = "fare_product_id",
                    .observed_value = *r.fare_product_id,
                    .message = fmt::format("'{}' ucret urunu fare_products.txt te tanimli degil.", *r.fare_product_id),
                    .remediation = "Gecerli bir fare_product_id kullanin."}));
  }
}

// Covers two membership tables of the same shape, each row linking a container to a stop. Both
// ends are tested separately, and here the entity is the undefined id itself. These fields are
// plain strings, so absence shows as an empty value and is passed over.
void check_area_and_group_stops(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                                std::vector<Notice>& notices, std::uint32_t& counter) {
  for (const auto& r : records.stop_areas) {
    if (!r.area_id.empty() && lacks(map.area_by_id, r.area_id))
      notices.push_back(
          row_notice(counter, {.rule_id = "SAR_001",
                               .entity_id = r.area_id,
                               .file = "stop_areas.txt",
                               .line = r.line,
                               .field = "area_id",
                               .observed_value = r.area_id,
                               .message = fmt::format("'{}' alan kodu areas.txt te tanimli degil.", r.area_id),
                               .remediation = "Gecerli bir area_id kullanin."}));
    if (!r.stop_id.empty() && lacks(map.stop_by_id, r.stop_id))
      notices.push_back(
          row_notice(counter, {.rule_id = "SAR_002",
                               .entity_id = r.stop_id,
                               .file = "stop_areas.txt",
                               .line = r.line,
                               .field = "stop_id",
                               .observed_value = r.stop_id,
                               .message = fmt::format("'{}' durak stops.txt te tanimli degil.", r.stop_id),
                               .remediation = "Gecerli bir stop_id kullanin."}));
  }
  // Same pair of tests as for stop_areas, with separate rule ids so that the two tables can be
  // told apart.
  for (const auto& r : records.location_group_stops) {
    if (!r.location_group_id.empty() && lacks(map.location_group_ids, r.location_group_id))
      notices.push_back(row_notice(
          counter,
          {.rule_id = "XFL_022",
           .entity_id = r.location_group_id,
           .file = "location_group_stops.txt",
           .line = r.line,
           .field = "location_group_id",
           .observed_value = r.location_group_id,
           .message = fmt::format("'{}' konum grubu location_groups.txt'te tanimli degil.", r.location_group_id),
           .remediation = "Gecerli bir location_group_id kullanin veya grubu location_groups.txt'te tanimlayin."}));
    if (!r.stop_id.empty() && lacks(map.stop_by_id, r.stop_id))
      notices.push_back(
          row_notice(counter, {.rule_id = "XFL_023",
                               .entity_id = r.stop_id,
                               .file = "location_group_stops.txt",
                               .line = r.line,
                               .field = "stop_id",
                               .observed_value = r.stop_id,
                               .message = fmt::format("'{}' durak stops.txt'te tanimli degil.", r.stop_id),
                               .remediation = "Gecerli bir stop_id kullanin."}));
  }
}

// Must run only when at least one calendar file is available; the caller decides that. The entity
// is the timeframe group, and the unknown service id is the observed value.
void check_timeframe_services(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& map,
                              std::vector<Notice>& notices, std::uint32_t& counter) {
  for (const auto& r : records.timeframes) {
    // Skips rows with no service id as well as those whose service is known, leaving just the
    // undefined ones.
    if (r.service_id.empty() || !lacks(map.service_ids, r.service_id)) continue;
    notices.push_back(row_notice(counter, {.rule_id = "TFR_002",
                                           .entity_id = r.timeframe_group_id,
                                           .file = "timeframes.txt",
                                           .line = r.line,
                                           .field = "service_id",
                                           .observed_value = r.service_id,
                                           .message = fmt::format("'{}' servis takvimi tanimli degil.", r.service_id),
                                           .remediation = "Gecerli bir service_id kullanin."}));
  }
}

}  // namespace

void check_fares_v2(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                    std::vector<Notice>& notices, std::uint32_t& counter, const FilesContext& files,
                    std::vector<std::string>& skipped) {
  // The call order determines the order of the notices, so moving a check changes the output
  // sequence.
  check_products(records, entity_map, notices, counter);
  check_default_categories(records, notices, counter);
  check_leg_rules(records, entity_map, notices, counter);
  check_transfer_rules(records, entity_map, notices, counter);
  check_area_and_group_stops(records, entity_map, notices, counter);
  // Without either calendar file every service id would look undefined.
  if (all_unavailable(files, {"calendar.txt", "calendar_dates.txt"}))
    skipped.emplace_back("K4::fares_v2::timeframes");
  else
    check_timeframe_services(records, entity_map, notices, counter);
}

}  // namespace gtfs_pipeline::k4_cross_ref
