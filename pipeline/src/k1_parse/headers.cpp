/*
 * Checks a CSV file's header against built-in column lists and raises a notice for each finding.
 * check_header looks in turn for padded names, empty names, repeated names, unknown columns and
 * missing required ones; the findings share one counter, so this order decides their numbers.
 * first_occurrences tells both the repeat and the unknown-column checks where a name was first
 * seen. With a folding list, later repeats are left out but still use up a number, which keeps ids
 * equal to those of the full list. The lists can also be queried through known_columns and
 * required_fields.
 */
#include "pipeline/src/k1_parse/headers.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "pipeline/src/k1_parse/make_notice.hpp"

namespace gtfs_pipeline::k1_parse {
namespace {

using SV = std::string_view;

// One file's lists, held as views of the constant arrays below, so a row owns nothing and stays
// valid for the whole run. An empty `known` turns the unknown-column check off, and an empty
// `required` asks for nothing beyond what check_header adds itself.
struct ColumnTable {
  SV file;
  std::span<const SV> known;
  std::span<const SV> required;
};

// A plain array lists the columns a file may have, and its _REQ partner those the header must
// have. Each required name must also stand in the plain array: otherwise a header holding it would
// get ARC_017 and one lacking it ARC_025, so no header could satisfy both checks.
constexpr SV AGENCY[] = {"agency_id",    "agency_name",     "agency_url",   "agency_timezone", "agency_lang",
                         "agency_phone", "agency_fare_url", "agency_email", "cemv_support"};
constexpr SV AGENCY_REQ[] = {"agency_name", "agency_url", "agency_timezone"};
constexpr SV STOPS[] = {"stop_id",       "stop_code",      "stop_name",     "stop_desc",
                        "stop_lat",      "stop_lon",       "zone_id",       "stop_url",
                        "location_type", "parent_station", "stop_timezone", "wheelchair_boarding",
                        "level_id",      "platform_code",  "stop_access",   "tts_stop_name"};
// Only columns needed in every case belong in a _REQ list. GTFS asks for stop names and
// coordinates depending on location_type, so their absence from the header is not reported from
// here.
constexpr SV STOPS_REQ[] = {"stop_id"};
constexpr SV ROUTES[] = {"route_id",         "agency_id",        "route_short_name",   "route_long_name",
                         "route_desc",       "route_type",       "route_url",          "route_color",
                         "route_text_color", "route_sort_order", "continuous_pickup",  "continuous_drop_off",
                         "network_id",       "cemv_support",     "jp_parent_route_id", "jp_office_id"};
// GTFS wants a short or a long route name, and a list of single names cannot express such a
// choice, so neither is listed.
constexpr SV ROUTES_REQ[] = {"route_id", "route_type"};
constexpr SV TRIPS[] = {"route_id",
                        "service_id",
                        "trip_id",
                        "trip_headsign",
                        "trip_short_name",
                        "direction_id",
                        "block_id",
                        "shape_id",
                        "wheelchair_accessible",
                        "bikes_allowed",
                        "cars_allowed",
                        "safe_duration_factor",
                        "safe_duration_offset",
                        "jp_trip_desc",
                        "jp_trip_desc_symbol",
                        "jp_pattern_id",
                        "jp_office_id"};
constexpr SV TRIPS_REQ[] = {"route_id", "service_id", "trip_id"};
constexpr SV STOP_TIMES[] = {"trip_id",
                             "arrival_time",
                             "departure_time",
                             "stop_id",
                             "stop_sequence",
                             "stop_headsign",
                             "pickup_type",
                             "drop_off_type",
                             "continuous_pickup",
                             "continuous_drop_off",
                             "shape_dist_traveled",
                             "timepoint",
                             "location_id",
                             "location_group_id",
                             "start_pickup_drop_off_window",
                             "end_pickup_drop_off_window",
                             "pickup_booking_rule_id",
                             "drop_off_booking_rule_id"};
// stop_id is left out on purpose: check_header adds it when the header has neither location_id nor
// location_group_id.
constexpr SV STOP_TIMES_REQ[] = {"trip_id", "stop_sequence"};
// This array serves as both the known and the required list in TABLES, as do CALENDAR_DATES,
// ROUTE_NETWORKS, STOP_AREAS and LOCATION_GROUP_STOPS. An optional column added to one of them
// would become required too, unless a separate _REQ array is split off first.
constexpr SV CALENDAR[] = {"service_id", "monday",   "tuesday", "wednesday",  "thursday",
                           "friday",     "saturday", "sunday",  "start_date", "end_date"};
constexpr SV CALENDAR_DATES[] = {"service_id", "date", "exception_type"};
constexpr SV SHAPES[] = {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence", "shape_dist_traveled"};
constexpr SV SHAPES_REQ[] = {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence"};
constexpr SV FREQUENCIES[] = {"trip_id", "start_time", "end_time", "headway_secs", "exact_times"};
constexpr SV FREQUENCIES_REQ[] = {"trip_id", "start_time", "end_time", "headway_secs"};
constexpr SV TRANSFERS[] = {"from_stop_id",  "to_stop_id",  "transfer_type", "min_transfer_time",
                            "from_route_id", "to_route_id", "from_trip_id",  "to_trip_id"};
constexpr SV TRANSFERS_REQ[] = {"transfer_type"};
constexpr SV FARE_ATTRIBUTES[] = {"fare_id",   "price",     "currency_type",    "payment_method",
                                  "transfers", "agency_id", "transfer_duration"};
constexpr SV FARE_ATTRIBUTES_REQ[] = {"fare_id", "price", "currency_type", "payment_method", "transfers"};
constexpr SV FARE_RULES[] = {"fare_id", "route_id", "origin_id", "destination_id", "contains_id"};
constexpr SV FARE_RULES_REQ[] = {"fare_id"};
constexpr SV PATHWAYS[] = {"pathway_id",       "from_stop_id", "to_stop_id",     "pathway_mode",
                           "is_bidirectional", "length",       "traversal_time", "stair_count",
                           "max_slope",        "min_width",    "signposted_as",  "reversed_signposted_as"};
constexpr SV PATHWAYS_REQ[] = {"pathway_id", "from_stop_id", "to_stop_id", "pathway_mode", "is_bidirectional"};
constexpr SV LEVELS[] = {"level_id", "level_index", "level_name"};
constexpr SV LEVELS_REQ[] = {"level_id", "level_index"};
constexpr SV FEED_INFO[] = {"feed_publisher_name", "feed_publisher_url", "feed_lang",
                            "default_lang",        "feed_start_date",    "feed_end_date",
                            "feed_version",        "feed_contact_email", "feed_contact_url"};
constexpr SV FEED_INFO_REQ[] = {"feed_publisher_name", "feed_publisher_url", "feed_lang"};
constexpr SV TRANSLATIONS[] = {"table_name", "field_name",    "language",   "translation",
                               "record_id",  "record_sub_id", "field_value"};
constexpr SV TRANSLATIONS_REQ[] = {"table_name", "field_name", "language", "translation"};
constexpr SV ATTRIBUTIONS[] = {"attribution_id",    "agency_id",         "route_id",         "trip_id",
                               "organization_name", "is_producer",       "is_operator",      "is_authority",
                               "attribution_url",   "attribution_email", "attribution_phone"};
constexpr SV ATTRIBUTIONS_REQ[] = {"organization_name"};
constexpr SV ROUTE_NETWORKS[] = {"network_id", "route_id"};
constexpr SV AREAS[] = {"area_id", "area_name"};
constexpr SV AREAS_REQ[] = {"area_id"};
constexpr SV STOP_AREAS[] = {"area_id", "stop_id"};
constexpr SV NETWORKS[] = {"network_id", "network_name"};
constexpr SV NETWORKS_REQ[] = {"network_id"};
constexpr SV RIDER_CATEGORIES[] = {"rider_category_id", "rider_category_name", "is_default_fare_category",
                                   "eligibility_url"};
constexpr SV RIDER_CATEGORIES_REQ[] = {"rider_category_id", "rider_category_name", "is_default_fare_category"};
constexpr SV FARE_MEDIA[] = {"fare_media_id", "fare_media_name", "fare_media_type"};
constexpr SV FARE_MEDIA_REQ[] = {"fare_media_id", "fare_media_type"};
constexpr SV FARE_PRODUCTS[] = {"fare_product_id", "fare_product_name", "rider_category_id", "fare_media_id",
                                "amount",          "currency"};
constexpr SV FARE_PRODUCTS_REQ[] = {"fare_product_id", "amount", "currency"};
constexpr SV FARE_LEG_RULES[] = {
    "leg_group_id",          "network_id",      "from_area_id", "to_area_id", "from_timeframe_group_id",
    "to_timeframe_group_id", "fare_product_id", "rule_priority"};
constexpr SV FARE_LEG_RULES_REQ[] = {"fare_product_id"};
constexpr SV FARE_LEG_JOIN_RULES[] = {"from_network_id", "to_network_id", "from_stop_id", "to_stop_id"};
constexpr SV FARE_LEG_JOIN_RULES_REQ[] = {"from_network_id", "to_network_id"};
constexpr SV FARE_TRANSFER_RULES[] = {"from_leg_group_id",   "to_leg_group_id",    "transfer_count", "duration_limit",
                                      "duration_limit_type", "fare_transfer_type", "fare_product_id"};
constexpr SV FARE_TRANSFER_RULES_REQ[] = {"fare_transfer_type"};
constexpr SV TIMEFRAMES[] = {"timeframe_group_id", "start_time", "end_time", "service_id"};
constexpr SV TIMEFRAMES_REQ[] = {"timeframe_group_id", "service_id"};
constexpr SV BOOKING_RULES[] = {"booking_rule_id",
                                "booking_type",
                                "prior_notice_duration_min",
                                "prior_notice_duration_max",
                                "prior_notice_last_day",
                                "prior_notice_last_time",
                                "prior_notice_start_day",
                                "prior_notice_start_time",
                                "prior_notice_service_id",
                                "message",
                                "pickup_message",
                                "drop_off_message",
                                "phone_number",
                                "info_url",
                                "booking_url"};
constexpr SV BOOKING_RULES_REQ[] = {"booking_rule_id", "booking_type"};
constexpr SV LOCATION_GROUPS[] = {"location_group_id", "location_group_name"};
constexpr SV LOCATION_GROUPS_REQ[] = {"location_group_id"};
constexpr SV LOCATION_GROUP_STOPS[] = {"location_group_id", "stop_id"};
// The four _jp files have no required list, so a missing column raises nothing, while a column
// outside these arrays is still reported unless its name starts with jp_.
constexpr SV AGENCY_JP[] = {"agency_id",      "agency_official_name", "agency_zip_number",
                            "agency_address", "agency_president_pos", "agency_president_name"};
constexpr SV ROUTES_JP[] = {"route_id", "route_update_date", "origin_stop", "via_stop", "destination_stop"};
constexpr SV OFFICE_JP[] = {"office_id", "office_name", "office_url", "office_phone"};
constexpr SV PATTERN_JP[] = {"jp_pattern_id", "route_update_date", "origin_stop", "via_stop", "destination_stop"};

// Keyed by the exact file name with its extension, case included. The first matching row wins, so
// a second row for the same file would never be reached. A file without a row gets neither the
// unknown-column check nor the required-column check.
constexpr ColumnTable TABLES[] = {
    {"agency.txt", AGENCY, AGENCY_REQ},
    {"stops.txt", STOPS, STOPS_REQ},
    {"routes.txt", ROUTES, ROUTES_REQ},
    {"trips.txt", TRIPS, TRIPS_REQ},
    {"stop_times.txt", STOP_TIMES, STOP_TIMES_REQ},
    {"calendar.txt", CALENDAR, CALENDAR},
    {"calendar_dates.txt", CALENDAR_DATES, CALENDAR_DATES},
    {"shapes.txt", SHAPES, SHAPES_REQ},
    {"frequencies.txt", FREQUENCIES, FREQUENCIES_REQ},
    {"transfers.txt", TRANSFERS, TRANSFERS_REQ},
    {"fare_attributes.txt", FARE_ATTRIBUTES, FARE_ATTRIBUTES_REQ},
    {"fare_rules.txt", FARE_RULES, FARE_RULES_REQ},
    {"pathways.txt", PATHWAYS, PATHWAYS_REQ},
    {"levels.txt", LEVELS, LEVELS_REQ},
    {"feed_info.txt", FEED_INFO, FEED_INFO_REQ},
    {"translations.txt", TRANSLATIONS, TRANSLATIONS_REQ},
    {"attributions.txt", ATTRIBUTIONS, ATTRIBUTIONS_REQ},
    {"route_networks.txt", ROUTE_NETWORKS, ROUTE_NETWORKS},
    {"areas.txt", AREAS, AREAS_REQ},
    {"stop_areas.txt", STOP_AREAS, STOP_AREAS},
    {"networks.txt", NETWORKS, NETWORKS_REQ},
    {"rider_categories.txt", RIDER_CATEGORIES, RIDER_CATEGORIES_REQ},
    {"fare_media.txt", FARE_MEDIA, FARE_MEDIA_REQ},
    {"fare_products.txt", FARE_PRODUCTS, FARE_PRODUCTS_REQ},
    {"fare_leg_rules.txt", FARE_LEG_RULES, FARE_LEG_RULES_REQ},
    {"fare_leg_join_rules.txt", FARE_LEG_JOIN_RULES, FARE_LEG_JOIN_RULES_REQ},
    {"fare_transfer_rules.txt", FARE_TRANSFER_RULES, FARE_TRANSFER_RULES_REQ},
    {"timeframes.txt", TIMEFRAMES, TIMEFRAMES_REQ},
    {"booking_rules.txt", BOOKING_RULES, BOOKING_RULES_REQ},
    {"location_groups.txt", LOCATION_GROUPS, LOCATION_GROUPS_REQ},
    {"location_group_stops.txt", LOCATION_GROUP_STOPS, LOCATION_GROUP_STOPS},
    {"agency_jp.txt", AGENCY_JP, {}},
    {"routes_jp.txt", ROUTES_JP, {}},
    {"office_jp.txt", OFFICE_JP, {}},
    {"pattern_jp.txt", PATTERN_JP, {}},
};

// Touches the pages of [at, at + bytes) side by side, where they are fresh
// memory about to be filled one notice after another: a page costs most when
// it is first touched, and the pool's threads pay that together. The bytes
// stay as they are.
void prefault(void* at, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // STEP is 8 MiB, a whole number of pages, so each chunk counted from a page boundary starts on
  // one, as madvise demands.
  constexpr std::size_t PAGE = 4096, STEP = 8 << 20;
  if (bytes < STEP) return;
  // The start is rounded up and the end down, so only pages lying wholly inside the range are
  // touched. With at = 10,000 and bytes = 9,000,000 the range becomes 12,288 to 9,007,104. A page
  // shared with neighbouring data at either edge is left alone.
  const auto first = (reinterpret_cast<std::uintptr_t>(at) + PAGE - 1) / PAGE * PAGE;
  const auto last = (reinterpret_cast<std::uintptr_t>(at) + bytes) / PAGE * PAGE;
  if (last <= first) return;
  // The number of chunks is rounded up and the last one is cut off at `last`: the 8,994,816 bytes
  // of the example above make two chunks, the second much shorter than the first.
  tbb::parallel_for(std::uintptr_t{0}, (last - first + STEP - 1) / STEP, [&](std::uintptr_t k) {
    const std::uintptr_t from = first + k * STEP, to = std::min<std::uintptr_t>(last, from + STEP);
    // Where the kernel cannot, the pages are simply touched later.
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  (void)at;
  (void)bytes;
#endif
}

// The result points into TABLES and needs no release; nullptr means the file has no row.
const ColumnTable* find_table(SV file) {
  for (const auto& t : TABLES)
    if (t.file == file) return &t;
  return nullptr;
}

bool contains(std::span<const std::string> names, SV name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// For each name, the position where the same name first appears.
std::vector<std::uint32_t> first_occurrences(std::span<const std::string> names) {
  // Sorting these small records instead of the names keeps the strings out of nearly all
  // comparisons. A position has 32 bits, which bounds the number of columns that can be told
  // apart.
  struct Entry {
    std::uint64_t hash;
    std::uint32_t at;
  };
  std::vector<Entry> entries(names.size());
  // Each index writes its own element of a vector sized beforehand, so the blocks need no lock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        entries[i] = {std::hash<SV>{}(names[i]), static_cast<std::uint32_t>(i)};
                    });
  // Positions are distinct: the order is total, whoever sorts.
  tbb::parallel_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.at < b.at; });
  std::vector<std::uint32_t> first(names.size());
  // Each round handles one run [i, j) of equal hashes. Equal names have equal hashes, so all the
  // places of a name fall into the same run, but a run may also hold different names.
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].hash == entries[i].hash) ++j;
    if (j == i + 1) {  // a name of its own hash: its name is not read
      first[entries[i].at] = entries[i].at;
      i = j;
      continue;
    }
    // The usual run is one name repeated. Its entries already stand in order of position from the
    // big sort, so comparing each with the first is enough to skip the second sort.
    const SV lead = names[entries[i].at];
    bool same = true;
    for (std::size_t k = i + 1; k < j && same; ++k) same = names[entries[k].at] == lead;
    if (!same) {
      // Different names under one hash: by name, then position.
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(j),
                [&](const Entry& a, const Entry& b) {
                  // The position breaks ties, so the earliest place of each name comes first
                  // within its group, which the loop below depends on.
                  const int c = names[a.at].compare(names[b.at]);
                  return c != 0 ? c < 0 : a.at < b.at;
                });
    }
    // Equal names are now adjacent, and each repeat takes over the answer of the entry before it,
    // which carries the first position through the group. If x, y, x all shared one hash, the
    // order would be positions 0, 2, 1, giving first[0] = 0, first[2] = 0 and first[1] = 1.
    for (std::size_t k = i; k < j; ++k) {
      const bool repeat = k > i && names[entries[k].at] == names[entries[k - 1].at];
      first[entries[k].at] = repeat ? first[entries[k - 1].at] : entries[k].at;
    }
    i = j;
  }
  // first[i] == i holds exactly for the first place of a name, and first[i] < i for a repeat;
  // check_header tests for repeats this way.
  return first;
}

}  // namespace

// An empty span means the file has no row in TABLES, since each row there lists at least one known
// column. The views stay valid for the whole run.
std::span<const SV> known_columns(SV file) {
  const auto* t = find_table(file);
  return t ? t->known : std::span<const SV>{};
}

// An empty result does not mean the file is unknown: the _jp files have a row with nothing
// required. The conditional stop_id of stop_times.txt is not included either, as check_header adds
// it on its own.
std::span<const SV> required_fields(SV file) {
  const auto* t = find_table(file);
  return t ? t->required : std::span<const SV>{};
}

// `raw_cells` are the header cells as read and `names` the same cells trimmed, matched by index.
// `counter` moves on with the findings, including repeats that a folding list leaves out, so the
// caller must carry it over to the file's later checks.
void check_header(SV file, std::span<const SV> raw_cells, std::span<const std::string> names, std::uint32_t& counter,
                  NoticeList notices) {
  const std::string f(file);
  // Every finding here sits on the header line of the file.
  const auto header_notice = [&](notice_factory::Fields fields) {
    fields.entity_type = gtfs_core::EntityType::File;
    fields.entity_id = f;
    fields.file = f;
    fields.line = 1;
    return make_notice(counter, std::move(fields));
  };
  const auto notice = [&](notice_factory::Fields fields) { notices.push_back(header_notice(std::move(fields))); };

  for (std::size_t i = 0; i < raw_cells.size() && i < names.size(); ++i) {
    // The two differ only where trimming removed something: " stop_id" against "stop_id" raises
    // ARC_014. The notice carries the untrimmed cell so that the spaces can be seen.
    if (raw_cells[i] == names[i]) continue;
    const std::string raw(raw_cells[i]);
    notice({.rule_id = "ARC_014",
            .field = raw,
            .observed_value = text::quoted(raw),
            .message = fmt::format("'{}' başlığında '{}' sütununda gereksiz boşluk var.", f, raw),
            .remediation = "CSV başlıklarındaki baştaki/sondaki boşlukları kaldırın."});
  }

  // Raised once however many names are empty. Empty names also go through the checks below: for
  // stops.txt, the header "stop_id,," gives one ARC_019, one ARC_015 for the second empty name,
  // and ARC_017 for both, or for only the first when the list folds.
  if (contains(names, "")) {
    notice({.rule_id = "ARC_019",
            .observed_value = "(boş)",
            .message = fmt::format("'{}' başlığında boş sütun adı var.", f),
            .remediation = "Tüm sütun adlarının dolu olduğundan emin olun."});
  }

  // Where each name first appears. A hostile header may hold a million
  // names: they are grouped by sorting their hashes, which reads memory in
  // order, where a table of a million names would wait on it at every
  // look-up.
  const std::vector<std::uint32_t> first = first_occurrences(names);

  // These findings sit on the header line, which no later row check of the
  // file reports on: when the list folds, a finding repeated for one name
  // (which de-duplication would drop) is raised only the first time.
  const auto raise_once = [&](notice_factory::Fields fields) {
    notices.push_back_unique(header_notice(std::move(fields)));
  };
  // Sized only when the list folds, since the other branch never reads it.
  std::vector<bool> repeat_raised;  // by the name's first position
  if (notices.folds()) repeat_raised.assign(names.size(), false);
  // With names a, b, a, a, a folding list gets one ARC_015, raised at index 2, while index 3 only
  // advances the counter. A list that does not fold gets a notice for each of the two.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (first[i] == i) continue;
    if (!notices.folds()) {
      notice({.rule_id = "ARC_015",
              .field = names[i],
              .observed_value = names[i],
              .message = fmt::format("'{}' dosyasında '{}' sütunu tekrarlanıyor.", f, names[i]),
              .remediation = "Tekrar eden sütunu kaldırın."});
    } else if (repeat_raised[first[i]]) {
      ++counter;  // ids stay those of the list that holds every notice
    } else {
      // Marked at the name's first position, which all its repeats share, so the third and later
      // places find it set.
      repeat_raised[first[i]] = true;
      raise_once({.rule_id = "ARC_015",
                  .field = names[i],
                  .observed_value = names[i],
                  .message = fmt::format("'{}' dosyasında '{}' sütunu tekrarlanıyor.", f, names[i]),
                  .remediation = "Tekrar eden sütunu kaldırın."});
    }
  }

  const auto known = known_columns(file);
  if (!known.empty()) {
    // The unknown columns that raise a notice, each with its number: every
    // unknown column takes one, a repeat that the folded list leaves out
    // too, so ids stay those of the list that holds every notice. Nothing
    // is folded into or onto them (see raise_once), so they go straight to
    // the end of the list, built side by side: a hostile header has a
    // million of them.
    struct Raised {
      std::uint32_t column;
      std::uint32_t number;
    };
    // One char per column rather than vector<bool>: the threads write neighbouring elements at the
    // same time, and packed bits sharing a byte would be a data race.
    std::vector<char> unknown(names.size());
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, names.size(), 16384), [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::string& name = names[i];
            // Names are compared exactly, so Stop_ID counts as unknown. A jp_ name passes in any
            // file, whether or not that file's list holds it.
            unknown[i] = std::find(known.begin(), known.end(), SV(name)) == known.end() && !name.starts_with("jp_");
          }
        });
    std::vector<Raised> raised;
    // This pass stays on one thread because each number depends on the unknown columns before it.
    // With counter at 5 and unknown columns 2, 4 and 7, where 7 repeats 4, a folding list raises
    // column 2 as 6 and column 4 as 7, and counter ends at 8.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!unknown[i]) continue;
      ++counter;
      if (notices.folds() && first[i] != i) continue;
      raised.push_back({static_cast<std::uint32_t>(i), counter});
    }
    std::vector<gtfs_core::notice::Notice>& out = notices.vector();
    const std::size_t base = out.size();
    // The caller has made room for about a notice per column; only the part
    // these notices fill is touched here.
    if (out.capacity() - base >= raised.size())
      prefault(out.data() + base, raised.size() * sizeof(gtfs_core::notice::Notice));
    // All the slots are made before the threads start. They then fill elements by index and never
    // grow the vector, so no element moves while another thread writes to it.
    out.resize(base + raised.size());
    const notice_factory::RuleNotices arc017("K1", "ARC_017");
    // Entry k of `raised` goes to slot base + k, so the notices end up in column order whichever
    // thread finishes first.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raised.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        // One buffer per block: clear() keeps its storage, so later messages in
                        // the block reuse it instead of allocating again.
                        fmt::memory_buffer message;
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          const std::string& name = names[raised[k].column];
                          message.clear();
                          fmt::format_to(std::back_inserter(message),
                                         "'{}' dosyasında '{}' GTFS spesifikasyonunda tanımlı değil.", f, name);
                          // The number was fixed in the serial pass above; taking it from the
                          // shared counter here would make ids depend on thread timing.
                          arc017.build(out[base + k], "k1", raised[k].number,
                                       {.entity_type = gtfs_core::EntityType::File,
                                        .entity_id = f,
                                        .file = f,
                                        .line = 1,
                                        .field = name,
                                        .observed_value = name,
                                        .message = SV(message.data(), message.size()),
                                        .remediation = "GTFS standardı dışındaki sütunları kaldırın."});
                        }
                      });
  }

  // Copied because stop_id may be appended while the table itself is constant. Both calls return a
  // view of the same static array, so the begin of one and the end of the other form a valid
  // range.
  std::vector<SV> required(required_fields(file).begin(), required_fields(file).end());
  // A stop_times header with trip_id, stop_sequence and location_id passes without stop_id; drop
  // location_id and the missing stop_id is reported, after any findings from the table's own list.
  if (file == "stop_times.txt" && !contains(names, "location_id") && !contains(names, "location_group_id"))
    required.push_back("stop_id");
  for (const SV req : required) {
    // The trimmed names are searched, so a padded required column raises ARC_014 above but does
    // not count as missing here.
    if (contains(names, req)) continue;
    notice({.rule_id = "ARC_025",
            .field = std::string(req),
            .observed_value = std::string(),
            .message = fmt::format("'{}' dosyasında zorunlu '{}' sütunu başlıkta yok.", f, req),
            .remediation = "Zorunlu sütunu başlığa ekleyin."});
  }
}

gtfs_core::notice::Notice arc034_notice(std::uint32_t& counter, std::string_view file, std::uint64_t line) {
  return make_notice(
      counter,
      {.rule_id = "ARC_034",
       .entity_type = gtfs_core::EntityType::File,
       .entity_id = std::string(file),
       .file = std::string(file),
       .line = line,
       .message = fmt::format("'{}' {}. satırı başlık satırının tekrarı — veri olarak okunuyor.", file, line),
       .remediation = "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
                      "eklenmesinden doğar."});
}

}  // namespace gtfs_pipeline::k1_parse
