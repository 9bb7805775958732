#pragma once
// Feed files that stage k2 only turns into records: the GTFS-JP files,
// fare_rules.txt and the network and Flex tables. Their rules span files and
// are checked in stage k4.
#include <compare>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/row_access.hpp"

namespace gtfs_pipeline::k2 {

namespace agency_jp {
struct AgencyJpRecord {
  std::optional<std::string> agency_id;  // as stored, when not blank
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<AgencyJpRecord> read_agency_jp(const k1_parse::RawFile& file);
}  // namespace agency_jp

struct OfficeJpRecord {
  std::string office_id;  // as stored; empty when the column is missing
  std::optional<std::string> office_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};

// pattern_jp.txt and routes_jp.txt rows share one shape: an id (the
// jp_pattern_id or the route_id) and the same optional columns.
struct JpRouteFileRecord {
  std::string id;  // trimmed
  std::optional<std::string> route_update_date;
  std::optional<std::string> origin_stop;
  std::optional<std::string> via_stop;
  std::optional<std::string> destination_stop;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
using PatternJpRecord = JpRouteFileRecord;
using RouteJpRecord = JpRouteFileRecord;

std::vector<OfficeJpRecord> read_office_jp(const k1_parse::RawFile& file);
std::vector<PatternJpRecord> read_pattern_jp(const k1_parse::RawFile& file);
std::vector<RouteJpRecord> read_routes_jp(const k1_parse::RawFile& file);

namespace fare_rules {
// A cell of fare_rules.txt, which a large zoned feed has millions of rows
// of: a text of up to 15 bytes (every id of nearly every feed) lives inline,
// so a record takes 88 bytes instead of 200, held from the read to the
// writing of the result.
class RuleText {
 public:
  static constexpr std::size_t INLINE_CAPACITY = 15;

  RuleText() noexcept { set_tag(0); }
  RuleText(std::string_view s) { init(s); }  // NOLINT: implicit, as std::string is
  RuleText(const char* s) : RuleText(std::string_view(s)) {}
  RuleText(const std::string& s) : RuleText(std::string_view(s)) {}
  RuleText(const RuleText& o) {
    if (o.is_heap())
      init(o.view());
    else
      std::memcpy(raw_, o.raw_, sizeof raw_);
  }
  RuleText(RuleText&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.set_tag(0);
  }
  RuleText& operator=(const RuleText& o) {
    if (this != &o) {
      RuleText copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  RuleText& operator=(RuleText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.set_tag(0);
    }
    return *this;
  }
  ~RuleText() { release(); }

  std::string_view view() const noexcept {
    const unsigned char t = tag();
    if (t <= INLINE_CAPACITY) return {reinterpret_cast<const char*>(raw_), t};
    if (t == HEAP) {
      const std::size_t* block = heap();
      return {reinterpret_cast<const char*>(block + 1), *block};
    }
    return {};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const RuleText& a, const RuleText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const RuleText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const RuleText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const RuleText& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const RuleText& a, const RuleText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <typename H>
  friend H AbslHashValue(H h, const RuleText& s) {
    return H::combine(std::move(h), s.view());
  }
  friend std::ostream& operator<<(std::ostream& os, const RuleText& s) { return os << s.view(); }

 private:
  friend class OptionalRuleText;
  static constexpr std::size_t TAG = 15;
  static constexpr unsigned char HEAP = 0x80;
  static constexpr unsigned char ABSENT = 0x81;

  unsigned char tag() const noexcept { return raw_[TAG]; }
  void set_tag(unsigned char t) noexcept { raw_[TAG] = t; }
  bool is_heap() const noexcept { return tag() == HEAP; }
  std::size_t* heap() const noexcept {
    std::size_t* block;
    std::memcpy(&block, raw_, sizeof block);
    return block;
  }
  void init(std::string_view s) {
    if (s.size() <= INLINE_CAPACITY) {
      if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
      set_tag(static_cast<unsigned char>(s.size()));
      return;
    }
    // The length, then the bytes, in one block.
    auto* block = static_cast<std::size_t*>(::operator new(sizeof(std::size_t) + s.size()));
    *block = s.size();
    std::memcpy(block + 1, s.data(), s.size());
    std::memcpy(raw_, &block, sizeof block);
    set_tag(HEAP);
  }
  void release() noexcept {
    if (is_heap()) ::operator delete(heap());
  }

  unsigned char raw_[16];
};

// A cell that is absent when blank, as std::optional<std::string> but in the
// room of the text alone.
class OptionalRuleText {
 public:
  OptionalRuleText() noexcept { text_.set_tag(RuleText::ABSENT); }
  OptionalRuleText(std::nullopt_t) noexcept : OptionalRuleText() {}  // NOLINT
  OptionalRuleText(std::string_view s) : text_(s) {}                 // NOLINT
  OptionalRuleText(const char* s) : text_(s) {}                      // NOLINT
  OptionalRuleText(const std::string& s) : text_(s) {}               // NOLINT
  OptionalRuleText(const std::optional<std::string>& v) : OptionalRuleText() {  // NOLINT
    if (v) text_ = RuleText(*v);
  }
  OptionalRuleText(const std::optional<std::string_view>& v) : OptionalRuleText() {  // NOLINT
    if (v) text_ = RuleText(*v);
  }

  bool has_value() const noexcept { return text_.tag() != RuleText::ABSENT; }
  explicit operator bool() const noexcept { return has_value(); }
  // The text; only when there is one.
  std::string_view operator*() const noexcept { return text_.view(); }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const noexcept { return &text; }
  };
  Arrow operator->() const noexcept { return {text_.view()}; }
  std::string_view value_or(std::string_view fallback) const noexcept {
    return has_value() ? text_.view() : fallback;
  }
  std::optional<std::string_view> view() const noexcept {
    if (!has_value()) return std::nullopt;
    return text_.view();
  }

  friend bool operator==(const OptionalRuleText& a, const OptionalRuleText& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptionalRuleText& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const OptionalRuleText& a, std::string_view b) noexcept {
    return a.has_value() && *a == b;
  }
  friend bool operator==(const OptionalRuleText& a, const char* b) noexcept { return a == std::string_view(b); }
  friend bool operator==(const OptionalRuleText& a, const std::string& b) noexcept {
    return a == std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const OptionalRuleText& s) {
    return s.has_value() ? os << *s : os << "nullopt";
  }

 private:
  RuleText text_;
};

struct FareRuleRecord {
  RuleText fare_id;  // as stored; empty when the column is missing
  OptionalRuleText route_id;
  OptionalRuleText origin_id;
  OptionalRuleText destination_id;
  OptionalRuleText contains_id;
  std::uint64_t line = 0;
};
static_assert(sizeof(FareRuleRecord) == 88);
std::vector<FareRuleRecord> read_fare_rules(const k1_parse::RawFile& file);
}  // namespace fare_rules

namespace areas {
struct AreaRecord {
  std::string area_id;
  std::optional<std::string> area_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<AreaRecord> read_areas(const k1_parse::RawFile& file);
}  // namespace areas

struct StopAreaRecord {
  std::string area_id;
  std::string stop_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<StopAreaRecord> read_stop_areas(const k1_parse::RawFile& file);

struct NetworkRecord {
  std::string network_id;
  std::optional<std::string> network_name;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<NetworkRecord> read_networks(const k1_parse::RawFile& file);

namespace route_networks {
struct RouteNetworkRecord {
  std::string network_id;
  std::string route_id;
  row_access::RawRow raw;
  std::uint64_t line = 0;
};
std::vector<RouteNetworkRecord> read_route_networks(const k1_parse::RawFile& file);
}  // namespace route_networks

// The location group files keep no row cells: stage k4 needs only the ids.
struct LocationGroupRecord {
  std::string location_group_id;
  std::uint64_t line = 0;
};
struct LocationGroupStopRecord {
  std::string location_group_id;
  std::string stop_id;
  std::uint64_t line = 0;
};

struct LocationGroups {
  std::vector<LocationGroupRecord> records;
  bool has_group_id = false;  // the header names "location_group_id"
};
struct LocationGroupStops {
  std::vector<LocationGroupStopRecord> records;
  bool has_group_id = false;
  bool has_stop_id = false;
};
LocationGroups read_location_groups(const k1_parse::RawFile& file);
LocationGroupStops read_location_group_stops(const k1_parse::RawFile& file);

}  // namespace gtfs_pipeline::k2
