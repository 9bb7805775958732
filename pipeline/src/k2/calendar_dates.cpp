#include "pipeline/src/k2/calendar_dates.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/streamed_chunks.hpp"
#include "pipeline/src/k2/streamed_frame.hpp"

namespace gtfs_pipeline::k2::calendar_dates {

namespace {

using gtfs_core::enums::EntityType;
using streamed::cell;
namespace text = k1_parse::text;

constexpr std::uint32_t MANY_EXCEPTIONS = 61;  // rows of one service

struct Date {
  std::uint32_t year = 0, month = 0, day = 0;
  std::uint32_t yyyymmdd() const { return year * 10000 + month * 100 + day; }
};

// A trimmed date cell as YYYYMMDD, or the message of its fault. The parts
// are cut by bytes and read as unsigned decimals ("+" allowed), so a
// character that straddles a cut fails the part it starts or ends in.
std::expected<Date, std::string> read_date(std::string_view v) {
  if (v.size() != 8) return std::unexpected(fmt::format("'{}' YYYYMMDD formatında değil.", v));
  // Eight ASCII digits, the usual form, read as one word: each part then
  // reads as the general path reads it.
  std::uint64_t w;
  std::memcpy(&w, v.data(), 8);
  const std::uint64_t x = w - 0x3030303030303030ull;
  if ((((x | (w + 0x4646464646464646ull)) & 0x8080808080808080ull) == 0)) {
    const auto d = [&](unsigned k) { return static_cast<std::uint32_t>((x >> (8 * k)) & 0xFF); };
    const Date date{d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3), d(4) * 10 + d(5), d(6) * 10 + d(7)};
    if (common::is_valid_calendar_date(date.year, date.month, date.day)) return date;
  }
  const auto year = streamed::read_u32(v.substr(0, 4));
  if (!year) return std::unexpected(fmt::format("'{}' geçersiz yıl.", v));
  const auto month = streamed::read_u32(v.substr(4, 2));
  if (!month) return std::unexpected(fmt::format("'{}' geçersiz ay.", v));
  const auto day = streamed::read_u32(v.substr(6, 2));
  if (!day) return std::unexpected(fmt::format("'{}' geçersiz gün.", v));
  if (!common::is_valid_calendar_date(*year, *month, *day))
    return std::unexpected(fmt::format("'{}' takvimde olmayan tarih.", v));
  return Date{*year, *month, *day};
}

class CalendarDatesRun {
 public:
  explicit CalendarDatesRun(const k1_parse::RawFile& file) : frame_(file), idx_(out_.index) {
    service_id_ = frame_.column("service_id");
    date_ = frame_.column("date");
    exception_type_ = frame_.column("exception_type");
  }

  CalendarDatesRun(const CalendarDatesRun&) = delete;
  CalendarDatesRun& operator=(const CalendarDatesRun&) = delete;

  streamed::Frame& frame() { return frame_; }
  CalendarDatesValidated& out() { return out_; }

  // Appends the rows of the next part of the file; its services new to this
  // part follow this part's, in their order of first rows.
  void reserve(std::uint64_t) {}
  static void gather(CalendarDatesRun&, std::span<const std::unique_ptr<CalendarDatesRun>>) {}

  void merge(CalendarDatesRun& later) {
    frame_.merge(std::move(later.frame_));
    idx_.data_rows += later.idx_.data_rows;
    for (Service& s : later.services_) {
      const auto it = lookup_.find(absl::string_view(s.id.data(), s.id.size()));
      if (it == lookup_.end()) {
        lookup_.emplace(std::string(s.id.view()), static_cast<std::uint32_t>(services_.size()));
        services_.push_back(std::move(s));
        continue;
      }
      Service& acc = services_[it->second];
      acc.rows += s.rows;
      acc.has_added = acc.has_added || s.has_added;
      acc.has_removed = acc.has_removed || s.has_removed;
      acc.added.insert(acc.added.end(), s.added.begin(), s.added.end());
      acc.removed.insert(acc.removed.end(), s.removed.begin(), s.removed.end());
    }
    later.services_ = {};
  }

  void operator()(std::span<const std::string_view> f, std::uint64_t line) {
    ++idx_.data_rows;
    frame_.observe_padding(line, f);
    const std::string_view service = cell(f, service_id_);
    const auto id = [&]() -> std::optional<std::string> {
      if (service.empty()) return std::nullopt;
      return std::string(service);
    };
    if (service.empty() && service_id_)
      frame_.push("CLD_001", EntityType::Service, std::nullopt, line, "service_id", std::string(), std::nullopt,
                  "service_id zorunludur.", "service_id alanını doldurun.");

    const char* const date_remedy = "YYYYMMDD formatında tarihi girin.";
    std::optional<Date> date;
    const std::string_view date_cell = text::trim(cell(f, date_));
    if (date_cell.empty()) {
      frame_.push("CLD_002", EntityType::Service, id(), line, "date", std::string(), "YYYYMMDD", "date zorunludur.",
                  date_remedy);
    } else if (auto d = read_date(date_cell); !d) {
      frame_.push("CLD_002", EntityType::Service, id(), line, "date", std::string(date_cell), "YYYYMMDD",
                  std::move(d.error()), date_remedy);
    } else {
      date = *d;
      if (d->year < 2000 || d->year > 2099) {
        frame_.push("CLD_005", EntityType::Service, id(), line, "date",
                    fmt::format("{}-{:02}-{:02}", d->year, d->month, d->day), "2000–2099",
                    fmt::format("service_id '{}' için tarih {}-{:02}-{:02} makul yıl aralığı dışında.", service,
                                d->year, d->month, d->day),
                    "GTFS tarihleri 2000–2099 yılları arasında olmalıdır.");
      }
    }

    std::optional<std::uint32_t> exception_type;
    const std::string_view type_cell = text::trim(cell(f, exception_type_));
    if (type_cell.empty()) {
      if (exception_type_)
        frame_.push("CLD_003", EntityType::Service, id(), line, "exception_type", std::string(), "1 or 2",
                    "exception_type zorunludur.",
                    "exception_type değerini 1 (eklendi) veya 2 (kaldırıldı) olarak ayarlayın.");
    } else {
      const char* const remedy =
          "exception_type değerini 1 (hizmet eklendi) veya 2 (hizmet kaldırıldı) olarak ayarlayın.";
      exception_type = streamed::read_u32(type_cell);
      if (!exception_type) {
        frame_.push("CLD_003", EntityType::Service, id(), line, "exception_type", std::string(type_cell), "1 or 2",
                    fmt::format("exception_type '{}' geçersiz; 1 veya 2 olmalıdır.", type_cell), remedy);
      } else if (*exception_type != 1 && *exception_type != 2) {
        frame_.push("CLD_003", EntityType::Service, id(), line, "exception_type", std::to_string(*exception_type),
                    "1 or 2", "exception_type 1 veya 2 olmalıdır.", remedy);
      }
    }

    if (service.empty()) return;
    Service& acc = service_of(service, line);
    ++acc.rows;
    if (exception_type == 1 || exception_type == 2) {
      const bool added = *exception_type == 1;
      (added ? acc.has_added : acc.has_removed) = true;
      if (date) (added ? acc.added : acc.removed).push_back(date->yyyymmdd());
    }
  }

  void close() {
    // Services in the order of their first rows.
    for (const Service& acc : services_) {
      if (acc.rows < MANY_EXCEPTIONS) continue;
      frame_.push("CLD_006", EntityType::Service, acc.id.str(), std::nullopt, "service_id", std::to_string(acc.rows),
                  "≤ 60",
                  fmt::format("'{}' servisinin {} istisna günü var; bu çok fazla olabilir.", acc.id.view(), acc.rows),
                  "Çok sayıda istisna yerine calendar.txt'te normal servis periyodu tanımlayın.");
    }
    // The date lists are sorted in parallel, a long one in parallel itself
    // (sorting plain numbers, the order found is the same either way).
    tbb::parallel_for(std::size_t{0}, services_.size(), [&](std::size_t i) {
      for (std::vector<std::uint32_t>* dates : {&services_[i].added, &services_[i].removed}) sort_dates(*dates);
    });
    idx_.first_line.reserve(services_.size());
    idx_.row_count.reserve(services_.size());
    for (Service& acc : services_) {
      idx_.first_line.emplace(acc.id, acc.first_line);
      idx_.row_count.emplace(acc.id, acc.rows);
      if (acc.has_added) idx_.added_dates.emplace(acc.id, std::move(acc.added));
      if (acc.has_removed) idx_.removed_dates.emplace(acc.id, std::move(acc.removed));
    }
    frame_.close_dq016();
    frame_.close_arc013();
    frame_.close_arc033();
  }

 private:
  // One service while the rows are read; the index is built from these at
  // the end, so a row costs no map update and each id is stored once.
  struct Service {
    SmallStr id;
    std::uint64_t first_line = 0;
    std::uint32_t rows = 0;
    bool has_added = false, has_removed = false;
    std::vector<std::uint32_t> added, removed;
  };

  // A service's dates in file order are mostly ascending runs (a file is
  // listed by date, or by service and date): a few runs are merged, more
  // are sorted.
  static void sort_dates(std::vector<std::uint32_t>& dates) {
    constexpr std::size_t MAX_RUNS = 16;
    std::array<std::size_t, MAX_RUNS + 1> starts{};
    std::size_t runs = 1;
    for (std::size_t i = 1; i < dates.size() && runs <= MAX_RUNS; ++i)
      if (dates[i] < dates[i - 1]) {
        if (runs == MAX_RUNS) {
          runs = MAX_RUNS + 1;
          break;
        }
        starts[runs++] = i;
      }
    if (runs == 1) return;
    if (runs > MAX_RUNS) {
      if (dates.size() >= (std::size_t{1} << 16)) {
        tbb::parallel_sort(dates.begin(), dates.end());
      } else {
        std::sort(dates.begin(), dates.end());
      }
      return;
    }
    // Neighbouring runs merged pairwise until one is left.
    starts[runs] = dates.size();
    const auto at = [&](std::size_t k) { return dates.begin() + static_cast<std::ptrdiff_t>(starts[k]); };
    while (runs > 1) {
      std::size_t kept = 0;
      for (std::size_t k = 0; k < runs; k += 2) {
        if (k + 1 < runs) std::inplace_merge(at(k), at(k + 1), at(k + 2));
        starts[kept++] = starts[k];
      }
      starts[kept] = dates.size();
      runs = kept;
    }
  }

  // Rows of one service usually follow each other, and a file's services
  // are few: the last one, then a cache placed by the id's first and last
  // bytes and its length (where ids usually differ) are checked before the
  // lookup. A hit is the service the lookup would give.
  Service& service_of(std::string_view service, std::uint64_t line) {
    if (last_ < services_.size() && same_text(services_[last_].id.view(), service)) return services_[last_];
    std::uint32_t& cached = recent_[recent_slot(service)];
    if (cached < services_.size() && same_text(services_[cached].id.view(), service)) {
      last_ = cached;
      return services_[last_];
    }
    Service& acc = service_lookup(service, line);
    cached = last_;
    return acc;
  }

  // Short ids compared a few words at a time, in line (a call to memcmp
  // costs more than their bytes).
  static bool same_text(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8 || n > 24) return a == b;
    const auto word = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    std::uint64_t diff = (word(a.data()) ^ word(b.data())) | (word(a.data() + n - 8) ^ word(b.data() + n - 8));
    if (n > 16) diff |= word(a.data() + 8) ^ word(b.data() + 8);
    return diff == 0;
  }

  static std::size_t recent_slot(std::string_view s) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = std::min<std::size_t>(s.size(), 8);
    std::memcpy(&head, s.data(), n);
    std::memcpy(&tail, s.data() + s.size() - n, n);
    const std::uint64_t h = (tail ^ (head * 0x9E3779B97F4A7C15ull) ^ s.size()) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> (64 - RECENT_BITS));
  }

  Service& service_lookup(std::string_view service, std::uint64_t line) {
    if (const auto it = lookup_.find(absl::string_view(service.data(), service.size())); it != lookup_.end()) {
      last_ = it->second;
    } else {
      last_ = static_cast<std::uint32_t>(services_.size());
      lookup_.emplace(std::string(service), last_);
      Service& acc = services_.emplace_back();
      acc.id = SmallStr(service);
      acc.first_line = line;
    }
    return services_[last_];
  }

  streamed::Frame frame_;
  CalendarDatesValidated out_;
  CalendarDateIndex& idx_;
  std::optional<std::size_t> service_id_, date_, exception_type_;
  std::vector<Service> services_;
  absl::flat_hash_map<std::string, std::uint32_t> lookup_;
  std::uint32_t last_ = ~std::uint32_t{0};
  static constexpr unsigned RECENT_BITS = 11;
  std::array<std::uint32_t, std::size_t{1} << RECENT_BITS> recent_ = [] {
    std::array<std::uint32_t, std::size_t{1} << RECENT_BITS> a{};
    a.fill(~std::uint32_t{0});
    return a;
  }();
};

}  // namespace

std::expected<CalendarDatesValidated, gtfs_core::result::FatalError> validate_calendar_dates_with_limits(
    const k1_parse::RawFile& file, std::span<const std::uint8_t> feed, std::uint64_t& archive_total) {
  streamed::RunJob<CalendarDatesRun> job(file);
  auto read = streamed::read_chunked(job, feed, nullptr, archive_total, streamed::OpenFailureNotice::Arc009);
  if (!read) return std::unexpected(std::move(read.error()));
  CalendarDatesRun& run = job.first();
  run.close();
  CalendarDatesValidated& out = run.out();
  out.notices = std::move(run.frame().notices);
  return std::move(out);
}

}  // namespace gtfs_pipeline::k2::calendar_dates
