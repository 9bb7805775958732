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
  // Takes in the deviations of the records that follow these, as if they had
  // been noted here (a file read in parts).
  void absorb(const Rfc4180Acc& later);
  // Moves the lines noted on by `records`: a part read before the records
  // ahead of it were counted numbers its own from 1.
  void shift_lines(std::uint64_t records);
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

namespace detail {
// Finds the next comma, LF, CR or double quote from a position, 64 bytes of
// the text classified at a time.
class SpecialScanner {
 public:
  explicit SpecialScanner(std::string_view text) : p_(text.data()), n_(text.size()) {}
  // Position of the next special byte at or after `pos`, or the text length.
  [[gnu::always_inline]] std::size_t next(std::size_t pos) {
    if (pos >= n_) return n_;
    std::size_t b = pos & ~std::size_t{63};
    if (b != block_) load(b);
    std::uint64_t m = mask_ & (~std::uint64_t{0} << (pos & 63));
    while (m == 0) {
      b += 64;
      if (b >= n_) return n_;
      load(b);
      m = mask_;
    }
    return b + static_cast<std::size_t>(__builtin_ctzll(m));
  }

 private:
  void load(std::size_t block);
  const char* p_;
  std::size_t n_;
  std::size_t block_ = ~std::size_t{0};
  std::uint64_t mask_ = 0;
};
}  // namespace detail

// Record-by-record form of tokenize_csv: returns the kept records one at a
// time, numbered from 1 for the header, so a caller can check and convert
// each without holding all cells. Cells are views into the text or into the
// cursor's scratch and stay valid until the next call.
class CsvCursor {
 public:
  enum class Step : std::uint8_t { Record, End, Unclosed };

  CsvCursor(std::string_view text, std::optional<std::uint64_t> limit);
  // A cursor over the records of `text` that start in [begin, stop), for a
  // file read in parts side by side: `begin` must be where a record starts
  // and `kept` the records kept before it. A record that starts before
  // `stop` is read to its end, however far past `stop` it runs.
  CsvCursor(std::string_view text, std::size_t begin, std::size_t stop, std::uint64_t kept);
  Step next(std::vector<std::string_view>& cells);
  // Where the next record would start.
  std::size_t position() const { return pos_; }

  std::uint64_t record_number() const { return kept_; }
  // Raw bytes of the record last returned, without its line break.
  std::size_t record_begin() const { return rec_begin_; }
  std::size_t record_end() const { return rec_end_; }
  bool truncated() const { return truncated_; }
  const Rfc4180Acc& rfc4180() const { return acc_; }

 private:
  enum class Read : std::uint8_t { Ok, Unclosed };
  Read read_record(std::vector<std::string_view>& cells, std::uint64_t number);
  std::size_t read_unquoted(std::vector<std::string_view>& cells, std::uint64_t number);
  Read read_quoted(std::vector<std::string_view>& cells, std::uint64_t number, std::size_t& end);

  std::string_view t_;
  std::size_t n_;
  detail::SpecialScanner scan_;
  std::optional<std::uint64_t> limit_;
  std::size_t stop_;
  std::size_t pos_ = 0;
  std::size_t rec_begin_ = 0;
  std::size_t rec_end_ = 0;
  std::uint64_t kept_ = 0;
  bool truncated_ = false;
  bool done_ = false;
  Rfc4180Acc acc_;
  std::string scratch_;                                           // one rewritten field while it is built
  std::string owned_;                                             // the rewritten fields of the current record
  std::vector<std::pair<std::size_t, std::size_t>> owned_cells_;  // cell index, offset in owned_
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
