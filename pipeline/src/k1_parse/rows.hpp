#pragma once
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/notice_list.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "platform/small_str.hpp"

// Row and value checks shared by stage k1 and the streamed readers of stage
// k2. The row-level helpers take any range of string-like cells and names
// (std::string, std::string_view, platform::SmallStr), so a reader can call
// them record by record.
namespace gtfs_pipeline::k1_parse {

struct Arc012Result {
  std::string message;
  std::string observed;
  std::string_view remediation;  // a literal
  bool fewer_fields = false;     // stage k1 lowers such a notice to INFO
};

// Nothing when the counts agree.
std::optional<Arc012Result> arc012_check(std::string_view file, std::uint64_t line, std::size_t field_count,
                                         std::size_t column_count);

// First problem character of a cell (control characters other than tab,
// LF, VT, FF, CR; DEL; surrogates; the BMP private-use area; U+FFF0..U+FFFF).
std::optional<char32_t> arc021_bad_char_in(std::string_view cell);

// The first hit of a per-cell test over a row of cells of any string type.
template <typename Cells, typename Test>
auto first_in_cells(const Cells& cells, Test test) -> decltype(test(std::string_view())) {
  for (const auto& c : cells)
    if (auto hit = test(std::string_view(c))) return hit;
  return std::nullopt;
}

template <typename Cells>
std::optional<char32_t> arc021_bad_char(const Cells& cells) {
  return first_in_cells(cells, arc021_bad_char_in);
}
std::string arc021_message(std::string_view file, char32_t cp);

// First tab, LF or CR in a cell.
std::optional<char> arc030_bad_whitespace_in(std::string_view cell);
template <typename Cells>
std::optional<char> arc030_bad_whitespace(const Cells& cells) {
  return first_in_cells(cells, arc030_bad_whitespace_in);
}
std::string arc030_message(std::string_view file, char c);

// The first piece of HTML markup in a cell (a known tag, a comment opener or
// a character reference), as written.
std::optional<std::string_view> find_markup(std::string_view cell);

// Values with surrounding white space in one file; a row counts once.
struct Dq016Acc {
  std::optional<std::uint64_t> first_line;
  std::uint64_t count = 0;
  std::set<std::string, std::less<>> affected_columns;
  std::map<std::string, std::string, std::less<>> samples;
  std::uint64_t last_line = 0;

  struct Summary {
    std::string observed;
    std::string message;
    std::string columns;  // affected columns joined with ", ": the notice's field
  };

  // Records one padded cell of row `line` in `column`.
  void observe_cell(std::uint64_t line, std::string_view column, std::string_view cell);
  // Cells past the header's end are not looked at.
  template <typename Cells, typename Names>
  void observe(std::uint64_t line, const Cells& cells, const Names& names) {
    auto name = std::begin(names);
    const auto names_end = std::end(names);
    for (const auto& c : cells) {
      if (name == names_end) break;
      const std::string_view cell(c);
      if (text::has_padding(cell)) observe_cell(line, std::string_view(*name), cell);
      ++name;
    }
  }
  std::optional<Summary> summary(std::string_view file) const;
  // The details map of the DQ_016 notice; nothing when no sample was taken.
  std::optional<gtfs_core::notice::Details> evidence_details() const;
};

// HTML markup in values of one file; a row counts once.
struct Arc032Acc {
  std::optional<std::uint64_t> first_line;
  std::optional<std::string> example;
  std::uint64_t count = 0;
  std::set<std::string, std::less<>> affected_columns;
  std::uint64_t last_line = 0;

  struct Summary {
    std::string observed;
    std::string message;
    std::string columns;
  };

  // Scans one cell of row `line`; true when it holds markup.
  bool observe_cell(std::uint64_t line, std::string_view column, std::string_view cell);
  template <typename Cells, typename Names>
  void observe(std::uint64_t line, const Cells& cells, const Names& names) {
    auto name = std::begin(names);
    const auto names_end = std::end(names);
    for (const auto& c : cells) {
      if (name == names_end) break;
      observe_cell(line, std::string_view(*name), std::string_view(c));
      ++name;
    }
  }
  std::optional<Summary> summary(std::string_view file) const;
};

// The stage-k1 notices built from the helpers above.
gtfs_core::notice::Notice arc012_notice(std::uint32_t& counter, std::string_view file, std::uint64_t line,
                                        const Arc012Result& r);
std::optional<gtfs_core::notice::Notice> dq016_notice(std::uint32_t& counter, std::string_view file,
                                                      const Dq016Acc& acc);
std::optional<gtfs_core::notice::Notice> arc032_notice(std::uint32_t& counter, std::string_view file,
                                                       const Arc032Acc& acc);

// Stage k1's row loop over the data records of a known file: ARC_012,
// ARC_018, ARC_034, ARC_021, ARC_030, the DQ_016 and ARC_032 observations;
// `finish` adds their summaries. Kept rows are appended to `rows` (null:
// check only).
class RowChecker {
 public:
  RowChecker(std::string_view file, std::span<const std::string> names, std::uint32_t& counter, NoticeList notices,
             std::vector<std::vector<platform::SmallStr>>* rows)
      : file_(file), names_(names), counter_(counter), notices_(notices), rows_(rows) {}

  // `raw` is the record's bytes as written; it lets clean rows skip the
  // per-character scans.
  void row(std::uint64_t line, std::span<const std::string_view> cells, std::string_view raw);
  // For a file checked in parts side by side, a checker each: takes in what
  // the checker of the rows that follow these observed, as if this one had
  // checked them (their notices are the caller's to merge).
  void absorb(const RowChecker& later);
  // Moves the lines its observations hold on by `records`, for a part whose
  // rows were checked under numbers from 1 (its notices are not touched).
  void shift_lines(std::uint64_t records);
  void finish();

 private:
  std::string file_;
  std::span<const std::string> names_;
  std::uint32_t& counter_;
  NoticeList notices_;
  std::vector<std::vector<platform::SmallStr>>* rows_;
  Dq016Acc dq016_;
  Arc032Acc arc032_;
  bool arc021_done_ = false;
  bool arc030_done_ = false;
};

}  // namespace gtfs_pipeline::k1_parse
