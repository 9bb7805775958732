#include "pipeline/src/k1_parse/csv_file.hpp"

#include <fmt/format.h>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k1_parse {
namespace {

using gtfs_core::EntityType;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Notices the later files of a call add besides their header checks.
constexpr std::size_t HEADER_SPARE = 4096;

// Lines of a prefix that hold more than white space (split at LF, a CR
// before the LF dropped).
std::size_t non_blank_lines(std::string_view s) {
  std::size_t count = 0;
  while (!s.empty()) {
    const std::size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_blank(line)) ++count;
    if (lf == std::string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return count;
}

}  // namespace

KnownFileOutcome process_known_file(std::string_view name, std::string_view bytes, bool streamed, bool core,
                                    std::uint32_t max_file_rows, std::uint32_t& counter,
                                    std::vector<gtfs_core::notice::Notice>& notices, bool fold) {
  const std::string f(name);
  auto file_notice = [&](notice_factory::Fields fields) {
    fields.entity_type = EntityType::File;
    fields.entity_id = f;
    fields.file = f;
    notices.push_back(make_notice(counter, std::move(fields)));
  };

  KnownFileOutcome out;
  std::string_view text = bytes;
  if (text.starts_with(BOM)) {
    file_notice(
        {.rule_id = "ARC_010",
         .observed_value = "UTF-8 BOM (EF BB BF)",
         .message = fmt::format("'{}' dosyasında UTF-8 BOM var — bazı parser'lar BOM'u ilk alan adının parçası olarak "
                                "okur.",
                                f),
         .remediation = "Dosyayı BOM olmadan UTF-8 olarak kaydedin (UTF-8 without BOM)."});
    text.remove_prefix(BOM.size());
  }
  if (!text::is_valid_utf8(text)) {
    file_notice({.rule_id = "ARC_002",
                 .message = fmt::format("'{}' UTF-8 kodlamasıyla okunamıyor.", f),
                 .remediation = "Dosyayı UTF-8 kodlamasıyla yeniden kaydedin."});
    if (!core)
      file_notice({.rule_id = "ARC_003",
                   .message = fmt::format("'{}' UTF-8 dışı olduğu için dosya atlandı.", f),
                   .remediation = "Tüm GTFS dosyalarını UTF-8 kodlamasıyla kaydedin."});
    out.unavailable = true;
    return out;
  }

  timing::Timer timer(fmt::format("K1::tokenize::{}", f));
  // Records are checked as they are read; a quote left open at the end
  // drops everything the file produced, so its notices are appended after
  // `first_own` and taken back then.
  CsvCursor cursor(text, streamed ? std::optional<std::uint64_t>(0) : std::nullopt);
  std::vector<std::string_view> cells;
  cells.reserve(32);
  std::uint32_t local_counter = counter;
  const std::size_t first_own = notices.size();
  NoticeFolding folding;
  const NoticeList local_list(notices, fold ? &folding : nullptr);
  auto step = cursor.next(cells);
  if (step == CsvCursor::Step::End) {
    out.empty = EmptyKind::NoRow;
    return out;
  }
  RawFile raw;
  raw.name = f;
  if (step == CsvCursor::Step::Record) {
    raw.headers = header_names(cells);
    // The header checks raise up to about one notice per column: room for
    // them at once, growing as a vector would, with some to spare for the
    // few notices each later file adds: a list of a million notices that has
    // to grow again holds its old and its new copy at once.
    if (notices.capacity() - notices.size() < cells.size()) {
      notices.reserve(std::max(notices.size() + cells.size() + HEADER_SPARE, 2 * notices.capacity()));
      if (fold) folding.reserve(cells.size());
    }
    check_header(f, cells, raw.headers, local_counter, local_list);
    if (!streamed) raw.rows.reserve(std::min<std::size_t>(text.size() / 50, 5'000'000));
    RowChecker rows(f, raw.headers, local_counter, local_list, &raw.rows);
    while ((step = cursor.next(cells)) == CsvCursor::Step::Record) {
      rows.row(cursor.record_number(), cells,
               text.substr(cursor.record_begin(), cursor.record_end() - cursor.record_begin()));
    }
    if (step != CsvCursor::Step::Unclosed) rows.finish();
  }
  if (step == CsvCursor::Step::Unclosed) {
    notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(first_own), notices.end());
    notices.push_back(arc013_notice(counter, f, UNCLOSED_QUOTE_TEXT));
    out.unavailable = true;
    return out;
  }
  if (auto n = arc033_notice(local_counter, f, cursor.rfc4180())) local_list.push_back(std::move(*n));
  counter = local_counter;

  if (!streamed) {
    if (raw.rows.size() > max_file_rows) {
      file_notice({.rule_id = "ARC_022",
                   .observed_value = std::to_string(raw.rows.size()),
                   .message = fmt::format("'{}' dosyasında en az {} satır var; {} satır sınırını aşıyor.", f,
                                          raw.rows.size(), max_file_rows),
                   .remediation = "Dosyayı küçük parçalara bölün veya gereksiz satırları kaldırın."});
    }
    if (raw.rows.empty()) out.empty = EmptyKind::HeaderOnly;
  } else if (f == "calendar_dates.txt" && non_blank_lines(text) < 2) {
    out.empty = EmptyKind::HeaderOnly;
  }
  raw.bytes = static_cast<std::uint32_t>(text.size());
  out.raw_file = std::move(raw);
  return out;
}

std::optional<std::vector<std::string>> unknown_file_header(std::string_view bytes) {
  std::string_view text = bytes;
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto records = tokenize_csv(text, 1);
  if (!records || records->empty()) return std::nullopt;
  return header_names(records->record(0));
}

}  // namespace gtfs_pipeline::k1_parse
