#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/k1.hpp"
#include "pipeline/src/k1_parse/rows.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/k2/arc012_fold.hpp"

// What the streamed files (trips, shapes, calendar_dates) share: the entry
// opened a second time, the record loop with its skipping, decoding and line
// numbers, the row-structure checks stage k1 makes for tokenized files, and
// the file-level summaries.
namespace gtfs_pipeline::k2::streamed {

using gtfs_core::notice::Notice;

// Whether a failed opening is reported (trips, calendar_dates) or left to
// the file's own empty-file notice (shapes).
enum class OpenFailureNotice : std::uint8_t { Arc009, None };

class Frame {
 public:
  explicit Frame(const k1_parse::RawFile& file) : file_(file) {}

  const std::string& file() const { return file_.name; }
  std::span<const std::string> header() const { return file_.headers; }
  // The entry's name inside the archive.
  const std::string& entry_name() const { return file_.archive_name ? *file_.archive_name : file_.name; }
  // Position of the first header name equal to `column`, byte for byte.
  std::optional<std::size_t> column(std::string_view name) const;

  // Builds a notice with the frame's counter, no row and the file name.
  Notice& push(std::string_view rule_id, gtfs_core::enums::EntityType entity_type, std::optional<std::string> entity_id,
               std::optional<std::uint64_t> line, std::optional<std::string_view> field,
               std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
               std::string_view remediation);

  // The DQ_016 observation of one data record; a plain record has no
  // padded field.
  void observe_padding(std::uint64_t line, std::span<const std::string_view> fields) {
    if (!row_plain) dq016_.observe(line, fields, file_.headers);
  }
  // The closing notices, each only when it has something to say.
  void close_dq016();
  void close_arc013();
  void close_arc033();

  // Appends the next part of the same file, read by a frame of its own from
  // the record after this part's last: its notices renumbered after this
  // part's, its folded ARC_012 rows and its file-level tallies joined, so
  // that the result is the one reading both parts in one frame gives.
  // `drop` names the later part's notices that one reading would not have
  // built (a once-per-file notice this part already holds); the numbers
  // after each close up.
  void merge(Frame&& later, bool (*drop)(const Notice&, const void*) = nullptr, const void* ctx = nullptr);

  // The current data record's bytes, its fields and the commas between
  // them, while its fields are views into it; empty once a field had to be
  // converted (invalid UTF-8). Lets a check scan a clean row in one pass.
  std::string_view raw_record;
  // Byte classes of the current data record, from one pass over its bytes:
  // ascii when no byte is 0x80 or above (its fields are then valid UTF-8 as
  // they stand); plain when it is ascii, no byte is a control character or
  // DEL and no field starts or ends with a space, so that no field has
  // padding or a problem character and every field is its own trimmed text.
  bool row_ascii = false;
  bool row_plain = false;

  std::vector<Notice> notices;
  std::uint32_t counter = 0;
  Arc012Fold arc012;  // the per-row ARC_012 notices
  bool unclosed_quote = false;
  k1_parse::Rfc4180Acc rfc4180;

 private:
  const k1_parse::RawFile& file_;
  k1_parse::Dq016Acc dq016_;
};

// The frame's entry opened again, through the decompression guard counting
// into the call's `archive_total`, with its declared size.
struct OpenedEntry {
  decompress_guard::GuardedReader reader;
  std::uint64_t declared = 0;
};
// Nothing when the entry cannot be opened, after the notice `on_open_failure`
// asks for.
std::optional<OpenedEntry> open_entry(Frame& frame, std::span<const std::uint8_t> feed, std::uint64_t& archive_total,
                                      OpenFailureNotice on_open_failure);

// Called once per data record that passed ARC_012 and ARC_034, with its
// fields as UTF-8 text (invalid sequences replaced) and its line.
using RowFn = void (*)(void* ctx, std::span<const std::string_view> fields, std::uint64_t line);

// Opens the entry again and runs the record loop, calling `row` for every
// data record; a byte order mark at the start of the entry is dropped
// before the header record is read. `budget`, when given, caps the
// decompressed bytes and is lowered by what was read. A read that fails
// anywhere in the entry (a CRC-32 mismatch, damaged data, a
// decompression-guard trip) ends the call with the fatal error stage k1
// gives a failed read, rather than passing off a cut-short file as whole.
std::expected<void, gtfs_core::result::FatalError> read_records(Frame& frame, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure, RowFn row,
                                                                void* ctx);

// read_records over an entry already opened.
std::expected<void, gtfs_core::result::FatalError> read_records_from(Frame& frame, OpenedEntry&& opened,
                                                                     std::uint64_t* budget, RowFn row, void* ctx);

// The record loop over bytes already inflated, cut at a record start:
// `header_seen` when the header lies before them, `first_line` the line of
// their first data record. Bytes that start the entry (no header seen) lose
// a leading byte order mark, as read_records_from drops it.
void read_records_in(Frame& frame, std::string_view bytes, bool header_seen, std::uint64_t first_line, RowFn row,
                     void* ctx);

template <typename F>
std::expected<void, gtfs_core::result::FatalError> read_records(Frame& frame, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure, F& row) {
  return read_records(
      frame, feed, budget, archive_total, on_open_failure,
      [](void* ctx, std::span<const std::string_view> fields, std::uint64_t line) {
        (*static_cast<F*>(ctx))(fields, line);
      },
      &row);
}

// Field `pos` of a record, the empty text when the column is unknown or the
// record too short.
inline std::string_view cell(std::span<const std::string_view> fields, std::optional<std::size_t> pos) {
  return pos && *pos < fields.size() ? fields[*pos] : std::string_view();
}

// An unsigned decimal: one optional "+", then ASCII digits only, at most
// 4294967295. Inline, as every streamed row reads a few.
inline std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace gtfs_pipeline::k2::streamed
