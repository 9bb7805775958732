/*
 * Checks transfers.txt in three passes: each row on its own, then repeats among rows that name a
 * trip or route, then repeats among plain stop pairs. The last two passes split the rows by
 * opposite conditions, so a row takes part in exactly one of them. A context object bundles the
 * read-only lookups, and an emitter stamps each notice with the row's line and appends it. Notices
 * therefore come out grouped by pass and not in line order across the whole file.
 */
#include "pipeline/src/k4_cross_ref/transfers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k4_cross_ref/common.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k4_cross_ref {
namespace {

using gtfs_core::enums::EntityType;
using k2::transfers::TransferRecord;
using platform::number_format::fixed;

constexpr std::string_view FILE_NAME = "transfers.txt";
constexpr double DEG_TO_RAD = 0.017453292519943295;

// An absent value and an empty one both become an empty view, which is good enough for building a
// comparison key. The view points into the optional's own string.
std::string_view opt_view(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

// Every notice of the transfer checks: one table, one row's line.
class Emitter {
 public:
  // Both references belong to the caller, so the numbering carries on from earlier notices and
  // both must outlive the emitter.
  Emitter(std::vector<Notice>& notices, std::uint32_t& counter) : notices_(notices), counter_(counter) {}

  // Overwrites entity type, file and line. entity_id and scope_key pass through as given, so each
  // rule decides how its findings are keyed.
  void operator()(const TransferRecord& t, notice_factory::Fields fields) {
    fields.entity_type = EntityType::Transfer;
    fields.file = FILE_NAME;
    fields.line = t.line;
    notices_.push_back(notice(counter_, std::move(fields)));
  }

 private:
  std::vector<Notice>& notices_;
  std::uint32_t& counter_;
};

// Great-circle metres between two points given in degrees.
double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  // The haversine formula: `a` is the squared half-chord on a unit sphere, and the factor at the
  // end is twice the mean Earth radius of 6371000 m. Two points 0.001 degrees of latitude apart on
  // one meridian come out at about 111 m.
  const double p1 = lat1 * DEG_TO_RAD;
  const double p2 = lat2 * DEG_TO_RAD;
  const double dp = (lat2 - lat1) * DEG_TO_RAD;
  const double dl = (lon2 - lon1) * DEG_TO_RAD;
  const double s1 = std::sin(dp * 0.5);
  const double s2 = std::sin(dl * 0.5);
  const double a = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return 12742000.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

// Holds references only, so it must not outlive the arguments of check_transfers.
struct Context {
  const k2::EntityRecords& records;
  const k3_entity_graph::EntityMap& map;
  const StopTimeTrips& stop_time_trips;
  const k2::stop_times::StopTimesIndex& stop_times;
  const StopNumbers& stop_numbers;

  const k2::stops::StopRecord* stop(std::string_view id) const {
    // The map gives a position in the stop records. An id it does not know yields null, which
    // callers must test.
    const auto it = map.stop_by_id.find(id);
    return it == map.stop_by_id.end() ? nullptr : &records.stops.at(it->second);
  }
  // The route_id of a trip that trips.txt defines.
  std::optional<std::string_view> trip_route(std::string_view trip_id) const {
    const auto it = map.trip_by_id.find(trip_id);
    if (it == map.trip_by_id.end()) return std::nullopt;
    // Trips store their route_id as an interned value; the intern table turns it back into text
    // that can be compared with the transfer's own route_id.
    return k2::trips::TripInternTable::at(records.trip_intern.route_id, records.trips.at(it->second).route_id);
  }
  bool trip_stops_at(std::string_view trip_id, std::string_view stop_id) const {
    // The index knows stops by number, so the id is translated first. A stop without a number is
    // not used by stop_times.txt and cannot be on any trip.
    const auto number = stop_numbers.find(stop_id);
    if (number == stop_numbers.end()) return false;
    return stop_times.trip_calls_at(trip_id, number->second);
  }
};

void check_row(const Context& c, const TransferRecord& t, Emitter& emit) {
  // Blanks are trimmed for the scope key only: " A" to "B" is keyed "A|B", while the lookups below
  // use the id as written.
  const std::string pair_key =
      fmt::format("{}|{}", k1_parse::text::trim(t.from_stop_id), k1_parse::text::trim(t.to_stop_id));
  // Types 4 and 5 tie two trips together. When this is true transfer_type is known to be set,
  // which the messages below rely on when they dereference it.
  const bool linked = t.transfer_type && (*t.transfer_type == 4 || *t.transfer_type == 5);

  for (const auto& [field, id] :
       {std::pair<std::string_view, std::string_view>{"from_stop_id", t.from_stop_id}, {"to_stop_id", t.to_stop_id}}) {
    // An empty id is not an unknown stop and gets no TRF_003. With both ends undefined the row
    // gives two notices under the same scope key.
    if (id.empty() || c.map.stop_by_id.contains(id)) continue;
    emit(t, {.rule_id = "TRF_003",
             .scope_key = pair_key,
             .field = field,
             .observed_value = std::string(id),
             .message = fmt::format("{} '{}' stops.txt'te tanımlı değil.", field, id),
             .remediation = "Geçerli bir stop_id kullanın veya eksik durağı stops.txt'e ekleyin."});
  }

  if (t.min_transfer_time) {
    const std::uint32_t secs = *t.min_transfer_time;
    // The limit itself passes: 3600 s is accepted and 3601 s is reported. A time of 5400 s is
    // shown as 90 minutes.
    if (secs > 3600) {
      emit(t, {.rule_id = "TRF_010",
               .scope_key = pair_key,
               .field = "min_transfer_time",
               .observed_value = fmt::format("{}s", secs),
               .expected_value = "≤ 3600s",
               .message = fmt::format("'{}' → '{}' aktarmasının min_transfer_time değeri {}s ({} dakika) çok uzun.",
                                      t.from_stop_id, t.to_stop_id, secs, fixed(secs / 60.0, 0)),
               .remediation = "min_transfer_time değerini gözden geçirin; gerçekçi bir aktarma süresi girin."});
    }
    // The test for more than zero also protects the division below. This check is independent of
    // the one above, so a long time over a very long distance can trigger both.
    if (secs > 0 && !c.map.stop_by_id.empty()) {
      const auto* from = c.stop(t.from_stop_id);
      const auto* to = c.stop(t.to_stop_id);
      // Without both stops and all four coordinates no distance can be computed, and the speed
      // check is dropped silently.
      if (from && to && from->stop_lat && from->stop_lon && to->stop_lat && to->stop_lon) {
        const double d = haversine_m(*from->stop_lat, *from->stop_lon, *to->stop_lat, *to->stop_lon);
        // Straight-line distance over the allowed time. For 600 m in 240 s this is 2.5 m/s and
        // reported; 480 m in 240 s is exactly 2.0 and passes.
        const double speed = d / secs;
        if (speed > 2.0) {
          emit(t,
               {.rule_id = "TRF_020",
                .scope_key = pair_key,
                .field = "min_transfer_time",
                .observed_value = fmt::format("{} m/s", fixed(speed, 2)),
                .expected_value = "≤ 2.00 m/s",
                .message = fmt::format("'{}' → '{}' aktarması {}m mesafeyi {}s içinde yürümeyi gerektiriyor ({} m/s).",
                                       t.from_stop_id, t.to_stop_id, fixed(d, 0), secs, fixed(speed, 2)),
                .remediation = "min_transfer_time değerini artırın veya aktarma duraklarını doğrulayın."});
        }
      }
    }
  }

  if (t.from_trip_id) {
    // Tested apart from whether the trip exists, so an undefined trip named on both sides gives
    // this notice as well as TRF_006 and TRF_007.
    if (t.to_trip_id && *t.to_trip_id == *t.from_trip_id) {
      emit(t, {.rule_id = "TRF_018",
               .entity_id = *t.from_trip_id,
               .field = "from_trip_id",
               .observed_value = *t.from_trip_id,
               .message = fmt::format("from_trip_id ve to_trip_id aynı sefer ('{}'); aktarmanın bir anlamı yok.",
                                      *t.from_trip_id),
               .remediation = "from_trip_id ve to_trip_id farklı seferler olmalıdır."});
    }
    // Scoped by the unknown id and not by the stop pair, so rows that name the same missing trip
    // share one scope key. The checks for to_trip_id and the two routes do likewise.
    if (!c.map.trip_by_id.contains(*t.from_trip_id)) {
      emit(t, {.rule_id = "TRF_006",
               .scope_key = *t.from_trip_id,
               .field = "from_trip_id",
               .observed_value = *t.from_trip_id,
               .message = fmt::format("from_trip_id '{}' trips.txt'te tanımlı değil.", *t.from_trip_id),
               .remediation = "Geçerli bir trip_id kullanın."});
    }
  }
  if (t.to_trip_id && !c.map.trip_by_id.contains(*t.to_trip_id)) {
    emit(t, {.rule_id = "TRF_007",
             .scope_key = *t.to_trip_id,
             .field = "to_trip_id",
             .observed_value = *t.to_trip_id,
             .message = fmt::format("to_trip_id '{}' trips.txt'te tanımlı değil.", *t.to_trip_id),
             .remediation = "Geçerli bir trip_id kullanın."});
  }
  // Only the existence of the route is tested here. Whether it is the route of the named trip is
  // compared further down.
  if (t.from_route_id && !c.map.route_by_id.contains(*t.from_route_id)) {
    emit(t, {.rule_id = "TRF_008",
             .scope_key = *t.from_route_id,
             .field = "from_route_id",
             .observed_value = *t.from_route_id,
             .message = fmt::format("from_route_id '{}' routes.txt'te tanımlı değil.", *t.from_route_id),
             .remediation = "Geçerli bir route_id kullanın."});
  }
  if (t.to_route_id && !c.map.route_by_id.contains(*t.to_route_id)) {
    emit(t, {.rule_id = "TRF_009",
             .scope_key = *t.to_route_id,
             .field = "to_route_id",
             .observed_value = *t.to_route_id,
             .message = fmt::format("to_route_id '{}' routes.txt'te tanımlı değil.", *t.to_route_id),
             .remediation = "Geçerli bir route_id kullanın."});
  }

  if (linked) {
    // One notice covers either or both missing ids, so its field names the two columns together.
    if (!t.from_trip_id || !t.to_trip_id) {
      emit(t, {.rule_id = "TRF_013",
               .field = "from_trip_id|to_trip_id",
               .expected_value = "both trip_id values are required for type 4/5",
               .message = fmt::format("transfer_type={} için from_trip_id ve to_trip_id zorunludur.", *t.transfer_type),
               .remediation = "Linked-trip transfer için her iki trip_id alanını doldurun."});
    }
    // Pointers to the optionals let one loop serve both sides without copying the strings and
    // still tell an absent id from a present one.
    for (const auto& [field, id] :
         {std::pair<std::string_view, const std::optional<std::string>*>{"from_trip_id", &t.from_trip_id},
          {"to_trip_id", &t.to_trip_id}}) {
      // The order matters: the first test guards the dereferences after it. Unknown trips were
      // reported above, so what remains is a trip that trips.txt defines but stop_times.txt never
      // uses.
      if (!*id || !c.map.trip_by_id.contains(**id) || c.stop_time_trips.contains(**id)) continue;
      emit(t,
           {.rule_id = "TRF_014",
            .field = field,
            .observed_value = **id,
            .message = fmt::format("{} '{}' trips.txt'te mevcut ancak stop_times.txt'te hiç kaydı yok; in-seat aktarma "
                                   "gerçekleşemez.",
                                   field, **id),
            .remediation = "İlgili seferin stop_times.txt kayıtlarını ekleyin."});
    }
    if (t.from_trip_id && t.to_trip_id) {
      // Follows trip to route_id to route to route_type. A break anywhere in the chain gives no
      // value, and the comparison below is then dropped instead of reporting a mismatch on top of
      // a missing reference.
      const auto route_type = [&](std::string_view trip_id) -> std::optional<std::uint32_t> {
        const auto route_id = c.trip_route(trip_id);
        if (!route_id) return std::nullopt;
        const auto r = c.map.route_by_id.find(*route_id);
        if (r == c.map.route_by_id.end()) return std::nullopt;
        return c.records.routes.at(r->second).route_type;
      };
      const auto from_type = route_type(*t.from_trip_id);
      const auto to_type = route_type(*t.to_trip_id);
      // Differing types are reported only when both are known: 3 against 2 gives "from=3, to=2",
      // while 3 against an absent type gives nothing.
      if (from_type && to_type && *from_type != *to_type) {
        emit(t, {.rule_id = "TRF_019",
                 .field = "from_trip_id",
                 .observed_value = fmt::format("from={}, to={}", *from_type, *to_type),
                 .message = fmt::format(
                     "In-seat aktarma: from_trip_id '{}' route_type={}, to_trip_id '{}' route_type={} — uyumsuz.",
                     *t.from_trip_id, *from_type, *t.to_trip_id, *to_type),
                 .remediation = "In-seat aktarma yapan seferler aynı route_type'a sahip olmalıdır."});
      }
    }
  }

  // Lets the checks below treat both ends alike. The members refer to the row itself, so a Side
  // must not be kept beyond this call.
  struct Side {
    std::string_view side;  // "from" or "to"
    const std::optional<std::string>& trip_id;
    const std::optional<std::string>& route_id;
    const std::string& stop_id;
  };
  // The from side comes first, which fixes the order of the notices within each loop below.
  const Side sides[] = {{"from", t.from_trip_id, t.from_route_id, t.from_stop_id},
                        {"to", t.to_trip_id, t.to_route_id, t.to_stop_id}};

  for (const Side& s : sides) {
    if (!s.trip_id || !s.route_id) continue;
    const auto trip_route = c.trip_route(*s.trip_id);
    // An undefined trip has no route to compare with and was already reported. Otherwise the texts
    // must match exactly, so a route_id with an extra blank counts as different.
    if (!trip_route || *trip_route == *s.route_id) continue;
    emit(t, {.rule_id = "TRF_017",
             .field = fmt::format("{}_route_id", s.side),
             .observed_value = *s.route_id,
             .expected_value = std::string(*trip_route),
             .message = fmt::format("{}_trip_id '{}' route_id '{}' ile ilişkili, ancak {}_route_id '{}' belirtilmiş.",
                                    s.side, *s.trip_id, *trip_route, s.side, *s.route_id),
             .remediation =
                 s.side == "from"
                     ? notice_factory::Remediation("from_route_id'yi ilgili seferin route_id'siyle eşleştirin.")
                     : notice_factory::Remediation("to_route_id'yi ilgili seferin route_id'siyle eşleştirin.")});
  }
  for (const Side& s : sides) {
    // The trip must be defined but the stop need not be: an undefined stop that stop_times.txt
    // does not use either gets this notice in addition to TRF_003.
    if (!s.trip_id || s.stop_id.empty() || !c.map.trip_by_id.contains(*s.trip_id)) continue;
    if (c.trip_stops_at(*s.trip_id, s.stop_id)) continue;
    emit(t, {.rule_id = "XFL_021",
             .field = fmt::format("{}_stop_id", s.side),
             .observed_value = s.stop_id,
             .message = fmt::format("{}_stop_id '{}', {}_trip_id '{}' seferinin stop_times kayıtlarında yer almıyor.",
                                    s.side, s.stop_id, s.side, *s.trip_id),
             .remediation =
                 s.side == "from"
                     ? notice_factory::Remediation("from_stop_id'yi from_trip_id'nin gerçekten geçtiği bir durak ile "
                                                   "değiştirin.")
                     : notice_factory::Remediation("to_stop_id'yi to_trip_id'nin gerçekten geçtiği bir durak ile "
                                                   "değiştirin.")});
  }
  // Fires under the same condition as TRF_017, so a mismatched side gets both rules. Change the
  // two conditions together. The separate loop places these notices after those of XFL_021.
  for (const Side& s : sides) {
    if (!s.trip_id || !s.route_id) continue;
    const auto trip_route = c.trip_route(*s.trip_id);
    if (!trip_route || *trip_route == *s.route_id) continue;
    const std::string route_field = fmt::format("{}_route_id", s.side);
    emit(t, {.rule_id = "XFL_020",
             .field = route_field,
             .observed_value = *s.route_id,
             .expected_value = std::string(*trip_route),
             .message = fmt::format("{}_trip_id '{}' seferinin gerçek hattı '{}', ancak {} '{}' belirtilmiş.", s.side,
                                    *s.trip_id, *trip_route, route_field, *s.route_id),
             .remediation = "Aktarma kaydındaki route_id'yi ilgili seferin gerçek hat kodu ile güncelleyin."});
  }

  if (!c.map.stop_by_id.empty()) {
    for (const Side& s : sides) {
      const auto* stop = c.stop(s.stop_id);
      // A blank location_type is acceptable here, and an unknown stop has been reported already.
      if (!stop || !stop->location_type) continue;
      const std::uint32_t lt = *stop->location_type;
      // Entrances (2), generic nodes (3) and boarding areas (4) go on to the notice. Values above
      // 4 are passed over by this rule.
      if (lt < 2 || lt > 4) continue;
      emit(t, {.rule_id = "TRF_021",
               .field = fmt::format("{}_stop_id", s.side),
               .observed_value = s.stop_id,
               .expected_value = "location_type 0 or 1",
               .message = fmt::format(
                   "{}_stop_id '{}' location_type={}; aktarma yalnızca durak (0) veya istasyon (1) referansı "
                   "alabilir.",
                   s.side, s.stop_id, lt),
               .remediation =
                   "transfers.txt'te giriş/çıkış, ara düğüm veya biniş alanı yerine durak ya da istasyon referansı "
                   "kullanın."});
    }
    // Stations are valid ends for other transfers, so this rule applies to types 4 and 5 alone. It
    // cannot overlap with TRF_021 on the same side, because 1 lies outside the range tested there.
    if (linked) {
      for (const Side& s : sides) {
        const auto* stop = c.stop(s.stop_id);
        // Comparing the optional itself treats a blank location_type as not equal to 1, so such a
        // stop is passed over.
        if (!stop || stop->location_type != 1u) continue;
        emit(t, {.rule_id = "TRF_015",
                 .field = fmt::format("{}_stop_id", s.side),
                 .observed_value = s.stop_id,
                 .expected_value = "location_type != 1",
                 .message = fmt::format(
                     "{}_stop_id '{}' bir istasyon (location_type=1); linked-trip transfer'da durak (0) olmalı.",
                     s.side, s.stop_id),
                 .remediation = "Linked-trip transfer için durak (location_type=0) referansı kullanın."});
      }
    }
  }
}

}  // namespace

// `stop_numbers` must belong to the same index as `stop_times`: a number found in one is handed to
// the other, and a mismatch would compare the wrong stops.
void check_transfers(const k2::EntityRecords& records, const k3_entity_graph::EntityMap& entity_map,
                     std::vector<Notice>& notices, std::uint32_t& counter, const StopTimeTrips& stop_time_trips,
                     const k2::stop_times::StopTimesIndex& stop_times, const StopNumbers& stop_numbers) {
  const Context c{records, entity_map, stop_time_trips, stop_times, stop_numbers};
  Emitter emit(notices, counter);
  for (const TransferRecord& t : records.transfers) check_row(c, t, emit);

  // Rows that name trips or routes: the same stops, trips and routes twice
  // leave the rider with two rules for one transfer.
  absl::flat_hash_map<std::string, std::uint64_t> conflicts;
  for (const TransferRecord& t : records.transfers) {
    // Rows without any trip or route are left to the last pass, whose test is the exact opposite.
    // Keep the two in step, or rows will be checked twice or not at all.
    if (!t.from_trip_id && !t.to_trip_id && !t.from_route_id && !t.to_route_id) continue;
    // Absent values keep their place as empty parts. A row from A to B with only from_trip_id T1
    // gives "A|B|T1|||", which differs from one with only to_trip_id T1, "A|B||T1||".
    std::string key = fmt::format("{}|{}|{}|{}|{}|{}", t.from_stop_id, t.to_stop_id, opt_view(t.from_trip_id),
                                  opt_view(t.to_trip_id), opt_view(t.from_route_id), opt_view(t.to_route_id));
    // The key is passed as an lvalue and copied into the map, so it can still be moved into the
    // notice below. On a repeat the stored line stays that of the first row.
    const auto [it, inserted] = conflicts.try_emplace(key, t.line);
    if (inserted) continue;
    emit(t, {.rule_id = "TRF_016",
             .field = "from_stop_id|to_stop_id|from_trip_id|to_trip_id|from_route_id|to_route_id",
             .observed_value = std::move(key),
             .message = fmt::format(
                 "Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer kaydı (ilk görünüm: "
                 "satır {}); öncelik belirsiz.",
                 it->second),
             .remediation = "Çakışan transfer satırlarından birini kaldırın veya alanları farklılaştırın."});
  }

  // Plain stop-to-stop rows: one per pair.
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, std::uint64_t> pairs;
  for (const TransferRecord& t : records.transfers) {
    if (t.from_trip_id || t.to_trip_id || t.from_route_id || t.to_route_id) continue;
    const auto [it, inserted] =
        pairs.try_emplace(std::pair<std::string_view, std::string_view>(t.from_stop_id, t.to_stop_id), t.line);
    if (inserted) continue;
    emit(t, {.rule_id = "TRF_012",
             .field = "from_stop_id|to_stop_id",
             .observed_value = fmt::format("{}|{}", t.from_stop_id, t.to_stop_id),
             .message = fmt::format("'{}' → '{}' aktarma çifti yineleniyor (ilk görünüm: satır {}).", t.from_stop_id,
                                    t.to_stop_id, it->second),
             .remediation = "Yinelenen aktarma satırını kaldırın."});
  }
}

}  // namespace gtfs_pipeline::k4_cross_ref
