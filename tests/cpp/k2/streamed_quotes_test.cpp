// The quoting findings of the files stage k2 reads itself (trips.txt,
// shapes.txt, calendar_dates.txt and stop_times.txt), read in one piece and
// in chunks: a quote inside an unquoted field gives ARC_033 with the field's
// content before the quote as its example, and a byte order mark ahead of
// the header is dropped before the header record is read, so that a quoted
// header stays one clean record.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "pipeline/src/k2/calendar_dates.hpp"
#include "pipeline/src/k2/shapes.hpp"
#include "pipeline/src/k2/stop_times/stop_times.hpp"
#include "pipeline/src/k2/stop_times/stop_times_internal.hpp"
#include "pipeline/src/k2/streamed_chunks.hpp"
#include "pipeline/src/k2/trips.hpp"
#include "tests/cpp/k2/k2_fixture.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace k2 = gtfs_pipeline::k2;
namespace st = gtfs_pipeline::k2::stop_times;
namespace k1 = gtfs_pipeline::k1_parse;

const std::string BOM = "\xEF\xBB\xBF";

// One file: its header names and its data row `i` with `cell` in the column
// the cases write to.
struct FileKind {
  std::string name;
  std::vector<std::string> columns;
  std::function<std::string(std::size_t i, const std::string& cell)> row;
};

const FileKind FILES[] = {
    {"trips.txt",
     {"trip_id", "route_id", "service_id", "trip_headsign"},
     [](std::size_t i, const std::string& cell) { return fmt::format("T{},R,S,{}", i, cell); }},
    {"shapes.txt",
     {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence"},
     [](std::size_t i, const std::string& cell) { return fmt::format("{},41.5,2.5,{}", cell, i); }},
    {"calendar_dates.txt",
     {"service_id", "date", "exception_type"},
     [](std::size_t i, const std::string& cell) { return fmt::format("{}{},20240101,1", cell, i); }},
    {"stop_times.txt",
     {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence", "stop_headsign"},
     [](std::size_t i, const std::string& cell) {
       return fmt::format("T{},08:00:00,08:00:00,S,{},{}", i / 10, i % 10 + 1, cell);
     }},
};

const FileKind& file_kind(std::string_view name) {
  return *std::find_if(std::begin(FILES), std::end(FILES), [&](const FileKind& f) { return f.name == name; });
}

// How a file is read: in one piece, or cut into many chunks.
enum class Reading { OnePiece, Chunks };

// Forces the reading asked for on both chunked readers, and restores their
// tuning after.
class ReadingScope {
 public:
  explicit ReadingScope(Reading reading) {
    auto& s = k2::streamed::chunk_tuning();
    auto& t = st::chunk_tuning();
    streamed_from_ = s.parallel_from.load();
    streamed_bytes_ = s.chunk_bytes.load();
    st_from_ = t.parallel_from.load();
    st_processors_ = t.processors.load();
    if (reading == Reading::OnePiece) {
      s.parallel_from.store(~std::uint64_t{0});
      t.parallel_from.store(~std::uint64_t{0});
    } else {
      s.parallel_from.store(0);
      s.chunk_bytes.store(4096);
      t.parallel_from.store(1);
      t.processors.store(40);
    }
  }
  ~ReadingScope() {
    auto& s = k2::streamed::chunk_tuning();
    auto& t = st::chunk_tuning();
    s.parallel_from.store(streamed_from_);
    s.chunk_bytes.store(streamed_bytes_);
    t.parallel_from.store(st_from_);
    t.processors.store(st_processors_);
  }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  std::uint64_t streamed_from_, streamed_bytes_, st_from_;
  unsigned st_processors_;
};

// What a reading gives: the file's notices and the lines of its records.
struct Seen {
  std::vector<std::string> notices;
  std::vector<std::uint64_t> lines;
  std::size_t chunks = 0;
};

Seen read_file(const FileKind& kind, const std::string& csv) {
  const auto zip = zip_test::single_entry(kind.name, csv, /*deflate=*/true);
  k1::RawFile raw;
  raw.name = kind.name;
  raw.headers = kind.columns;
  std::uint64_t total = 0;
  Seen seen;
  const auto take = [&](const auto& out) {
    EXPECT_TRUE(out.has_value());
    if (!out) return false;
    seen.notices = k2_fixture::render_all(out->notices);
    return true;
  };
  if (kind.name == "trips.txt") {
    const auto out = k2::trips::validate_trips_with_limits(raw, zip, nullptr, total);
    if (take(out))
      for (const auto& r : out->records) seen.lines.push_back(r.line);
  } else if (kind.name == "shapes.txt") {
    const auto out = k2::shapes::validate_shapes_with_limits(raw, zip, nullptr, total);
    if (take(out))
      for (const auto& r : out->records) seen.lines.push_back(r.line);
  } else if (kind.name == "calendar_dates.txt") {
    const auto out = k2::calendar_dates::validate_calendar_dates_with_limits(raw, zip, total);
    if (take(out))
      for (const auto& [id, line] : out->index.first_line) seen.lines.push_back(line);
  } else {
    const auto out = st::validate_stop_times_with_limits(raw, zip, false, nullptr, total);
    if (take(out))
      for (const auto& r : out->index.rows) seen.lines.push_back(r.line);
  }
  std::sort(seen.lines.begin(), seen.lines.end());
  seen.chunks = kind.name == "stop_times.txt" ? st::chunk_tuning().last_chunk_count.load()
                                              : k2::streamed::chunk_tuning().last_chunk_count.load();
  return seen;
}

std::vector<std::string> with_rule(const std::vector<std::string>& notices, std::string_view rule) {
  std::vector<std::string> out;
  for (const auto& n : notices)
    if (n.starts_with(std::string(rule) + "|")) out.push_back(n);
  return out;
}

// The ARC_033 line of k2_fixture::render for a file's one violation.
std::string arc033(const std::string& file, std::uint64_t line, std::string_view kind, const std::string& example) {
  return fmt::format("ARC_033|{}|{}|-|1 rows · {}|-|'{}' RFC 4180'e uymuyor: {} (1 satırda; ilk örnek: '{}').", file,
                     line, kind, file, kind, example);
}

std::vector<std::uint64_t> lines_from_2(std::size_t rows) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < rows; ++i) out.push_back(i + 2);
  return out;
}

// A data row with a stray quote: its cell as written, and the example of
// ARC_033 as the streamed reader gives it.
struct QuoteCase {
  std::string label;
  std::string cell;
  std::string_view kind;
  std::string example;
};

const QuoteCase QUOTE_CASES[] = {
    {"QuoteInsideAWord", "a\"b", k1::KIND_QUOTE_IN_UNQUOTED, "a"},
    {"TwoStrayQuotes", "ab\"c\"d", k1::KIND_QUOTE_IN_UNQUOTED, "ab"},
    {"QuoteAtTheEnd", "ab\"", k1::KIND_QUOTE_IN_UNQUOTED, "ab"},
    {"LongTextBeforeTheQuote", std::string(50, 'x') + "\"y", k1::KIND_QUOTE_IN_UNQUOTED, std::string(40, 'x')},
    {"ShortTextBeforeALongTail", std::string(30, 'm') + "\"" + std::string(30, 'n'), k1::KIND_QUOTE_IN_UNQUOTED,
     std::string(30, 'm')},
    {"MultiByteText", "ğü\"ş", k1::KIND_QUOTE_IN_UNQUOTED, "ğü"},
    {"InvalidUtf8BeforeTheQuote", "a\xff\"b", k1::KIND_QUOTE_IN_UNQUOTED, "a\uFFFD"},
    // The other kind keeps its rule: the quoted content before the text.
    {"TextAfterTheClosingQuote", "\"x\"y\"z", k1::KIND_TEXT_AFTER_QUOTE, "x"},
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }
void PrintTo(Reading r, std::ostream* os) { *os << (r == Reading::Chunks ? "chunks" : "one piece"); }

class StrayQuote : public testing::TestWithParam<std::tuple<QuoteCase, std::string, Reading>> {};

TEST_P(StrayQuote, ExampleIsTheFieldBeforeTheQuote) {
  const auto& [c, file, reading] = GetParam();
  const FileKind& kind = file_kind(file);
  // The stray row lies far into the file, in a later chunk when it is cut.
  constexpr std::size_t ROWS = 3000, STRAY = 2500;
  std::string csv;
  for (std::size_t k = 0; k < kind.columns.size(); ++k) csv += (k == 0 ? "" : ",") + kind.columns[k];
  csv += "\n";
  for (std::size_t i = 0; i < ROWS; ++i) csv += kind.row(i, i == STRAY ? c.cell : "A") + "\n";
  const ReadingScope scope(reading);
  const Seen seen = read_file(kind, csv);
  if (reading == Reading::Chunks) {
    EXPECT_GT(seen.chunks, 2u);
  } else {
    EXPECT_EQ(seen.chunks, 1u);
  }
  EXPECT_EQ(with_rule(seen.notices, "ARC_033"), (std::vector<std::string>{arc033(file, STRAY + 2, c.kind, c.example)}));
  EXPECT_EQ(seen.lines.size(), ROWS);
}

std::string param_name(const std::string& label, std::string file, Reading reading);

INSTANTIATE_TEST_SUITE_P(Files, StrayQuote,
                         testing::Combine(testing::ValuesIn(QUOTE_CASES),
                                          testing::Values("trips.txt", "shapes.txt", "calendar_dates.txt",
                                                          "stop_times.txt"),
                                          testing::Values(Reading::OnePiece, Reading::Chunks)),
                         [](const auto& info) {
                           return param_name(std::get<0>(info.param).label, std::get<1>(info.param),
                                             std::get<2>(info.param));
                         });

// The head of a file, ahead of its data rows, made from the header names.
struct HeadCase {
  std::string label;
  std::function<std::string(const std::vector<std::string>&)> head;
  // Also for stop_times.txt, whose header is the bytes up to the first line
  // feed (a quoted line break or a blank line first is not one it reads).
  bool stop_times_too;
  std::optional<std::string> example;  // of an ARC_033 that stays, at line 2
};

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) out += fmt::format("{}\"{}\"", k == 0 ? "" : ",", names[k]);
  return out;
}

const HeadCase HEAD_CASES[] = {
    {"QuotedHeader", [](const auto& names) { return BOM + quoted_names(names) + "\n"; }, true, std::nullopt},
    {"QuotedHeaderWithCrLf", [](const auto& names) { return BOM + quoted_names(names) + "\r\n"; }, true, std::nullopt},
    {"FirstNameQuoted",
     [](const auto& names) {
       std::string s = BOM + "\"" + names[0] + "\"";
       for (std::size_t k = 1; k < names.size(); ++k) s += "," + names[k];
       return s + "\n";
     },
     true, std::nullopt},
    {"PlainHeader",
     [](const auto& names) {
       std::string s = BOM + names[0];
       for (std::size_t k = 1; k < names.size(); ++k) s += "," + names[k];
       return s + "\n";
     },
     true, std::nullopt},
    {"BlankLinesThenQuotedHeader", [](const auto& names) { return BOM + "\n\r\n" + quoted_names(names) + "\n"; }, false,
     std::nullopt},
    // One record over two physical lines: the cuts after it must count one
    // header record, as the reader does.
    {"QuotedLineBreakInTheFirstName",
     [](const auto& names) {
       return BOM + "\"" + names[0] + "\n\"" + quoted_names(names).substr(names[0].size() + 2) + "\n";
     },
     false, std::nullopt},
    {"QuotedHeaderWithoutMark", [](const auto& names) { return quoted_names(names) + "\n"; }, true, std::nullopt},
    // Only the first mark is dropped: a second one is the start of an
    // unquoted field, whose quote is a violation counted with the first row.
    {"TwoMarks", [](const auto& names) { return BOM + BOM + quoted_names(names) + "\n"; }, false, BOM},
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.label; }

class MarkBeforeHeader : public testing::TestWithParam<std::tuple<HeadCase, std::string, Reading>> {};

TEST_P(MarkBeforeHeader, HeaderStaysOneCleanRecord) {
  const auto& [c, file, reading] = GetParam();
  const FileKind& kind = file_kind(file);
  constexpr std::size_t ROWS = 3000;
  std::string csv = c.head(kind.columns);
  for (std::size_t i = 0; i < ROWS; ++i) csv += kind.row(i, "A") + "\n";
  const ReadingScope scope(reading);
  const Seen seen = read_file(kind, csv);
  if (reading == Reading::Chunks) {
    EXPECT_GT(seen.chunks, 2u);
  }
  const auto arc033s = with_rule(seen.notices, "ARC_033");
  if (c.example) {
    EXPECT_EQ(arc033s, (std::vector<std::string>{arc033(file, 2, k1::KIND_QUOTE_IN_UNQUOTED, *c.example)}));
  } else {
    EXPECT_EQ(arc033s, std::vector<std::string>{});
  }
  EXPECT_EQ(with_rule(seen.notices, "ARC_012"), std::vector<std::string>{});
  EXPECT_EQ(seen.lines, lines_from_2(ROWS));
}

std::string param_name(const std::string& label, std::string file, Reading reading) {
  file = file.substr(0, file.find('.'));
  file.erase(std::remove(file.begin(), file.end(), '_'), file.end());
  return label + "_" + file + (reading == Reading::Chunks ? "_Chunks" : "_OnePiece");
}

INSTANTIATE_TEST_SUITE_P(Streamed, MarkBeforeHeader,
                         testing::Combine(testing::ValuesIn(HEAD_CASES),
                                          testing::Values("trips.txt", "shapes.txt", "calendar_dates.txt"),
                                          testing::Values(Reading::OnePiece, Reading::Chunks)),
                         [](const auto& info) {
                           return param_name(std::get<0>(info.param).label, std::get<1>(info.param),
                                             std::get<2>(info.param));
                         });

// stop_times.txt, whose reader already skipped the mark with its header.
std::vector<HeadCase> stop_times_heads() {
  std::vector<HeadCase> out;
  for (const HeadCase& c : HEAD_CASES)
    if (c.stop_times_too) out.push_back(c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(StopTimes, MarkBeforeHeader,
                         testing::Combine(testing::ValuesIn(stop_times_heads()), testing::Values("stop_times.txt"),
                                          testing::Values(Reading::OnePiece, Reading::Chunks)),
                         [](const auto& info) {
                           return param_name(std::get<0>(info.param).label, std::get<1>(info.param),
                                             std::get<2>(info.param));
                         });

// A file past the size from which the readers cut it (4 MiB after the
// header), with the default tuning: a mark before its quoted header and a
// stray quote deep inside give the one ARC_033 of the stray row, with the
// text before the quote, and the lines of one reading.
TEST(StreamedQuotes, LargeFileInDefaultChunks) {
  for (const FileKind& kind : FILES) {
    SCOPED_TRACE(kind.name);
    std::string csv = BOM + quoted_names(kind.columns) + "\n";
    const std::string pad(120, 'p');
    constexpr std::size_t STRAY = 30000;
    std::size_t rows = 0;
    while (csv.size() < (5u << 20)) {
      csv += kind.row(rows, rows == STRAY ? "ab\"cd" : pad) + "\n";
      ++rows;
    }
    ASSERT_GT(rows, STRAY);
    const Seen seen = read_file(kind, csv);
    const unsigned threads = static_cast<unsigned>(std::max(1, tbb::this_task_arena::max_concurrency()));
    if (threads >= 2) {
      EXPECT_GT(seen.chunks, 1u);
    }
    EXPECT_EQ(with_rule(seen.notices, "ARC_033"),
              (std::vector<std::string>{arc033(kind.name, STRAY + 2, k1::KIND_QUOTE_IN_UNQUOTED, "ab")}));
    EXPECT_EQ(seen.lines, lines_from_2(rows));
  }
}

}  // namespace
