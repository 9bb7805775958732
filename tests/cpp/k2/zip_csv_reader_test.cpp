/*
 * Checks the streaming CSV reader behind stop_times in three layers: how it splits bytes into
 * records, how its limits and read errors end a stream, and how it reads a real archive entry.
 * ChunkSource feeds it text in chosen portions, and the same text is run through many buffer sizes
 * and through stage k1's tokenizer, whose records and quoting findings must agree. The archive
 * tests go through open_streamed and then ask the drained reader for its error, guard trip or
 * fatal result, since records alone do not show that a file was cut short.
 */
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/tokenizer.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;
namespace k1 = gtfs_pipeline::k1_parse;

// Serves a text in chunks whose sizes cycle through `chunks`, then ends or
// fails with `error`.
class ChunkSource : public st::ByteSource {
 public:
  // An empty list of chunks means that each read fills as much of the buffer as the text allows.
  ChunkSource(std::string text, std::vector<std::size_t> chunks, std::optional<std::string> error = std::nullopt)
      : text_(std::move(text)), chunks_(std::move(chunks)), error_(std::move(error)) {}

  // Returns the number of bytes copied, with 0 for the end of the text. A chunk size of 0 would
  // therefore look like an early end, so the lists hold positive sizes only.
  std::expected<std::size_t, platform::zip::IoError> read(std::span<std::uint8_t> out) override {
    // The error comes only after the last byte has been served, and again on each later read, so
    // the reader has all the text in hand when it fails.
    if (pos_ == text_.size()) {
      if (error_) return std::unexpected(platform::zip::IoError{platform::zip::IoKind::InvalidData, *error_});
      return 0;
    }
    const std::size_t chunk = chunks_.empty() ? out.size() : chunks_[next_++ % chunks_.size()];
    // The smallest of buffer, chunk and remaining text bounds the copy: with a buffer of 3, a
    // chunk of 5 and 2 bytes left, 2 are copied.
    const std::size_t n = std::min({out.size(), chunk, text_.size() - pos_});
    std::memcpy(out.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::vector<std::size_t> chunks_;
  std::optional<std::string> error_;
  std::size_t pos_ = 0;
  // Counts the reads and is taken modulo the list's length, so chunks of 2, 1, 3 start again with
  // 2 on the fourth read.
  std::size_t next_ = 0;
};

using Records = std::vector<std::vector<std::string>>;

// Builds a reader with no cap on bytes or records, the two empty arguments below, so that only the
// splitting of the text varies.
st::ZipCsvReader reader_over(const std::string& text, std::size_t buffer_size, std::vector<std::size_t> chunks = {},
                             std::optional<std::string> error = std::nullopt) {
  return st::ZipCsvReader(std::make_unique<ChunkSource>(text, std::move(chunks), std::move(error)), std::nullopt,
                          std::nullopt, buffer_size);
}

// Drains the reader and copies each field, because the same record object is filled again by the
// next call. It also holds the reader to its end state: the record is left empty and a further
// call still returns false.
Records read_all(st::ZipCsvReader& reader) {
  Records out;
  st::CsvRecord record;
  while (reader.next_record(record)) {
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record[i]);
    out.push_back(std::move(fields));
  }
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(reader.next_record(record));  // stays ended
  return out;
}

// Reads like stage k1 numbers records: blank records skipped, every kept
// record (header included) numbered from 1 and its violation folded in.
struct K1View {
  Records records;
  k1::Rfc4180Acc acc;
  Records with_blanks;  // every record the reader returned
};

K1View read_like_k1(st::ZipCsvReader& reader) {
  K1View view;
  st::CsvRecord record;
  std::uint64_t number = 0;
  while (reader.next_record(record)) {
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record[i]);
    // Copied before the blank check, so blank records are kept here, and before the fields are
    // moved into the other list.
    view.with_blanks.push_back(fields);
    if (record.is_blank()) continue;
    ++number;
    view.records.push_back(std::move(fields));
    // Has to follow each kept record directly, because it folds in the finding of the record just
    // read under that record's number.
    reader.note_violation(view.acc, number);
  }
  return view;
}

// The reference view from stage k1. Its with_blanks stays empty, as this tokenizer's records are
// compared without the blank ones.
K1View tokenize_like_k1(const std::string& text) {
  const auto tokens = k1::tokenize_csv(text);
  EXPECT_TRUE(tokens.has_value()) << text;
  K1View view;
  // The expectation above has already failed the test; an empty view lets the caller go on
  // comparing.
  if (!tokens) return view;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    std::vector<std::string> fields;
    for (const auto cell : tokens->record(i)) fields.emplace_back(cell);
    view.records.push_back(std::move(fields));
  }
  view.acc = tokens->rfc4180;
  return view;
}

// The reader's findings beside stage k1's: the same rows, count, lines and
// kind; the example is each reader's own. Stage k1 quotes a field with a
// stray quote as written, the streamed reader the field's content before
// the quote; after a closing quote both quote
// the content so far.
void expect_same_acc_but_example(const k1::Rfc4180Acc& a, const k1::Rfc4180Acc& b, const std::string& context) {
  EXPECT_EQ(a.count, b.count) << context;
  EXPECT_EQ(a.first_line, b.first_line) << context;
  EXPECT_EQ(a.last_line, b.last_line) << context;
  EXPECT_EQ(a.kind, b.kind) << context;
}

// Repeats a whole string, which a multi-byte character such as ğ needs; std::string's fill
// constructor repeats a single char.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Texts that stress every place a buffer end can fall: inside quotes, between
// a quote and its escape, between CR and LF, inside multi-byte characters;
// with the example of the first violation as stage k1 gives it and as the
// streamed reader gives it (none without a violation).
struct Awkward {
  std::string text;
  std::optional<std::string> k1_example;
  std::optional<std::string> streamed_example;
};

// Examples are cut to 40 characters. In the text with 30 m, a quote and 30 n, stage k1 quotes 30 +
// 1 + 9 = 40 characters as written, while the streamed reader stops before the quote and gives the
// 30 m. Only the first violation supplies an example, so the 50 ğ before a later one appear in
// neither column.
const Awkward AWKWARD_TEXTS[] = {
    {"trip_id,stop_id,arrival_time\r\nT1,S1,08:00:00\r\nT1,S2,08:05:00\r\n", std::nullopt, std::nullopt},
    {"a,b\nc,d", std::nullopt, std::nullopt},
    {"a\r\nb\rc\n\rd\r", std::nullopt, std::nullopt},
    {"h1,h2\n\"x,y\",\"he said \"\"hi\"\"\"\r\n\"line\r\nbreak\",\"\"\n", std::nullopt, std::nullopt},
    {"id,name\n1,a\"b\n2,\"ab\"c\n3,\"ab\"\"c\"\n4,\"q\"\"\"z\"w\n", "a\"b", "a"},
    {"şehir,ğüÖ\n\"日本\",語\n\"€\"x€,a\"€\n🚌,\"🚏\"\"\"\n", "€", "€"},
    {"h\n\n\"\"\n\r\n\"\"\r\nx\n\n", std::nullopt, std::nullopt},
    {"a,\nb,,\n,\n,", std::nullopt, std::nullopt},
    {"h\n\"ab\"", std::nullopt, std::nullopt},
    {"h\n" + std::string(300, 'z') + ",\"" + std::string(200, 'q') + "\"\"\"\n" + std::string(100, 'y') + "\"\n",
     std::string(40, 'y'), std::string(40, 'y')},
    {"h\n" + std::string(45, 'k') + "\"x\n\"" + repeat("ğ", 50) + "\"tail\n", std::string(40, 'k'),
     std::string(40, 'k')},
    {"h\nx,ğü\"ş\"\"t,\"u\"v\n", "ğü\"ş\"\"t", "ğü"},
    {"h\r\n" + std::string(30, 'm') + "\"" + std::string(30, 'n') + "\r\n",
     std::string(30, 'm') + "\"" + std::string(9, 'n'), std::string(30, 'm')},
    {"h\n\"x\"y\"z,a\"b\n", "x", "x"},
    {"", std::nullopt, std::nullopt},
    {"\n", std::nullopt, std::nullopt},
    {"\r\n\r\n", std::nullopt, std::nullopt},
};

TEST(ZipCsvReaderTokenizer, SameRecordsAndFindingsAsStageK1AtEverySplit) {
  // Size 1 puts a buffer end between any two bytes; the other small sizes move the ends to
  // different places in the same text.
  const std::size_t buffer_sizes[] = {1, 2, 3, 5, 7, 16, 17, 64, st::READ_BUFFER_SIZE};
  // Short chunks make reads return less than the buffer holds, so a pause in the data does not
  // always fall on a buffer end.
  const std::vector<std::size_t> chunk_patterns[] = {{}, {1}, {2, 1, 3}, {5, 1}};
  for (const auto& [text, k1_example, streamed_example] : AWKWARD_TEXTS) {
    const K1View expected = tokenize_like_k1(text);
    EXPECT_EQ(expected.acc.example, k1_example) << text;
    // One byte more than the text, so it all fits in the buffer at once. This run gives the list
    // with blank records that stage k1's view lacks.
    auto whole = reader_over(text, text.size() + 1);
    const Records unsplit = read_all(whole);
    for (const auto size : buffer_sizes) {
      for (const auto& chunks : chunk_patterns) {
        auto reader = reader_over(text, size, chunks);
        const K1View got = read_like_k1(reader);
        const std::string context = "buffer " + std::to_string(size) + " text " + text.substr(0, 40);
        EXPECT_EQ(got.records, expected.records) << context;
        EXPECT_EQ(got.with_blanks, unsplit) << context;
        expect_same_acc_but_example(got.acc, expected.acc, context);
        EXPECT_EQ(got.acc.example, streamed_example) << context;
        // All quotes in these texts are closed, so the flag must stay off even when the last byte
        // is the closing quote, as in the text ending in "ab".
        EXPECT_FALSE(reader.ended_in_quotes) << context;
        EXPECT_FALSE(reader.read_error) << context;
        EXPECT_EQ(reader.bytes_read, text.size()) << context;
      }
    }
    // Bytes already in memory, parsed where they lie.
    st::ZipCsvReader in_place{std::string_view(text)};
    const K1View got = read_like_k1(in_place);
    EXPECT_EQ(got.records, expected.records) << text;
    EXPECT_EQ(got.with_blanks, unsplit) << text;
    expect_same_acc_but_example(got.acc, expected.acc, text);
    EXPECT_EQ(got.acc.example, streamed_example) << text;
    EXPECT_FALSE(in_place.ended_in_quotes) << text;
    EXPECT_EQ(in_place.bytes_read, text.size()) << text;
  }
}

TEST(ZipCsvReaderTokenizer, RecordShapes) {
  struct Case {
    std::string text;
    Records records;
  };
  // A final line break adds no record, while a trailing comma adds an empty field. A lone CR ends
  // a record like LF or CRLF. Malformed quoting loses no text: a quote inside an unquoted field
  // stays, and what follows a closing quote is joined on, so "ab"c reads as abc.
  const Case cases[] = {
      {"", {}},
      {"a,b", {{"a", "b"}}},
      {"a,b\n", {{"a", "b"}}},
      {"a\rb", {{"a"}, {"b"}}},
      {"a\r\nb\n", {{"a"}, {"b"}}},
      {"\n\n", {{""}, {""}}},
      {"a\"b", {{"a\"b"}}},
      {"\"ab\"c", {{"abc"}}},
      {"\"ab\"\"c\"", {{"ab\"c"}}},
      {"\"a,b\"", {{"a,b"}}},
      {"\"a\nb\",c", {{"a\nb", "c"}}},
      {"a,", {{"a", ""}}},
      {"\"\"", {{""}}},
  };
  for (const auto& c : cases) {
    for (const std::size_t size : {1, 4, 1024}) {
      auto reader = reader_over(c.text, size);
      EXPECT_EQ(read_all(reader), c.records) << c.text;
    }
  }
}

// drop_byte_order_mark drops EF BB BF at the very start of the stream only,
// however the reads split it; other bytes stay the records' own, and every
// byte counts as read.
TEST(ZipCsvReaderTokenizer, ByteOrderMarkDroppedAtTheStartOnly) {
  struct Case {
    std::string text;
    Records records;
  };
  const std::string mark = "\xEF\xBB\xBF";
  // Two marks in a row lose only the first, a beginning such as EF BB without its third byte stays
  // in the field, and a mark alone leaves no record at all.
  const Case cases[] = {
      {mark + "\"a\",b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {mark + "a,b", {{"a", "b"}}},
      {mark + "\n\r\n\"a\"\n", {{""}, {""}, {"a"}}},
      {mark + "\"a\nb\",c\n", {{"a\nb", "c"}}},
      {mark, {}},
      {mark + mark + "x", {{mark + "x"}}},
      {"\xEF\xBB", {{"\xEF\xBB"}}},
      {"\xEF", {{"\xEF"}}},
      {"\xEF\xBBx,\"y\"", {{"\xEF\xBBx", "y"}}},
      {std::string("\xEF") + "a\n", {{std::string("\xEF") + "a"}}},
      {"a" + mark + "\n", {{"a" + mark}}},
      {"\n" + mark + "a\n", {{""}, {mark + "a"}}},
      {"", {}},
  };
  const std::size_t buffer_sizes[] = {1, 2, 3, 4, 64, st::READ_BUFFER_SIZE};
  const std::vector<std::size_t> chunk_patterns[] = {{}, {1}, {2, 1}, {1, 2}};
  for (const auto& c : cases) {
    for (const auto size : buffer_sizes) {
      for (const auto& chunks : chunk_patterns) {
        auto reader = reader_over(c.text, size, chunks);
        // Called before the first record is read, while the start of the stream is still ahead.
        reader.drop_byte_order_mark();
        K1View got = read_like_k1(reader);
        const std::string context = "buffer " + std::to_string(size) + " text " + c.text;
        EXPECT_EQ(got.with_blanks, c.records) << context;
        // With the mark still in place, the quote after it would stand inside an unquoted field
        // and count as a violation, so 0 shows that the quoted first field was recognized.
        EXPECT_EQ(got.acc.count, 0u) << context;
        EXPECT_EQ(reader.bytes_read, c.text.size()) << context;
        EXPECT_FALSE(reader.read_error) << context;
      }
    }
    st::ZipCsvReader in_place{std::string_view(c.text)};
    in_place.drop_byte_order_mark();
    EXPECT_EQ(read_like_k1(in_place).with_blanks, c.records) << c.text;
  }
  // Without the call the mark is the first field's.
  auto kept = reader_over(mark + "a\n", 2);
  EXPECT_EQ(read_all(kept), (Records{{mark + "a"}}));
  // A read error where the mark would end is kept, not read again.
  auto failing = reader_over("\xEF", 1, {}, std::string("CRC-32 mismatch"));
  // Looking for the second byte of the mark runs into the error here. The one byte already read
  // must still come out as a record, and the error must still be there afterwards.
  failing.drop_byte_order_mark();
  EXPECT_EQ(read_all(failing), (Records{{"\xEF"}}));
  ASSERT_TRUE(failing.read_error);
  EXPECT_EQ(failing.read_error->text, "CRC-32 mismatch");
}

TEST(ZipCsvReaderTokenizer, ViolationsCountOncePerRowWithTheFirstExample) {
  const std::string long_field(60, 'x');
  // Row 2 breaks the quoting rule in two fields, row 3 has one stray quote after 60 x, and row 4
  // is well formed.
  const std::string text = "h\n\"ab\"c,d\"e\n" + long_field + "\"y,\"\"\n\"ok\"\n";
  auto reader = reader_over(text, 3);
  st::CsvRecord record;
  ASSERT_TRUE(reader.next_record(record));  // header
  EXPECT_FALSE(reader.first_violation);
  k1::Rfc4180Acc acc;
  ASSERT_TRUE(reader.next_record(record));
  ASSERT_TRUE(reader.first_violation);
  // The stray quote in d"e comes later in the same row and does not replace this first finding.
  EXPECT_EQ(reader.first_violation->first, k1::KIND_TEXT_AFTER_QUOTE);
  EXPECT_EQ(reader.first_violation->second, "ab");
  reader.note_violation(acc, 2);
  // Folding the finding in also clears it, so it cannot be counted again for the next row.
  EXPECT_FALSE(reader.first_violation);
  ASSERT_TRUE(reader.next_record(record));
  ASSERT_TRUE(reader.first_violation);
  EXPECT_EQ(reader.first_violation->first, k1::KIND_QUOTE_IN_UNQUOTED);
  EXPECT_EQ(reader.first_violation->second, long_field.substr(0, 40));
  reader.note_violation(acc, 3);
  ASSERT_TRUE(reader.next_record(record));
  // Row 4 has nothing to report, so this call must leave the count at 2 and the last line at 3.
  reader.note_violation(acc, 4);
  EXPECT_EQ(acc.count, 2u);
  EXPECT_EQ(acc.first_line, 2u);
  EXPECT_EQ(acc.last_line, 3u);
  EXPECT_EQ(acc.kind, std::string(k1::KIND_TEXT_AFTER_QUOTE));
  // Kind and example stay those of the first violating row; row 3 only raises the count and the
  // last line.
  EXPECT_EQ(acc.example, "ab");
}

TEST(ZipCsvReaderTokenizer, InvalidUtf8InAnExampleIsReplaced) {
  // The buffer of 2 bytes separates E2 from 82, so the unfinished character also spans two reads.
  auto reader = reader_over("a\xff\xe2\x82\"b\n", 2);
  st::CsvRecord record;
  ASSERT_TRUE(reader.next_record(record));
  EXPECT_EQ(record[0], "a\xff\xe2\x82\"b");  // fields stay raw
  ASSERT_TRUE(reader.first_violation);
  // FF is invalid by itself and gives one replacement; E2 82 is the beginning of a three-byte
  // character and gives one for both bytes.
  EXPECT_EQ(reader.first_violation->second, "a\uFFFD\uFFFD");  // the text before the quote
  EXPECT_EQ(st::utf8_lossy("\xf0\x9f\x9a"), "\uFFFD");
  // ED may not be followed by A0 in UTF-8, so no valid beginning exists here and each of the three
  // bytes is replaced separately. The cut-off character above is a valid beginning and gives a
  // single replacement.
  EXPECT_EQ(st::utf8_lossy("\xed\xa0\x80z"), "\uFFFD\uFFFD\uFFFDz");
  EXPECT_EQ(st::utf8_lossy("ok\xc3\xa7"), "okç");
}

TEST(ZipCsvReaderTokenizer, UnclosedQuoteYieldsThePartialRecord) {
  for (const std::size_t size : {1, 2, 8, 1024}) {
    auto reader = reader_over("h\nT1,\"abc\ndef", size);
    EXPECT_EQ(read_all(reader), (Records{{"h"}, {"T1", "abc\ndef"}}));
    EXPECT_TRUE(reader.ended_in_quotes);
    // An opening quote as the last byte still makes a record, with one empty field.
    auto lone = reader_over("h\n\"", size);
    EXPECT_EQ(read_all(lone), (Records{{"h"}, {""}}));
    EXPECT_TRUE(lone.ended_in_quotes);
    // At the last quote the reader cannot yet tell a closing quote from the first half of an
    // escaped one; the end of the stream settles it as closing.
    auto closed = reader_over("h\n\"ab\"", size);
    read_all(closed);
    EXPECT_FALSE(closed.ended_in_quotes);
  }
  // Held in a named string because the in-place reader parses these bytes where they lie, so they
  // have to outlive it.
  const std::string text = "h\nT1,\"abc\ndef";
  st::ZipCsvReader in_place{std::string_view(text)};
  EXPECT_EQ(read_all(in_place), (Records{{"h"}, {"T1", "abc\ndef"}}));
  EXPECT_TRUE(in_place.ended_in_quotes);
}

TEST(ZipCsvReaderLimits, ByteAndRecordCaps) {
  const std::string text = "h\na\nb\nc\n";
  for (const std::size_t size : {1, 3, 1024}) {
    // The cap of 5 bytes covers "h\na\nb", so the record b is cut off before its line break and
    // still returned.
    st::ZipCsvReader bytes(std::make_unique<ChunkSource>(text, std::vector<std::size_t>{}), 5, std::nullopt, size);
    EXPECT_EQ(read_all(bytes), (Records{{"h"}, {"a"}, {"b"}}));
    EXPECT_EQ(bytes.bytes_read, 5u);
    EXPECT_FALSE(bytes.read_error);  // a budget, not a failure

    // The record cap counts data records and leaves out the header: a cap of 1 lets h and a
    // through, while records_returned counts both.
    st::ZipCsvReader records(std::make_unique<ChunkSource>(text, std::vector<std::size_t>{}), std::nullopt, 1, size);
    EXPECT_EQ(read_all(records), (Records{{"h"}, {"a"}}));
    EXPECT_EQ(records.records_returned, 2u);
  }
}

TEST(ZipCsvReaderErrors, ReadErrorIsKeptNotASilentShortFile) {
  for (const std::size_t size : {1, 4, 1024}) {
    auto reader = reader_over("h\na\nb", size, {}, std::string("CRC-32 mismatch"));
    // The error strikes while b is still open, without a line break. The record is returned all
    // the same, so only read_error tells this apart from a complete file.
    EXPECT_EQ(read_all(reader), (Records{{"h"}, {"a"}, {"b"}}));
    ASSERT_TRUE(reader.read_error);
    EXPECT_EQ(reader.read_error->text, "CRC-32 mismatch");
  }
}

// ISA-L's level 1 packs long repeats tighter than the builder's level 0.
zip_test::Buffer deflate_level1(std::string_view data) { return zip_test::deflate_at(data, 1); }

// Streams entry 0 of a built archive; the archive bytes must outlive it.
struct Streamed {
  zip_test::Built zip;
  platform::zip::Archive archive;
  // The reader adds the bytes it reads to this total while it streams, so the struct has to stay
  // alive as long as the reader does.
  std::uint64_t archive_total = 0;
};

std::unique_ptr<Streamed> archive_of(const zip_test::Entry& entry) {
  // Held on the heap so that the bytes and the archive opened over them keep their place when the
  // pointer is handed to the caller.
  auto out = std::make_unique<Streamed>(Streamed{zip_test::build({entry}), {}, 0});
  auto opened = platform::zip::Archive::open(out->zip.bytes);
  if (!opened) throw std::runtime_error(opened.error().text);
  out->archive = std::move(*opened);
  return out;
}

// Row i counted from 0 becomes trip i / 30, stop i % 97 and sequence i % 30, so an expected row
// can be worked out from its position.
std::string stop_times_text(std::size_t rows) {
  std::string text = "trip_id,stop_id,stop_sequence\n";
  for (std::size_t i = 0; i < rows; ++i)
    fmt::format_to(std::back_inserter(text), "T{},S{},{}\n", i / 30, i % 97, i % 30);
  return text;
}

TEST(ZipCsvReaderArchive, DeflatedEntryReadsWholeAndCountsIntoTheArchiveTotal) {
  const std::string text = stop_times_text(40000);  // several buffers: read ahead on the helper thread
  // Method 0 stores the bytes as they are and 8 is deflate; both must give the same records and
  // counts.
  for (const std::uint16_t method : {0, 8}) {
    auto s = archive_of({.name = "stop_times.txt", .data = text, .method = method});
    s->archive_total = 1000;  // bytes that stage k1 already counted
    auto reader = st::open_streamed(s->archive, 0, s->archive_total);
    ASSERT_TRUE(reader.has_value());
    const Records records = read_all(*reader);
    ASSERT_EQ(records.size(), 40001u);
    // Record 0 is the header, so record 40000 is row 39999: 39999 / 30 = 1333, 39999 % 97 = 35 and
    // 39999 % 30 = 9.
    EXPECT_EQ(records[40000], (std::vector<std::string>{"T1333", "S35", "9"}));
    EXPECT_FALSE(reader->read_error);
    EXPECT_FALSE(reader->read_fatal("stop_times.txt"));
    EXPECT_EQ(reader->bytes_read, text.size());
    // Only the uncompressed bytes of this entry are added, on top of the 1000 counted before.
    EXPECT_EQ(s->archive_total, 1000 + text.size());
  }
}

TEST(ZipCsvReaderArchive, DamagedEntryIsAFatalReadNotAShortFile) {
  const std::string text = stop_times_text(20000);
  zip_test::Buffer deflated = zip_test::deflate_raw(text);
  zip_test::Buffer truncated(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));
  zip_test::Buffer corrupted = deflated;
  // XOR with a nonzero mask changes each of these 64 bytes, and starting a third of the way in
  // leaves an intact beginning that can still yield records.
  for (std::size_t i = corrupted.size() / 3; i < corrupted.size() / 3 + 64; ++i) corrupted[i] ^= 0x5A;
  // The first two entries carry sound data and a checksum that is off by one bit, which can only
  // show once the whole entry has been read. The other two break the deflate stream itself, by
  // cutting it in half or altering its middle.
  const zip_test::Entry cases[] = {
      {.name = "trips.txt", .data = text, .method = 8, .central_crc = zip_test::crc_of(text) ^ 1u},
      {.name = "trips.txt", .data = text, .method = 0, .central_crc = zip_test::crc_of(text) ^ 1u},
      {.name = "trips.txt", .data = text, .method = 8, .raw_payload = truncated},
      {.name = "trips.txt", .data = text, .method = 8, .raw_payload = corrupted},
  };
  for (const auto& entry : cases) {
    auto s = archive_of(entry);
    auto reader = st::open_streamed(s->archive, 0, s->archive_total);
    ASSERT_TRUE(reader.has_value());
    const Records records = read_all(*reader);
    // How many records come out before the damage is noticed depends on the case, so only the
    // upper limit is fixed: 20000 rows and the header.
    EXPECT_LE(records.size(), 20001u);
    ASSERT_TRUE(reader->read_error) << "method " << entry.method << ", " << records.size() << " records";
    // Damage is a read error and must not be reported as a tripped decompression limit, which
    // leads to a different fatal code below.
    EXPECT_FALSE(reader->trip);
    const auto fatal = reader->read_fatal("trips.txt");
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code, gtfs_core::enums::FatalCode::ZipUnreadable);
    EXPECT_EQ(fatal->params.at("variant"), "entry_read");
    EXPECT_EQ(fatal->params.at("file"), "trips.txt");
    EXPECT_EQ(fatal->params.at("detail"), reader->read_error->text);
    EXPECT_EQ(fatal->message, "'trips.txt' okunamadı: " + reader->read_error->text);
  }
}

TEST(ZipCsvReaderArchive, GuardTripIsKeptWithItsCounts) {
  // A compression bomb: past the 16 MiB floor the ratio exceeds 100:1.
  std::string bomb = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
  while (bomb.size() < 18u * 1024 * 1024) bomb += "A,0.0,0.0,1\n";
  auto s = archive_of({.name = "shapes.txt", .data = bomb, .method = 8, .raw_payload = deflate_level1(bomb)});
  auto reader = st::open_streamed(s->archive, 0, s->archive_total);
  ASSERT_TRUE(reader.has_value());
  const Records records = read_all(*reader);
  EXPECT_LT(records.size(), bomb.size() / 12);
  ASSERT_TRUE(reader->trip) << s->archive.entry(0).compressed_size << " compressed, " << records.size() << " records, "
                            << (reader->read_error ? reader->read_error->text : "no error");
  // Checks which limit tripped, since read_fatal derives its variant from it and the small archive
  // below has to end in a different one.
  ASSERT_TRUE(std::holds_alternative<gtfs_pipeline::decompress_guard::Ratio>(*reader->trip));
  const auto fatal = reader->read_fatal("shapes.txt");
  ASSERT_TRUE(fatal);
  EXPECT_EQ(fatal->code, gtfs_core::enums::FatalCode::DecompressionLimit);
  EXPECT_EQ(fatal->params.at("variant"), "ratio");
  EXPECT_EQ(fatal->params.at("compressed"), std::to_string(s->archive.entry(0).compressed_size));

  // The archive total is shared with what stage k1 counted before.
  auto small = archive_of({.name = "calendar_dates.txt", .data = "service_id,date\nS,20240101\n", .method = 8});
  // Leaves room for 5 more bytes while the entry unpacks to 27, so a harmless file trips the cap
  // because of what was counted before it.
  small->archive_total = gtfs_pipeline::decompress_guard::STANDARD_LIMITS.total_cap - 5;
  auto capped = st::open_streamed(small->archive, 0, small->archive_total);
  ASSERT_TRUE(capped.has_value());
  EXPECT_TRUE(read_all(*capped).empty());
  const auto total = capped->read_fatal("calendar_dates.txt");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->params.at("variant"), "total_cap");
  // A result of 0 from rfind with start position 0 means that the message begins with this text;
  // the figures after it are left open.
  EXPECT_EQ(total->message.rfind("'calendar_dates.txt' sıkıştırma koruması sınırını aştı: ", 0), 0u);
}

TEST(ZipCsvReaderArchive, EntryThatCannotBeOpenedIsTheEntryIndexError) {
  // The entry is listed in the archive, but its compression method 99 cannot be read. The failure
  // therefore comes from open_streamed itself, before a reader exists that could be asked for
  // read_fatal.
  auto s = archive_of({.name = "trips.txt", .data = "trip_id\n", .method = 99});
  const auto reader = st::open_streamed(s->archive, 0, s->archive_total);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().params.at("variant"), "entry_index");
  EXPECT_EQ(reader.error().params.at("index"), "0");
}

}  // namespace
