/*
 * Builds small archives in memory, many of them wrong on purpose, and checks what the reader makes
 * of them. The usual path is to build the bytes, open them as an Archive, look at its entries,
 * open one and drain it with read_all. Faults are expected at the stage that can notice them: a
 * bad directory at opening, a bad entry at open_entry, bad data only while reading. Refusals are
 * mostly matched by a fragment of their text, so rewording an error can break a test. The random
 * parts use fixed seeds, so a failure comes back on the next run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/zip/zip.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

using platform::zip::Archive;
using zip_test::Entry;
using zip_test::Options;

// Gives the same text for the same length. The line for i = 978 is "trip_1,stop_978": similar
// enough to its neighbours to compress well, yet different in each line, so data from a wrong
// position does not go unnoticed.
std::string big_text(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i)
    s += "trip_" + std::to_string(i % 977) + ",stop_" + std::to_string(i) + "\n";
  // The loop stops after the line that reaches n, so the excess is cut off and the last line may
  // be incomplete. Callers depend on the exact length.
  s.resize(n);
  return s;
}

// One way of writing the same three files. zip64 acts on each entry, zip64_end on the end of the
// archive, and prepend puts foreign bytes in front.
struct Layout {
  // Also becomes part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  bool deflated;
  bool descriptor;
  bool zip64;
  bool zip64_end;
  std::string prepend;
};
// The test library finds this by the type of its argument, so it must stay in the namespace of
// Layout. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Layout& c, std::ostream* os) { *os << c.label; }

class ZipReaderRoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(ZipReaderRoundTrip, ReadsEveryEntryWhateverTheReadSize) {
  const Layout& l = GetParam();
  std::vector<Entry> entries;
  // A short file, an empty one whose first read is already the end, and one of 300,000 bytes that
  // needs several reads at most of the step sizes below.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"agency.txt", "agency_id,agency_name\nA,Bus\n"}, {"empty.txt", ""}, {"stop_times.txt", big_text(300'000)}};
  for (const auto& [name, data] : files) {
    Entry e{.name = name, .data = data};
    e.method = l.deflated ? 8 : 0;
    e.descriptor = l.descriptor;
    e.zip64 = l.zip64;
    entries.push_back(e);
  }
  const auto built = zip_test::build(entries, {.prepend = l.prepend, .zip64_end = l.zip64_end});
  auto a = Archive::open(built.bytes);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_EQ(a->size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& info = a->entry(i);
    EXPECT_EQ(info.name, files[i].first);
    EXPECT_EQ(info.uncompressed_size, files[i].second.size());
    EXPECT_EQ(info.crc32, zip_test::crc_of(files[i].second));
    // Offsets are positions in the whole buffer, so with prepended bytes they include the prefix.
    EXPECT_EQ(info.local_header_offset, built.local_offsets[i]);
    // From one byte at a time up to 4 MiB, which exceeds the largest file and so leaves room for
    // all of it in a single call. The small steps make the reader stop and resume inside its
    // decompression.
    for (std::size_t step : {1u, 7u, 65'536u, 1u << 22}) {
      // Single bytes would mean 300,000 calls for the large file in each layout, so that step is
      // kept for the small ones.
      if (step == 1 && files[i].second.size() > 10'000) continue;
      // Each step size needs a fresh reader, because a reader only moves forward.
      auto r = a->open_entry(i);
      ASSERT_TRUE(r) << r.error().text;
      const auto out = zip_test::read_all(*r, step);
      // The message is evaluated only when the check fails, and then the error is set, so the
      // dereference holds.
      EXPECT_FALSE(out.error) << *out.error;
      EXPECT_EQ(out.data, files[i].second) << files[i].first << " step " << step;
      // Past the end the stream stays at its end.
      std::uint8_t more[4];
      // 99 stands for an error. It cannot be a real count, as the buffer has four bytes.
      EXPECT_EQ(r->read(more).value_or(99), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZipReaderRoundTrip,
                         ::testing::Values(Layout{"stored", false, false, false, false, ""},
                                           Layout{"deflated", true, false, false, false, ""},
                                           Layout{"descriptor", true, true, false, false, ""},
                                           Layout{"zip64_extra", true, false, true, false, ""},
                                           Layout{"zip64_end", false, false, true, true, ""},
                                           Layout{"prepended", true, false, false, false, "#!/bin/sh\nexit 0\n"},
                                           Layout{"prepended_zip64", true, false, true, true, "junk"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipReaderLookup, ExactNamesAndTheLaterDuplicate) {
  const auto built = zip_test::build({{.name = "stops.txt", .data = "first"},
                                      {.name = "Stops.txt", .data = "case"},
                                      {.name = "stops.txt", .data = "second"}});
  auto a = Archive::open(built.bytes);
  ASSERT_TRUE(a);
  // Entries 0 and 2 share this name and the later one wins. Names are compared with case, so
  // "Stops.txt" remains a separate entry.
  EXPECT_EQ(a->find("stops.txt"), 2u);
  EXPECT_EQ(a->find("Stops.txt"), 1u);
  EXPECT_EQ(a->find("stops"), std::nullopt);
  EXPECT_EQ(a->find(""), std::nullopt);
  auto missing = a->lookup("routes.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, platform::zip::NOT_FOUND_TEXT);
  // Index 3 is one past the last entry and must give an error, not an access beyond the list.
  EXPECT_FALSE(a->open_entry(3));
}

// A buffer that must not open, with a fragment of the text that says why. The fragment keeps a row
// from passing because of some other fault.
struct Broken {
  const char* label;
  zip_test::Buffer bytes;
  const char* error_part;
};

std::vector<Broken> broken_archives() {
  std::vector<Broken> v;
  const Entry plain{.name = "a.txt", .data = "abc"};
  // Builds an archive with one entry, so that each row needs to name only what it spoils.
  auto with = [&](Options o, Entry e = Entry{.name = "a.txt", .data = "abc"}) { return zip_test::build({e}, o).bytes; };
  v.push_back({"empty", {}, "too short"});
  // One byte less than the 22 that an end record takes without a comment.
  v.push_back({"short", zip_test::Buffer(21, 0), "too short"});
  v.push_back({"no_record", zip_test::Buffer(100, 'x'), "not found"});
  v.push_back({"cd_outside", with({.cd_offset = 1'000'000}), "outside"});
  v.push_back({"count_high", with({.count = 2}), "declares 2"});
  v.push_back({"count_zero", with({.count = 0}), "declares 0"});
  {
    auto b = with({});
    // With no comment, the end record is exactly the last 22 bytes.
    const std::size_t eocd = b.size() - 22;
    b[eocd + 6] = 1;  // disk holding the central directory
    v.push_back({"multi_disk", b, "multi-disk"});
  }
  {
    Entry e = plain;
    // The field starts with its identifier and then the length 40 00, little-endian for 64, but
    // only two bytes follow. The explicit 4 is needed because the literal contains a zero byte, at
    // which the string would otherwise stop.
    e.central_extra = std::string("\x55\x54\x40\x00", 4) + "xx";  // field longer than the area
    v.push_back({"extra_overrun", with({}, e), "extra field"});
  }
  {
    Entry e = plain;
    e.zip64 = true;
    e.central_extra = "";
    auto b = with({}, e);
    // Shorten the ZIP64 field's declared length below the three values it owes.
    const std::size_t cd = b.size() - 22 - (46 + 5 + 28);
    // The field starts after the fixed part and the name, and its length stands 2 bytes in, behind
    // the identifier. A length of 16 leaves room for two values where 24 would hold three.
    b[cd + 46 + 5 + 2] = 16;
    v.push_back({"zip64_field_short", b, "ZIP64 extra field"});
  }
  {
    // A comment that itself ends like an archive is not enough to find one.
    v.push_back({"only_comment", zip_test::Buffer(70'000, 0), "not found"});
  }
  return v;
}

TEST(ZipReaderOpen, RefusesBrokenDirectoriesWithAText) {
  for (const auto& c : broken_archives()) {
    auto a = Archive::open(c.bytes);
    // Stops at the first archive that opens, since the next line needs an error to look at.
    ASSERT_FALSE(a) << c.label;
    EXPECT_NE(a.error().text.find(c.error_part), std::string::npos) << c.label << ": " << a.error().text;
  }
}

TEST(ZipReaderOpen, RecordFarBehindALongTailIsNotSearched) {
  // The end record must lie in the last 65,557 bytes.
  auto b = zip_test::build({{.name = "a.txt", .data = "abc"}}, {.comment = std::string(65'535, 'c')}).bytes;
  // The longest possible comment, 65,535 bytes, plus the 22 of the record makes 65,557, so the
  // record just fits into the range searched. One more byte behind it pushes its start out.
  EXPECT_TRUE(Archive::open(b));
  b.push_back('x');
  EXPECT_FALSE(Archive::open(b));
}

TEST(ZipReaderOpen, EntryCountWrapsPast65535) {
  // 65,537 entries would read as 1 in the 16-bit count of the classic end record, so the reader
  // has to follow the directory to learn the real number.
  std::vector<Entry> entries(65'537);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i);
  // The entries are not opened here, so only the directory is written. It also shows that opening
  // does not depend on the local headers being there.
  const auto built = zip_test::build(entries, {.omit_local_records = true});
  auto a = Archive::open(built.bytes);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->size(), 65'537u);
  // Each name is its own index, so finding the last one shows that the walk reached the end and
  // kept the order.
  EXPECT_EQ(a->find("65536"), 65'536u);
}

struct EntryCase {
  const char* label;
  Entry entry;
  const char* error_part;
};

// In these cases the directory is sound and the archive opens; only open_entry refuses. One
// unreadable entry thus does not cost the caller the others.
TEST(ZipReaderOpenEntry, RefusesWhatItCannotRead) {
  // Most rows spoil a single value. Method 99 marks AES encryption, the signature is one more than
  // the valid 0x04034b50, and the offset 1 << 30 lies far outside the small buffer. A stored entry
  // has equal sizes by definition, so 3 bytes declared as 4 can be refused before reading.
  const std::vector<EntryCase> cases = {
      {"encrypted_flag", {.name = "a.txt", .data = "abc", .flags = 1}, "encrypted"},
      {"aes", {.name = "a.txt", .data = "abc", .method = 99}, "encrypted"},
      {"bzip2", {.name = "a.txt", .data = "abc", .method = 12}, "unsupported compression method 12"},
      {"local_signature", {.name = "a.txt", .data = "abc", .local_signature = 0x04034b51}, "signature"},
      {"local_outside", {.name = "a.txt", .data = "abc", .central_offset = 1u << 30}, "outside"},
      {"data_past_end", {.name = "a.txt", .data = "abc", .method = 8, .central_csize = 5000}, "past the end"},
      {"stored_sizes", {.name = "a.txt", .data = "abc", .central_usize = 4}, "declares 4"},
  };
  for (const auto& c : cases) {
    const auto built = zip_test::build({c.entry});
    auto a = Archive::open(built.bytes);
    ASSERT_TRUE(a) << c.label << ": " << a.error().text;
    auto r = a->open_entry(0);
    ASSERT_FALSE(r) << c.label;
    EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << c.label << ": " << r.error().text;
    // The text must also name the entry, or a caller with many files could not tell which one
    // failed.
    EXPECT_NE(r.error().text.find("a.txt"), std::string::npos) << c.label;
  }
}

TEST(ZipReaderStream, FaultsSurfaceAtTheEndOrWhereTheDataBreaks) {
  const std::string text = big_text(100'000);
  auto deflated = zip_test::deflate_raw(text);
  auto cut = deflated;
  // Half of a valid stream, so reading starts well and the fault shows only when the input runs
  // out.
  cut.resize(cut.size() / 2);
  // With all bits set, the first block has type 3, which DEFLATE reserves, so decoding fails at
  // once.
  auto garbage = zip_test::Buffer(64, 0xFF);
  struct Case {
    const char* label;
    Entry entry;
    const char* error_part;
    bool all_bytes_first;  // every byte is delivered before the error
  };
  const std::vector<Case> cases = {
      {"stored_crc", {.name = "a.txt", .data = text, .central_crc = 1}, "CRC-32 mismatch", true},
      {"deflated_crc", {.name = "a.txt", .data = text, .method = 8, .central_crc = 1}, "CRC-32 mismatch", true},
      {"declared_longer",
       {.name = "a.txt", .data = text, .method = 8, .central_usize = text.size() + 1},
       "declares",
       true},
      {"declared_shorter",
       {.name = "a.txt", .data = text, .method = 8, .central_usize = text.size() - 1},
       "longer than",
       false},
      {"truncated", {.name = "a.txt", .data = text, .method = 8, .raw_payload = cut}, "ends before", false},
      {"garbage", {.name = "a.txt", .data = text, .method = 8, .raw_payload = garbage}, "invalid DEFLATE", false},
  };
  for (const auto& c : cases) {
    const auto built = zip_test::build({c.entry});
    auto a = Archive::open(built.bytes);
    ASSERT_TRUE(a) << c.label;
    auto r = a->open_entry(0);
    ASSERT_TRUE(r) << c.label << ": " << r.error().text;
    const auto out = zip_test::read_all(*r, 8192);
    ASSERT_TRUE(out.error) << c.label;
    EXPECT_NE(out.error->find(c.error_part), std::string::npos) << c.label << ": " << *out.error;
    // When only the checksum or a too large declared size is wrong, the fault is not known before
    // the end, so all 100,000 bytes must have arrived by then.
    if (c.all_bytes_first) {
      EXPECT_EQ(out.data, text) << c.label;
    }
    // In the other cases too, what was delivered before the error must be a true beginning of the
    // text. Data longer than the text would also fail here, as substr stops at its end.
    EXPECT_EQ(out.data, text.substr(0, out.data.size())) << c.label;
    // The error ends the stream.
    std::uint8_t more[16];
    // An error is final: reading again must repeat it, and must not look like a normal end or
    // resume in the middle.
    auto again = r->read(more);
    ASSERT_FALSE(again) << c.label;
    EXPECT_EQ(again.error().text, *out.error);
  }
}

TEST(ZipReaderNames, DecodedAsTheFlagsSay) {
  const std::string cp437_raw = "caf\x82.txt";            // é in code page 437
  const std::string utf8_bad = "a\xC3(\xF0\x9F\x98.txt";  // invalid sequences
  const std::string uni = "\xE4\xB8\x83.txt";             // 七.txt
  // Builds an extra field that carries a UTF-8 name and the checksum of the raw name it belongs
  // to. A crc_delta other than 0 makes that checksum wrong, as if the raw name had been changed
  // later without the field.
  auto unicode_field = [](const std::string& raw, const std::string& name, std::uint32_t crc_delta) {
    zip_test::Writer w;
    w.u16(0x7075);
    // The length covers the version byte, the four checksum bytes and the name, but not the
    // identifier and the length itself.
    w.u16(5 + name.size());
    w.u8(1);
    w.u32(zip_test::crc_of(raw) + crc_delta);
    w.str(name);
    return std::string(w.b.begin(), w.b.end());
  };
  const auto built = zip_test::build({
      {.name = "x", .raw_name = cp437_raw},
      {.name = "x", .flags = 0x0800, .raw_name = utf8_bad},
      {.name = "x", .flags = 0x0800, .raw_name = "\xC3\xA9t\xC3\xA9.txt"},
      {.name = "x", .central_extra = unicode_field("\x8A.txt", uni, 0), .raw_name = "\x8A.txt"},
      {.name = "x", .central_extra = unicode_field("\x8A.txt", uni, 1), .raw_name = "\x8A.txt"},
  });
  auto a = Archive::open(built.bytes);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->name(0), "caf\xC3\xA9.txt");
  // C3 lacks its second byte, since '(' cannot continue it, and F0 9F 98 lacks its fourth. Each
  // gives one replacement character, and the '(' and '.' that follow are kept.
  EXPECT_EQ(a->name(1), "a\xEF\xBF\xBD(\xEF\xBF\xBD.txt");
  EXPECT_EQ(a->name(2), "\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(a->name(3), uni);
  EXPECT_EQ(a->name(4), "\xC3\xA8.txt");  // stale Unicode path: CP437 0x8A
  // Lookup works on decoded names, so the entry is found by its Unicode path and not by the raw
  // byte 8A.
  EXPECT_EQ(a->find(uni), 3u);
}

TEST(ZipReaderNames, Cp437CoversEveryByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string s = platform::zip::decode_cp437(all);
  // The lower half is ASCII and maps to itself, control characters and the zero byte included.
  EXPECT_EQ(s.substr(0, 128), std::string(all.begin(), all.begin() + 128));
  // Bytes FE and FF end the table. Their characters take three and two bytes in UTF-8, hence the
  // last five.
  EXPECT_EQ(s.substr(s.size() - 5), "\xE2\x96\xA0\xC2\xA0");  // ■ and no-break space
  // ED A0 80 would encode U+D800. After ED the byte A0 is not allowed, so the sequence breaks at
  // once and each of the three bytes is replaced separately.
  EXPECT_EQ(platform::zip::decode_utf8_lossy(std::vector<std::uint8_t>{0xED, 0xA0, 0x80}),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
}

TEST(ZipReaderModes, UnixBitsOrWhatOtherSystemsMean) {
  struct Case {
    // The high byte names the system that wrote the entry and the low byte a version: 0x031E is
    // system 3, Unix, with version 30.
    std::uint16_t made_by;
    // Unix writers put the mode into the upper 16 bits, hence the shifts in the rows. MS-DOS
    // attributes lie in the low byte, where 0x01 is read-only and 0x10 a folder.
    std::uint32_t external;
    std::string name;
    // Set to nullopt when the entry says nothing usable, so that callers can tell an unknown mode
    // from a mode of zero.
    std::optional<std::uint32_t> mode;
  };
  const std::vector<Case> cases = {
      {0x031E, 0100200u << 16, "a.txt", 0100200},  // Unix, owner cannot read
      {0x0314, 0, "b.txt", std::nullopt},          // Unix without bits
      {0x1314, 0100644u << 16, "c.txt", 0100644},  // OS X
      {0x0014, 0x01, "d.txt", 0100444},            // MS-DOS read-only
      {0x0A14, 0x20, "e.txt", 0100664},            // NTFS archive bit
      {0x0014, 0x10, "dir/", 040775},              // MS-DOS folder
      {0x0614, 0, "f.txt", std::nullopt},          // OS/2 HPFS: nothing to tell
  };
  std::vector<Entry> entries;
  for (const auto& c : cases) entries.push_back({.name = c.name, .made_by = c.made_by, .external = c.external});
  auto a = Archive::open(zip_test::build(entries).bytes);
  ASSERT_TRUE(a);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(a->entry(i).unix_mode, cases[i].mode) << cases[i].name;
}

// Entries that share bytes of the buffer are refused at opening, before any
// of them is inflated; the text names the first overlapping pair.
TEST(ZipReaderOpen, RefusesEntriesWhoseDataOverlap) {
  const std::string big(100'000, 'a');
  struct Case {
    const char* label;
    // An offset of 0 points a directory entry at the first local header, so three names share one
    // stream. In the second case three real bytes are declared as 40, which runs on into the next
    // record. Equal names alone, or records that merely touch, are no overlap.
    std::vector<Entry> entries;
    const char* names;  // nullptr: opens
  } cases[] = {
      {"one deflated stream under three names",
       {{.name = "agency.txt", .data = big, .method = 8},
        {.name = "agency.txt", .data = big, .method = 8, .central_offset = 0},
        {.name = "stops.txt", .data = big, .method = 8, .central_offset = 0}},
       "entries 0 ('agency.txt') and 1 ('agency.txt') overlap"},
      {"compressed size reaching into the next entry",
       {{.name = "a.txt", .data = "abc", .central_csize = 40}, {.name = "b.txt", .data = "def"}},
       "entries 0 ('a.txt') and 1 ('b.txt') overlap"},
      {"duplicate names apart", {{.name = "a.txt", .data = "abc"}, {.name = "a.txt", .data = "abd"}}, nullptr},
      {"empty entries side by side", {{.name = "d/"}, {.name = "e.txt"}, {.name = "f.txt"}}, nullptr},
  };
  for (const Case& c : cases) {
    auto a = Archive::open(zip_test::build(c.entries).bytes);
    if (c.names == nullptr) {
      EXPECT_TRUE(a) << c.label;
      continue;
    }
    ASSERT_FALSE(a) << c.label;
    EXPECT_NE(a.error().text.find(c.names), std::string::npos) << c.label << ": " << a.error().text;
  }
}

// No byte pattern may make the reader read outside the buffer, hang or
// allocate without bound; under the sanitizers this is the proof.
TEST(ZipReaderHostile, MutatedArchivesNeverCrashOrHang) {
  // The entries cover stored and deflated data, a data descriptor and ZIP64 fields, so that
  // mutations can reach each of these paths.
  const auto base = zip_test::build({{.name = "agency.txt", .data = "agency_id\nA\n"},
                                     {.name = "stops.txt", .data = big_text(20'000), .method = 8},
                                     {.name = "trips.txt", .data = big_text(3'000), .method = 8, .descriptor = true},
                                     {.name = "shapes.txt", .data = "shape_id\n", .zip64 = true}},
                                    {.zip64_end = true})
                        .bytes;
  std::mt19937 rng(12345);
  std::size_t opened = 0;
  for (int round = 0; round < 3000; ++round) {
    auto b = base;
    // Kind 0 changes bytes anywhere, kinds 1 and 2 only in the last 400, where 2 writes FF to push
    // sizes and offsets towards their maximum, and kind 3 cuts the archive short.
    const int kind = round % 4;
    if (kind == 3) {
      // Gives a length from 0 to one less than the original, so something is cut off each time and
      // the empty buffer is possible.
      b.resize(rng() % b.size());
    } else {
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        // Aim most mutations at the headers, where sizes and offsets live.
        const std::size_t pos =
            (kind == 0) ? rng() % b.size() : b.size() - 1 - rng() % std::min<std::size_t>(b.size(), 400);
        b[pos] = kind == 2 ? 0xFF : static_cast<std::uint8_t>(rng());
      }
    }
    auto a = Archive::open(b);
    if (!a) continue;
    ++opened;
    for (std::size_t i = 0; i < a->size(); ++i) {
      auto r = a->open_entry(i);
      if (!r) continue;
      std::vector<std::uint8_t> buf(65'536);
      std::uint64_t total = 0;
      for (;;) {
        auto got = r->read(buf);
        if (!got || *got == 0) break;
        total += *got;
        // An entry must not deliver more than it declares. As each successful read adds at least
        // one byte, this also bounds the loop.
        ASSERT_LE(total, a->entry(i).uncompressed_size);
      }
    }
  }
  // If nearly all mutations were refused at opening, the reading code would go untested without
  // anyone noticing.
  EXPECT_GT(opened, 100u);
}

}  // namespace

namespace {

TEST(ZipCrc, CombinedFromPartsEqualsTheWhole) {
  std::mt19937 rng(7);
  const std::string text = big_text(50'000);
  const auto crc = [](std::string_view s) { return zip_test::crc_of(s); };
  // Cuts at 0 and at the full length leave one part empty, which must not change the checksum of
  // the other.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size() - 1,
                          text.size(), static_cast<std::size_t>(rng() % text.size())}) {
    const std::string_view a = std::string_view(text).substr(0, cut), b = std::string_view(text).substr(cut);
    // The length belongs to the second part: the first checksum has to be advanced over that many
    // bytes before the two are joined.
    EXPECT_EQ(platform::zip::crc32_combine(crc(a), crc(b), b.size()), crc(text)) << cut;
  }
  // Many parts folded in order, as the chunked readers do.
  std::uint32_t folded = 0;
  // 50,000 bytes make 16 parts of 3001 and a last one of 1984, so the length must be taken from
  // the part itself. Folding starts from 0, the CRC-32 of no data.
  for (std::size_t at = 0; at < text.size(); at += 3001) {
    const std::string_view part = std::string_view(text).substr(at, 3001);
    folded = platform::zip::crc32_combine(folded, crc(part), part.size());
  }
  EXPECT_EQ(folded, crc(text));
}

TEST(ZipCrc, DeferredCheckLeavesTheBytesAndTheLengthChecks) {
  const std::string text = big_text(100'000);
  struct Case {
    const char* label;
    Entry entry;
    const char* error_part;  // nullptr: read to the end without an error
  };
  // A wrong CRC-32 no longer fails the read, the caller compares; a wrong
  // length still fails at the end (a stored entry of the wrong length does
  // not open at all).
  const std::vector<Case> cases = {
      {"stored, wrong crc", {.name = "a.txt", .data = text, .central_crc = 1}, nullptr},
      {"deflated, wrong crc", {.name = "a.txt", .data = text, .method = 8, .central_crc = 1}, nullptr},
      {"deflated, longer declared",
       {.name = "a.txt", .data = text, .method = 8, .central_usize = text.size() + 1},
       "declares"},
  };
  for (const Case& c : cases) {
    const auto built = zip_test::build({c.entry});
    auto a = Archive::open(built.bytes);
    ASSERT_TRUE(a) << c.label;
    auto r = a->open_entry(0);
    ASSERT_TRUE(r) << c.label;
    // Called before the first read, so the whole entry is read without the comparison at the end.
    r->defer_crc();
    const auto out = zip_test::read_all(*r, 8192);
    if (c.error_part == nullptr) {
      EXPECT_FALSE(out.error) << c.label;
      EXPECT_EQ(out.data, text) << c.label;
      EXPECT_TRUE(r->finished()) << c.label;
      // The reader hands out the value from the directory, here the wrong 1, for the caller to
      // compare with its own checksum.
      EXPECT_EQ(r->expected_crc(), 1u) << c.label;
    } else {
      ASSERT_TRUE(out.error) << c.label;
      EXPECT_NE(out.error->find(c.error_part), std::string::npos) << c.label << ": " << *out.error;
      // After an error the reader must not claim to be finished, or a caller that defers the check
      // would take a broken entry for a complete one.
      EXPECT_FALSE(r->finished()) << c.label;
    }
  }
  // The numbers are padded to eight digits, so 1 appears as 00000001.
  EXPECT_EQ(platform::zip::crc_mismatch(1, zip_test::crc_of(text)).text,
            fmt::format("CRC-32 mismatch (central directory 00000001, data {:08x})", zip_test::crc_of(text)));
}

}  // namespace
