#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/src/notice.hpp"

namespace gtfs_pipeline::k2 {

// Per-row ARC_012 notices of one file (or one part of it): the aggregation
// turns them into one notice per file and severity and reads only the first
// of each whole, so a later row is counted into that first notice instead of
// being built. A file whose every row leaves out its trailing optional
// columns then costs one notice, not one per row.
class Arc012Fold {
 public:
  // Counts the row into the first notice of its kind when there is one (and
  // advances the notice counter as building it would have).
  bool absorb(bool fewer_fields, std::uint64_t line, std::uint32_t& counter) {
    auto& rows = rows_[fewer_fields ? 1 : 0];
    if (!rows) return false;
    ++rows->count;
    add_line(*rows, line);
    ++counter;
    return true;
  }
  // The first notice of its kind, just built: later rows are counted into it.
  void keep(gtfs_core::notice::Notice& notice, bool fewer_fields) {
    auto& rows = rows_[fewer_fields ? 1 : 0];
    rows = std::make_shared<gtfs_core::notice::FoldedRows>();
    notice.folded = rows;
  }
  // Joins the next part of the same file at `later`, one of the notices that
  // `next` kept: counts it with its folded rows into this part's notice of its
  // kind (true: drop it), or makes it this part's (false: keep it).
  bool join(Arc012Fold& next, const gtfs_core::notice::Notice& later) {
    for (std::size_t k = 0; k < 2; ++k) {
      auto& theirs = next.rows_[k];
      if (!theirs || theirs.get() != later.folded.get()) continue;
      auto& mine = rows_[k];
      if (!mine) {
        mine = std::move(theirs);
        return false;
      }
      mine->count += 1 + theirs->count;
      if (later.line) add_line(*mine, *later.line);
      for (std::uint64_t line : theirs->first_lines) add_line(*mine, line);
      theirs.reset();
      return true;
    }
    return false;
  }

 private:
  static void add_line(gtfs_core::notice::FoldedRows& rows, std::uint64_t line) {
    if (rows.first_lines.size() < gtfs_core::notice::FoldedRows::LINES_KEPT) rows.first_lines.push_back(line);
  }

  std::shared_ptr<gtfs_core::notice::FoldedRows> rows_[2];
};

}  // namespace gtfs_pipeline::k2
