/*
 * Builds small zip archives in memory and checks how their entries are found, sorted into kinds,
 * scanned for line ends and judged at the end of the stage. Most checks are tables of cases: each
 * row gives an input with the expected result and rule ids, in order. The functions under test
 * append to a notice list and advance a counter that the caller owns, so tests that make several
 * calls see ids run on from one call to the next. The empty-file rule also records names in the
 * Inventory, which the end-of-stage checks read later, so it has to run first.
 */
#include "pipeline/src/k1_parse/inventory.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

using namespace gtfs_pipeline::k1_parse;
using gtfs_core::enums::EntityType;

using test_support::rule_ids;

// The case expects both values at once: the folder prefix found, and the one structural error
// reported, where nullopt means that the error list stays empty.
struct RootCase {
  const char* label;
  std::vector<std::string> raw_names;
  std::optional<std::string> prefix;
  std::optional<std::string_view> error;
};

// The folder is put in front of each name as it is, so it must bring its own separator: "feed/"
// gives "feed/stops.txt" and "feed\\" gives the backslash form. Leaving out stop_times.txt makes a
// set that is one core file short.
std::vector<std::string> core_in(const std::string& folder, bool with_stop_times = true) {
  std::vector<std::string> v;
  for (auto f : CORE_FILES) {
    if (f == "stop_times.txt" && !with_stop_times) continue;
    v.push_back(folder + std::string(f));
  }
  return v;
}

TEST(InventoryRoot, DiscoveryFindsOneFolderHoldingTheCoreFiles) {
  // A usable folder still yields a structural error, this text, alongside the prefix. An error
  // therefore doesn't mean that discovery failed; the prefix tells the two apart.
  const std::string prefixed = "GTFS dosyaları ZIP kökünde değil; kök öneki 'feed/'";
  // Takes both lists by value, so the result is a new list with the extra names at the end.
  auto plus = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // A missing prefix has three meanings here: the files lie flat, there is no .txt file to place,
  // or the layout is refused, and only the last reports ROOT_UNSAFE_TEXT. A single .txt in a
  // second folder is enough to refuse, as is a core set two folders deep. Backslash names give a
  // prefix with a forward slash, and entries under __MACOSX don't count.
  const std::vector<RootCase> cases = {
      {"flat", core_in(""), std::nullopt, std::nullopt},
      {"folder", plus({"feed/"}, core_in("feed/")), "feed/", prefixed},
      {"backslashes", core_in("feed\\"), "feed/", prefixed},
      {"macos_copies_ignored", plus(core_in("feed/"), {"__MACOSX/feed/._stops.txt", "__MACOSX/x.txt"}), "feed/",
       prefixed},
      {"core_file_missing", core_in("feed/", false), std::nullopt, ROOT_UNSAFE_TEXT},
      {"flat_plus_docs", plus(core_in(""), {"docs/readme.txt"}), std::nullopt, ROOT_UNSAFE_TEXT},
      {"two_folders", plus(core_in("a/"), {"b/notes.txt"}), std::nullopt, ROOT_UNSAFE_TEXT},
      {"too_deep", core_in("a/b/"), std::nullopt, ROOT_UNSAFE_TEXT},
      {"only_macos", {"__MACOSX/feed/._stops.txt"}, std::nullopt, std::nullopt},
      {"no_txt", {"readme.md", "data/x.csv"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<zip_test::Entry> entries;
    // One byte of content is enough, because discovery is expected to go by the names alone.
    for (const auto& n : c.raw_names) entries.push_back({.name = n, .data = "x"});
    const auto built = zip_test::build(entries);
    auto a = platform::zip::Archive::open(built.bytes);
    ASSERT_TRUE(a) << c.label;
    gtfs_core::result::PartialReport partial;
    const Inventory inv = take_inventory(*a, c.raw_names, partial);
    EXPECT_EQ(inv.root_prefix, c.prefix) << c.label;
    if (c.error) {
      // The comparison covers the whole list, so a second error would fail the case too.
      EXPECT_EQ(partial.root_structural_errors, std::vector<std::string>{std::string(*c.error)}) << c.label;
    } else {
      EXPECT_TRUE(partial.root_structural_errors.empty()) << c.label;
    }
  }
}

// rules and entity_ids run in parallel: the id at position i belongs to the notice at position i.
// Give each rule its id, since the check loop stops at the shorter list and leaves the others
// unchecked.
struct ClassCase {
  const char* raw;
  std::optional<std::string> prefix;
  std::optional<std::uint32_t> mode;
  EntryClass kind;
  std::string file_name;
  std::vector<std::string> rules;
  std::vector<std::string> entity_ids;
};

// Modes are octal, as the leading zero says: 0100644 is a regular file its owner may read, while
// 0100200 and 0200 lack the owner's read bit 0400. That missing bit adds ARC_027 to stops.txt but
// not to readme.md, which gets ARC_007 alone.
TEST(InventoryClassify, EveryEntryKind) {
  const std::optional<std::string> feed = "feed/";
  const auto none = std::nullopt;
  // The prefix decides what a name means: "feed\\stops.txt" is a flat stops.txt with the prefix
  // "feed/", but without one it stays a whole name that only earns a notice. Inside other folders,
  // docs/readme.md and extra/stops are passed over in silence, while extra/STOPS.CSV, a known name
  // in other case with another extension, is reported. In the last row both rules fire: ARC_024
  // names the archive path and ARC_027 the name without its prefix.
  const std::vector<ClassCase> cases = {
      {"stops.txt", none, 0100644, EntryClass::FlatTxt, "stops.txt", {}, {}},
      {"feed/stops.txt", feed, none, EntryClass::FlatTxt, "stops.txt", {"ARC_024"}, {"feed/stops.txt"}},
      {"feed\\stops.txt", feed, none, EntryClass::FlatTxt, "stops.txt", {"ARC_024"}, {"feed\\stops.txt"}},
      {"feed\\stops.txt", none, none, EntryClass::NoticeOnly, "feed\\stops.txt", {"ARC_024"}, {"feed\\stops.txt"}},
      {"feed/", feed, none, EntryClass::Skip, "", {}, {}},
      {"__MACOSX/._stops.txt", none, 0, EntryClass::Skip, "__MACOSX/._stops.txt", {}, {}},
      {"__MACOSX", none, none, EntryClass::Skip, "__MACOSX", {}, {}},
      {"readme.md", none, 0, EntryClass::NoticeOnly, "readme.md", {"ARC_007"}, {"readme.md"}},
      {"STOPS.TXT", none, none, EntryClass::NoticeOnly, "STOPS.TXT", {"ARC_007"}, {"STOPS.TXT"}},
      {"docs/readme.md", none, none, EntryClass::Skip, "docs/readme.md", {}, {}},
      {"extra/STOPS.CSV", none, none, EntryClass::NoticeOnly, "extra/STOPS.CSV", {"ARC_007"}, {"extra/STOPS.CSV"}},
      {"extra\\Fare_Rules.tsv",
       none,
       none,
       EntryClass::NoticeOnly,
       "extra\\Fare_Rules.tsv",
       {"ARC_007"},
       {"extra\\Fare_Rules.tsv"}},
      {"extra/stops", none, none, EntryClass::Skip, "extra/stops", {}, {}},
      {"old.zip", none, none, EntryClass::NoticeOnly, "old.zip", {"ARC_023"}, {"old.zip"}},
      {"sub/old.zip", none, none, EntryClass::NoticeOnly, "sub/old.zip", {"ARC_023"}, {"sub/old.zip"}},
      {"locations.geojson", none, none, EntryClass::LocationsGeojson, "locations.geojson", {}, {}},
      {"sub/locations.geojson", none, none, EntryClass::Skip, "sub/locations.geojson", {}, {}},
      {"stops.txt", none, 0100200, EntryClass::FlatTxt, "stops.txt", {"ARC_027"}, {"stops.txt"}},
      {"readme.md", none, 0100200, EntryClass::NoticeOnly, "readme.md", {"ARC_007"}, {"readme.md"}},
      {"feed/agency.txt",
       feed,
       0200,
       EntryClass::FlatTxt,
       "agency.txt",
       {"ARC_024", "ARC_027"},
       {"feed/agency.txt", "agency.txt"}},
  };
  for (const auto& c : cases) {
    // Counter and list start afresh for each case, so the rule ids compared below are the full
    // output of one call.
    std::uint32_t counter = 0;
    std::vector<Notice> out;
    const Classified got = classify(c.raw, c.prefix, c.mode, counter, out);
    EXPECT_EQ(got.kind, c.kind) << c.raw;
    EXPECT_EQ(got.file_name, c.file_name) << c.raw;
    EXPECT_EQ(rule_ids(out), c.rules) << c.raw;
    // The checks above don't end the test on failure, so the loop is bound by both sizes to keep a
    // wrong notice count from indexing past either list.
    for (std::size_t i = 0; i < out.size() && i < c.entity_ids.size(); ++i) {
      EXPECT_EQ(out[i].entity_type, EntityType::File) << c.raw;
      EXPECT_EQ(out[i].entity_id, c.entity_ids[i]) << c.raw;
      EXPECT_EQ(out[i].file, c.entity_ids[i]) << c.raw;
    }
  }
}

// Three calls share one counter and one list. The first gives two notices, for the folder and for
// the mode 0100000, which has no permission bits; the other two give one each, hence four.
TEST(InventoryClassify, NoticeTexts) {
  std::uint32_t counter = 0;
  std::vector<Notice> out;
  classify("feed/stops.txt", "feed/", 0100000, counter, out);
  classify("notes.md", std::nullopt, std::nullopt, counter, out);
  classify("x.zip", std::nullopt, std::nullopt, counter, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].observed_value, "feed/stops.txt");
  EXPECT_EQ(out[0].message, "'feed/stops.txt' alt dizinde bulunuyor — GTFS dosyaları ZIP kök dizininde düz olmalıdır.");
  EXPECT_EQ(out[0].remediation, "Dosyayı ZIP'in kök dizinine taşıyın.");
  // The mode is shown as octal digits without the leading zero.
  EXPECT_EQ(out[1].observed_value, "100000");
  // This message names the file without its folder, unlike the one for the folder itself, which
  // quotes the archive path.
  EXPECT_EQ(out[1].message, "'stops.txt' ZIP girdisinde kullanıcı okuma izni bulunmuyor.");
  EXPECT_EQ(out[2].message, "'notes.md' GTFS spesifikasyonunda tanımlı değil.");
  EXPECT_EQ(out[2].observed_value, "notes.md");
  EXPECT_EQ(out[3].message, "'x.zip' GTFS ZIP içinde başka bir ZIP dosyası — GTFS bu formatı desteklemiyor.");
  // An id joins the stage, the rule and the counter after its increase, so the fourth notice ends
  // in #4 whatever its rule.
  EXPECT_EQ(out[3].id, "k1/ARC_023#4");
  EXPECT_EQ(counter, 4u);
}

// A CR counts as bare unless an LF comes directly after it. In "x\r\r\n" the first CR is followed
// by another CR and so is bare, although the second one belongs to a CRLF; a CR that ends the text
// is bare as well.
TEST(InventoryLineEnds, BareCarriageReturns) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},   {"a\nb\n", false}, {"a\r\nb\r\n", false}, {"a\rb", true},
      {"a\r", true}, {"\r", true},      {"x\r\r\n", true},     {"\r\n\r\n", false},
  };
  for (const auto& [text, bare] : cases) {
    // PrintToString escapes the control characters; printed raw, the line ends under test would
    // not show in the failure message.
    EXPECT_EQ(check_line_ends({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), bare)
        << testing::PrintToString(text);
  }
}

// Holds one scan's outcome: either result or failure is set, not both, while total is filled in
// both cases.
struct Scan {
  std::optional<StreamedPrefix> result;
  std::optional<gtfs_pipeline::decompress_guard::ReadFailure> failure;
  std::uint64_t total = 0;
};

// Packs the entry into an archive of its own and scans it as stop_times.txt. It returns a value,
// so gtest's ASSERT macros, which need a void function, can't be used here.
Scan scan(const zip_test::Entry& e) {
  const auto built = zip_test::build({e});
  auto a = platform::zip::Archive::open(built.bytes);
  EXPECT_TRUE(a);
  auto r = a->open_entry(0);
  EXPECT_TRUE(r);
  Scan s;
  std::uint32_t counter = 0;
  // total goes in by reference and is advanced by the scan, so the bytes read are known afterwards
  // without being part of the return value.
  auto got = scan_streamed_prefix(*r, "stop_times.txt", s.total, counter);
  if (got) {
    s.result = std::move(*got);
  } else {
    s.failure = std::move(got.error());
  }
  return s;
}

TEST(InventoryStreamedScan, PrefixIsCutToWholeCharacters) {
  // The prefix holds at most 8192 bytes. The two bytes of é fill offsets 8190 and 8191, so the
  // full length is kept. In the second text the three-byte character starts at 8191; only one of
  // its bytes would fit, so it is dropped whole and 8191 bytes remain.
  std::string text(8190, 'a');
  text += "\xC3\xA9\xE2\x82\xAC";  // é ends at 8192, € straddles it
  text += std::string(20'000, 'b');
  const Scan s = scan({.name = "stop_times.txt", .data = text, .method = 8});
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.result->prefix.size(), 8192u);
  EXPECT_FALSE(s.result->arc026);
  // The total is the whole text, 28195 bytes: the scan reads on past the prefix to look for line
  // ends.
  EXPECT_EQ(s.total, text.size());

  const Scan cut = scan({.name = "stop_times.txt", .data = std::string(8191, 'a') + "\xE2\x82\xAC" + "tail"});
  ASSERT_TRUE(cut.result);
  EXPECT_EQ(cut.result->prefix.size(), 8191u);
}

TEST(InventoryStreamedScan, CarriageReturnsAcrossChunksAndTheScanLimit) {
  constexpr std::size_t CHUNK = SCAN_CHUNK_BYTES;
  // Fills the text with x and places a single CR, so no other byte can cause or hide a finding.
  // When the CR is the last byte there is no room for after, and it is ignored.
  auto with_cr_at = [](std::size_t size, std::size_t pos, char after) {
    std::string t(size, 'x');
    t[pos] = '\r';
    if (pos + 1 < size) t[pos + 1] = after;
    return t;
  };
  struct Case {
    const char* label;
    std::string text;
    bool arc026;
  };
  // A CR at CHUNK - 1 is the last byte of the first chunk, so the byte that decides its fate
  // arrives with the second, and the scan has to carry the open CR over. The last two cases lie
  // either side of the stopping point: the CR at SCAN_LIMIT_BYTES + 100 is in the last chunk read,
  // the one a chunk later is not read and gives no notice.
  const std::vector<Case> cases = {
      {"crlf_split_by_chunks", with_cr_at(3 * CHUNK, CHUNK - 1, '\n'), false},
      {"cr_ends_a_chunk", with_cr_at(3 * CHUNK, CHUNK - 1, 'y'), true},
      {"cr_ends_the_file", with_cr_at(CHUNK + 5, CHUNK + 4, 0), true},
      {"cr_in_last_scanned_chunk", with_cr_at(SCAN_LIMIT_BYTES + 2 * CHUNK, SCAN_LIMIT_BYTES + 100, 'y'), true},
      {"cr_beyond_the_scan", with_cr_at(SCAN_LIMIT_BYTES + 3 * CHUNK, SCAN_LIMIT_BYTES + CHUNK + 100, 'y'), false},
  };
  for (const auto& c : cases) {
    const Scan s = scan({.name = "stop_times.txt", .data = c.text});  // stored: chunks are exact
    ASSERT_TRUE(s.result) << c.label;
    EXPECT_EQ(s.result->arc026.has_value(), c.arc026) << c.label;
    if (s.result->arc026) {
      EXPECT_EQ(s.result->arc026->observed_value, "CR not followed by LF");
      EXPECT_EQ(s.result->arc026->message, "'stop_times.txt' CRLF veya LF dışında satır sonu içeriyor.");
    }
  }
  // The scan stops after the first chunk past 16 MiB.
  const Scan big = scan({.name = "stop_times.txt", .data = std::string(SCAN_LIMIT_BYTES + 5 * CHUNK, 'x')});
  // A total equal to the limit does not stop the scan, only one above it does, so exactly one more
  // chunk is read and the other four are left.
  EXPECT_EQ(big.total, SCAN_LIMIT_BYTES + CHUNK);
}

TEST(InventoryStreamedScan, FailuresCarryTheTrip) {
  // Zeros compress far beyond 100:1; the guard stops them past the floor.
  const Scan bomb =
      scan({.name = "stop_times.txt", .data = std::string(SCAN_LIMIT_BYTES + 3 * 65'536, '\0'), .method = 8});
  ASSERT_TRUE(bomb.failure);
  // The trip tells a guard stop from a plain read error: it is set here, while the wrong checksum
  // below leaves it empty and explains itself in the error text alone.
  ASSERT_TRUE(bomb.failure->trip);
  EXPECT_TRUE(std::holds_alternative<gtfs_pipeline::decompress_guard::Ratio>(*bomb.failure->trip));

  const Scan crc = scan({.name = "stop_times.txt", .data = "trip_id\n1\n", .central_crc = 5});
  ASSERT_TRUE(crc.failure);
  EXPECT_FALSE(crc.failure->trip);
  EXPECT_NE(crc.failure->error.text.find("CRC-32"), std::string::npos);
}

// Names are matched whole, folder included: calendar_dates.txt is not found at the root although
// feed/calendar_dates.txt exists. An entry that is missing, empty or unreadable gives false, not
// an error.
TEST(InventoryArchive, CalendarFlagsLookAtSizesAndLocalHeaders) {
  auto built = zip_test::build({{.name = "feed/calendar.txt", .data = "service_id\n"},
                                {.name = "feed/calendar_dates.txt", .data = ""},
                                {.name = "calendar.txt", .data = "x"}});
  auto a = platform::zip::Archive::open(built.bytes);
  ASSERT_TRUE(a);
  EXPECT_TRUE(entry_nonempty(*a, "feed/calendar.txt"));
  EXPECT_FALSE(entry_nonempty(*a, "feed/calendar_dates.txt"));
  EXPECT_FALSE(entry_nonempty(*a, "calendar_dates.txt"));
  EXPECT_TRUE(entry_nonempty(*a, "calendar.txt"));
  // Overwrites the first byte of the third entry's local header signature. The central directory
  // is untouched, so the archive still opens and the entry is still listed with its size; only a
  // look at the local header shows the damage.
  built.bytes[built.local_offsets[2]] = 'Q';  // broken local header
  auto b = platform::zip::Archive::open(built.bytes);
  ASSERT_TRUE(b);
  EXPECT_FALSE(entry_nonempty(*b, "calendar.txt"));
}

// A data descriptor follows an entry's data and repeats its checksum and sizes, with or without a
// leading signature. Both forms must be read, and a differing checksum or size (3 where the text
// has 11 bytes) counts as one conflict for that entry.
TEST(InventoryArchive, DescriptorConflictsAreCounted) {
  const std::string text = "stop_id\nS1\n";
  const std::vector<std::pair<zip_test::Entry, std::uint64_t>> cases = {
      {{.name = "a.txt", .data = text}, 0},
      {{.name = "a.txt", .data = text, .method = 8, .descriptor = true}, 0},
      {{.name = "a.txt", .data = text, .descriptor = true, .descriptor_signature = false}, 0},
      {{.name = "a.txt", .data = text, .descriptor = true, .descriptor_crc = 1}, 1},
      {{.name = "a.txt", .data = text, .method = 8, .descriptor = true, .descriptor_usize = 3}, 1},
      {{.name = "a.txt", .data = text, .descriptor = true, .descriptor_signature = false, .descriptor_crc = 1}, 1},
  };
  for (const auto& [entry, want] : cases) {
    // The second entry has no descriptor and must add nothing to the count; it also puts further
    // archive bytes behind the descriptor being checked.
    const auto built = zip_test::build({entry, {.name = "b.txt", .data = "b"}});
    auto a = platform::zip::Archive::open(built.bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(count_descriptor_conflicts(*a, built.bytes), want);
  }
  // A descriptor that cannot fit before the end of the buffer counts.
  zip_test::Entry last{.name = "a.txt", .data = text, .descriptor = true};
  auto built = zip_test::build({last});
  auto a = platform::zip::Archive::open(built.bytes);
  ASSERT_TRUE(a);
  // The span ends 30 + 5 + 11 + 6 = 52 bytes after the start of the entry: fixed header, name,
  // data and the first 6 bytes of a 16-byte descriptor. The archive itself was opened on the full
  // buffer; only the bytes given to the count are short.
  const auto cut = std::span<const std::uint8_t>(built.bytes).first(built.local_offsets[0] + 30 + 5 + text.size() + 6);
  EXPECT_EQ(count_descriptor_conflicts(*a, cut), 1u);
}

TEST(InventoryEndOfStage, EmptyFilesMissingFilesAndFeedLevelRules) {
  Inventory inv;
  // Dates in calendar_dates.txt excuse a calendar.txt that has only a header: it gets no notice
  // and does not enter empty_files.
  inv.calendar_dates_nonempty = true;
  inv.descriptor_conflicts = 2;
  std::uint32_t counter = 0;
  std::vector<Notice> out;
  apply_empty_file_rule(inv, "calendar.txt", EmptyCase::HeaderOnly, counter, out);  // excused
  apply_empty_file_rule(inv, "calendar_dates.txt", EmptyCase::NoRow, counter, out);
  apply_empty_file_rule(inv, "routes.txt", EmptyCase::HeaderOnly, counter, out);
  apply_empty_file_rule(inv, "shapes.txt", EmptyCase::HeaderOnly, counter, out);
  // Four calls give two notices. routes.txt gets none here but is recorded in empty_files, and its
  // notice, ARC_035, comes from the end-of-stage checks.
  EXPECT_EQ(rule_ids(out), (std::vector<std::string>{"ARC_009", "ARC_009"}));
  EXPECT_EQ(out[0].message, "'calendar_dates.txt' dosyası boş veya yalnızca başlık satırı içeriyor.");
  EXPECT_EQ(out[1].message, "'shapes.txt' dosyasında başlık satırı var ama veri satırı yok.");
  EXPECT_EQ(inv.empty_files, (std::set<std::string, std::less<>>{"calendar_dates.txt", "routes.txt", "shapes.txt"}));

  // Of the core files, stops.txt, trips.txt and stop_times.txt are absent. stops.txt is not
  // reported because locations are usable, and calendar_dates.txt keeps ARC_008 away.
  inv.present_files = {"agency.txt", "routes.txt", "translations.txt", "calendar_dates.txt"};
  gtfs_core::result::PartialReport partial;
  // trips.txt is listed as unavailable beforehand: it must still get its ARC_004 but must not be
  // listed twice, as the final check on this list shows.
  partial.unavailable_files = {"trips.txt"};
  out.clear();
  end_of_stage_checks(inv, /*locations_usable=*/true, partial, counter, out);
  EXPECT_EQ(rule_ids(out), (std::vector<std::string>{"ARC_004", "ARC_004", "ARC_035", "ARC_036", "ARC_031"}));
  EXPECT_EQ(out[0].entity_type, EntityType::Feed);
  EXPECT_EQ(out[0].entity_id, "trips.txt");
  EXPECT_EQ(out[0].file, "trips.txt");
  EXPECT_EQ(out[0].message, "Zorunlu GTFS dosyası eksik: 'trips.txt'.");
  EXPECT_EQ(out[1].entity_id, "stop_times.txt");
  EXPECT_EQ(out[2].entity_id, "routes.txt");
  EXPECT_EQ(out[2].entity_type, EntityType::File);
  EXPECT_EQ(out[3].observed_value, "2");
  // The descriptor notice concerns the archive as a whole and gives only a count, so it names no
  // entity and no file.
  EXPECT_EQ(out[3].entity_id, std::nullopt);
  EXPECT_EQ(out[3].file, std::nullopt);
  EXPECT_EQ(out[3].message,
            "ZIP arşivinde 2 girdinin akış başlığı merkez diziniyle çelişiyor; arşivi akıştan okuyan araçlar dosyayı "
            "açamaz.");
  EXPECT_EQ(partial.unavailable_files, (std::vector<std::string>{"trips.txt", "stop_times.txt"}));

  // Without locations.geojson stops.txt is missing too; without any calendar file ARC_008.
  Inventory bare;
  bare.present_files = {"agency.txt", "routes.txt", "trips.txt", "stop_times.txt"};
  gtfs_core::result::PartialReport p2;
  out.clear();
  end_of_stage_checks(bare, false, p2, counter, out);
  EXPECT_EQ(rule_ids(out), (std::vector<std::string>{"ARC_004", "ARC_008"}));
  EXPECT_EQ(out[0].entity_id, "stops.txt");
  EXPECT_EQ(out[1].message, "calendar.txt ve calendar_dates.txt dosyalarının ikisi de eksik.");
}

}  // namespace
