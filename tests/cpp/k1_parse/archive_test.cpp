/*
 * Builds small ZIP archives in memory, damages them in chosen ways and checks what the archive
 * code answers. The builder returns the bytes together with the offsets it used, so the expected
 * texts are computed from the real layout instead of being fixed numbers. One group calls the
 * diagnosis directly with a made-up reader text; the others go through opening an archive, opening
 * an entry, or turning a failed read into a fatal error. Codes, messages and parameters are
 * compared exactly, so a change of wording in the pipeline must be repeated here.
 */
#include "pipeline/src/k1_parse/archive.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/src/enums.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

using namespace gtfs_pipeline::k1_parse;
using gtfs_core::enums::FatalCode;
using gtfs_core::result::FatalError;
using Params = std::map<std::string, std::string>;

// Writes little-endian, the byte order of ZIP fields, over bytes that already exist: 0xDEADBEEF is
// stored as EF BE AD DE. The buffer does not grow, so at + 3 must be a valid index.
void put32(zip_test::Buffer& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(zip_test::Buffer& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Stands for the ZIP reader's own error text. The diagnosis must carry it through unchanged, both
// at the end of the message and as the "detail" parameter.
const std::string R = "reader says no";

// The label takes no part in the comparison; it only tells which row failed, since all the rows
// run inside one test.
struct DiagnosisCase {
  const char* label;
  zip_test::Buffer bytes;
  std::string message;
  Params params;
};

std::vector<DiagnosisCase> diagnosis_cases() {
  std::vector<DiagnosisCase> v;
  const std::vector<zip_test::Entry> two = {{.name = "agency.txt", .data = "a"}, {.name = "stops.txt", .data = "b"}};
  // The fallback, expected when the structure gives no more exact finding. Its variant is plain
  // "archive", without a suffix.
  const std::string generic = "ZIP arşivi açılamadı: " + R;
  const Params generic_params = {{"variant", "archive"}, {"detail", R}};
  v.push_back({"empty", {}, generic, generic_params});
  // One byte less than the 22 bytes of the smallest end-of-central-directory record (EOCD), so no
  // record can fit.
  v.push_back({"short", zip_test::Buffer(21, 0x50), generic, generic_params});
  v.push_back({"no_signature", zip_test::Buffer(5000, 0), generic, generic_params});
  {
    // The only record lies just beyond the search window.
    auto b = zip_test::build(two).bytes;
    // An archive comment holds at most 65,535 bytes, so a record can start at most 65,557 bytes
    // before the end. Padding with 65,536 zeros puts this one at 65,558.
    b.resize(b.size() + 65'536, 0);
    v.push_back({"record_out_of_window", b, generic, generic_params});
  }
  {
    auto b = zip_test::build(two).bytes;
    // The record is the last 22 bytes here, and its total entry count sits at offset 10. 0xFFFF in
    // that field means that the real count is in a ZIP64 record, so it must not be taken as 65,535
    // entries.
    put16(b, b.size() - 22 + 10, 0xFFFF);
    v.push_back({"zip64_count_marker", b, generic, generic_params});
  }
  {
    // The same rule for the directory offset: the all-ones value is a ZIP64 marker and must not be
    // reported as a position where the signature is missing.
    auto built = zip_test::build(two, {.cd_offset = 0xFFFFFFFF});
    v.push_back({"zip64_offset_marker", built.bytes, generic, generic_params});
  }
  {
    // The offset lies far past the end of this tiny archive, so the signature check has to test
    // the range before it reads.
    auto built = zip_test::build(two, {.cd_offset = 1'000'000});
    const std::string eocd = std::to_string(built.eocd);
    v.push_back({"cd_outside",
                 built.bytes,
                 "ZIP arşivi açılamadı: merkez dizin 1000000. bayta işaret ediyor ama orada merkez dizin imzası yok "
                 "(EOCD " +
                     eocd + ". baytta okunabildi). Kütüphane hatası: " + R,
                 {{"variant", "archive.cd_signature"}, {"cd_offset", "1000000"}, {"eocd", eocd}, {"detail", R}}});
  }
  {
    // This offset is inside the archive, so bytes can be read there, but they are not a central
    // directory signature. The variant is the same as for an offset outside.
    auto built = zip_test::build(two, {.cd_offset = 4});
    v.push_back({"cd_no_signature",
                 built.bytes,
                 "ZIP arşivi açılamadı: merkez dizin 4. bayta işaret ediyor ama orada merkez dizin imzası yok (EOCD " +
                     std::to_string(built.eocd) + ". baytta okunabildi). Kütüphane hatası: " + R,
                 {{"variant", "archive.cd_signature"},
                  {"cd_offset", "4"},
                  {"eocd", std::to_string(built.eocd)},
                  {"detail", R}}});
  }
  const std::string entry_data =
      "ZIP arşivi açılamadı: EOCD, merkez dizin ve tüm yerel başlıklar yerinde; bozukluk girdilerin sıkıştırılmış "
      "verisinde olabilir. Kütüphane hatası: " +
      R;
  const Params entry_data_params = {{"variant", "archive.entry_data"}, {"detail", R}};
  // With a declared count of zero there is no entry whose headers could be found bad, so the
  // result is the same as for a sound archive: by elimination, the compressed data is suspected.
  v.push_back({"count_zero", zip_test::build(two, {.count = 0}).bytes, entry_data, entry_data_params});
  v.push_back({"all_sound", zip_test::build(two).bytes, entry_data, entry_data_params});
  {
    // An all-ones local offset is again a ZIP64 marker. It must not be reported as a broken local
    // header, although no header can lie at that position.
    zip_test::Entry e{.name = "agency.txt", .data = "a", .central_offset = 0xFFFFFFFF};
    v.push_back({"offset_marker_accepted", zip_test::build({e}).bytes, entry_data, entry_data_params});
  }
  {
    auto built = zip_test::build(two);
    // Overwrites only the signature of the second local header. The central directory stays
    // intact, which is why the message can still name 'stops.txt'.
    put32(built.bytes, built.local_offsets[1], 0xDEADBEEF);
    const std::string off = std::to_string(built.local_offsets[1]);
    v.push_back({"local_header",
                 built.bytes,
                 "ZIP arşivi açılamadı: 'stops.txt' yerel başlığı " + off +
                     ". bayta göre bozuk (imza yok); EOCD ve merkez dizin sağlam, bir önceki girdinin sıkıştırılmış "
                     "verisi taşmış olabilir. Kütüphane hatası: " +
                     R,
                 {{"variant", "archive.local_header"}, {"name", "stops.txt"}, {"local_offset", off}, {"detail", R}}});
  }
  {
    // The record promises three entries but the directory holds two. The third step therefore
    // starts where the EOCD begins and finds no central header there.
    auto built = zip_test::build(two, {.count = 3});
    const std::string cursor = std::to_string(built.eocd);  // just past the second entry
    v.push_back({"cd_truncated",
                 built.bytes,
                 "ZIP arşivi açılamadı: merkez dizin " + cursor +
                     ". bayttan sonra okunamıyor (beklenen girdi sayısı: 3). Kütüphane hatası: " + R,
                 {{"variant", "archive.cd_truncated"}, {"cursor", cursor}, {"entry_count", "3"}, {"detail", R}}});
  }
  {
    // A central header cut off by the end of the buffer.
    auto built = zip_test::build(two);
    // Keeps the local records and the first 10 bytes of the first central header, so its signature
    // is still found. With the 22-byte record added below, 32 bytes follow the directory offset,
    // fewer than the 46 of a central header's fixed part. The expected result is the generic one,
    // not "archive.cd_truncated".
    zip_test::Buffer b(built.bytes.begin(), built.bytes.begin() + built.cd_offset + 10);
    zip_test::Writer w;
    w.u32(0x06054b50);
    w.u16(0);
    w.u16(0);
    w.u16(2);
    w.u16(2);
    w.u32(100);
    w.u32(built.cd_offset);
    w.u16(0);
    b.insert(b.end(), w.b.begin(), w.b.end());
    v.push_back({"central_header_cut", b, generic, generic_params});
  }
  return v;
}

TEST(ArchiveDiagnosis, EachFaultGetsItsVariantMessageAndParameters) {
  for (const auto& c : diagnosis_cases()) {
    const FatalError f = diagnose_unreadable_archive(c.bytes, R);
    EXPECT_EQ(f.code, FatalCode::ZipUnreadable) << c.label;
    EXPECT_EQ(f.message, c.message) << c.label;
    // Copying into a std::map makes the comparison independent of parameter order and also fails
    // on a surplus parameter.
    EXPECT_EQ(Params(f.params.begin(), f.params.end()), c.params) << c.label;
  }
}

TEST(ArchiveOpen, RefusalIsDiagnosedWithTheReadersText) {
  auto built = zip_test::build({{.name = "agency.txt", .data = "a"}}, {.cd_offset = 1'000'000});
  auto opened = open_archive(built.bytes);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().params.at("variant"), "archive.cd_signature");
  // Here the detail comes from the real reader, which shows that opening passes its error text on
  // to the diagnosis.
  EXPECT_EQ(opened.error().params.at("detail"), "central directory lies outside the archive");

  auto good = zip_test::build({{.name = "b.txt", .data = "x"}, {.name = "a.txt", .data = "y"}});
  auto ok = open_archive(good.bytes);
  ASSERT_TRUE(ok);
  // Names keep the order of the central directory; sorting them would put a.txt first.
  EXPECT_EQ(ok->names, (std::vector<std::string>{"b.txt", "a.txt"}));
}

// The zip bomb without nesting: many entries over one compressed stream end
// the call at opening with the unreadable-archive error naming them.
TEST(ArchiveOpen, OverlappingEntriesAreUnreadable) {
  const std::string zeros(1 << 20, '0');
  std::vector<zip_test::Entry> entries{{.name = "agency.txt", .data = zeros, .method = 8}};
  // Each added entry points at offset 0, the local header of the first entry. The 51 entries
  // together claim 51 MiB of output from one short stream.
  for (int i = 0; i < 50; ++i)
    entries.push_back({.name = "agency.txt", .data = zeros, .method = 8, .central_offset = 0});
  auto opened = open_archive(zip_test::build(entries).bytes);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, FatalCode::ZipUnreadable);
  // The error names the first clashing pair by index as well as by name, because all the names are
  // equal here.
  EXPECT_EQ(opened.error().params.at("detail"),
            "entries 0 ('agency.txt') and 1 ('agency.txt') overlap: their data share bytes of the archive");
}

TEST(ArchiveLimits, EntryCountCapIsInclusive) {
  // The first count is exactly at the cap and must open; the second is one above and must be
  // refused.
  for (std::size_t n : {100'000u, 100'001u}) {
    std::vector<zip_test::Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i) entries[i].name = std::to_string(i);
    // The classic record has a 16-bit count, at most 65,535, so these archives need the ZIP64 end
    // record. Leaving out the local records keeps them small, and the passing case shows that
    // opening succeeds without them.
    const auto built = zip_test::build(entries, {.zip64_end = true, .omit_local_records = true});
    auto opened = open_archive(built.bytes);
    if (n == 100'000) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->names.size(), n);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, FatalCode::ResourceLimit);
    EXPECT_EQ(opened.error().message, "ZIP merkezi dizini 100000 girdilik güvenlik sınırını aşıyor.");
    EXPECT_EQ(Params(opened.error().params.begin(), opened.error().params.end()),
              (Params{{"variant", "zip_entries"}, {"limit", "100000"}}));
  }
}

TEST(ArchiveLimits, NameBytesCapIsInclusive) {
  // 256 names of 65,535 bytes and one of 256 make exactly 16 MiB.
  for (std::size_t last : {256u, 257u}) {
    std::vector<zip_test::Entry> entries(257);
    // 65,535 is the longest name a 16-bit length field allows. 256 × 65,535 = 16,776,960, so a
    // last name of 256 bytes gives 16,777,216 and one of 257 goes one byte over. Names repeat
    // after 26 entries, which does not prevent opening.
    for (std::size_t i = 0; i < 256; ++i) entries[i].name = std::string(65'535, static_cast<char>('a' + i % 26));
    entries[256].name = std::string(last, 'z');
    const auto built = zip_test::build(entries, {.omit_local_records = true});
    auto opened = open_archive(built.bytes);
    if (last == 256) {
      EXPECT_TRUE(opened);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, FatalCode::ResourceLimit);
    EXPECT_EQ(opened.error().message, "ZIP merkezi dizini 16777216 bayt metadata sınırını aşıyor.");
    EXPECT_EQ(Params(opened.error().params.begin(), opened.error().params.end()),
              (Params{{"variant", "zip_metadata"}, {"limit", "16777216"}}));
  }
}

TEST(ArchiveEntries, RefusedEntryEndsWithItsIndex) {
  // Bit 0 of the flags marks an entry as encrypted. The archive still opens and its first entry
  // stays usable; the refusal comes only when entry 1 itself is opened.
  const auto built = zip_test::build({{.name = "a.txt", .data = "x"}, {.name = "b.txt", .data = "y", .flags = 1}});
  auto opened = open_archive(built.bytes);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(open_entry_or_fatal(opened->archive, 0));
  auto refused = open_entry_or_fatal(opened->archive, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, FatalCode::ZipUnreadable);
  EXPECT_EQ(refused.error().message, "ZIP dosyası okunamadı (index 1): 'b.txt' is encrypted");
  EXPECT_EQ(Params(refused.error().params.begin(), refused.error().params.end()),
            (Params{{"variant", "entry_index"}, {"index", "1"}, {"detail", "'b.txt' is encrypted"}}));
}

TEST(ArchiveReadFatal, TripKindChoosesTheText) {
  using namespace gtfs_pipeline::decompress_guard;
  // Passed in every case, but its text is expected only where no guard tripped. With a trip, the
  // limit decides the code, message and parameters.
  const platform::zip::IoError io{platform::zip::IoKind::InvalidData, "CRC-32 mismatch (central directory 1, data 2)"};
  struct Case {
    std::optional<GuardTrip> trip;
    FatalCode code;
    std::string message;
    Params params;
  };
  // Each guard value is just over its limit or far beyond it: 101 against 100, one byte over 16
  // GiB, and 16 MiB plus one byte from a single compressed byte.
  const std::vector<Case> cases = {
      {std::nullopt,
       FatalCode::ZipUnreadable,
       "'stops.txt' okunamadı: " + io.text,
       {{"variant", "entry_read"}, {"file", "stops.txt"}, {"detail", io.text}}},
      {EntryCap{101, 100},
       FatalCode::DecompressionLimit,
       "'stops.txt' sıkıştırma koruması sınırını aştı: girdi başına açılmış-boyut sınırı aşıldı (101 > 100 bayt)",
       {{"variant", "entry_cap"}, {"file", "stops.txt"}, {"got", "101"}, {"cap", "100"}}},
      {TotalCap{17'179'869'185ULL, 17'179'869'184ULL},
       FatalCode::DecompressionLimit,
       "'stops.txt' sıkıştırma koruması sınırını aştı: arşiv geneli açılmış-boyut sınırı aşıldı (17179869185 > "
       "17179869184 bayt)",
       {{"variant", "total_cap"}, {"file", "stops.txt"}, {"got", "17179869185"}, {"cap", "17179869184"}}},
      {Ratio{16'777'217, 1, 100},
       FatalCode::DecompressionLimit,
       "'stops.txt' sıkıştırma koruması sınırını aştı: sıkıştırma oranı 100:1 sınırını aştı (açılmış 16777217, "
       "sıkıştırılmış 1 bayt)",
       {{"variant", "ratio"},
        {"file", "stops.txt"},
        {"decompressed", "16777217"},
        {"compressed", "1"},
        {"cap", "100"}}},
  };
  for (const auto& c : cases) {
    const FatalError f = read_fatal(c.trip, "stops.txt", io);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(Params(f.params.begin(), f.params.end()), c.params);
  }
}

}  // namespace
