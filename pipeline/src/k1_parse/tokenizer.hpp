#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"

namespace gtfs_pipeline::k1_parse {

inline constexpr std::string_view UNCLOSED_QUOTE_TEXT = "Kapanmamış tırnak işareti (unclosed quote)";
inline constexpr std::string_view KIND_QUOTE_IN_UNQUOTED = "tırnaksız alan tırnak işareti içeriyor";
inline constexpr std::string_view KIND_TEXT_AFTER_QUOTE = "kapanış tırnağından sonra karakter var";
// Characters of the offending field kept as the example.
inline constexpr std::size_t RFC4180_EXAMPLE_CHARS = 40;

// RFC 4180 deviations of one file; each record counts once.
struct Rfc4180Acc {
  std::optional<std::uint64_t> first_line;
  std::optional<std::string> example;
  std::uint64_t count = 0;
  std::optional<std::string> kind;
  std::uint64_t last_line = 0;

  // Folds one deviation of record `line` in; `field` is the offending field's
  // text (cut to RFC4180_EXAMPLE_CHARS characters here). Streamed readers
  // call it once per data record that had a violation.
  void note(std::uint64_t line, std::string_view deviation_kind, std::string_view field);
};

// Records of one CSV text. Cells are views: unquoted fields and quoted fields
// without escapes point into the tokenized text, the rest into blocks owned
// here, so the text must outlive this object.
struct CsvRecords {
  struct Record {
    std::size_t first_cell = 0;
    std::size_t cell_count = 0;
    std::size_t byte_begin = 0;  // the record's raw bytes in the text
    std::size_t byte_end = 0;
  };

  std::vector<std::string_view> cells;
  std::vector<Record> records;
  bool truncated = false;
  Rfc4180Acc rfc4180;
  std::vector<std::unique_ptr<char[]>> blocks;

  std::size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }
  std::span<const std::string_view> record(std::size_t i) const {
    return {cells.data() + records[i].first_cell, records[i].cell_count};
  }
};

// Tolerant RFC 4180 tokenizer: only comma, LF and CR delimit; stray quotes are
// kept and counted; an unclosed quoted field fails the call with
// UNCLOSED_QUOTE_TEXT. `limit` caps the data records after the header; a
// record beyond it only sets `truncated` (its deviations are not counted and
// a quote it leaves open is not an error, since the text may be a prefix).
std::expected<CsvRecords, std::string> tokenize_csv(std::string_view text,
                                                    std::optional<std::uint64_t> limit = std::nullopt);

// Shortens `buf` so that it does not end inside a character; a buffer whose
// first fault is an invalid sequence stays as it is.
void truncate_to_utf8_boundary(std::vector<std::uint8_t>& buf);
void truncate_to_utf8_boundary(std::string& buf);

// Header cells trimmed of Unicode white space: the file's column names.
std::vector<std::string> header_names(std::span<const std::string_view> cells);

// The ARC_013 and ARC_033 notices of a known file tokenized by stage k1.
gtfs_core::notice::Notice arc013_notice(std::uint32_t& counter, std::string_view file, std::string_view error);
std::optional<gtfs_core::notice::Notice> arc033_notice(std::uint32_t& counter, std::string_view file,
                                                       const Rfc4180Acc& acc);

}  // namespace gtfs_pipeline::k1_parse
