#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/result.hpp"
#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "platform/zip/zip.hpp"

namespace gtfs_pipeline::k2::stop_times {

// One CSV record as raw bytes: the fields lie back to back, each followed by
// one separator byte, either in the reader's buffer (a plain record that
// lies inside it) or in a byte buffer of the record's own that is reused
// from record to record, so steady-state reading allocates nothing. Views
// stay valid until the next read.
class CsvRecord {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(data_ + begin, ends_[i] - begin);
  }
  // A blank line: one empty field.
  bool is_blank() const { return count_ == 1 && ends_[0] == 0; }
  void clear() {
    bytes_.clear();
    count_ = 0;
    data_ = bytes_.data();
  }

 private:
  friend class ZipCsvReader;
  void reserve_more(std::size_t extra) {
    if (count_ + extra > capacity_) grow(count_ + extra);
  }
  void push_end(std::size_t end) {
    reserve_more(1);
    ends_[count_++] = end;
  }
  void grow(std::size_t needed);

  const char* data_ = nullptr;
  std::string bytes_;
  // Field ends: offsets of each field's separator (or of the record's end).
  std::unique_ptr<std::size_t[]> ends_;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

// Source of decompressed entry bytes: `read` delivers up to `out.size()`
// bytes, 0 at the end of the entry, or the error; `trip` tells whether a
// decompression guard stopped it.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) = 0;
  virtual std::optional<decompress_guard::GuardTrip> trip() const { return std::nullopt; }
};

inline constexpr std::size_t READ_BUFFER_SIZE = 65536;

// Record reader straight over a decompressing entry through fixed buffers,
// with the quoting findings of stage k1's tokenizer, but for the example of
// a stray quote in an unquoted field: the text before the quote, where stage
// k1 quotes the whole field. Once the entry proves larger than one buffer, a
// helper thread decompresses a few buffers ahead while records are parsed,
// so that parsing costs little beyond the inflate itself. A read failure ends the records but is kept in `read_error`,
// so that callers can report it instead of validating a silently shortened file.
//
// The guard's counters (the archive total among them) are updated from the
// helper thread: leave them alone until `next_record` has returned false. A
// reader dropped before its end may have decompressed a few buffers more
// than it returned.
class ZipCsvReader {
 public:
  explicit ZipCsvReader(decompress_guard::GuardedReader entry, std::optional<std::uint64_t> max_bytes = std::nullopt,
                        std::optional<std::uint64_t> max_records = std::nullopt,
                        std::size_t buffer_size = READ_BUFFER_SIZE);
  explicit ZipCsvReader(std::unique_ptr<ByteSource> entry, std::optional<std::uint64_t> max_bytes = std::nullopt,
                        std::optional<std::uint64_t> max_records = std::nullopt,
                        std::size_t buffer_size = READ_BUFFER_SIZE);
  // Records of bytes already in memory, parsed where they lie: nothing is
  // copied or read ahead. The bytes must outlive the reader.
  explicit ZipCsvReader(std::string_view bytes);
  ~ZipCsvReader();
  ZipCsvReader(ZipCsvReader&&) noexcept;
  ZipCsvReader& operator=(ZipCsvReader&&) = delete;
  ZipCsvReader(const ZipCsvReader&) = delete;
  ZipCsvReader& operator=(const ZipCsvReader&) = delete;

  // Fills `record` with the next record and returns true, or returns false
  // (record emptied) once the stream has ended.
  bool next_record(CsvRecord& record);

  // Drops a UTF-8 byte order mark (EF BB BF) at the very start of the
  // stream, as stage k1 drops it before tokenizing; call it before the first
  // record. The mark's bytes still count in `bytes_read`.
  void drop_byte_order_mark();

  // Folds the violation seen since the last call (if any) into `acc` as one
  // of data row `line`, and forgets it.
  void note_violation(k1_parse::Rfc4180Acc& acc, std::uint64_t line);

  std::optional<std::uint64_t> max_records;  // at most this many records plus one
  // First quoting violation since the caller last took it: reason and the
  // field's content before the offending byte (invalid UTF-8 replaced), cut
  // to the example length.
  std::optional<std::pair<std::string_view, std::string>> first_violation;
  std::uint64_t bytes_read = 0;
  std::uint64_t records_returned = 0;
  bool ended_in_quotes = false;
  // The read or decompression error that ended the stream (a CRC-32
  // mismatch, damaged data, a guard trip), and the trip if the guard tripped.
  std::optional<platform::zip::IoError> read_error;
  std::optional<decompress_guard::GuardTrip> trip;

  // The fatal error stage k1 gives a failed read of `file`, once the stream
  // has ended on an error; nothing otherwise.
  std::optional<gtfs_core::result::FatalError> read_fatal(std::string_view file) const;

 private:
  enum class State : std::uint8_t { Outside, InQuotes, QuoteInQuotes };
  struct Prefetch;
  bool refill();
  void violation(std::string_view reason, std::string_view field);
  void finish_field(CsvRecord& record);
  bool plain_record(CsvRecord& record);
  bool next_record_slow(CsvRecord& record);

  std::unique_ptr<Prefetch> prefetch_;
  bool in_memory_ = false;  // the bytes were all handed over at construction
  const std::uint8_t* buffer_ = nullptr;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool skip_lf_ = false;  // a CR ended the last record; an LF right after belongs to it
  State state_ = State::Outside;
  std::size_t field_start_ = 0;
  bool drained_ = false;                      // the source has ended; nothing more is read from it
  std::vector<std::uint8_t> lead_;            // the stream's first bytes, when a short read split them from the rest
  std::size_t mask_block_ = ~std::size_t{0};  // 64-byte block of the buffer that `mask_` classifies
  std::uint64_t mask_ = 0;
  std::size_t plain_block_ = ~std::size_t{0};  // the same for the record fast path, by kind
  std::uint64_t plain_commas_ = 0;
  std::uint64_t plain_others_ = 0;
};

// Opens entry `index` of `archive` for streaming under STANDARD_LIMITS,
// counting into the call's `archive_total`; an entry that cannot be opened
// gives stage k1's "entry_index" fatal error.
std::expected<ZipCsvReader, gtfs_core::result::FatalError> open_streamed(
    const platform::zip::Archive& archive, std::size_t index, std::uint64_t& archive_total,
    std::optional<std::uint64_t> max_bytes = std::nullopt);

// Text of raw bytes with each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace gtfs_pipeline::k2::stop_times
