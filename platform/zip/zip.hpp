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

// A ZIP reader over a caller-owned buffer. Nothing is copied out of the
// buffer except decoded entry names; entry data is streamed from it.
namespace platform::zip {

// Why the archive or an entry could not be opened; `text` is for display.
struct Error {
  std::string text;
};

// Why a stream read failed. Readers of this module never report
// `Interrupted`; the kind exists for wrappers and test streams.
enum class IoKind : std::uint8_t { Other, InvalidData, UnexpectedEof, Interrupted };

struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;
};

// Display text of a failed look-up by name.
inline constexpr std::string_view NOT_FOUND_TEXT = "specified file not found in archive";

// What the central directory says about one entry. Offsets are positions in
// the caller's buffer (bytes prepended to the archive are accounted for).
struct EntryInfo {
  std::string name;  // decoded: UTF-8 flag, else Info-ZIP Unicode Path, else CP437
  std::uint64_t local_header_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;                 // general-purpose bit flags
  std::optional<std::uint32_t> unix_mode;  // Unix mode bits, when the maker tells them
};

// A source of bytes read front to back.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills a prefix of `out`; 0 means the end (only when `out` is not empty).
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
};

struct InflateState;  // ISA-L state, kept off the reader's own footprint

// The decompressed bytes of one entry. Borrows the archive buffer, not the
// Archive. The CRC-32 and the declared size are checked at the end; an error
// ends the stream (every later read repeats it).
class EntryReader final : public ByteStream {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader() override;

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

  std::uint64_t compressed_size() const { return compressed_size_; }
  std::uint64_t uncompressed_size() const { return uncompressed_size_; }
  // Decompressed bytes delivered so far.
  std::uint64_t delivered() const { return delivered_; }

  // Leaves the CRC-32 check to the caller, who holds the bytes anyway and
  // can sum them on other threads: reads then only decompress. Once
  // `finished()`, the caller compares the CRC-32 of every byte delivered
  // with `expected_crc()` and fails as `crc_mismatch` says. Call before the
  // first read.
  void defer_crc() { crc_deferred_ = true; }
  std::uint32_t expected_crc() const { return expected_crc_; }
  // The end of the entry was read and its length matched.
  bool finished() const { return done_ && !error_; }

 private:
  friend class Archive;
  EntryReader() = default;
  std::expected<std::size_t, IoError> read_stored(std::span<std::uint8_t> out);
  std::expected<std::size_t, IoError> read_deflated(std::span<std::uint8_t> out);
  std::expected<std::size_t, IoError> finish();
  std::expected<std::size_t, IoError> fail(IoKind kind, std::string text);

  std::span<const std::uint8_t> data_;  // compressed bytes of the entry
  std::uint64_t consumed_ = 0;          // of data_
  std::uint64_t compressed_size_ = 0;
  std::uint64_t uncompressed_size_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint32_t crc_ = 0;
  bool deflated_ = false;
  bool crc_deferred_ = false;
  bool done_ = false;
  std::optional<IoError> error_;
  std::unique_ptr<InflateState> inflate_;
};

class Archive {
 public:
  // Finds the end-of-central-directory record (ZIP64 included) and reads the
  // whole central directory. The buffer must outlive the Archive and every
  // EntryReader made from it.
  static std::expected<Archive, Error> open(std::span<const std::uint8_t> buffer);

  std::size_t size() const { return entries_.size(); }
  const EntryInfo& entry(std::size_t index) const { return entries_.at(index); }
  const std::string& name(std::size_t index) const { return entries_.at(index).name; }
  const std::vector<EntryInfo>& entries() const { return entries_; }
  std::span<const std::uint8_t> buffer() const { return buffer_; }

  // Index of the entry whose decoded name equals `name`; of two entries of
  // the same name the later one in the central directory.
  std::optional<std::size_t> find(std::string_view name) const;
  // As `find`, failing with NOT_FOUND_TEXT.
  std::expected<std::size_t, Error> lookup(std::string_view name) const;

  // Checks the local header and the entry's method and encryption, then
  // streams its decompressed bytes.
  std::expected<EntryReader, Error> open_entry(std::size_t index) const;

 private:
  std::span<const std::uint8_t> buffer_;
  std::vector<EntryInfo> entries_;
  std::vector<std::uint32_t> by_name_;  // entry indexes, stably sorted by name
};

// CRC-32 (ISO-HDLC, as ZIP uses it), continuing from `crc`.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);
// The CRC-32 of bytes A followed by bytes B, from the CRC-32 of each and the
// length of B.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);
// The read error of an entry whose data does not have the CRC-32 the
// central directory gives.
IoError crc_mismatch(std::uint32_t expected, std::uint32_t data);

// Entry-name decoding, exposed for tests and for callers that decode names
// they read from the buffer themselves.
std::string decode_cp437(std::span<const std::uint8_t> raw);
std::string decode_utf8_lossy(std::span<const std::uint8_t> raw);

}  // namespace platform::zip
