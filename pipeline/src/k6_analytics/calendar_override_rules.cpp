// The configured override windows. Each window is judged on bit sets of its
// days built from the stored form of the services, so a window of a century
// costs a few hundred words per service, however many rules there are.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pipeline/src/k6_analytics/calendar_override.hpp"
#include "pipeline/src/k6_analytics/calendar_override_days.hpp"
#include "pipeline/src/k6_analytics/calendar_override_steps.hpp"
#include "pipeline/src/k6_analytics/k6_notice.hpp"

namespace gtfs_pipeline::k6_analytics {

gtfs_core::notice::Details build_override_details(std::uint64_t day_count, std::span<const std::uint32_t> dates,
                                                  const std::string& base_text, const std::string& override_text) {
  gtfs_core::notice::Details d;
  d["conflict_day_count"] = std::to_string(day_count);
  std::string sample;
  for (std::size_t i = 0; i < std::min<std::size_t>(10, dates.size()); ++i) {
    if (i) sample += ',';
    sample += std::to_string(dates[i]);
  }
  d["sample_dates"] = std::move(sample);
  d["base_services"] = base_text;
  d["override_services"] = override_text;
  return d;
}

namespace calendar_override {
namespace {

using calendar_days::DayBits;
using gtfs_core::enums::EntityType;
using k5_derived::jdn_of_yyyymmdd;
using k5_derived::yyyymmdd_of_jdn;

std::uint64_t word_bits(std::int64_t word, std::int64_t lo, std::int64_t hi) {
  const std::int64_t from = std::max(lo, word * 64) - word * 64, to = std::min(hi, word * 64 + 63) - word * 64;
  const std::uint64_t upper = to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1;
  return upper & ~((std::uint64_t{1} << from) - 1);
}

// Without a popcount instruction in the target the builtin calls a table
// routine; the SWAR form is faster on the millions of words a large rule set
// counts.
inline unsigned bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// Days of one kind within a window: their number and the first ten.
struct Days {
  std::uint64_t count = 0;
  std::vector<std::uint32_t> first;
  void take(std::uint64_t bits, std::int64_t day_of_bit0) {
    count += bit_count(bits);
    for (; bits && first.size() < 10; bits &= bits - 1)
      first.push_back(yyyymmdd_of_jdn(day_of_bit0 + __builtin_ctzll(bits)));
  }
};

std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += ids[i];
  }
  return out;
}

class WindowJudge {
 public:
  WindowJudge(const CalendarBitmap& calendar, std::int64_t first, std::int64_t last)
      : calendar_(calendar),
        first_(first),
        last_(last),
        base_(first, last - first + 1),
        override_(first, last - first + 1),
        scratch_(first, last - first + 1) {}

  struct Verdict {
    Days both, base_only, neither;
  };

  Verdict judge(const gtfs_config::CalendarOverrideRule& rule, std::int64_t first, std::int64_t last) {
    const std::int64_t lo = first - first_, hi = last - first_;
    base_.clear(lo, hi);
    override_.clear(lo, hi);
    gather(rule.base_service_ids, base_, lo, hi);
    gather(rule.override_service_ids, override_, lo, hi);
    Verdict v;
    const auto b = base_.data(), o = override_.data();
    for (std::int64_t w = lo / 64; w <= hi / 64; ++w) {
      const std::uint64_t in = word_bits(w, lo, hi);
      const auto i = static_cast<std::size_t>(w);
      const std::int64_t day0 = first_ + w * 64;
      v.both.take(b[i] & o[i] & in, day0);
      v.base_only.take(b[i] & ~o[i] & in, day0);
      v.neither.take(~b[i] & ~o[i] & in, day0);
    }
    return v;
  }

 private:
  struct Service {
    const ServiceDateSet* dates = nullptr;  // none or empty: never active
    std::unique_ptr<DayBits> bits;          // drawn once over the whole span
    bool used = false;
  };

  // Drawn services kept at most: 32 MiB of words.
  static constexpr std::size_t KEPT_WORDS = std::size_t{1} << 22;

  const Service& service(std::string_view id) {
    auto [it, fresh] = services_.try_emplace(id);
    Service& s = it->second;
    if (fresh) {
      s.dates = service_dates(calendar_, id);
      if (s.dates && s.dates->empty()) s.dates = nullptr;
    }
    // A service with more stored items than the span has words, or one that
    // a second rule names, is drawn once and kept; a service that many rules
    // name then costs a copy of its words per window. Past the budget the
    // others are drawn per window, which costs about as much as the copy.
    if (s.dates && !s.bits) {
      const bool dense = fresh && calendar_days::items_within(*s.dates, first_, last_) > 2 * base_.words();
      if (dense || (s.used && kept_words_ + base_.words() <= KEPT_WORDS)) {
        s.bits = std::make_unique<DayBits>(first_, last_ - first_ + 1);
        s.bits->assign(*s.dates, 0, last_ - first_);
        if (!dense) kept_words_ += base_.words();
      }
    }
    s.used = true;
    return s;
  }

  // The days on which at least one of the services runs.
  void gather(const std::vector<std::string>& ids, DayBits& into, std::int64_t lo, std::int64_t hi) {
    seen_.clear();
    const auto target = into.data();
    for (const std::string& id : ids) {
      if (!seen_.insert(id).second) continue;
      const Service& s = service(id);
      if (!s.dates) continue;
      std::span<const std::uint64_t> drawn;
      if (s.bits) {
        drawn = s.bits->data();
      } else {
        scratch_.assign(*s.dates, lo, hi);
        drawn = scratch_.data();
      }
      for (std::int64_t w = lo / 64; w <= hi / 64; ++w)
        target[static_cast<std::size_t>(w)] |= drawn[static_cast<std::size_t>(w)];
    }
  }

  const CalendarBitmap& calendar_;
  std::int64_t first_, last_;
  DayBits base_, override_, scratch_;
  absl::flat_hash_map<std::string_view, Service> services_;
  absl::flat_hash_set<std::string_view> seen_;
  std::size_t kept_words_ = 0;
};

}  // namespace

void configured_override_rules(const std::vector<gtfs_config::CalendarOverrideRule>& rules,
                               const CalendarBitmap& calendar, Notices& out, std::uint32_t& counter) {
  struct Window {
    std::int64_t first = 0, last = -1;
  };
  std::vector<Window> windows(rules.size());
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto a = jdn_of_yyyymmdd(rules[i].start_date), b = jdn_of_yyyymmdd(rules[i].end_date);
    // The settings admit only real dates in order; any other window has no day.
    if (!a || !b || *b < *a) continue;
    windows[i] = {*a, *b};
    lo = std::min(lo, *a);
    hi = std::max(hi, *b);
  }
  if (lo > hi) return;
  WindowJudge judge(calendar, lo, hi);

  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (windows[i].last < windows[i].first) continue;
    const gtfs_config::CalendarOverrideRule& rule = rules[i];
    const WindowJudge::Verdict v = judge.judge(rule, windows[i].first, windows[i].last);
    const std::string base = join_ids(rule.base_service_ids), over = join_ids(rule.override_service_ids);
    const auto notice = [&](const Days& days, notice_factory::Fields fields) {
      fields.entity_type = EntityType::Route;
      fields.entity_id = rule.route_id;
      fields.scope_key = rule.route_id;
      fields.file = "calendar_dates.txt";
      gtfs_core::notice::Notice n = k6_notice(counter, std::move(fields));
      n.details = build_override_details(days.count, days.first, base, over);
      out.push_back(std::move(n));
    };
    if (v.both.count)
      notice(v.both,
             {.rule_id = "OPR_021",
              .message = fmt::format("'{}' hattında {} günde override servisi ({}) aktif ancak base servisi ({}) de "
                                     "aktif kalmış. İlk gün: {}.",
                                     rule.route_id, v.both.count, over, base, v.both.first.front()),
              .remediation = "Override gününde base servisi calendar_dates.txt ile kaldırın (exception_type=2)."});
    if (v.base_only.count)
      notice(
          v.base_only,
          {.rule_id = "OPR_022",
           .message = fmt::format("'{}' hattında {} günde override servisi ({}) bekleniyor ancak aktif değil; base "
                                  "servis ({}) çalışıyor. İlk gün: {}.",
                                  rule.route_id, v.base_only.count, over, base, v.base_only.first.front()),
           .remediation = "Override günü için override servisini calendar_dates.txt ile ekleyin (exception_type=1)."});
    if (v.neither.count)
      notice(v.neither, {.rule_id = "OPR_023",
                         .message = fmt::format("'{}' hattında {} günde ne base ({}) ne override ({}) servisi aktif — "
                                                "hat servissiz kalmış. İlk gün: {}.",
                                                rule.route_id, v.neither.count, base, over, v.neither.first.front()),
                         .remediation = "Override penceresinde hem base hem override servisini aktif tutun."});
  }
}

}  // namespace calendar_override
}  // namespace gtfs_pipeline::k6_analytics
