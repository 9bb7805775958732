/*
 * Runs the whole parse stage on archives built in memory and checks what it hands on: notices with
 * their order and ids, raw files, the lists of present and unavailable files, or the fatal error
 * that ended it. Most tests start from one small valid feed, change a single entry, and compare
 * only the notices of that entry's file. trips.txt and stop_times.txt are streamed and keep just
 * their header, so several tests set them against files that are read whole. The last test runs
 * real feeds from a shared folder and is skipped when that folder is absent.
 */
#include "pipeline/src/k1_parse/k1.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/cpp/support/notice_text.hpp"
#include "tests/cpp/support/shared_dir.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace k1 = gtfs_pipeline::k1_parse;
using zip_test::StoredFile;

namespace {

// The contents also supply expected values: sizes are taken from data.size(), so a changed text
// carries through to the byte checks. Row counts are written out in the tests and have to be
// changed by hand.
const StoredFile AGENCY{"agency.txt", "agency_name,agency_url,agency_timezone\nA,https://a.example,Europe/Istanbul\n"};
const StoredFile STOPS{"stops.txt", "stop_id,stop_name\nS1,One\nS2,Two\n"};
const StoredFile ROUTES{"routes.txt", "route_id,route_type\nR,3\n"};
const StoredFile TRIPS{"trips.txt", "route_id,service_id,trip_id\nR,W,T\n"};
const StoredFile STOP_TIMES{"stop_times.txt", "trip_id,stop_sequence,stop_id\nT,1,S1\nT,2,S2\n"};
const StoredFile CALENDAR{"calendar.txt",
                          "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                          "W,1,1,1,1,1,0,0,20240101,20241231\n"};

// Tests replace entries by position, so this order is fixed: 0 agency, 1 stops, 2 routes, 3 trips,
// 4 stop_times, 5 calendar. It is also the order in which notices are numbered.
std::vector<StoredFile> base_feed() { return {AGENCY, STOPS, ROUTES, TRIPS, STOP_TIMES, CALENDAR}; }

// For feeds that must parse. A fatal error is recorded as a test failure and an empty output is
// returned, since a function with a return value can't use ASSERT.
k1::K1Output parse_ok(const std::vector<StoredFile>& entries, std::uint32_t max_rows = 1'000'000) {
  const auto zip = zip_test::stored_zip(entries);
  auto r = k1::parse_with_limits(zip, max_rows);
  if (!r) ADD_FAILURE() << "fatal: " << r.error().message;
  return r ? std::move(*r) : k1::K1Output{};
}

std::vector<std::string> rules_of(const k1::K1Output& out) { return test_support::rule_ids(out.notices); }

// Keeps the stage's order. Notices that name no file are left out, because an empty optional never
// equals a string.
std::vector<std::string> rules_for(const k1::K1Output& out, std::string_view file) {
  std::vector<std::string> ids;
  for (const auto& n : out.notices)
    if (n.file == std::string(file)) ids.push_back(n.rule_id);
  return ids;
}

// Even a clean feed gives notices: one ARC_011 for each of the six entries, holding its size, and
// one ARC_006 at the end.
TEST(K1Frame, CleanFeed) {
  const auto out = parse_ok(base_feed());
  EXPECT_EQ(rules_of(out),
            (std::vector<std::string>{"ARC_011", "ARC_011", "ARC_011", "ARC_011", "ARC_011", "ARC_011", "ARC_006"}));
  EXPECT_TRUE(out.partial_report.unavailable_files.empty());
  EXPECT_TRUE(out.partial_report.root_structural_errors.empty());
  EXPECT_EQ(out.raw_files.size(), 6u);
  const auto& stops = out.raw_files.at("stops.txt");
  EXPECT_EQ(stops.headers, (std::vector<std::string>{"stop_id", "stop_name"}));
  ASSERT_EQ(stops.rows.size(), 2u);
  // The header is not among the rows, so rows[1] is the second data row.
  EXPECT_EQ(stops.rows[1][1].view(), "Two");
  EXPECT_EQ(stops.bytes, STOPS.data.size());
  // Every entry was decompressed whole (the streamed ones fit in their
  // prefix), and the count is handed on for stage k2's second reads.
  std::uint64_t total = 0;
  for (const auto& e : base_feed()) total += e.data.size();
  EXPECT_EQ(out.archive_total, total);
  // Streamed files keep their header only and their declared size.
  const auto& st = out.raw_files.at("stop_times.txt");
  EXPECT_TRUE(st.rows.empty());
  EXPECT_EQ(st.headers.size(), 3u);
  EXPECT_EQ(st.bytes, STOP_TIMES.data.size());
  EXPECT_EQ(out.availability.present_files.size(), 6u);
  EXPECT_FALSE(out.locations_usable);
  // Ids count up through the stage.
  EXPECT_EQ(out.notices.front().id, "k1/ARC_011#1");
  EXPECT_EQ(out.notices.back().id, "k1/ARC_006#7");
  // ARC_011 gives the size in bytes, for the agency text "75 bytes".
  EXPECT_EQ(out.notices.front().observed_value, std::to_string(AGENCY.data.size()) + " bytes");
}

TEST(K1Frame, BomHeaderOnlyOptionalFile) {
  auto feed = base_feed();
  feed.push_back({"levels.txt", "\xEF\xBB\xBFlevel_id,level_index\r\n"});
  const auto out = parse_ok(feed);
  EXPECT_EQ(rules_for(out, "levels.txt"), (std::vector<std::string>{"ARC_011", "ARC_006", "ARC_010", "ARC_009"}));
  const auto& levels = out.raw_files.at("levels.txt");
  EXPECT_TRUE(levels.rows.empty());
  // The three bytes of the BOM are not counted: the entry has 25 bytes and 22 are reported. They
  // are gone from the first header too, which would otherwise not match "level_id".
  EXPECT_EQ(levels.bytes, feed.back().data.size() - 3);
  EXPECT_EQ(levels.headers[0], "level_id");
}

// Four files fail in different ways, yet the stage goes on. Each lands in unavailable_files, in
// entry order, and the three text files have no raw file. They still count as present: being in
// the archive and being usable are kept apart.
TEST(K1Frame, UnavailableFiles) {
  auto feed = base_feed();
  // The byte E9 opens a three-byte character in UTF-8, but a line feed follows, so the text can't
  // be decoded. As a core file it gets ARC_002 alone; levels.txt, which is optional, gets ARC_003
  // as well.
  feed[1] = {"stops.txt", "stop_id,stop_name\nS1,Caf\xE9\n"};              // Latin-1, core
  feed.push_back({"levels.txt", "level_id,level_index\nL,\xFF\n"});        // not UTF-8, optional
  feed.push_back({"pathways.txt", "pathway_id,from_stop_id\n\"P1,S1\n"});  // unclosed quote
  feed.push_back({"locations.geojson", "{}", /*bad_crc=*/true});           // read fails
  const auto out = parse_ok(feed);
  EXPECT_EQ(rules_for(out, "stops.txt"), (std::vector<std::string>{"ARC_011", "ARC_002"}));
  EXPECT_EQ(rules_for(out, "levels.txt"), (std::vector<std::string>{"ARC_011", "ARC_006", "ARC_002", "ARC_003"}));
  EXPECT_EQ(rules_for(out, "pathways.txt"), (std::vector<std::string>{"ARC_011", "ARC_006", "ARC_013"}));
  EXPECT_EQ(rules_for(out, "locations.geojson"), (std::vector<std::string>{"LOC_012"}));
  EXPECT_EQ(out.partial_report.unavailable_files,
            (std::vector<std::string>{"stops.txt", "levels.txt", "pathways.txt", "locations.geojson"}));
  EXPECT_FALSE(out.raw_files.contains("stops.txt"));
  EXPECT_FALSE(out.raw_files.contains("levels.txt"));
  EXPECT_FALSE(out.raw_files.contains("pathways.txt"));
  EXPECT_TRUE(out.availability.present_files.contains("locations.geojson"));
  EXPECT_TRUE(out.availability.present_files.contains("stops.txt"));
}

TEST(K1Frame, LocationsReadFailureMessage) {
  auto feed = base_feed();
  feed.push_back({"locations.geojson", "{\"type\":\"FeatureCollection\"}", /*bad_crc=*/true});
  const auto out = parse_ok(feed);
  const auto it =
      std::find_if(out.notices.begin(), out.notices.end(), [](const auto& n) { return n.rule_id == "LOC_012"; });
  ASSERT_NE(it, out.notices.end());
  // The reason is taken from the notice itself, so the test pins how the message is put together
  // without fixing the reader's wording. The ASSERT has to come first, because the value is
  // dereferenced next.
  ASSERT_TRUE(it->observed_value);
  EXPECT_EQ(it->message, "'locations.geojson' okunamadı: " + *it->observed_value);
  EXPECT_EQ(it->entity_type, gtfs_core::EntityType::File);
}

TEST(K1Frame, MissingCoreFileIsUnavailable) {
  auto feed = base_feed();
  // Erasing shifts the later entries down by one, so positions after routes.txt no longer match
  // the base order.
  feed.erase(feed.begin() + 2);  // routes.txt
  const auto out = parse_ok(feed);
  EXPECT_EQ(out.partial_report.unavailable_files, (std::vector<std::string>{"routes.txt"}));
  EXPECT_EQ(rules_of(out).back(), "ARC_004");
}

// A .txt entry that can't be read ends the whole stage, whereas a bad locations.geojson costs only
// a notice. The params name the file, so the caller can tell which entry failed.
TEST(K1Frame, TxtReadFailureIsFatal) {
  auto feed = base_feed();
  feed[1].bad_crc = true;
  const auto zip = zip_test::stored_zip(feed);
  const auto r = k1::parse_with_limits(zip, 1'000'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, gtfs_core::enums::FatalCode::ZipUnreadable);
  EXPECT_EQ(r.error().params.at("variant"), "entry_read");
  EXPECT_EQ(r.error().params.at("file"), "stops.txt");
}

TEST(K1Frame, NotAZipIsFatal) {
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  const auto r = k1::parse_with_limits(junk, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, gtfs_core::enums::FatalCode::ZipUnreadable);
}

TEST(K1Frame, StreamedFileSkipsRowChecks) {
  auto feed = base_feed();
  // Each row has four cells under three headers, and the limit is one row, so a file read whole
  // would earn notices for row length and row count. The text also grows past the 8192 bytes kept
  // as prefix, so the size checked below can't come from the prefix alone.
  std::string st = "trip_id,stop_sequence,stop_id\n";
  while (st.size() < 20'000) st += "T,1,S1,extra\n";
  feed[4] = {"stop_times.txt", st};
  const auto out = parse_ok(feed, 1);
  EXPECT_EQ(rules_for(out, "stop_times.txt"), (std::vector<std::string>{"ARC_011"}));
  const auto& raw = out.raw_files.at("stop_times.txt");
  EXPECT_TRUE(raw.rows.empty());
  EXPECT_EQ(raw.bytes, st.size());
}

// The streamed files are scanned ahead, side by side, yet their notices keep
// the entries' order and numbers, and the read error that ends the stage is
// the first one in entry order.
TEST(K1Frame, StreamedScansAheadKeepEntryOrder) {
  auto feed = base_feed();
  // A lone CR ends the header here, which earns ARC_026. In both streamed files that notice comes
  // before ARC_011: trips.txt takes #4 and #5, stop_times.txt #6 and #7, and calendar.txt goes on
  // with #8.
  feed[3] = {"trips.txt", "route_id,service_id,trip_id\rR,W,T\n"};
  feed[4] = {"stop_times.txt", "trip_id,stop_sequence,stop_id\rT,1,S1\nT,2,S2\n"};
  const auto out = parse_ok(feed);
  EXPECT_EQ(test_support::notice_ids(out.notices),
            (std::vector<std::string>{"k1/ARC_011#1", "k1/ARC_011#2", "k1/ARC_011#3", "k1/ARC_026#4", "k1/ARC_011#5",
                                      "k1/ARC_026#6", "k1/ARC_011#7", "k1/ARC_011#8", "k1/ARC_006#9"}));
  EXPECT_EQ(rules_for(out, "stop_times.txt"), (std::vector<std::string>{"ARC_026", "ARC_011"}));

  struct Case {
    std::vector<std::size_t> bad;  // entries with a wrong CRC
    const char* fatal_file;
  };
  // Pairs of broken entries show that the lower position wins, whether the entries are streamed or
  // read whole: stops.txt (1) comes before stop_times.txt (4), which in turn comes before
  // calendar.txt (5), even though the scans run ahead.
  const Case cases[] = {{{4}, "stop_times.txt"}, {{3, 4}, "trips.txt"}, {{1, 4}, "stops.txt"}, {{4, 5}, "stop_times.txt"}};
  for (const Case& c : cases) {
    auto bad = base_feed();
    for (std::size_t i : c.bad) bad[i].bad_crc = true;
    const auto zip = zip_test::stored_zip(bad);
    const auto r = k1::parse_with_limits(zip, 1'000'000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().params.at("file"), c.fatal_file);
  }
}

// With a limit of one row, the two rows of stops.txt give ARC_022. stop_times.txt has two rows as
// well but is streamed, so its rows are not counted.
TEST(K1Frame, RowLimitOnReadFilesOnly) {
  const auto out = parse_ok(base_feed(), 1);
  EXPECT_EQ(rules_for(out, "stops.txt"), (std::vector<std::string>{"ARC_011", "ARC_022"}));
  EXPECT_EQ(rules_for(out, "stop_times.txt"), (std::vector<std::string>{"ARC_011"}));
}

TEST(K1Frame, UnknownTxtFile) {
  auto feed = base_feed();
  // The BOM and the blanks around the names must not reach the stored headers. Unlike levels.txt
  // above, an unknown file gets no ARC_010 for its BOM.
  feed.push_back({"notes.txt", "\xEF\xBB\xBF note , author\nhello,me\n"});
  feed.push_back({"empty_notes.txt", ""});
  const auto out = parse_ok(feed);
  EXPECT_EQ(rules_for(out, "notes.txt"), (std::vector<std::string>{"ARC_011", "ARC_007"}));
  EXPECT_EQ(out.unknown_file_headers.at("notes.txt"), (std::vector<std::string>{"note", "author"}));
  // An empty unknown file has no header line, so it gets no entry in the map, not an empty one.
  EXPECT_FALSE(out.unknown_file_headers.contains("empty_notes.txt"));
  EXPECT_FALSE(out.raw_files.contains("notes.txt"));
  EXPECT_TRUE(out.partial_report.unavailable_files.empty());
  EXPECT_TRUE(out.availability.present_files.contains("notes.txt"));
}

TEST(K1Frame, RootFolderKeepsArchiveName) {
  std::vector<StoredFile> feed;
  for (auto e : base_feed()) {
    e.name = "feed/" + e.name;
    feed.push_back(e);
  }
  const auto out = parse_ok(feed);
  // The folder is reported as a structural error, but the files in it are parsed all the same.
  ASSERT_EQ(out.partial_report.root_structural_errors.size(), 1u);
  const auto& stops = out.raw_files.at("stops.txt");
  EXPECT_EQ(stops.archive_name, std::optional<std::string>("feed/stops.txt"));
  EXPECT_EQ(stops.name, "stops.txt");
  // ARC_024 is filed under the archive path and not the plain name, so a search for "stops.txt"
  // would miss it.
  EXPECT_EQ(rules_for(out, "feed/stops.txt"), (std::vector<std::string>{"ARC_024"}));
}

TEST(K1Frame, RowNoticesCarryLinesAndFile) {
  auto feed = base_feed();
  // Holds a row one cell short, a blank line, a padded cell and a repeated header. Only S1 and S2
  // become rows, so two are left at the end.
  feed[1] = {"stops.txt", "stop_id,stop_name\nS1\n\nS2, Two\nstop_id,stop_name\n"};
  const auto out = parse_ok(feed);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& n : out.notices)
    if (n.file == std::string("stops.txt") && n.line) got.emplace_back(n.rule_id, *n.line);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"ARC_012", 2}, {"ARC_034", 4}, {"DQ_016", 3}}));
  EXPECT_EQ(out.raw_files.at("stops.txt").rows.size(), 2u);
}

// Binary mode keeps CRLF and other bytes unchanged. A file that can't be opened gives an empty
// vector, which the test below takes as a sign that the feed isn't there.
std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Real feeds with BOMs, CRLF, Latin-1 text, quoted fields and broken archives
// go through the stage without a crash; a few facts are pinned.
TEST(K1RealFeeds, RunWithoutCrash) {
  const auto dir = test_support::shared_dir() / "feeds";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared feeds not found at " << dir;
  int runs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".zip") continue;
    const auto bytes = slurp(e.path());
    const auto r = k1::parse_with_limits(bytes, 1'000'000);
    // Counted before the fatal check, so a broken archive is a run too; the check after the loop
    // then fails if the folder holds no zip file at all.
    ++runs;
    if (!r) continue;  // the not-a-zip archive
    for (const auto& n : r->notices) EXPECT_EQ(n.id.rfind("k1/", 0), 0u) << e.path();
  }
  EXPECT_GT(runs, 0);

  const auto norway = slurp(dir / "region-nord-v2-norway.zip");
  // Facts about a single feed are checked only when its file is there, so a smaller set of shared
  // feeds still passes.
  if (!norway.empty()) {
    const auto r = k1::parse_with_limits(norway, 1'000'000);
    ASSERT_TRUE(r);
    // The feed still parses as a whole; only its stops.txt is given up and listed as unavailable.
    const auto& un = r->partial_report.unavailable_files;
    EXPECT_NE(std::find(un.begin(), un.end(), "stops.txt"), un.end());
  }
  const auto saga = slurp(dir / "jp-saga-city-bus-2019.zip");
  if (!saga.empty()) {
    const auto r = k1::parse_with_limits(saga, 1'000'000);
    ASSERT_TRUE(r);
    const auto rules = rules_of(*r);
    EXPECT_NE(std::find(rules.begin(), rules.end(), "ARC_010"), rules.end());
    EXPECT_FALSE(r->raw_files.at("stops.txt").rows.empty());
    // Streamed files keep no rows in a real feed either, while the stops.txt of the same archive
    // has them.
    EXPECT_TRUE(r->raw_files.at("stop_times.txt").rows.empty());
  }
  const auto junk = slurp(dir / "broken-not-a-zip.zip");
  if (!junk.empty()) {
    EXPECT_FALSE(k1::parse_with_limits(junk, 10));
  }
}

}  // namespace
