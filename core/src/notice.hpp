#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/agency.hpp"
#include "core/src/enums.hpp"

namespace gtfs_core::notice {

using Details = std::map<std::string, std::string>;

// A text that is either owned or borrowed from storage that lives as long as
// the program (the rule registry, string literals). Every notice carries its
// rule's title and usually a literal remediation: borrowing them keeps a
// notice small until the output. Reads as a std::string_view; assigning any
// string copies it.
class Text {
 public:
  Text() = default;
  Text(const std::string& s) { assign(s); }
  Text(std::string_view s) { assign(s); }
  Text(const char* s) { assign(std::string_view(s)); }
  Text(const Text& o) { o.owned_ ? assign(o.view()) : borrow_from(o); }
  Text(Text&& o) noexcept : data_(o.data_), size_(o.size_), owned_(o.owned_) { o.release(); }
  Text& operator=(const Text& o) {
    if (this != &o) {
      Text copy(o);
      swap(copy);
    }
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      size_ = o.size_;
      owned_ = o.owned_;
      o.release();
    }
    return *this;
  }
  Text& operator=(std::string_view s) {
    Text copy(s);
    swap(copy);
    return *this;
  }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  ~Text() { reset(); }

  // Borrows `s`, which must outlive every copy of the text.
  static Text borrowed(std::string_view s) {
    Text t;
    t.data_ = s.data();
    t.size_ = s.size();
    return t;
  }

  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool is_borrowed() const { return !owned_ && data_ != nullptr; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

 private:
  void assign(std::string_view s) {
    if (s.empty()) return;
    char* p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
    data_ = p;
    size_ = s.size();
    owned_ = true;
  }
  void borrow_from(const Text& o) {
    data_ = o.data_;
    size_ = o.size_;
  }
  void reset() {
    if (owned_) delete[] data_;
    release();
  }
  void release() {
    data_ = nullptr;
    size_ = 0;
    owned_ = false;
  }
  void swap(Text& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(owned_, o.owned_);
  }

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool owned_ = false;
};

// A list of texts read as std::string_view: borrowed from the registry (a
// rule's blocked ids) or, once assigned from strings, owned and shared by
// the copies of the notice.
class TextList {
 public:
  TextList() = default;
  TextList(std::initializer_list<std::string_view> items) { assign(items.begin(), items.end()); }
  TextList(const std::vector<std::string>& items) { assign(items.begin(), items.end()); }
  TextList& operator=(std::initializer_list<std::string_view> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  TextList& operator=(const std::vector<std::string>& items) {
    assign(items.begin(), items.end());
    return *this;
  }

  // Borrows `items` (and their texts), which must outlive every copy.
  static TextList borrowed(std::span<const std::string_view> items) {
    TextList t;
    t.items_ = items;
    return t;
  }

  const std::string_view* begin() const { return items_.data(); }
  const std::string_view* end() const { return items_.data() + items_.size(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::string_view operator[](std::size_t i) const { return items_[i]; }
  operator std::span<const std::string_view>() const { return items_; }
  std::vector<std::string> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const TextList& a, const TextList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Owned {
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
  };
  template <class It>
  void assign(It first, It last) {
    auto owned = std::make_shared<Owned>();
    for (; first != last; ++first) owned->texts.emplace_back(*first);
    for (const auto& t : owned->texts) owned->views.emplace_back(t);
    items_ = owned->views;
    owned_ = std::move(owned);
  }

  std::span<const std::string_view> items_;
  std::shared_ptr<const Owned> owned_;
};

// Per-row notices that stage k1 folded into the first of their group at the
// time they were raised: later notices of the same rule, file and severity
// that differed from the kept one only in id, line, observed value and
// message (ARC_012, one per row whose field count is off). De-duplication
// never keeps such a member (the kept notice has the smallest line of its
// file); the aggregation counts them: `count` members beyond the kept notice,
// the lines of the first of them in ascending order.
struct FoldedRows {
  static constexpr std::size_t LINES_KEPT = 8;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> first_lines;
};

// One finding; fields in the order the result writes them.
struct Notice {
  std::string id;
  std::string rule_id;
  enums::Severity severity = enums::Severity::INFO;
  enums::RuleClass rule_class = enums::RuleClass::SPEC;
  enums::EntityType entity_type = enums::EntityType::Feed;
  std::optional<std::string> entity_id;
  std::optional<std::string> scope_key;
  std::optional<std::string> file;
  std::optional<std::uint64_t> line;
  std::optional<std::string> field;
  std::optional<std::string> observed_value;
  std::optional<std::string> expected_value;
  std::optional<Details> details;
  Text title;  // the registry row's, borrowed
  std::string message;
  Text remediation;
  TextList blocks;  // the registry row's, borrowed
  std::uint8_t base_effort = 1;
  std::optional<std::string> service_id;
  // Not written: turned into details entries at the end of de-duplication.
  bool whitespace_derived = false;
  bool whitespace_candidate = false;
  // Not written: notices of its rule and severity that the per-rule cap
  // dropped from the list this one was kept in, for the driver's totals
  // (in the padding after the flags).
  std::uint32_t capped_beyond = 0;
  // Not written: on an aggregate representative, members per attribution.
  std::optional<std::map<agency::AgencyAttribution, std::uint64_t>> agency_counts;
  // Not written: members folded into this notice in stage k1 (see FoldedRows).
  std::shared_ptr<const FoldedRows> folded;

  // Adds or replaces one details entry, creating the map on first use.
  void set_detail(std::string key, std::string value) {
    if (!details) details.emplace();
    (*details)[std::move(key)] = std::move(value);
  }
};

struct ReportItem {
  std::string notice_id;
  enums::ReportId report_id = enums::ReportId::R1;
  std::string display_label;
  bool is_primary = false;
};

}  // namespace gtfs_core::notice

namespace gtfs_core {
using notice::Notice;
}
