#include "pipeline/src/k1_parse/csv_file.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/support/timing.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Line feeds in `s`: 16 bytes at a time, counted per byte lane and summed
// before a lane can overflow.
std::size_t count_lf(std::string_view s) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= s.size()) {
    __m128i lanes = _mm_setzero_si128();
    const std::size_t end = std::min(s.size() - 15, i + 255 * 16);
    for (; i < end; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < s.size(); ++i) count += s[i] == '\n' ? 1 : 0;
  return count;
}

// UTF-8 over parts cut after an LF: a part is valid exactly when the
// characters it holds are, so the text is valid when every part is.
bool valid_utf8(std::string_view text, const std::vector<std::size_t>& cuts) {
  if (cuts.size() <= 2) return text::is_valid_utf8(text);
  std::atomic<bool> valid = true;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cuts.size() - 1, 1), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (valid.load(std::memory_order_relaxed) && !text::is_valid_utf8(text.substr(cuts[k], cuts[k + 1] - cuts[k])))
        valid.store(false, std::memory_order_relaxed);
  });
  return valid.load();
}

// The data records of a file read whole, checked in parts side by side.
// Each part is walked once from its cut, its rows checked under numbers of
// its own (the records before it are not counted yet); a cut that falls
// inside a record of the part before (a quoted line break) is walked again
// from where that record ends. Once the parts are counted in file order,
// their observations are moved onto the file's numbers, and a part that
// raised notices, whose texts hold the numbers, is checked again under them.
// The parts are then taken in file order, their notices numbered on as one
// walk numbers them and folded as it would fold them, their observations
// merged.
enum class PartsOutcome : std::uint8_t { Checked, Unclosed, Declined };

// More notices than this in one part decline the parts: the list of one walk
// folds a file's repeated findings as they come, which plain lists do not.
constexpr std::size_t PART_NOTICES = 1024;
// Rows a part reads before it sizes its row list from the bytes they took.
constexpr std::size_t SAMPLE_ROWS = 64;

using Row = std::vector<platform::SmallStr>;

struct Part {
  std::size_t begin = 0;  // where its first record starts
  std::size_t stop = 0;   // the records that start before this are its own
  std::size_t end = 0;    // where the record after its last starts
  std::uint64_t kept_before = 0;
  std::uint64_t numbered_from = 0;  // the records its walk took to be before it
  std::uint64_t records = 0;
  bool unclosed = false;
  bool crowded = false;  // stopped at more notices than parts keep
  std::vector<gtfs_core::notice::Notice> notices;
  std::uint32_t counter = 0;
  std::vector<Row> rows;
  std::optional<RowChecker> checker;
  Rfc4180Acc rfc4180;
};

// Checks the records of `part` from its begin, numbered on from
// `numbered_from`; stops early once `declined` is set, or once the part
// raises too many notices. Only a part known to begin where a record does
// (`sure`) sets `declined` then: a cut inside a quoted record may read as
// anything until the part is walked again from where that record ends.
void walk_part(std::string_view text, const std::string& file, std::span<const std::string> names, Part& part,
               std::vector<std::string_view>& cells, std::atomic<bool>& declined, bool sure) {
  part.crowded = false;
  part.notices.clear();
  part.counter = 0;
  part.rows.clear();
  part.checker.emplace(file, names, part.counter, NoticeList(part.notices), &part.rows);
  CsvCursor cursor(text, part.begin, part.stop, part.numbered_from);
  CsvCursor::Step step = CsvCursor::Step::End;
  while (!declined.load(std::memory_order_relaxed) && (step = cursor.next(cells)) == CsvCursor::Step::Record) {
    part.checker->row(cursor.record_number(), cells,
                      text.substr(cursor.record_begin(), cursor.record_end() - cursor.record_begin()));
    if (part.rows.size() == SAMPLE_ROWS && part.rows.capacity() <= SAMPLE_ROWS) {
      // Room for the rest at the density of the first rows, with a little to
      // spare, so the list is not moved as it grows.
      const std::size_t used = std::max<std::size_t>(cursor.position() - part.begin, 1);
      const std::size_t span = std::max(part.stop, cursor.position()) - part.begin;
      part.rows.reserve(SAMPLE_ROWS + SAMPLE_ROWS * (span - std::min(span, used)) / used * 17 / 16 + SAMPLE_ROWS);
    }
    if (part.notices.size() > PART_NOTICES) {
      part.crowded = true;
      if (sure) declined.store(true, std::memory_order_relaxed);
      break;
    }
  }
  part.records = cursor.record_number() - part.numbered_from;
  part.unclosed = step == CsvCursor::Step::Unclosed;
  part.end = part.unclosed ? text.size() : cursor.position();
  part.rfc4180 = cursor.rfc4180();
}

// `data_begin` is where the record after the header starts, and `kept` the
// records kept up to it. On Checked the rows, the notices (on `counter`,
// into `list`), the observations (into `rows`) and the deviations (into
// `deviations`) are those one walk gives; otherwise nothing was touched.
PartsOutcome check_in_parts(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t data_begin,
                            std::uint64_t kept, const std::string& file, std::span<const std::string> names,
                            RowChecker& rows, std::vector<Row>& raw_rows, std::uint32_t& counter,
                            const NoticeList& list, Rfc4180Acc& deviations) {
  std::vector<std::size_t> starts{data_begin};
  for (const std::size_t cut : cuts)
    if (cut > data_begin && cut < text.size()) starts.push_back(cut);
  if (starts.size() < 2) return PartsOutcome::Declined;
  std::vector<Part> parts(starts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    parts[k].begin = starts[k];
    parts[k].stop = k + 1 < starts.size() ? starts[k + 1] : text.size();
  }
  parts.front().numbered_from = kept;

  // Room for about every record as a row, made beside the walk from the
  // line count: a file's row list runs to a hundred megabytes that one
  // thread would otherwise fault in after it.
  tbb::task_group room;
  room.run([&] { raw_rows.resize(count_lf(text.substr(data_begin)) + 1); });
  std::atomic<bool> declined = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1), [&](const auto& range) {
    std::vector<std::string_view> cells;
    cells.reserve(names.size() + 1);
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      walk_part(text, file, names, parts[k], cells, declined, k == 0);
  });
  auto decline = [&] {
    room.wait();
    std::vector<Row>().swap(raw_rows);
    return PartsOutcome::Declined;
  };
  if (declined.load()) return decline();

  std::vector<std::string_view> cells;
  std::vector<std::size_t> renumber;
  std::size_t at = data_begin;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Part& part = parts[k];
    part.kept_before = kept;
    if (part.begin != at) {
      part.begin = at;
      part.numbered_from = kept;
      walk_part(text, file, names, part, cells, declined, true);
      if (declined.load()) return decline();
    } else if (part.crowded) {
      return decline();
    } else if (part.numbered_from != kept) {
      if (part.notices.empty()) {
        part.checker->shift_lines(kept - part.numbered_from);
        part.rfc4180.shift_lines(kept - part.numbered_from);
        part.numbered_from = kept;
      } else {
        renumber.push_back(k);
      }
    }
    kept += part.records;
    at = part.end;
    if (part.unclosed) {
      room.wait();
      std::vector<Row>().swap(raw_rows);
      return PartsOutcome::Unclosed;
    }
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, renumber.size(), 1), [&](const auto& range) {
    std::vector<std::string_view> part_cells;
    part_cells.reserve(names.size() + 1);
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      Part& part = parts[renumber[k]];
      part.numbered_from = part.kept_before;
      walk_part(text, file, names, part, part_cells, declined, true);
    }
  });
  room.wait();
  if (declined.load()) return decline();

  // A file raises these once each, at their first row; every part raised its own.
  bool arc021 = false, arc030 = false;
  std::vector<std::size_t> row_at(parts.size() + 1, 0);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Part& part = parts[k];
    for (gtfs_core::notice::Notice& n : part.notices) {
      bool* once = n.rule_id == "ARC_021" ? &arc021 : n.rule_id == "ARC_030" ? &arc030 : nullptr;
      if (once != nullptr && std::exchange(*once, true)) continue;
      notice_factory::assign_id(n.id, "k1", n.rule_id, ++counter);
      list.push_back(std::move(n));
    }
    rows.absorb(*part.checker);
    deviations.absorb(part.rfc4180);
    row_at[k + 1] = row_at[k] + part.rows.size();
  }
  raw_rows.resize(row_at.back());  // blank rows and repeated headers are not kept
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts.size(), 1), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      std::move(parts[k].rows.begin(), parts[k].rows.end(), raw_rows.begin() + static_cast<std::ptrdiff_t>(row_at[k]));
  });
  return PartsOutcome::Checked;
}

}  // namespace

std::vector<std::size_t> part_cuts(std::string_view text, std::size_t part_bytes) {
  std::vector<std::size_t> cuts{0};
  const std::size_t n = text.size();
  for (std::size_t from = part_bytes; from < n;) {
    const void* lf = std::memchr(text.data() + from, '\n', n - from);
    if (lf == nullptr) break;
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    if (cut >= n) break;
    cuts.push_back(cut);
    from = cut + std::max<std::size_t>(part_bytes, 1);
  }
  cuts.push_back(n);
  return cuts;
}

KnownFileOutcome process_known_file(std::string_view name, std::string_view bytes, bool streamed, bool core,
                                    std::uint32_t max_file_rows, std::uint32_t& counter,
                                    std::vector<gtfs_core::notice::Notice>& notices, bool fold,
                                    std::size_t part_bytes) {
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
  // A streamed file's bytes are a short prefix: read in one.
  const std::vector<std::size_t> cuts =
      streamed ? std::vector<std::size_t>{0, text.size()} : part_cuts(text, part_bytes);
  if (!valid_utf8(text, cuts)) {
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
  // The deviations of a file checked in parts, merged from theirs.
  std::optional<Rfc4180Acc> deviations;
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
    RowChecker rows(f, raw.headers, local_counter, local_list, &raw.rows);
    PartsOutcome parts = PartsOutcome::Declined;
    if (!streamed) {
      deviations = cursor.rfc4180();
      parts = check_in_parts(text, cuts, cursor.position(), cursor.record_number(), f, raw.headers, rows, raw.rows,
                             local_counter, local_list, *deviations);
    }
    if (parts == PartsOutcome::Checked) {
      step = CsvCursor::Step::End;
    } else if (parts == PartsOutcome::Unclosed) {
      step = CsvCursor::Step::Unclosed;
    } else {
      deviations.reset();
      if (!streamed) raw.rows.reserve(std::min<std::size_t>(text.size() / 50, 5'000'000));
      while ((step = cursor.next(cells)) == CsvCursor::Step::Record) {
        rows.row(cursor.record_number(), cells,
                 text.substr(cursor.record_begin(), cursor.record_end() - cursor.record_begin()));
      }
    }
    if (step != CsvCursor::Step::Unclosed) rows.finish();
  }
  if (step == CsvCursor::Step::Unclosed) {
    notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(first_own), notices.end());
    notices.push_back(arc013_notice(counter, f, UNCLOSED_QUOTE_TEXT));
    out.unavailable = true;
    return out;
  }
  if (auto n = arc033_notice(local_counter, f, deviations ? *deviations : cursor.rfc4180()))
    local_list.push_back(std::move(*n));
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
