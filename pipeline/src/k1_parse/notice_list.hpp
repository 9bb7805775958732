#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/src/notice.hpp"
#include "pipeline/src/support/key_store.hpp"

namespace gtfs_rules::registry {
struct RuleMeta;
}

namespace gtfs_pipeline::k1_parse {

using gtfs_core::notice::Notice;

// What stage k1 knows, while its checks raise notices, about the ones that
// later steps would drop anyway, so a hostile file's million findings do not
// all have to be held until the output:
// - a notice whose de-duplication key matches one kept before is held only
//   when it sorts before that one (then in its place): de-duplication keeps
//   the first notice of every key in its final order, and nothing between
//   this stage and it looks at such notices one by one;
// - ARC_012, which the aggregation counts per file and severity, keeps its
//   first notice whole and folds the later rows into its FoldedRows;
// - DQ_016 (whose notices mark whitespace roots) and notices keyed by their
//   id are always held.
// One state serves one notice vector, which must only grow while it is used.
class NoticeFolding {
 public:
  void add(std::vector<Notice>& out, Notice n);
  // Counts an ARC_012 row of `file` into the notice before it, as `add`
  // would fold its notice, without the notice being built; false where
  // `add` would keep it (the caller then builds and adds it).
  bool fold_arc012(std::vector<Notice>& out, std::string_view file, gtfs_core::enums::Severity severity,
                   std::uint64_t line);
  // Room for `more` kept notices at once: growing a table of a million keys
  // step by step rehashes it again and again.
  void reserve(std::size_t more) { kept_.reserve(kept_.size() + more); }

 private:
  absl::flat_hash_map<std::string_view, std::size_t> kept_;  // key -> position in the vector
  absl::flat_hash_map<std::string, std::pair<std::size_t, std::shared_ptr<gtfs_core::notice::FoldedRows>>>
      folds_;  // ARC_012 by file and severity
  KeyStore keys_;
  std::string key_;
  std::string last_rule_;  // with its registry row: checks repeat one rule
  const gtfs_rules::registry::RuleMeta* last_meta_ = nullptr;
};

// Where the checks of stage k1 put their notices: a plain vector (every
// notice appended, as the unit tests see them) or the stage's vector with its
// folding.
class NoticeList {
 public:
  NoticeList(std::vector<Notice>& out) : out_(&out) {}
  NoticeList(std::vector<Notice>& out, NoticeFolding* folding) : out_(&out), folding_(folding) {}

  void push_back(Notice n) const {
    if (folding_ != nullptr)
      folding_->add(*out_, std::move(n));
    else
      out_->push_back(std::move(n));
  }
  // See NoticeFolding::fold_arc012; false where the list does not fold.
  bool fold_arc012(std::string_view file, gtfs_core::enums::Severity severity, std::uint64_t line) const {
    return folding_ != nullptr && folding_->fold_arc012(*out_, file, severity, line);
  }
  // For a notice whose de-duplication key the caller knows no other notice
  // of this list has or will have: nothing to fold it into or onto.
  void push_back_unique(Notice n) const { out_->push_back(std::move(n)); }
  // Whether the list holds only what de-duplication will keep: then a caller
  // that raises one finding many times may raise it once.
  bool folds() const { return folding_ != nullptr; }
  std::vector<Notice>& vector() const { return *out_; }

 private:
  std::vector<Notice>* out_;
  NoticeFolding* folding_ = nullptr;
};

}  // namespace gtfs_pipeline::k1_parse
