/*
 * Thins a notice vector as it grows, by remembering positions in it. ARC_012 rows collapse into a
 * count on an earlier notice, while most other notices are matched by de-duplication key and
 * either replace the held one or are dropped. Those positions hold only while nothing in the
 * vector is removed or reordered.
 */
#include "pipeline/src/k1_parse/notice_list.hpp"

#include "pipeline/src/k7_finishing.hpp"
#include "rules/registry.hpp"

namespace gtfs_pipeline::k1_parse {

void NoticeFolding::add(std::vector<Notice>& out, Notice n) {
  if (n.rule_id == "DQ_016") {
    out.push_back(std::move(n));
    return;
  }
  if (n.rule_id == "ARC_012") {
    if (n.line && fold_arc012(out, n.file ? *n.file : std::string_view(), n.severity, *n.line)) return;
    key_.assign(n.file ? *n.file : std::string());
    key_.push_back('\0');
    key_.push_back(static_cast<char>(n.severity));
    auto [it, fresh] = folds_.try_emplace(key_);
    // Later notices that could not fold are held too, but rows keep folding into the first.
    if (fresh) it->second.first = out.size();
    out.push_back(std::move(n));
    return;
  }
  if (n.rule_id != last_rule_) {
    last_meta_ = gtfs_rules::registry::get_rule(n.rule_id);
    last_rule_ = n.rule_id;
  }
  if (gtfs_rules::registry::keys_by_line(k7_finishing::dedup_kind_of(last_meta_)) && !n.file) {
    out.push_back(std::move(n));  // keyed by the id: nothing to match
    return;
  }
  k7_finishing::build_dedup_key(key_, n, last_meta_);
  if (auto it = kept_.find(std::string_view(key_)); it != kept_.end()) {
    Notice& kept = out[it->second];
    // The key is unchanged, so the position in kept_ stays right.
    if (k7_finishing::dedup_sorts_before(n, kept)) kept = std::move(n);
    return;
  }
  // The map stores only a view, and key_ is overwritten by later calls.
  kept_.emplace(keys_.keep(key_), out.size());
  out.push_back(std::move(n));
}

bool NoticeFolding::fold_arc012(std::vector<Notice>& out, std::string_view file, gtfs_core::enums::Severity severity,
                                std::uint64_t line) {
  key_.assign(file);
  key_.push_back('\0');
  key_.push_back(static_cast<char>(severity));
  const auto it = folds_.find(key_);
  if (it == folds_.end()) return false;
  auto& [at, rows] = it->second;
  // Rows come in line order; anything else is held as it is.
  if (!out[at].line || line <= *out[at].line) return false;
  if (!rows) {
    rows = std::make_shared<gtfs_core::notice::FoldedRows>();
    out[at].folded = rows;
  }
  ++rows->count;
  if (rows->first_lines.size() < gtfs_core::notice::FoldedRows::LINES_KEPT) rows->first_lines.push_back(line);
  return true;
}

}  // namespace gtfs_pipeline::k1_parse
