/*
 * Sorts the entries of a GTFS ZIP archive and builds the ARC notices that concern the archive and
 * its files. take_inventory looks for a single folder holding the feed and stores that prefix,
 * with facts about the calendar files and data descriptors, in an Inventory. classify uses the
 * prefix to give an entry its relative name and its kind, while scan_streamed_prefix reads the
 * start of an entry and checks its line ends through a guarded reader. apply_empty_file_rule adds
 * to the Inventory's empty_files, which end_of_stage_checks reads along with present_files, so
 * that last check needs both sets complete. The notice builders hand one shared counter by
 * reference down to make_notice.
 */
#include "pipeline/src/k1_parse/inventory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/notice_factory.hpp"

namespace gtfs_pipeline::k1_parse {

using gtfs_core::enums::EntityType;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
// Looks for both slash kinds because raw entry names, which may contain backslashes, are tested as
// well as normalised ones.
bool has_separator(std::string_view s) { return s.find_first_of("/\\") != std::string_view::npos; }
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// arc024 formats this through fmt::runtime, so the compiler does not check the placeholders: a
// second '{}' would throw fmt::format_error at run time.
constexpr std::string_view ARC_024_MESSAGE =
    "'{}' alt dizinde bulunuyor — GTFS dosyaları ZIP kök dizininde düz olmalıdır.";
constexpr std::string_view ARC_024_REMEDIATION = "Dosyayı ZIP'in kök dizinine taşıyın.";
constexpr std::string_view ARC_007_REMEDIATION = "GTFS dışı dosyaları ZIP'ten kaldırın.";
constexpr std::string_view INFO_REMEDIATION = "Bilgi amaçlı; düzeltme gerekmez.";
constexpr std::string_view ARC_009_REMEDIATION =
    "Dosyaya en az bir veri satırı ekleyin (veya gereksizse dosyayı kaldırın).";

// A notice on a file of the archive, which is the notice's entity too.
Notice file_notice(std::uint32_t& counter, std::string_view file, notice_factory::Fields fields) {
  // These three fields are overwritten whatever the caller set, so callers leave them out of their
  // initializers.
  fields.entity_type = EntityType::File;
  fields.entity_id = file;
  fields.file = file;
  return make_notice(counter, std::move(fields));
}

Notice arc024(std::uint32_t& counter, std::string_view name) {
  return file_notice(counter, name,
                     {.rule_id = "ARC_024",
                      .observed_value = std::string(name),
                      .message = fmt::format(fmt::runtime(ARC_024_MESSAGE), name),
                      .remediation = ARC_024_REMEDIATION});
}

// Feed-level notices without entity or file.
Notice feed_notice(std::uint32_t& counter, notice_factory::Fields fields) {
  fields.entity_type = EntityType::Feed;
  return make_notice(counter, std::move(fields));
}

// Little-endian read without a bounds check: the caller must already know that p + 1 lies inside
// the buffer.
std::uint16_t le16(std::span<const std::uint8_t> b, std::uint64_t p) {
  return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8));
}
// The bytes are widened to 32 bits before shifting, since a byte promoted to int and shifted by 24
// could reach the sign bit. As with le16, the caller checks the bounds.
std::uint32_t le32(std::span<const std::uint8_t> b, std::uint64_t p) {
  return static_cast<std::uint32_t>(b[p]) | (static_cast<std::uint32_t>(b[p + 1]) << 8) |
         (static_cast<std::uint32_t>(b[p + 2]) << 16) | (static_cast<std::uint32_t>(b[p + 3]) << 24);
}
// ZIP stores this signature as the bytes 50 4B 03 04, which le32 reads as this value.
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t DESCRIPTOR_SIG = 0x08074b50;

bool local_header_readable(std::span<const std::uint8_t> buffer, std::uint64_t h) {
  // The order matters: h <= size keeps the subtraction from wrapping, and the 30 bytes of the
  // fixed local header must be present before le32 and the later field reads touch them.
  return h <= buffer.size() && buffer.size() - h >= 30 && le32(buffer, h) == LOCAL_SIG;
}

}  // namespace

bool is_known_file(std::string_view name) { return in(KNOWN_FILES, name); }
bool is_core_file(std::string_view name) { return in(CORE_FILES, name); }
bool is_streamed_file(std::string_view name) { return in(STREAMED_FILES, name); }

std::string entry_name_normalised(std::string_view raw) {
  std::string s(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Expects forward slashes, so a raw name has to go through entry_name_normalised first.
bool is_macos_metadata(std::string_view normalised) {
  return normalised.starts_with("__MACOSX/") || normalised == "__MACOSX";
}

// Accepts a root folder when no .txt lies at the top level, all .txt files outside the macOS
// metadata sit exactly one level down in the same folder, and that folder holds all the core
// files. For example, "feed/stops.txt" proposes the folder "feed" and the prefix "feed/". Names
// must already be normalised, because the folder is found by looking for '/'.
RootDiscovery discover_root(std::span<const std::string> names) {
  RootDiscovery out;
  auto txt_outside_metadata = [](std::string_view n) { return ends_with(n, ".txt") && !is_macos_metadata(n); };
  const bool flat_txt = std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return txt_outside_metadata(n) && !has_separator(n); });
  // One .txt at the top level makes the archive root the feed root, so no folder is considered;
  // .txt files in folders then lead to the error at the end.
  if (!flat_txt) {
    std::optional<std::string_view> folder;
    bool single = true;
    for (const std::string& n : names) {
      if (!txt_outside_metadata(n)) continue;
      const auto slash = n.find('/');
      // A second slash, as in "a/b/stops.txt", means the file lies deeper than one folder, which
      // rules out a single root.
      if (slash == std::string::npos || n.find('/', slash + 1) != std::string::npos) {
        single = false;
        break;
      }
      // The view points into the string held by names, so it stays valid after this iteration and
      // can be compared with later folders.
      const std::string_view d = std::string_view(n).substr(0, slash);
      if (folder && *folder != d) {
        single = false;
        break;
      }
      folder = d;
    }
    // folder is still unset when the archive has no .txt outside the metadata; there is then no
    // candidate to test.
    if (single && folder) {
      const std::string prefix = std::string(*folder) + "/";
      const bool all_core = std::all_of(CORE_FILES.begin(), CORE_FILES.end(), [&](std::string_view core) {
        const std::string want = prefix + std::string(core);
        return std::find(names.begin(), names.end(), want) != names.end();
      });
      if (all_core) {
        out.root_prefix = prefix;
        // The error text is set even though the prefix was accepted: the caller gets a usable root
        // and a structural error to report.
        out.structural_error = fmt::format(fmt::runtime(ROOT_PREFIX_TEXT), prefix);
        return out;
      }
    }
  }
  // Reached when no prefix was accepted. A .txt inside a folder now leaves the root undecided or
  // mixed, while an archive with flat .txt files alone, or with none, returns without an error.
  const bool nested_txt = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return txt_outside_metadata(n) && n.find('/') != std::string::npos;
  });
  if (nested_txt) out.structural_error = std::string(ROOT_UNSAFE_TEXT);
  return out;
}

// With the prefix "feed/", the raw name "feed\stops.txt" becomes "stops.txt". A name outside the
// prefix comes back raw, with its backslashes kept, so later tests must accept both separators.
std::string relative_file_name(std::string_view raw, const std::optional<std::string>& root_prefix) {
  if (root_prefix) {
    const std::string normalised = entry_name_normalised(raw);
    if (std::string_view(normalised).starts_with(*root_prefix)) return normalised.substr(root_prefix->size());
  }
  return std::string(raw);
}

// Tests run from the most specific case to the most general, and the first that decides returns.
// An entry that meets none of them keeps the default kind of Classified.
Classified classify(std::string_view raw_name, const std::optional<std::string>& root_prefix,
                    std::optional<std::uint32_t> unix_mode, std::uint32_t& counter, std::vector<Notice>& out) {
  Classified c;
  c.file_name = relative_file_name(raw_name, root_prefix);
  // This view points into c.file_name, so that string must not be reassigned while name is in use.
  const std::string_view name = c.file_name;
  // The name is empty for the root folder's own entry, such as "feed/" under the prefix "feed/".
  // The metadata test uses the full raw name, as cutting the prefix could change how it begins.
  if (name.empty() || is_macos_metadata(entry_name_normalised(raw_name))) return c;
  const bool txt = ends_with(name, ".txt");
  // The names differ when the root prefix was cut off. The notice carries the full raw path, and
  // classification goes on so that the file can still be used.
  if (txt && name != raw_name) out.push_back(arc024(counter, raw_name));
  // 0400 is the owner's read bit: mode 0644 has it and passes, while 0200 lacks it and is reported
  // as "200". Entries without a Unix mode are not judged.
  if (txt && unix_mode && (*unix_mode & 0400) == 0) {
    out.push_back(file_notice(counter, name,
                              {.rule_id = "ARC_027",
                               .observed_value = fmt::format("{:o}", *unix_mode),
                               .message = fmt::format("'{}' ZIP girdisinde kullanıcı okuma izni bulunmuyor.", name),
                               .remediation = "ZIP girdisinin Unix izinlerine user-read (0400) bitini ekleyin."}));
  }
  // Tested before the separator check, so that a ZIP inside a folder is reported too.
  if (ends_with(name, ".zip")) {
    out.push_back(file_notice(
        counter, name,
        {.rule_id = "ARC_023",
         .observed_value = std::string(name),
         .message = fmt::format("'{}' GTFS ZIP içinde başka bir ZIP dosyası — GTFS bu formatı desteklemiyor.", name),
         .remediation = "İç içe ZIP dosyasını kaldırın; GTFS dosyaları tek bir ZIP içinde düz yapıda "
                        "bulunmalıdır."}));
    c.kind = EntryClass::NoticeOnly;
    return c;
  }
  if (name == LOCATIONS_GEOJSON) {
    c.kind = EntryClass::LocationsGeojson;
    return c;
  }
  if (txt) {
    if (has_separator(name)) {
      out.push_back(arc024(counter, name));
      c.kind = EntryClass::NoticeOnly;
    } else {
      // An unknown flat .txt also gets this kind, and no ARC_007 is raised for it here.
      c.kind = EntryClass::FlatTxt;
    }
    return c;
  }
  if (has_separator(name)) {
    // A GTFS table under a wrong extension in a folder is still worth naming.
    std::string last(name.substr(name.find_last_of("/\\") + 1));
    // Lowercases ASCII letters alone, independent of the locale; other bytes stay as they are.
    for (char& ch : last) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    const auto dot = last.rfind('.');
    if (dot != std::string::npos) {
      // "extra/Stops.CSV" gives "stops.csv" and is looked up as "stops.txt". The notice still
      // names the entry as it was written.
      const std::string stem = last.substr(0, dot) + ".txt";
      if (is_known_file(stem)) {
        out.push_back(arc007_notice(counter, name));
        c.kind = EntryClass::NoticeOnly;
      }
    }
    // Other entries in folders pass without a notice, including folder entries such as "docs/",
    // whose last part is empty and has no dot.
    return c;
  }
  out.push_back(arc007_notice(counter, name));
  c.kind = EntryClass::NoticeOnly;
  return c;
}

namespace {

// Whether a CR before the last byte has no LF after it. A file written with
// CR LF has a CR on every line: the test is written without a branch per byte,
// so that it runs on the vector units, a block at a time.
bool bare_cr_inside(std::span<const std::uint8_t> c) {
  constexpr std::size_t BLOCK = 4096;
  // Writing at + 1 < size instead of at < size - 1 keeps an empty span from wrapping around, so
  // spans of zero or one byte skip the loop.
  for (std::size_t at = 0; at + 1 < c.size(); at += BLOCK) {
    // Stopping at size - 1 keeps c[i + 1] in range. With 5000 bytes the blocks cover 0 to 4095 and
    // 4096 to 4998; a pair across the block border is still seen, because the first block reads
    // c[4096]. The last byte is left to the caller.
    const std::size_t end = std::min(c.size() - 1, at + BLOCK);
    unsigned char bare = 0;
    for (std::size_t i = at; i < end; ++i)
      bare |= static_cast<unsigned char>(static_cast<unsigned char>(c[i] == '\r') & static_cast<unsigned char>(c[i + 1] != '\n'));
    // Tested once per block, which keeps the inner loop free of branches yet ends the scan soon
    // after a hit.
    if (bare != 0) return true;
  }
  return false;
}

}  // namespace

bool check_line_ends(std::span<const std::uint8_t> bytes) {
  // bare_cr_inside does not judge the last byte, and a CR there has no LF after it when bytes is
  // the whole content.
  return bare_cr_inside(bytes) || (!bytes.empty() && bytes.back() == '\r');
}

Notice arc026_notice(std::uint32_t& counter, std::string_view file) {
  return file_notice(counter, file,
                     {.rule_id = "ARC_026",
                      .observed_value = std::string("CR not followed by LF"),
                      .message = fmt::format("'{}' CRLF veya LF dışında satır sonu içeriyor.", file),
                      .remediation = "Satır sonlarını LF ya da CRLF olarak yeniden yazın."});
}

Notice arc011_notice(std::uint32_t& counter, std::string_view file, std::uint64_t byte_count) {
  return file_notice(counter, file,
                     {.rule_id = "ARC_011",
                      .observed_value = fmt::format("{} bytes", byte_count),
                      .message = fmt::format("'{}' boyutu: {} bayt.", file, byte_count),
                      .remediation = INFO_REMEDIATION});
}

Notice arc007_notice(std::uint32_t& counter, std::string_view file) {
  return file_notice(counter, file,
                     {.rule_id = "ARC_007",
                      .observed_value = std::string(file),
                      .message = fmt::format("'{}' GTFS spesifikasyonunda tanımlı değil.", file),
                      .remediation = ARC_007_REMEDIATION});
}

Notice arc006_notice(std::uint32_t& counter, std::string_view file) {
  return file_notice(counter, file,
                     {.rule_id = "ARC_006",
                      .message = fmt::format("İsteğe bağlı dosya mevcut: '{}'.", file),
                      .remediation = INFO_REMEDIATION});
}

// Keeps at most PREFIX_KEEP_BYTES of the entry but reads on, up to the scan limit, to look for a
// CR without LF. Memory use therefore does not grow with the size of the entry. A read failure
// drops the prefix gathered so far and raises no notice.
std::expected<StreamedPrefix, decompress_guard::ReadFailure> scan_streamed_prefix(platform::zip::EntryReader& entry,
                                                                                  std::string_view file,
                                                                                  std::uint64_t& archive_total,
                                                                                  std::uint32_t& counter) {
  decompress_guard::GuardedReader reader(entry, archive_total, decompress_guard::STANDARD_LIMITS,
                                         entry.compressed_size());
  StreamedPrefix out;
  out.prefix.reserve(PREFIX_KEEP_BYTES);
  std::vector<std::uint8_t> chunk(SCAN_CHUNK_BYTES);
  bool bare_cr = false;
  bool prev_ended_cr = false;
  std::uint64_t scanned = 0;
  for (;;) {
    auto got = reader.read(chunk);
    if (!got) {
      // An interrupted read is tried again; other errors end the scan and carry the guard's trip
      // state to the caller.
      if (got.error().kind == platform::zip::IoKind::Interrupted) continue;
      return std::unexpected(decompress_guard::ReadFailure{std::move(got.error()), reader.trip});
    }
    const std::size_t k = *got;
    if (k == 0) {
      // The data has ended, so a CR held over from the last chunk can no longer be followed by LF.
      if (prev_ended_cr) bare_cr = true;
      break;
    }
    const std::span<const std::uint8_t> c(chunk.data(), k);
    // A CR LF pair may be split between two chunks, so the first byte here decides about a CR that
    // ended the previous one.
    if (prev_ended_cr && c[0] != '\n') bare_cr = true;
    // Once a bare CR is found the search is skipped, as one notice per file is enough; the loop
    // still continues to fill the prefix.
    if (!bare_cr) bare_cr = bare_cr_inside(c);
    prev_ended_cr = c[k - 1] == '\r';
    if (out.prefix.size() < PREFIX_KEEP_BYTES) {
      const std::size_t take = std::min(k, PREFIX_KEEP_BYTES - out.prefix.size());
      out.prefix.insert(out.prefix.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // The sum stops at the largest 64-bit value instead of wrapping, since a wrapped count would
    // fall below the limit again.
    scanned = scanned > std::numeric_limits<std::uint64_t>::max() - k ? std::numeric_limits<std::uint64_t>::max()
                                                                      : scanned + k;
    // Checked after the chunk is used, so the scan can pass the limit by part of a chunk. A CR
    // ending that chunk stays undecided, because the byte after it was not read.
    if (scanned > SCAN_LIMIT_BYTES) break;
  }
  if (bare_cr) out.arc026 = arc026_notice(counter, file);
  // The cut at PREFIX_KEEP_BYTES counts bytes and may fall inside a multi-byte character.
  truncate_to_utf8_boundary(out.prefix);
  return out;
}

// A missing entry, an unreadable local header and a size of zero all count as empty. Rows are not
// examined, so a file with just a header line counts as nonempty.
bool entry_nonempty(const platform::zip::Archive& archive, std::string_view name) {
  const auto i = archive.find(name);
  if (!i) return false;
  const auto& e = archive.entry(*i);
  return local_header_readable(archive.buffer(), e.local_header_offset) && e.uncompressed_size != 0;
}

// Compares the data descriptor behind an entry's data with the sizes and CRC of its archive
// record. A descriptor that does not fit in the buffer counts as a conflict, while entries without
// a readable local header are passed over.
std::uint64_t count_descriptor_conflicts(const platform::zip::Archive& archive, std::span<const std::uint8_t> buffer) {
  const std::uint64_t n = buffer.size();
  std::uint64_t count = 0;
  for (const auto& e : archive.entries()) {
    const std::uint64_t h = e.local_header_offset;
    if (!local_header_readable(buffer, h)) continue;
    // Bit 3 of the flags at offset 6 says that a data descriptor follows the data; without it
    // there is nothing to compare.
    if ((le16(buffer, h + 6) & 0x0008) == 0) continue;
    // In ZIP, 0xFFFFFFFF in a size field points to ZIP64, whose descriptors use 8-byte sizes. The
    // 4-byte reads below would not fit them, so such entries are skipped.
    if (e.compressed_size >= 0xFFFFFFFF || e.uncompressed_size >= 0xFFFFFFFF) continue;
    if (le32(buffer, h + 18) == 0xFFFFFFFF || le32(buffer, h + 22) == 0xFFFFFFFF) continue;
    // The data follows the 30 fixed bytes, the name and the extra field. With h = 0, a 9-byte
    // name, no extra field and 100 compressed bytes, end is 139.
    const std::uint64_t end = h + 30 + le16(buffer, h + 26) + le16(buffer, h + 28) + e.compressed_size;
    // end > n comes first so that n - end cannot wrap. With n = 140 and end = 139 a single byte is
    // left, too few for le32, and the entry is counted.
    if (end > n || n - end < 4) {
      ++count;
      continue;
    }
    // The descriptor's signature is optional in ZIP. In the example above the fields start at 143
    // with it and at 139 without it.
    const std::uint64_t d = le32(buffer, end) == DESCRIPTOR_SIG ? end + 4 : end;
    if (d > n || n - d < 12) {
      ++count;
      continue;
    }
    // The three 4-byte fields are the CRC, the compressed size and the uncompressed size; together
    // they need the 12 bytes checked above.
    if (le32(buffer, d) != e.crc32 || le32(buffer, d + 4) != e.compressed_size ||
        le32(buffer, d + 8) != e.uncompressed_size) {
      ++count;
    }
  }
  return count;
}

Inventory take_inventory(const platform::zip::Archive& archive, std::span<const std::string> raw_names,
                         gtfs_core::result::PartialReport& partial) {
  std::vector<std::string> normalised;
  normalised.reserve(raw_names.size());
  for (const auto& n : raw_names) normalised.push_back(entry_name_normalised(n));
  RootDiscovery root = discover_root(normalised);
  if (root.structural_error) partial.root_structural_errors.push_back(std::move(*root.structural_error));
  Inventory inv;
  inv.root_prefix = std::move(root.root_prefix);
  // An empty prefix makes the calendar lookups below search the archive root.
  const std::string prefix = inv.root_prefix.value_or("");
  inv.calendar_nonempty = entry_nonempty(archive, prefix + "calendar.txt");
  inv.calendar_dates_nonempty = entry_nonempty(archive, prefix + "calendar_dates.txt");
  inv.descriptor_conflicts = count_descriptor_conflicts(archive, archive.buffer());
  return inv;
}

void apply_empty_file_rule(Inventory& inventory, std::string_view file, EmptyCase which, std::uint32_t& counter,
                           std::vector<Notice>& out) {
  // Either calendar file may be empty if the other has content. The return comes before the
  // insert, so the excused file does not enter empty_files either.
  if ((file == "calendar.txt" && inventory.calendar_dates_nonempty) ||
      (file == "calendar_dates.txt" && inventory.calendar_nonempty)) {
    return;
  }
  inventory.empty_files.emplace(file);
  // Core files are recorded but get no ARC_009, because end_of_stage_checks reports them as
  // ARC_035.
  if (is_core_file(file)) return;
  std::string message = which == EmptyCase::NoRow
                            ? fmt::format("'{}' dosyası boş veya yalnızca başlık satırı içeriyor.", file)
                            : fmt::format("'{}' dosyasında başlık satırı var ama veri satırı yok.", file);
  out.push_back(file_notice(counter, file,
                            {.rule_id = "ARC_009", .message = std::move(message), .remediation = ARC_009_REMEDIATION}));
}

void end_of_stage_checks(const Inventory& inventory, bool locations_usable, gtfs_core::result::PartialReport& partial,
                         std::uint32_t& counter, std::vector<Notice>& out) {
  // Usable locations data can stand in for stops.txt, so neither its absence nor its emptiness is
  // reported then.
  auto excused = [&](std::string_view f) { return f == "stops.txt" && locations_usable; };
  for (std::string_view f : CORE_FILES) {
    if (inventory.present_files.contains(f) || excused(f)) continue;
    // Built with make_notice directly because the entity is the feed, while file still names the
    // missing file; file_notice would overwrite the entity type.
    out.push_back(make_notice(counter, {.rule_id = "ARC_004",
                                        .entity_type = EntityType::Feed,
                                        .entity_id = std::string(f),
                                        .file = std::string(f),
                                        .observed_value = std::string(f),
                                        .message = fmt::format("Zorunlu GTFS dosyası eksik: '{}'.", f),
                                        .remediation = "Eksik dosyayı feed ZIP arşivine ekleyin."}));
    partial.mark_unavailable(std::string(f));
  }
  // A second loop, so that the notices for missing files all come before those for empty ones.
  for (std::string_view f : CORE_FILES) {
    if (!inventory.empty_files.contains(f) || excused(f)) continue;
    out.push_back(
        file_notice(counter, f,
                    {.rule_id = "ARC_035",
                     .observed_value = std::string(f),
                     .message = fmt::format("Zorunlu GTFS dosyası '{}' hiç veri satırı içermiyor.", f),
                     .remediation = "Dosyaya gerçek verileri ekleyin; boş bırakmak dosyayı eklememekle aynıdır."}));
  }
  // One notice covers the whole archive and carries the number of conflicting entries.
  if (inventory.descriptor_conflicts != 0) {
    out.push_back(feed_notice(
        counter, {.rule_id = "ARC_036",
                  .observed_value = std::to_string(inventory.descriptor_conflicts),
                  .message = fmt::format("ZIP arşivinde {} girdinin akış başlığı merkez diziniyle çelişiyor; arşivi "
                                         "akıştan okuyan araçlar dosyayı açamaz.",
                                         inventory.descriptor_conflicts),
                  .remediation = "Arşivi standart bir ZIP aracıyla yeniden paketleyin; data-descriptor bayrağı ile "
                                 "yerel başlıktaki boyutlar tutarlı olmalıdır."}));
  }
  // Tests presence alone: an empty calendar.txt is enough to avoid this notice.
  if (!inventory.present_files.contains("calendar.txt") && !inventory.present_files.contains("calendar_dates.txt")) {
    out.push_back(
        feed_notice(counter, {.rule_id = "ARC_008",
                              .message = "calendar.txt ve calendar_dates.txt dosyalarının ikisi de eksik.",
                              .remediation = "En az birini (calendar.txt veya calendar_dates.txt) ZIP'e ekleyin."}));
  }
  if (inventory.present_files.contains("translations.txt") && !inventory.present_files.contains("feed_info.txt")) {
    out.push_back(make_notice(
        counter, {.rule_id = "ARC_031",
                  .entity_type = EntityType::Feed,
                  .message = "translations.txt var ama feed_info.txt eksik; spec bu durumda feed_info.txt'i zorunlu "
                             "kılar.",
                  .remediation = "feed_info.txt ekleyin ve feed_lang alanını doldurun — çevirilerin hangi dile göre "
                                 "yorumlanacağı buradan okunur."}));
  }
}

}  // namespace gtfs_pipeline::k1_parse
