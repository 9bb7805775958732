/*
 * Opens a ZIP archive held in memory, holds it to limits on entry count and total name bytes, and
 * turns failures into FatalError values carrying a variant and parameters. open_archive leads:
 * when the reader refuses the buffer, diagnose_unreadable_archive walks the raw bytes to find the
 * first broken structure; when it accepts, check_directory_limits copies out the names. Entry
 * reads come later, with open_entry_or_fatal for a refused entry and read_fatal for a read that
 * broke off. The functions share no state and build their results from their arguments.
 */
#include "pipeline/src/k1_parse/archive.hpp"

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "platform/zip/zip.hpp"

namespace gtfs_pipeline::k1_parse {

using gtfs_core::enums::FatalCode;
using gtfs_core::result::FatalError;

namespace {

// The signatures as little-endian numbers: the bytes 50 4B 05 06 ("PK", 5, 6) read through
// View::u32 give 0x06054b50.
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;

// Little-endian reads at absolute offsets, without a bounds check of their own: a caller must
// first know that fits(p + 2) or fits(p + 4) holds. Offsets are 64-bit, so adding a header size to
// a 32-bit field cannot wrap.
struct View {
  std::span<const std::uint8_t> b;
  // The bytes before `x` lie inside the buffer.
  bool fits(std::uint64_t x) const { return x <= b.size(); }
  std::uint16_t u16(std::uint64_t p) const { return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8)); }
  std::uint32_t u32(std::uint64_t p) const {
    return static_cast<std::uint32_t>(b[p]) | (static_cast<std::uint32_t>(b[p + 1]) << 8) |
           (static_cast<std::uint32_t>(b[p + 2]) << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
  }
};

constexpr std::string_view ENTRY_DATA_TEXT =
    "EOCD, merkez dizin ve tüm yerel başlıklar yerinde; bozukluk girdilerin sıkıştırılmış verisinde olabilir";
// The diagnosis goes into the first slot and the reader's own text into the second. It is
// formatted through fmt::runtime, so a change in the number of slots is not caught at compile
// time.
constexpr std::string_view TWO_SLOT = "ZIP arşivi açılamadı: {}. Kütüphane hatası: {}";

FatalError generic(std::string_view reader_error) {
  return FatalError(FatalCode::ZipUnreadable, fmt::format("ZIP arşivi açılamadı: {}", reader_error))
      .variant("archive")
      .param("detail", reader_error);
}

FatalError diagnosed(std::string_view name, const std::string& text, std::string_view reader_error) {
  return FatalError(FatalCode::ZipUnreadable, fmt::format(fmt::runtime(TWO_SLOT), text, reader_error))
      .variant(fmt::format("archive.{}", name))
      .param("detail", reader_error);
}

}  // namespace

// Works from the trailer to the directory and then to each local header, and the first one that
// fails picks the variant. If all are in place, only the compressed data is left to blame
// ("entry_data").
FatalError diagnose_unreadable_archive(std::span<const std::uint8_t> buffer, std::string_view reader_error) {
  const View v{buffer};
  const std::uint64_t n = buffer.size();
  // 22 bytes is an end record without a comment; a shorter buffer would also make n - 22 below
  // wrap.
  if (n < 22) return generic(reader_error);
  // The end record may be followed by a comment of up to 65,535 bytes, so it starts at most 22 +
  // 65,535 = 65,557 bytes before the end. For n = 100,000 the search stops at 34,443.
  const std::uint64_t lowest = n > 65'557 ? n - 65'557 : 0;
  std::optional<std::uint64_t> eocd;
  // The test lowers p before the body runs, so p goes from n - 22 down to lowest inclusive, and n
  // = 22 still tries offset 0. Searching backwards takes the last signature, not a lookalike in
  // earlier entry data.
  for (std::uint64_t p = n - 22 + 1; p-- > lowest;) {
    if (v.u32(p) == EOCD_SIG) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return generic(reader_error);
  const std::uint64_t p = *eocd;
  if (!v.fits(p + 20)) return generic(reader_error);
  const std::uint64_t entry_count = v.u16(p + 10);
  const std::uint64_t c = v.u32(p + 16);
  // Saturated fields mean the real values sit in Zip64 records, which this walk does not read.
  if (c == 0xFFFFFFFF || entry_count == 0xFFFF) return generic(reader_error);

  if (!v.fits(c + 4) || v.u32(c) != CENTRAL_SIG) {
    return diagnosed("cd_signature",
                     fmt::format("merkez dizin {}. bayta işaret ediyor ama orada merkez dizin imzası yok (EOCD {}. "
                                 "baytta okunabildi)",
                                 c, p),
                     reader_error)
        .param("cd_offset", c)
        .param("eocd", p);
  }
  // Without this, the walk could never reach a count of zero and would end as "cd_truncated".
  if (entry_count == 0) return diagnosed("entry_data", std::string(ENTRY_DATA_TEXT), reader_error);

  std::uint64_t cursor = c;
  std::uint64_t seen = 0;
  // Every field is at most 16 bits wide and the cursor starts below 2^32, so
  // the walk ends long before the cursor could overflow.
  while (cursor <= std::numeric_limits<std::uint64_t>::max() - 4 && v.fits(cursor + 4) &&
         v.u32(cursor) == CENTRAL_SIG) {
    // The loop condition vouched for the four signature bytes only; the fixed part of a directory
    // header is 46 bytes long.
    if (!v.fits(cursor + 46)) return generic(reader_error);
    const std::uint64_t name_len = v.u16(cursor + 28);
    const std::uint64_t extra_len = v.u16(cursor + 30);
    const std::uint64_t comment_len = v.u16(cursor + 32);
    const std::uint64_t local = v.u32(cursor + 42);
    std::string name = "?";
    if (v.fits(cursor + 46 + name_len)) {
      name = platform::zip::decode_utf8_lossy(buffer.subspan(cursor + 46, name_len));
    }
    // A saturated offset is kept in the Zip64 extra field, so that entry is counted as in place
    // without looking at its local header.
    if (local == 0xFFFFFFFF || (v.fits(local + 4) && v.u32(local) == LOCAL_SIG)) {
      // The three variable fields follow the fixed part: a 9-byte name such as stops.txt with no
      // extra or comment moves the cursor by 55.
      cursor += 46 + name_len + extra_len + comment_len;
      if (++seen == entry_count) return diagnosed("entry_data", std::string(ENTRY_DATA_TEXT), reader_error);
      continue;
    }
    std::string text = fmt::format(
        "'{}' yerel başlığı {}. bayta göre bozuk (imza yok); EOCD ve merkez dizin sağlam, bir önceki girdinin "
        "sıkıştırılmış verisi taşmış olabilir",
        name, local);
    return diagnosed("local_header", text, reader_error).param("name", name).param("local_offset", local);
  }
  // The bytes ran out or another signature appeared before entry_count headers were seen; cursor
  // is where the next one was expected.
  return diagnosed(
             "cd_truncated",
             fmt::format("merkez dizin {}. bayttan sonra okunamıyor (beklenen girdi sayısı: {})", cursor, entry_count),
             reader_error)
      .param("cursor", cursor)
      .param("entry_count", entry_count);
}

std::expected<std::vector<std::string>, FatalError> check_directory_limits(const platform::zip::Archive& archive) {
  if (archive.size() > MAX_ZIP_ENTRIES) {
    return std::unexpected(
        FatalError(FatalCode::ResourceLimit,
                   fmt::format("ZIP merkezi dizini {} girdilik güvenlik sınırını aşıyor.", MAX_ZIP_ENTRIES))
            .variant("zip_entries")
            .param("limit", MAX_ZIP_ENTRIES));
  }
  std::vector<std::string> names;
  names.reserve(archive.size());
  std::uint64_t total = 0;
  for (const auto& e : archive.entries()) {
    // The sum sticks at the maximum instead of wrapping to a small value that would pass the
    // limit.
    total = total > std::numeric_limits<std::uint64_t>::max() - e.name.size()
                ? std::numeric_limits<std::uint64_t>::max()
                : total + e.name.size();
    if (total > MAX_ZIP_NAME_BYTES) {
      return std::unexpected(
          FatalError(FatalCode::ResourceLimit,
                     fmt::format("ZIP merkezi dizini {} bayt metadata sınırını aşıyor.", MAX_ZIP_NAME_BYTES))
              .variant("zip_metadata")
              .param("limit", MAX_ZIP_NAME_BYTES));
    }
    names.push_back(e.name);
  }
  return names;
}

std::expected<OpenedArchive, FatalError> open_archive(std::span<const std::uint8_t> buffer) {
  auto archive = platform::zip::Archive::open(buffer);
  if (!archive) return std::unexpected(diagnose_unreadable_archive(buffer, archive.error().text));
  auto names = check_directory_limits(*archive);
  if (!names) return std::unexpected(std::move(names.error()));
  return OpenedArchive{std::move(*archive), std::move(*names)};
}

FatalError entry_index_fatal(std::size_t index, std::string_view reader_error) {
  return FatalError(FatalCode::ZipUnreadable, fmt::format("ZIP dosyası okunamadı (index {}): {}", index, reader_error))
      .variant("entry_index")
      .param("index", static_cast<std::uint64_t>(index))
      .param("detail", reader_error);
}

std::expected<platform::zip::EntryReader, FatalError> open_entry_or_fatal(const platform::zip::Archive& archive,
                                                                          std::size_t index) {
  auto entry = archive.open_entry(index);
  if (!entry) return std::unexpected(entry_index_fatal(index, entry.error().text));
  return std::move(*entry);
}

FatalError read_fatal(const std::optional<decompress_guard::GuardTrip>& trip, std::string_view file,
                      const platform::zip::IoError& error) {
  using namespace decompress_guard;
  if (!trip) {
    return FatalError(FatalCode::ZipUnreadable, fmt::format("'{}' okunamadı: {}", file, error.text))
        .variant("entry_read")
        .param("file", file)
        .param("detail", error.text);
  }
  auto outer = [&](std::string_view inner) {
    return FatalError(FatalCode::DecompressionLimit,
                      fmt::format("'{}' sıkıştırma koruması sınırını aştı: {}", file, inner));
  };
  if (const auto* t = std::get_if<EntryCap>(&*trip)) {
    return outer(fmt::format("girdi başına açılmış-boyut sınırı aşıldı ({} > {} bayt)", t->got, t->cap))
        .variant("entry_cap")
        .param("file", file)
        .param("got", t->got)
        .param("cap", t->cap);
  }
  if (const auto* t = std::get_if<TotalCap>(&*trip)) {
    return outer(fmt::format("arşiv geneli açılmış-boyut sınırı aşıldı ({} > {} bayt)", t->got, t->cap))
        .variant("total_cap")
        .param("file", file)
        .param("got", t->got)
        .param("cap", t->cap);
  }
  // Ratio is taken as the only kind left: a further alternative in GuardTrip needs its own branch
  // above, or std::get throws here.
  const auto& t = std::get<Ratio>(*trip);
  return outer(fmt::format("sıkıştırma oranı {}:1 sınırını aştı (açılmış {}, sıkıştırılmış {} bayt)", t.cap,
                           t.decompressed, t.compressed))
      .variant("ratio")
      .param("file", file)
      .param("decompressed", t.decompressed)
      .param("compressed", t.compressed)
      .param("cap", t.cap);
}

}  // namespace gtfs_pipeline::k1_parse
