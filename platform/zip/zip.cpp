/*
 * Reads ZIP archives from a buffer in memory. Archive::open looks for the end record backwards
 * from the end of the buffer, reads the central directory it leads to, refuses overlapping entries
 * and builds a name index. open_entry then checks one local header and hands out an EntryReader,
 * which copies or inflates the data piece by piece and checks length and CRC-32 at the end. Sizes,
 * method and CRC come from the central directory; the local header supplies only its signature and
 * the lengths needed to find the data.
 */
#include "platform/zip/zip.hpp"

#include <fmt/format.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::zip {

// Completed here so that the header needs no ISA-L include and can hold the state through a
// pointer.
struct InflateState {
  inflate_state s;
};

namespace {

// Signatures are written as le32 returns them: the bytes 50 4B 05 06 in the buffer read as
// 0x06054b50.
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t ZIP64_EOCD_SIG = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::size_t EOCD_LEN = 22;
// The comment length is a 16-bit field, which bounds how far from the end of the buffer the end
// record can start.
constexpr std::size_t MAX_COMMENT = 65'535;
constexpr std::size_t CENTRAL_LEN = 46;
constexpr std::size_t LOCAL_LEN = 30;
constexpr std::size_t ZIP64_LOCATOR_LEN = 20;
constexpr std::size_t ZIP64_EOCD_LEN = 56;
// Candidates tried per search mode; a comment can hold many fake signatures.
constexpr int MAX_EOCD_ATTEMPTS = 32;
// Decompressed bytes per inflate call, so the CRC runs over data still in L2.
constexpr std::size_t INFLATE_STEP = 1u << 18;

using Bytes = std::span<const std::uint8_t>;

// The little-endian readers do no bounds check; callers must first establish that all the bytes
// read lie inside the span.
std::uint16_t le16(Bytes b, std::size_t p) { return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8)); }
std::uint32_t le32(Bytes b, std::size_t p) {
  return static_cast<std::uint32_t>(b[p]) | (static_cast<std::uint32_t>(b[p + 1]) << 8) |
         (static_cast<std::uint32_t>(b[p + 2]) << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
}
std::uint64_t le64(Bytes b, std::size_t p) {
  return static_cast<std::uint64_t>(le32(b, p)) | (static_cast<std::uint64_t>(le32(b, p + 4)) << 32);
}
// [pos, pos + len) lies inside a buffer of n bytes.
bool fits(std::uint64_t pos, std::uint64_t len, std::uint64_t n) { return pos <= n && len <= n - pos; }

std::unexpected<Error> err(std::string text) { return std::unexpected(Error{std::move(text)}); }

struct DirectoryEnd {
  std::uint64_t entries = 0;  // as declared
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_end = 0;  // position the central directory should end at
  bool zip64 = false;
};

// Reads the end record at `p`, or the ZIP64 record its locator leads to. When `shifted` is set,
// `base` receives the number of bytes prepended to the archive; otherwise it is left alone. With
// `use_zip64` the caller must have seen a locator just before `p`, or `loc` would wrap.
std::expected<DirectoryEnd, Error> read_directory_end(Bytes buf, std::size_t p, bool use_zip64, bool shifted,
                                                      std::int64_t& base, bool& zip64_found) {
  const std::uint64_t n = buf.size();
  DirectoryEnd d;
  if (!use_zip64) {
    if (le16(buf, p + 4) != 0 || le16(buf, p + 6) != 0) return err("multi-disk archives are not supported");
    d.entries = le16(buf, p + 10);
    d.cd_size = le32(buf, p + 12);
    d.cd_offset = le32(buf, p + 16);
    d.cd_end = p;
  } else {
    const std::size_t loc = p - ZIP64_LOCATOR_LEN;
    std::uint64_t rec = le64(buf, loc + 8);
    std::uint64_t found = rec;
    if (shifted) {
      if (loc < ZIP64_EOCD_LEN) return err("ZIP64 end-of-central-directory record not found");
      // With prepended bytes the recorded position is off by an unknown amount, so the record is
      // looked for directly before the locator, at its fixed length of 56 bytes.
      found = loc - ZIP64_EOCD_LEN;
    }
    if (!fits(found, ZIP64_EOCD_LEN, n) || le32(buf, found) != ZIP64_EOCD_SIG) {
      return err("ZIP64 end-of-central-directory record not found");
    }
    // Set before the remaining checks, so that a ZIP64 record that fails them still keeps open()
    // from falling back to the plain record.
    zip64_found = true;
    if (le32(buf, found + 16) != 0 || le32(buf, found + 20) != 0) return err("multi-disk archives are not supported");
    d.entries = le64(buf, found + 32);
    d.cd_size = le64(buf, found + 40);
    d.cd_offset = le64(buf, found + 48);
    d.cd_end = found;
    d.zip64 = true;
    if (shifted) {
      if (found < rec) return err("ZIP64 end-of-central-directory record not found");
      // The distance between where the record is and where the locator says it is gives the shift.
      // The check above keeps it from being negative.
      base = static_cast<std::int64_t>(found - rec);
      return d;
    }
  }
  if (shifted) {
    // Bytes prepended to the archive shift every offset it records.
    if (d.cd_end < d.cd_size || d.cd_end - d.cd_size < d.cd_offset) return err("central directory not found");
    // With the end record at 800, a directory of 200 bytes and a recorded offset of 500, the base
    // is 800 - 200 - 500 = 100 prepended bytes.
    base = static_cast<std::int64_t>(d.cd_end - d.cd_size - d.cd_offset);
  }
  return d;
}

// The high byte of `made_by` names the system that wrote the attributes and so decides how
// `external` is read. A Unix mode of zero counts as not recorded.
std::optional<std::uint32_t> unix_mode_of(std::uint16_t made_by, std::uint32_t external, const std::string& name) {
  switch (made_by >> 8) {
    case 3:     // Unix
    case 19: {  // OS X
      const std::uint32_t mode = external >> 16;
      if (mode == 0) return std::nullopt;
      return mode;
    }
    case 0:     // MS-DOS
    case 10:    // NTFS
    case 14: {  // VFAT
      // These record only attributes; a readable file is what they mean.
      const bool dir = (external & 0x10) != 0 || (!name.empty() && name.back() == '/');
      std::uint32_t mode = dir ? 040775 : 0100664;
      // The read-only attribute clears the write bits: 0100664 becomes 0100444, and 040775 becomes
      // 040555.
      if (external & 0x01) mode &= ~0222u;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

// One central-directory record starting at `c`; `end` bounds it.
std::expected<std::size_t, Error> read_central_entry(Bytes buf, std::size_t c, std::size_t end, std::int64_t base,
                                                     std::size_t index, EntryInfo& e) {
  const std::uint16_t made_by = le16(buf, c + 4);
  e.flags = le16(buf, c + 8);
  e.method = le16(buf, c + 10);
  e.crc32 = le32(buf, c + 16);
  std::uint64_t csize = le32(buf, c + 20);
  std::uint64_t usize = le32(buf, c + 24);
  const std::size_t name_len = le16(buf, c + 28);
  const std::size_t extra_len = le16(buf, c + 30);
  const std::size_t comment_len = le16(buf, c + 32);
  const std::uint32_t external = le32(buf, c + 38);
  std::uint64_t offset = le32(buf, c + 42);
  const std::size_t total = CENTRAL_LEN + name_len + extra_len + comment_len;
  // The caller guarantees that a fixed-size header fits before `end`, so the subtraction cannot
  // wrap. This check must precede the subspans below, which rely on the variable parts being
  // inside the buffer.
  if (total > end - c) return err(fmt::format("central directory entry {} runs past the central directory", index));
  const Bytes raw_name = buf.subspan(c + CENTRAL_LEN, name_len);
  const Bytes extra = buf.subspan(c + CENTRAL_LEN + name_len, extra_len);

  std::optional<std::string> unicode_path;
  bool zip64_seen = false;
  std::size_t x = 0;
  // Fewer than four trailing bytes are padding some writers leave.
  while (extra.size() - x >= 4) {
    const std::uint16_t id = le16(extra, x);
    const std::size_t len = le16(extra, x + 2);
    x += 4;
    // Keeps `x` from passing the end of the extra data; otherwise the unsigned subtraction in the
    // loop condition would wrap.
    if (len > extra.size() - x) return err(fmt::format("extra field of central directory entry {} is corrupt", index));
    const Bytes body = extra.subspan(x, len);
    if (id == 0x0001 && !zip64_seen) {
      zip64_seen = true;
      std::size_t q = 0;
      auto take = [&](std::uint64_t& v) -> bool {
        if (body.size() - q < 8) return false;
        v = le64(body, q);
        q += 8;
        return true;
      };
      // The ZIP64 field holds only the values whose 32-bit form is saturated, in this fixed order.
      // If just the offset is 0xFFFFFFFF, it is taken from the first eight bytes of the body, so
      // reordering these tests would assign values to the wrong fields.
      if ((usize == 0xFFFFFFFF && !take(usize)) || (csize == 0xFFFFFFFF && !take(csize)) ||
          (offset == 0xFFFFFFFF && !take(offset))) {
        return err(fmt::format("ZIP64 extra field of central directory entry {} is too short", index));
      }
    } else if (id == 0x7075 && len >= 5 && body[0] == 1 && !unicode_path) {
      // The field carries the CRC-32 of the raw name it was made for. If the entry was renamed by
      // a tool that left the field in place, the sums differ and the old Unicode name is ignored.
      if (le32(body, 1) == crc32(0, raw_name)) {
        unicode_path = decode_utf8_lossy(body.subspan(5));
      }
    }
    x += len;
  }
  if (e.flags & 0x0800) {
    e.name = decode_utf8_lossy(raw_name);
  } else if (unicode_path) {
    e.name = std::move(*unicode_path);
  } else {
    e.name = decode_cp437(raw_name);
  }
  // `base` is never negative here: it is zero or a difference checked in read_directory_end, so
  // the cast keeps its value.
  const std::uint64_t shift = static_cast<std::uint64_t>(base);
  if (offset > std::numeric_limits<std::uint64_t>::max() - shift) {
    return err(fmt::format("local header offset of central directory entry {} is out of range", index));
  }
  e.local_header_offset = offset + shift;
  e.compressed_size = csize;
  e.uncompressed_size = usize;
  // Needs the decoded name set above, because a trailing slash marks a directory for the DOS-like
  // makers.
  e.unix_mode = unix_mode_of(made_by, external, e.name);
  return total;
}

// Turns one reading of an end record into the full entry list, or an error that lets open() try
// the next reading. Nothing is kept from a failed attempt.
std::expected<std::vector<EntryInfo>, Error> read_directory(Bytes buf, std::size_t p, bool use_zip64, bool shifted,
                                                            bool& zip64_found) {
  std::int64_t base = 0;
  auto end = read_directory_end(buf, p, use_zip64, shifted, base, zip64_found);
  if (!end) return std::unexpected(end.error());
  const std::uint64_t n = buf.size();
  const std::uint64_t shift = static_cast<std::uint64_t>(base);
  // Compared in two steps because the offset can be any 64-bit value and adding the shift first
  // could overflow.
  if (end->cd_offset > n || shift > n - end->cd_offset) return err("central directory lies outside the archive");
  const std::uint64_t cd_start = end->cd_offset + shift;
  if (!fits(cd_start, end->cd_size, n)) return err("central directory lies outside the archive");
  const std::size_t cd_end = static_cast<std::size_t>(cd_start + end->cd_size);

  std::vector<EntryInfo> entries;
  // The declared count is not relied on for memory: each entry takes at least 46 bytes, so the
  // directory size, already known to fit the buffer, caps the reservation.
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end->entries, end->cd_size / CENTRAL_LEN)));
  std::size_t c = static_cast<std::size_t>(cd_start);
  // Ends at the first bytes that are not an entry header; the count check below decides whether
  // the list is complete.
  while (cd_end - c >= CENTRAL_LEN && le32(buf, c) == CENTRAL_SIG) {
    EntryInfo e;
    auto len = read_central_entry(buf, c, cd_end, base, entries.size(), e);
    if (!len) return std::unexpected(len.error());
    entries.push_back(std::move(e));
    c += *len;
  }
  // The 16-bit count of a plain record wraps past 65,535 entries.
  const std::uint64_t found = entries.size();
  // A plain record declaring 4 entries matches 4 or 65,540 found, since 65,540 & 0xFFFF is 4. A
  // ZIP64 count is 64 bits wide and must match exactly.
  const bool count_ok = end->zip64 ? found == end->entries : (found & 0xFFFF) == end->entries;
  if (!count_ok) {
    return err(fmt::format("central directory holds {} entries where the end record declares {}", found, end->entries));
  }
  return entries;
}

// Entries whose bytes (local header through compressed data) share a part of
// the buffer: writers never produce them, and many entries over one
// compressed stream multiply the work of inflating it (a zip bomb without
// nesting). Entries whose local header cannot be read are left to
// open_entry, which refuses them.
std::optional<Error> overlapping_entries(Bytes buf, const std::vector<EntryInfo>& entries) {
  struct Range {
    std::uint64_t start, end;
    std::size_t index;
  };
  const std::uint64_t n = buf.size();
  std::vector<Range> ranges;
  ranges.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryInfo& e = entries[i];
    const std::uint64_t h = e.local_header_offset;
    if (!fits(h, LOCAL_LEN, n) || le32(buf, static_cast<std::size_t>(h)) != LOCAL_SIG) continue;
    const std::uint64_t data =
        h + LOCAL_LEN + le16(buf, static_cast<std::size_t>(h + 26)) + le16(buf, static_cast<std::size_t>(h + 28));
    // Ends past the buffer are all cut to n + 1, which also keeps the sum from overflowing when
    // the declared size is huge.
    const std::uint64_t end = e.compressed_size > n ? n + 1 : std::min<std::uint64_t>(data + e.compressed_size, n + 1);
    ranges.push_back({h, end, i});
  }
  // Sorting by start lets one pass find an overlap; the index breaks ties, so entries sharing one
  // header are reported in a fixed order.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
  std::size_t reach = 0;  // the range reaching furthest so far
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    // Ends are exclusive: [0, 50) and [50, 90) only touch and pass, while a range starting at 49
    // would be reported against the first.
    if (ranges[k].start < ranges[reach].end) {
      const std::size_t a = std::min(ranges[reach].index, ranges[k].index);
      const std::size_t b = std::max(ranges[reach].index, ranges[k].index);
      return Error{fmt::format("entries {} ('{}') and {} ('{}') overlap: their data share bytes of the archive", a,
                               entries[a].name, b, entries[b].name)};
    }
    if (ranges[k].end > ranges[reach].end) reach = k;
  }
  return std::nullopt;
}

}  // namespace

// Start with 0 and pass each result into the next call: the sum over consecutive pieces equals the
// sum over the whole.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

namespace {

constexpr std::uint32_t CRC_POLY = 0xEDB88320u;  // reflected

// a(x) * b(x) modulo the CRC polynomial, bits reflected (x^0 is the top bit).
std::uint32_t multiply_mod_poly(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  // Walks the terms of `a` from x^0 upwards while `b` is multiplied by x at each step, so `b`
  // always matches the power being tested.
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    // The low bit is x^31; multiplying by x carries it to x^32, which the XOR reduces back below
    // the polynomial's degree.
    b = (b & 1) != 0 ? (b >> 1) ^ CRC_POLY : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial: the shift of a CRC over `bytes` zeros.
std::uint32_t shift_of_bytes(std::uint64_t bytes) {
  std::uint32_t square = 1u << 23;  // x^8: one byte
  std::uint32_t result = 1u << 31;  // x^0
  for (; bytes != 0; bytes >>= 1) {
    if ((bytes & 1) != 0) result = multiply_mod_poly(square, result);
    square = multiply_mod_poly(square, square);
  }
  return result;
}

}  // namespace

// Appending B shifts A's sum by B's length, after which B's sum is XORed in. For an empty B the
// shift is x^0 and its CRC is 0, so `crc_a` comes back unchanged.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  return multiply_mod_poly(shift_of_bytes(length_b), crc_a) ^ crc_b;
}

// Used by finish() and meant for callers that defer the check, so both report the same text.
IoError crc_mismatch(std::uint32_t expected, std::uint32_t data) {
  return IoError{IoKind::InvalidData,
                 fmt::format("CRC-32 mismatch (central directory {:08x}, data {:08x})", expected, data)};
}

std::expected<Archive, Error> Archive::open(std::span<const std::uint8_t> buffer) {
  const std::size_t n = buffer.size();
  if (n < EOCD_LEN) return err("not a ZIP archive: too short for an end-of-central-directory record");
  std::vector<std::size_t> candidates;
  // For a buffer of 100,000 bytes the scan stops at 100,000 - 22 - 65,535 = 34,443; up to 65,557
  // bytes it covers everything.
  const std::size_t lowest = n > EOCD_LEN + MAX_COMMENT ? n - EOCD_LEN - MAX_COMMENT : 0;
  // The decrement inside the condition lets `lowest` itself be tested, even when it is 0, without
  // the index wrapping. Candidates come out nearest the end first.
  for (std::size_t p = n - EOCD_LEN + 1; p-- > lowest;) {
    if (le32(buffer, p) == EOCD_SIG) candidates.push_back(p);
    if (candidates.size() == static_cast<std::size_t>(MAX_EOCD_ATTEMPTS)) break;
  }
  if (candidates.empty()) return err("not a ZIP archive: end-of-central-directory record not found");

  // A record whose offsets hold as written wins over one that needs a shift
  // for prepended bytes, so an archive inside a comment is not taken for the
  // real one.
  std::optional<Error> first_error;  // of the candidate nearest the end
  for (bool shifted : {false, true}) {
    for (std::size_t p : candidates) {
      const bool has_locator = p >= ZIP64_LOCATOR_LEN && le32(buffer, p - ZIP64_LOCATOR_LEN) == ZIP64_LOCATOR_SIG;
      const bool needs_zip64 =
          le16(buffer, p + 10) == 0xFFFF || le32(buffer, p + 12) == 0xFFFFFFFF || le32(buffer, p + 16) == 0xFFFFFFFF;
      bool zip64_found = false;
      for (bool use_zip64 : {true, false}) {
        if (use_zip64 && !has_locator) continue;
        // A locator signature can be the tail of an entry name: without the
        // record it points at, a plain end record is read as it stands. A
        // ZIP64 record that exists is authoritative.
        if (!use_zip64 && (zip64_found || (needs_zip64 && has_locator))) continue;
        auto entries = read_directory(buffer, p, use_zip64, shifted, zip64_found);
        if (entries) {
          // An overlap refuses the archive outright; other candidates are not tried once a
          // directory has been read in full.
          if (auto overlap = overlapping_entries(buffer, *entries)) return std::unexpected(std::move(*overlap));
          Archive a;
          a.buffer_ = buffer;
          a.entries_ = std::move(*entries);
          a.by_name_.resize(a.entries_.size());
          for (std::size_t i = 0; i < a.by_name_.size(); ++i) a.by_name_[i] = static_cast<std::uint32_t>(i);
          // Stability keeps equal names in directory order, which find() relies on to return the
          // last of them.
          std::stable_sort(a.by_name_.begin(), a.by_name_.end(),
                           [&a](std::uint32_t x, std::uint32_t y) { return a.entries_[x].name < a.entries_[y].name; });
          return a;
        }
        if (!first_error) first_error = entries.error();
      }
    }
  }
  // Always set here: each candidate gets at least one attempt in the first pass, through its
  // locator if it has one and as a plain record otherwise.
  return std::unexpected(*first_error);
}

std::optional<std::size_t> Archive::find(std::string_view name) const {
  // upper_bound lands just past the last entry of that name, so the element before it is the only
  // one to compare.
  auto hi = std::upper_bound(by_name_.begin(), by_name_.end(), name,
                             [this](std::string_view v, std::uint32_t i) { return v < entries_[i].name; });
  if (hi == by_name_.begin() || entries_[*(hi - 1)].name != name) return std::nullopt;
  return *(hi - 1);
}

std::expected<std::size_t, Error> Archive::lookup(std::string_view name) const {
  if (auto i = find(name)) return *i;
  return err(std::string(NOT_FOUND_TEXT));
}

std::expected<EntryReader, Error> Archive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return err(fmt::format("no entry with index {}", index));
  const EntryInfo& e = entries_[index];
  const std::uint64_t n = buffer_.size();
  const std::uint64_t h = e.local_header_offset;
  if (!fits(h, LOCAL_LEN, n)) return err(fmt::format("local header of '{}' lies outside the archive", e.name));
  if (le32(buffer_, static_cast<std::size_t>(h)) != LOCAL_SIG) {
    return err(fmt::format("local header of '{}' has no valid signature", e.name));
  }
  // Tested before the method check, so that method 99 is reported as encryption and not as an
  // unsupported method.
  if ((e.flags & 0x0001) || e.method == 99) return err(fmt::format("'{}' is encrypted", e.name));
  if (e.method != 0 && e.method != 8) {
    return err(fmt::format("'{}' uses unsupported compression method {}", e.name, e.method));
  }
  // The local name and extra field may differ in length from the central ones, so the data
  // position must come from the local header's own lengths.
  const std::uint64_t data =
      h + LOCAL_LEN + le16(buffer_, static_cast<std::size_t>(h + 26)) + le16(buffer_, static_cast<std::size_t>(h + 28));
  if (!fits(data, e.compressed_size, n)) {
    return err(fmt::format("data of '{}' runs past the end of the archive", e.name));
  }
  if (e.method == 0 && e.compressed_size != e.uncompressed_size) {
    return err(fmt::format("stored entry '{}' declares {} bytes but holds {}", e.name, e.uncompressed_size,
                           e.compressed_size));
  }
  EntryReader r;
  r.data_ = buffer_.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(e.compressed_size));
  r.compressed_size_ = e.compressed_size;
  r.uncompressed_size_ = e.uncompressed_size;
  r.expected_crc_ = e.crc32;
  r.deflated_ = e.method == 8;
  if (r.deflated_) {
    r.inflate_ = std::make_unique<InflateState>();
    isal_inflate_init(&r.inflate_->s);
    // Selects raw DEFLATE without a gzip or zlib wrapper; read_deflated sums the output itself.
    r.inflate_->s.crc_flag = ISAL_DEFLATE;
  }
  return r;
}

// Defaulted here, where InflateState is complete, because destroying the unique_ptr needs the full
// type. A move passes on the pointer and leaves the decoder state at its address.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Remembers the error so that read() repeats it on later calls.
std::expected<std::size_t, IoError> EntryReader::fail(IoKind kind, std::string text) {
  error_ = IoError{kind, std::move(text)};
  return std::unexpected(*error_);
}

// Runs on the read after the last data, so a caller that stops once it has the declared number of
// bytes never gets the length and CRC verdict.
std::expected<std::size_t, IoError> EntryReader::finish() {
  done_ = true;
  if (delivered_ != uncompressed_size_) {
    return fail(IoKind::InvalidData, fmt::format("entry holds {} bytes where the central directory declares {}",
                                                 delivered_, uncompressed_size_));
  }
  if (!crc_deferred_ && crc_ != expected_crc_) {
    error_ = crc_mismatch(expected_crc_, crc_);
    return std::unexpected(*error_);
  }
  return 0;
}

std::expected<std::size_t, IoError> EntryReader::read(std::span<std::uint8_t> out) {
  // Must come before the `done_` test: finish() sets `done_` even when a check fails, and the
  // failure would otherwise look like a normal end on the next read.
  if (error_) return std::unexpected(*error_);
  if (out.empty() || done_) return 0;
  return deflated_ ? read_deflated(out) : read_stored(out);
}

std::expected<std::size_t, IoError> EntryReader::read_stored(std::span<std::uint8_t> out) {
  const std::uint64_t left = data_.size() - consumed_;
  if (left == 0) return finish();
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  std::memcpy(out.data(), data_.data() + consumed_, k);
  if (!crc_deferred_) crc_ = crc32(crc_, out.first(k));
  consumed_ += k;
  delivered_ += k;
  return k;
}

std::expected<std::size_t, IoError> EntryReader::read_deflated(std::span<std::uint8_t> out) {
  inflate_state& s = inflate_->s;
  for (;;) {
    if (s.avail_in == 0 && consumed_ < data_.size()) {
      // ISA-L counts input in 32 bits, so larger entries are fed in pieces of at most 1 GiB.
      // `consumed_` counts bytes handed over, not yet necessarily decoded.
      const std::uint64_t k = std::min<std::uint64_t>(data_.size() - consumed_, 1u << 30);
      s.next_in = const_cast<std::uint8_t*>(data_.data() + consumed_);
      s.avail_in = static_cast<std::uint32_t>(k);
      consumed_ += k;
    }
    // One byte beyond the declared size is room enough to notice a longer stream.
    const std::uint64_t left = uncompressed_size_ - delivered_;
    // The test avoids wrapping to zero at the largest 64-bit value.
    const std::uint64_t room = left == std::numeric_limits<std::uint64_t>::max() ? left : left + 1;
    const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), INFLATE_STEP, room}));
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(cap);
    const std::uint32_t in_before = s.avail_in;
    const auto state_before = s.block_state;
    const int rc = isal_inflate(&s);
    if (rc < 0) return fail(IoKind::InvalidData, "invalid DEFLATE data");
    const std::size_t produced = cap - s.avail_out;
    if (produced > 0) {
      // With 10 bytes declared and 8 delivered, `room` is 3: a third byte produced exceeds the 2
      // left and fails the read before any of that output is counted.
      if (produced > uncompressed_size_ - delivered_) {
        return fail(IoKind::InvalidData, "entry is longer than the central directory declares");
      }
      if (!crc_deferred_) crc_ = crc32(crc_, out.first(produced));
      delivered_ += produced;
      return produced;
    }
    // Reached only when the call produced nothing. Output that arrives together with the end of
    // the stream is returned first, and the next read comes here to finish.
    if (s.block_state == ISAL_BLOCK_FINISH) return finish();
    // A call may use input or change state without output, for example on a block header, and then
    // the loop goes round again. When neither changes, another call would repeat forever, so the
    // read fails.
    if (s.avail_in == in_before && s.block_state == state_before) {
      if (s.avail_in == 0 && consumed_ == data_.size()) {
        return fail(IoKind::UnexpectedEof, "DEFLATE data ends before the end of the stream");
      }
      return fail(IoKind::InvalidData, "DEFLATE decoder made no progress");
    }
  }
}

}  // namespace platform::zip
