// The per-row rules of stop_times.txt.
#include <fmt/format.h>

#include <cmath>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "platform/number_format.hpp"

namespace gtfs_pipeline::k2::stop_times {

namespace {

namespace text = k1_parse::text;
using gtfs_core::enums::EntityType;
using C = StopTimesColumns;

bool all_digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::uint32_t two_digits(std::string_view s) { return static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0')); }

std::optional<std::string> id_or_none(std::string_view id) {
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Bytes that may start a problem character or a tab or line break.
bool may_hold_special(std::span<const std::string_view> cells) {
  for (const std::string_view c : cells)
    for (const char ch : c) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || b == 0x7F || b == 0xEE || b == 0xEF) return true;
    }
  return false;
}

bool is_flex_blocked(std::optional<std::uint32_t> v) { return v && (*v == 0 || *v == 2 || *v == 3); }

}  // namespace

StopTimesColumns::StopTimesColumns(std::string file_name, std::vector<std::string> header_names)
    : file(std::move(file_name)), header(std::move(header_names)), header_len(header.size()) {
  for (std::size_t c = 0; c < COUNT; ++c) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == NAMES[c]) {
        position[c] = i;
        break;
      }
    }
  }
  any_flex_column = has(start_pickup_drop_off_window) || has(end_pickup_drop_off_window) || has(location_id) ||
                    has(location_group_id) || has(pickup_booking_rule_id) || has(drop_off_booking_rule_id);
}

common::ParseResult<Time> parse_gtfs_time_raw(std::string_view value, std::string_view column) {
  if (value.empty()) return std::optional<Time>();
  const std::size_t c1 = value.find(':');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
  const bool three = c2 != std::string_view::npos && value.find(':', c2 + 1) == std::string_view::npos;
  std::string_view h, m, s;
  if (three) {
    h = value.substr(0, c1);
    m = value.substr(c1 + 1, c2 - c1 - 1);
    s = value.substr(c2 + 1);
  }
  if (!three || h.empty() || !all_digits(h) || m.size() != 2 || s.size() != 2 || !all_digits(m) || !all_digits(s))
    return std::unexpected(
        fmt::format("'{}' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: {}", column, value));
  std::uint64_t hours = 0;
  for (const char ch : h) {
    hours = hours * 10 + static_cast<std::uint64_t>(ch - '0');
    if (hours > 0xFFFFFFFFull)
      return std::unexpected(fmt::format("'{}' için HH:MM:SS bekleniyor, alınan: {}", column, value));
  }
  const std::uint32_t mm = two_digits(m), ss = two_digits(s);
  if (mm > 59 || ss > 59) return std::unexpected(fmt::format("'{}' dakika/saniye aralığı geçersiz: {}", column, value));
  return std::optional<Time>(Time{static_cast<std::uint32_t>(hours), mm, ss});
}

std::optional<std::uint32_t> parse_u32_ascii(std::string_view text) { return common::parse_u32_text(text); }

template <typename Out>
std::int64_t parse_pickup_dropoff_value(std::string_view value, Out& out, std::uint32_t& counter,
                                        std::string_view rule_id, std::string_view column, std::string_view trip_id,
                                        std::uint64_t line, std::string_view file) {
  if (value.empty()) return -1;
  static constexpr std::string_view REMEDIATION = "Alanı geçerli bir GTFS biniş/iniş enum değerine (0-3) ayarlayın.";
  const auto v = parse_u32_ascii(value);
  if (!v) {
    out.push_back(common::make_k2_notice(
        counter, rule_id, EntityType::Trip, id_or_none(trip_id), nullptr, file, line, column, std::string(value), "0-3",
        fmt::format("'{}' için u32 bekleniyor, alınan: {}", column, value), REMEDIATION));
    return -1;
  }
  if (*v > 3)
    out.push_back(common::make_k2_notice(counter, rule_id, EntityType::Trip, id_or_none(trip_id), nullptr, file, line,
                                         column, std::to_string(*v), "0-3",
                                         fmt::format("{} 0, 1, 2 veya 3 olmalıdır.", column), REMEDIATION));
  return *v;
}

template std::int64_t parse_pickup_dropoff_value(std::string_view, std::vector<Notice>&, std::uint32_t&,
                                                 std::string_view, std::string_view, std::string_view, std::uint64_t,
                                                 std::string_view);
template std::int64_t parse_pickup_dropoff_value(std::string_view, PendingNotices&, std::uint32_t&, std::string_view,
                                                 std::string_view, std::string_view, std::uint64_t, std::string_view);

Notice stm036_notice(std::uint32_t& counter, std::string_view file, std::string_view trip, std::uint64_t line,
                     std::uint32_t curr_seq, std::string_view curr_stop, std::uint32_t prev_seq,
                     std::string_view prev_stop) {
  std::string message =
      curr_seq != prev_seq
          ? fmt::format(
                "'{}' seferinde stop_times satır sırası bozuk: stop_sequence {} olan '{}' durağı, daha büyük "
                "stop_sequence {} olan '{}' durağından sonra yazılmış. Satırlar artan stop_sequence sırasında "
                "olmalı.",
                trip, curr_seq, curr_stop, prev_seq, prev_stop)
          : fmt::format(
                "'{}' seferinde stop_times satır sırası artmıyor: '{}' durağı da bir önceki '{}' durağıyla "
                "AYNI stop_sequence ({}) değerini taşıyor. Değerler sefer boyunca artmalıdır.",
                trip, curr_stop, prev_stop, curr_seq);
  Notice n = common::make_k2_notice(counter, "STM_036", EntityType::Trip, id_or_none(trip), nullptr, file, line,
                                    "stop_sequence", fmt::format("{} @ '{}'", curr_seq, curr_stop),
                                    fmt::format("> {} @ '{}'", prev_seq, prev_stop), std::move(message),
                                    "stop_times.txt satırlarını trip_id ve stop_sequence değerine göre artan sırada "
                                    "düzenleyin.");
  n.set_detail("curr_stop", std::string(curr_stop));
  n.set_detail("prev_stop", std::string(prev_stop));
  n.set_detail("curr_seq", std::to_string(curr_seq));
  n.set_detail("prev_seq", std::to_string(prev_seq));
  return n;
}

TripAgg& trip_agg(StChunk& chunk, RowCache& cache, std::string_view id, std::uint64_t line) {
  if (cache.trip != nullptr && cache.trip_key == id) return *cache.trip;
  auto it = chunk.trips.find(id);
  if (it == chunk.trips.end()) {
    SmallStr key;
    if (id.size() > SmallStr::INLINE_CAPACITY) {
      auto [lt, fresh] = chunk.long_trip_ids.try_emplace(id);
      if (fresh) lt->second = SmallStr(id);
      key = lt->second;
    } else {
      key = SmallStr(id);
    }
    it = chunk.trips.try_emplace(key).first;
    it->second.ordinal = static_cast<std::uint32_t>(chunk.trip_by_ordinal.size());
    it->second.first_line = static_cast<std::uint32_t>(line);
    chunk.trip_by_ordinal.push_back(key);
  }
  cache.trip = &it->second;
  cache.trip_key = it->first;
  return it->second;
}

void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                 std::uint64_t line, RowCache& cache, RowSpecial special) {
  const std::string& f = cols.file;
  std::uint32_t& counter = chunk.notice_counter;
  std::vector<Notice>& notices = chunk.notices;
  const auto cell = [&](C::Column c) -> std::string_view {
    const auto& p = cols.position[c];
    return p && *p < cells.size() ? cells[*p] : std::string_view();
  };
  const auto file_notice = [&](std::string_view rule, std::optional<std::string> observed, std::string message,
                               std::string_view remediation) -> Notice& {
    notices.push_back(common::make_k2_notice(counter, rule, EntityType::File, f, nullptr, f, line, std::nullopt,
                                             std::move(observed), std::nullopt, std::move(message), remediation));
    return notices.back();
  };

  // 1. Field count.
  if (cells.size() != cols.header_len &&
      !chunk.arc012.absorb(cells.size() < cols.header_len, line, chunk.notice_counter)) {
    if (auto m = k1_parse::arc012_check(f, line, cells.size(), cols.header_len)) {
      Notice& n = file_notice("ARC_012", std::move(m->observed), std::move(m->message), m->remediation);
      if (m->fewer_fields) n.severity = gtfs_core::enums::Severity::INFO;
      chunk.arc012.keep(n, m->fewer_fields);
    }
  }
  // 2. A repeated header, then 3. a blank row: reported, not read as data.
  if (k1_parse::arc034_is_header_repeat(cells, cols.header)) {
    file_notice("ARC_034", std::nullopt,
                fmt::format("'{}' {}. satırı başlık satırının tekrarı — veri olarak okunuyor.", f, line),
                "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
                "eklenmesinden doğar.");
    return;
  }
  bool blank = true;
  for (const std::string_view c : cells)
    if (!text::is_blank(c)) {
      blank = false;
      break;
    }
  if (blank) {
    file_notice("ARC_018", std::nullopt, fmt::format("'{}' {}. satırı tamamen boş.", f, line),
                "Boş satırları kaldırın.");
    return;
  }
  // 4. and 5., once per chunk.
  if ((!chunk.arc021_reported || !chunk.arc030_reported) &&
      (special == RowSpecial::unknown ? may_hold_special(cells) : special == RowSpecial::yes)) {
    if (!chunk.arc021_reported) {
      if (auto cp = k1_parse::arc021_bad_char(cells)) {
        chunk.arc021_reported = true;
        file_notice("ARC_021", text::code_point_label(*cp), k1_parse::arc021_message(f, *cp),
                    "Alan değerlerindeki kontrol/yazdırılamaz karakterleri kaldırın; geçerli Unicode harfler (ü, ö, "
                    "漢字 vb.) sorun değildir.");
      }
    }
    if (!chunk.arc030_reported) {
      if (auto c = k1_parse::arc030_bad_whitespace(cells)) {
        chunk.arc030_reported = true;
        file_notice("ARC_030", text::code_point_label(static_cast<unsigned char>(*c)), k1_parse::arc030_message(f, *c),
                    "Alan değerlerindeki sekme ve satır sonu karakterlerini kaldırın; çok satırlı metni tek satıra "
                    "indirin.");
      }
    }
  }
  // 6. Padded values.
  chunk.dq016.observe(line, cells, cols.header);

  // 7. Trip.
  const std::string_view trip = cell(C::trip_id);
  const auto trip_notice = [&](std::string_view rule, EntityType et, std::optional<std::string_view> field,
                               std::optional<std::string> observed, std::optional<std::string> expected,
                               std::string message, std::string_view remediation) -> Notice& {
    notices.push_back(common::make_k2_notice(counter, rule, et, id_or_none(trip), nullptr, f, line, field,
                                             std::move(observed), std::move(expected), std::move(message),
                                             remediation));
    return notices.back();
  };
  if (trip.empty() && cols.has(C::trip_id))
    trip_notice("STM_046", EntityType::Trip, "trip_id", std::string(), std::nullopt, "trip_id zorunludur.",
                "Her stop_times satırına geçerli bir trip_id girin.");

  // 8. Stop sequence.
  const std::string_view stop_raw = cell(C::stop_id);
  std::uint32_t seq = NO_SEQ;
  TripAgg* agg = nullptr;
  {
    const std::string_view s = text::trim(cell(C::stop_sequence));
    static constexpr std::string_view SEQ_REMEDIATION = "stop_sequence negatif olmayan bir tam sayı olarak girin.";
    if (s.empty()) {
      if (cols.has(C::stop_sequence))
        trip_notice("STM_005", EntityType::Trip, "stop_sequence", std::string(), std::nullopt,
                    "stop_sequence zorunludur.", SEQ_REMEDIATION);
    } else if (const auto v = parse_u32_ascii(s); !v) {
      trip_notice("STM_005", EntityType::Trip, "stop_sequence", std::string(s), std::nullopt,
                  fmt::format("'{}' için u32 bekleniyor, alınan: {}", "stop_sequence", s), SEQ_REMEDIATION);
    } else {
      seq = *v;
      agg = &trip_agg(chunk, cache, trip, line);
      if (agg->first_seq == NO_SEQ) {
        agg->first_seq = seq;
        agg->first_seq_stop = SmallStr(stop_raw);
        agg->first_seq_line = line;
        agg->first_seq_notice_pos = static_cast<std::uint32_t>(notices.size());
      }
      if (!agg->order_reported) {
        if (agg->last_seq == NO_SEQ || agg->last_seq < seq) {
          agg->last_seq = seq;
          if (agg->last_stop_id != stop_raw) agg->last_stop_id = SmallStr(stop_raw);
        } else {
          agg->break_notice_pos = static_cast<std::uint32_t>(notices.size());
          notices.push_back(stm036_notice(counter, f, trip, line, seq, stop_raw, agg->last_seq, agg->last_stop_id));
          chunk.unsorted_seq.push_back(UnsortedSeq{cache.trip_key, agg->last_seq, seq, line});
          agg->order_reported = true;
        }
      }
    }
  }

  // 9. Stop.
  const std::string_view location_id = cell(C::location_id);
  const std::string_view location_group_id = cell(C::location_group_id);
  std::uint32_t stop = NO_STOP;
  if (stop_raw.empty()) {
    if (location_id.empty() && location_group_id.empty() && cols.has(C::stop_id))
      trip_notice("STM_006", EntityType::Stop, "stop_id", std::string(), std::nullopt, "stop_id zorunludur.",
                  "stop_id alanını doldurun.");
  } else {
    auto it = chunk.stop_index.find(stop_raw);
    if (it == chunk.stop_index.end()) {
      const auto index = static_cast<std::uint32_t>(chunk.stop_intern.size());
      chunk.stop_intern.emplace_back(stop_raw);
      chunk.stop_first_line.push_back(0);
      it = chunk.stop_index.emplace(chunk.stop_intern.back(), index).first;
    }
    stop = it->second;
  }

  // 10., 11. Times.
  const std::string_view arrival_text = text::trim(cell(C::arrival_time));
  const std::string_view departure_text = text::trim(cell(C::departure_time));
  std::uint32_t arrival = NO_TIME, departure = NO_TIME;
  const auto read_time = [&](std::string_view value, std::string_view column, std::string_view rule,
                             std::string_view remediation) -> std::uint32_t {
    auto t = parse_gtfs_time_raw(value, column);
    if (!t) {
      trip_notice(rule, EntityType::Trip, column, std::string(value), "HH:MM:SS", std::move(t.error()), remediation);
      return BAD_TIME;
    }
    if (!*t) return NO_TIME;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds_of(**t), MAX_TIME));
  };
  arrival = read_time(arrival_text, "arrival_time", "STM_003", "HH:MM:SS formatında arrival_time girin.");
  departure = read_time(departure_text, "departure_time", "STM_004", "HH:MM:SS formatında departure_time girin.");

  // 12. Boarding enumerations.
  const auto pickup = parse_pickup_dropoff_col(text::trim(cell(C::pickup_type)), notices, counter, "STM_009",
                                               "pickup_type", trip, line, f);
  const auto drop_off = parse_pickup_dropoff_col(text::trim(cell(C::drop_off_type)), notices, counter, "STM_010",
                                                 "drop_off_type", trip, line, f);
  const auto cont_pickup = parse_pickup_dropoff_col(text::trim(cell(C::continuous_pickup)), chunk.stm018_pending,
                                                    counter, "STM_018", "continuous_pickup", trip, line, f);
  const auto cont_drop_off = parse_pickup_dropoff_col(text::trim(cell(C::continuous_drop_off)), chunk.stm019_pending,
                                                      counter, "STM_019", "continuous_drop_off", trip, line, f);

  // 13. Timepoint.
  std::optional<std::uint32_t> timepoint;
  if (cols.has(C::timepoint)) {
    const std::string_view tp = text::trim(cell(C::timepoint));
    static constexpr std::string_view TP_REMEDIATION =
        "timepoint değerini 0 (yaklaşık) veya 1 (kesin) olarak ayarlayın.";
    if (tp.empty()) {
      ++chunk.blank_timepoints;
    } else if (auto v = parse_u32_ascii(tp); !v) {
      trip_notice("STM_022", EntityType::Trip, "timepoint", std::string(tp), "0 or 1",
                  fmt::format("'{}' için u32 bekleniyor, alınan: {}", "timepoint", tp), TP_REMEDIATION);
    } else {
      timepoint = v;
      if (*v >= 2)
        trip_notice("STM_022", EntityType::Trip, "timepoint", std::to_string(*v), "0 or 1",
                    "timepoint 0 veya 1 olmalıdır.", TP_REMEDIATION);
    }
  }

  // 14. Times against timepoint; an unparsable time counts as given.
  const bool arrival_blank = arrival_text.empty(), departure_blank = departure_text.empty();
  if (timepoint == 1u) {
    if (arrival_blank || departure_blank) {
      const bool both = arrival_blank && departure_blank;
      const std::string_view field = both            ? "arrival_time|departure_time"
                                     : arrival_blank ? "arrival_time"
                                                     : "departure_time";
      const std::string_view what = both            ? "arrival_time ve departure_time"
                                    : arrival_blank ? "arrival_time"
                                                    : "departure_time";
      const std::string_view variant = both ? "missing_both" : arrival_blank ? "missing_arrival" : "missing_departure";
      const std::string_view remediation =
          both ? "Kesin zaman noktalarında arrival_time ve departure_time alanlarını geçerli HH:MM:SS değerleriyle "
                 "doldurun."
          : arrival_blank ? "Kesin zaman noktalarında arrival_time alanını geçerli HH:MM:SS değeriyle doldurun."
                          : "Kesin zaman noktalarında departure_time alanını geçerli HH:MM:SS değeriyle doldurun.";
      Notice& n =
          trip_notice("STM_047", EntityType::Trip, field, std::string(), "dolu",
                      fmt::format("trip_id '{}' satırında timepoint=1 (kesin zaman noktası) ama {} eksik.", trip, what),
                      remediation);
      n.set_detail("message_variant", std::string(variant));
    }
  } else {
    static constexpr std::string_view BOTH = "Her iki zaman alanını birlikte doldurun veya ikisini de boş bırakın.";
    if (!departure_blank && arrival_blank)
      trip_notice("STM_034", EntityType::Trip, "arrival_time", std::nullopt, "dolu",
                  fmt::format("trip_id '{}' satırında departure_time tanımlı ama arrival_time eksik.", trip), BOTH);
    if (!arrival_blank && departure_blank)
      trip_notice("STM_034", EntityType::Trip, "departure_time", std::nullopt, "dolu",
                  fmt::format("trip_id '{}' satırında arrival_time tanımlı ama departure_time eksik.", trip), BOTH);
  }

  // 15. Distance.
  float distance = NO_DISTANCE;
  {
    const std::string_view d = text::trim(cell(C::shape_dist_traveled));
    static constexpr std::string_view DIST_REMEDIATION =
        "shape_dist_traveled değerini sıfır veya pozitif bir sayıya ayarlayın.";
    if (!d.empty()) {
      if (const auto v = common::parse_decimal(d); !v) {
        trip_notice("STM_030", EntityType::Trip, "shape_dist_traveled", std::string(d), ">= 0",
                    fmt::format("'{}' için f64 bekleniyor, alınan: {}", "shape_dist_traveled", d), DIST_REMEDIATION);
      } else {
        distance = static_cast<float>(*v);
        if (*v < 0)
          trip_notice("STM_030", EntityType::Trip, "shape_dist_traveled", platform::number_format::shortest(*v), ">= 0",
                      "shape_dist_traveled negatif olamaz.", DIST_REMEDIATION);
      }
    }
  }

  // 16. Headsign characters.
  const std::string_view headsign = text::trim(cell(C::stop_headsign));
  if (!headsign.empty()) {
    const std::size_t bad = headsign.find_first_of("!$%\\*=_");
    if (bad != std::string_view::npos) {
      const char ch = headsign[bad];
      trip_notice("STM_042", EntityType::Trip, "stop_headsign", fmt::format("'{}' karakteri içeriyor", ch),
                  std::nullopt,
                  fmt::format("stop_headsign '{}' Google Transit tarafından desteklenmeyen karakter içeriyor: '{}'.",
                              headsign, ch),
                  "stop_headsign değerinden ! $ % \\ * = _ karakterlerini kaldırın.");
    }
  }

  // 17. Booking on request.
  const std::string_view pickup_rule = cell(C::pickup_booking_rule_id);
  const std::string_view drop_off_rule = cell(C::drop_off_booking_rule_id);
  if (chunk.has_booking_rules) {
    const bool phone_pickup = text::trim(cell(C::pickup_type)) == "2" && pickup_rule.empty();
    const bool phone_drop_off = text::trim(cell(C::drop_off_type)) == "2" && drop_off_rule.empty();
    if (phone_pickup || phone_drop_off) {
      const std::string_view field = phone_pickup ? "pickup_booking_rule_id" : "drop_off_booking_rule_id";
      trip_notice("STM_059", EntityType::Trip, field, std::nullopt, std::nullopt,
                  fmt::format("trip_id '{}' {} (telefonla rezervasyon) ama {} eksik.", trip,
                              phone_pickup ? "pickup_type=2" : "drop_off_type=2", field),
                  "Talep-üzerine biniş/iniş için booking_rules.txt'teki ilgili kuralı bu alana bağlayın.");
    }
  }

  // 18. Flex.
  std::optional<Time> start_window, end_window;
  if (cols.any_flex_column) {
    const std::string_view start_text = text::trim(cell(C::start_pickup_drop_off_window));
    const std::string_view end_text = text::trim(cell(C::end_pickup_drop_off_window));
    const auto window = [&](std::string_view value, std::string_view column) -> std::optional<Time> {
      auto t = parse_gtfs_time_raw(value, column);
      if (!t) {
        trip_notice("STM_058", EntityType::Trip, column, std::string(value), "HH:MM:SS", std::move(t.error()),
                    "Flex pencere alanlarını HH:MM:SS formatında girin.");
        return std::nullopt;
      }
      return *t;
    };
    start_window = window(start_text, "start_pickup_drop_off_window");
    end_window = window(end_text, "end_pickup_drop_off_window");
    const bool has_window = !start_text.empty() || !end_text.empty();
    if (has_window && (time_present(arrival) || time_present(departure)))
      trip_notice("STM_037", EntityType::Trip, "arrival_time", std::string(arrival_text), "(boş)",
                  fmt::format("trip_id '{}' Flex penceresi tanımlı iken arrival_time/departure_time yasaktır.", trip),
                  "Flex stop_times satırlarında arrival_time ve departure_time alanlarını kaldırın.");
    if (has_window) {
      static constexpr std::string_view BLANK_NOTE = " Alan boş bırakılmış; spec boş değeri 0 sayar.";
      const bool pickup_blank = cols.has(C::pickup_type) && text::trim(cell(C::pickup_type)).empty();
      if (pickup_blank || (pickup && (*pickup == 0 || *pickup == 3))) {
        const std::uint32_t v = pickup_blank ? 0 : *pickup;
        trip_notice("STM_051", EntityType::Trip, "pickup_type",
                    pickup_blank ? std::string("(boş → örtük 0)") : std::to_string(v), "1 or 2",
                    fmt::format("trip_id '{}' Flex penceresi tanımlı iken pickup_type={} yasaktır.{}", trip, v,
                                pickup_blank ? BLANK_NOTE : std::string_view()),
                    "Flex penceresi olan stop_times satırlarında pickup_type'ı 1 (alış yok) veya 2 (telefonla) "
                    "yapın.");
      }
      const bool drop_off_blank = cols.has(C::drop_off_type) && text::trim(cell(C::drop_off_type)).empty();
      if (drop_off_blank || drop_off == 0u)
        trip_notice("STM_052", EntityType::Trip, "drop_off_type",
                    drop_off_blank ? std::string("(boş → örtük 0)") : std::string("0"), "1 or 2",
                    fmt::format("trip_id '{}' Flex penceresi tanımlı iken drop_off_type=0 yasaktır.{}", trip,
                                drop_off_blank ? BLANK_NOTE : std::string_view()),
                    "Flex penceresi olan stop_times satırlarında drop_off_type'ı 1 (iniş yok) veya 2 (telefonla) "
                    "yapın.");
      if (is_flex_blocked(cont_pickup))
        trip_notice(
            "STM_054", EntityType::Trip, "continuous_pickup", std::to_string(*cont_pickup), "1 or empty",
            fmt::format("trip_id '{}' Flex penceresi tanımlı iken continuous_pickup={} yasaktır.", trip, *cont_pickup),
            "Flex penceresi olan stop_times satırlarında continuous_pickup'ı 1 yapın veya alanı boş bırakın.");
      if (is_flex_blocked(cont_drop_off))
        trip_notice("STM_055", EntityType::Trip, "continuous_drop_off", std::to_string(*cont_drop_off), "1 or empty",
                    fmt::format("trip_id '{}' Flex penceresi tanımlı iken continuous_drop_off={} yasaktır.", trip,
                                *cont_drop_off),
                    "Flex penceresi olan stop_times satırlarında continuous_drop_off'u 1 yapın veya alanı boş "
                    "bırakın.");
    }
    if (start_window && end_window && seconds_of(*start_window) >= seconds_of(*end_window))
      trip_notice(
          "STM_038", EntityType::Trip, "start_pickup_drop_off_window", fmt::format("{} >= {}", start_text, end_text),
          std::nullopt,
          fmt::format("trip_id '{}' start_pickup_drop_off_window, end_pickup_drop_off_window'dan önce değil.", trip),
          "start_pickup_drop_off_window değerini end_pickup_drop_off_window'dan kesin olarak küçük yapın.");
    const bool has_location = !location_id.empty() || !location_group_id.empty();
    if (has_location && (start_text.empty() || end_text.empty())) {
      const std::string_view field = start_text.empty() ? "start_pickup_drop_off_window" : "end_pickup_drop_off_window";
      trip_notice("STM_039", EntityType::Trip, field, std::nullopt, "HH:MM:SS",
                  fmt::format("trip_id '{}' location_id/group_id tanımlı ama {} eksik.", trip, field),
                  "Flex stop_times için hem start_pickup_drop_off_window hem end_pickup_drop_off_window girin.");
    }
    if (has_window && pickup_rule.empty() && drop_off_rule.empty())
      trip_notice("STM_040", EntityType::Trip, "pickup_booking_rule_id", std::nullopt, std::nullopt,
                  fmt::format("trip_id '{}' Flex penceresi tanımlı ama pickup/drop_off_booking_rule_id eksik.", trip),
                  "Flex rezervasyon için pickup_booking_rule_id veya drop_off_booking_rule_id girin.");
    if (has_location && stop != NO_STOP)
      trip_notice("STM_041", EntityType::Trip, "stop_id|location_id|location_group_id",
                  std::string(!location_id.empty() ? location_id : location_group_id), "(boş)",
                  fmt::format("trip_id '{}' stop_id ve location_id/group_id aynı anda tanımlı olamaz.", trip),
                  "Standart stop için yalnızca stop_id, Flex stop için yalnızca location_id veya location_group_id "
                  "kullanın.");
  }

  // 19.
  ++chunk.data_rows;

  // 20. Record the row.
  if (trip.empty()) return;
  if (agg == nullptr) agg = &trip_agg(chunk, cache, trip, line);
  const auto line32 = static_cast<std::uint32_t>(line);
  if (stop != NO_STOP && chunk.stop_first_line[stop] == 0) chunk.stop_first_line[stop] = line;
  if (is_flex_blocked(cont_pickup) || is_flex_blocked(cont_drop_off)) agg->continuous = true;
  RowBlock& block = chunk.blocks.back();
  if (!headsign.empty()) chunk.headsigns.insert_or_assign(line32, SmallStr(headsign));
  const std::uint8_t flags = static_cast<std::uint8_t>((pickup == 1u ? 1 : 0) | (drop_off == 1u ? 2 : 0));
  if (flags != 0) chunk.no_service_flags.insert_or_assign(line32, flags);
  if (cols.any_flex_column && (start_window || end_window || !location_id.empty() || !location_group_id.empty() ||
                               !pickup_rule.empty() || !drop_off_rule.empty())) {
    StopTimeFlex fx;
    fx.start_pickup_drop_off_window = start_window;
    fx.end_pickup_drop_off_window = end_window;
    fx.pickup_type = pickup;
    fx.drop_off_type = drop_off;
    const auto opt = [](std::string_view s) { return s.empty() ? std::nullopt : std::optional<SmallStr>(s); };
    fx.location_id = opt(location_id);
    fx.location_group_id = opt(location_group_id);
    fx.pickup_booking_rule_id = opt(pickup_rule);
    fx.drop_off_booking_rule_id = opt(drop_off_rule);
    chunk.flex.insert_or_assign(line32, std::move(fx));
  }
  block.add(CompactStopTime{stop, arrival, departure, seq, distance, line32}, agg->ordinal);
}

void process_row(const StopTimesColumns& cols, StChunk& chunk, std::span<const std::string_view> cells,
                 std::uint64_t line) {
  RowCache cache;
  if (chunk.blocks.empty()) chunk.blocks.emplace_back();
  process_row(cols, chunk, cells, line, cache);
}

}  // namespace gtfs_pipeline::k2::stop_times
