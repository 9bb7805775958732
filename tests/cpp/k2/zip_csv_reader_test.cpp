#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/src/k1_parse/tokenizer.hpp"

namespace {

namespace st = gtfs_pipeline::k2::stop_times;
namespace k1 = gtfs_pipeline::k1_parse;

// Serves a text in chunks whose sizes cycle through `chunks`, then ends or
// fails with `error`.
class ChunkSource : public st::ByteSource {
 public:
  ChunkSource(std::string text, std::vector<std::size_t> chunks, std::optional<std::string> error = std::nullopt)
      : text_(std::move(text)), chunks_(std::move(chunks)), error_(std::move(error)) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    if (pos_ == text_.size()) {
      if (error_) return std::unexpected(*error_);
      return 0;
    }
    const std::size_t chunk = chunks_.empty() ? out.size() : chunks_[next_++ % chunks_.size()];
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
  std::size_t next_ = 0;
};

using Records = std::vector<std::vector<std::string>>;

st::ZipCsvReader reader_over(const std::string& text, std::size_t buffer_size, std::vector<std::size_t> chunks = {},
                             std::optional<std::string> error = std::nullopt) {
  return st::ZipCsvReader(std::make_unique<ChunkSource>(text, std::move(chunks), std::move(error)), std::nullopt,
                          std::nullopt, buffer_size);
}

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
    view.with_blanks.push_back(fields);
    if (record.is_blank()) continue;
    ++number;
    view.records.push_back(std::move(fields));
    reader.note_violation(view.acc, number);
  }
  return view;
}

K1View tokenize_like_k1(const std::string& text) {
  const auto tokens = k1::tokenize_csv(text);
  EXPECT_TRUE(tokens.has_value()) << text;
  K1View view;
  if (!tokens) return view;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    std::vector<std::string> fields;
    for (const auto cell : tokens->record(i)) fields.emplace_back(cell);
    view.records.push_back(std::move(fields));
  }
  view.acc = tokens->rfc4180;
  return view;
}

void expect_same_acc(const k1::Rfc4180Acc& a, const k1::Rfc4180Acc& b, const std::string& context) {
  EXPECT_EQ(a.count, b.count) << context;
  EXPECT_EQ(a.first_line, b.first_line) << context;
  EXPECT_EQ(a.last_line, b.last_line) << context;
  EXPECT_EQ(a.kind, b.kind) << context;
  EXPECT_EQ(a.example, b.example) << context;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Texts that stress every place a buffer end can fall: inside quotes, between
// a quote and its escape, between CR and LF, inside multi-byte characters.
const std::string AWKWARD_TEXTS[] = {
    "trip_id,stop_id,arrival_time\r\nT1,S1,08:00:00\r\nT1,S2,08:05:00\r\n",
    "a,b\nc,d",
    "a\r\nb\rc\n\rd\r",
    "h1,h2\n\"x,y\",\"he said \"\"hi\"\"\"\r\n\"line\r\nbreak\",\"\"\n",
    "id,name\n1,a\"b\n2,\"ab\"c\n3,\"ab\"\"c\"\n4,\"q\"\"\"z\"w\n",
    "şehir,ğüÖ\n\"日本\",語\n\"€\"x€,a\"€\n🚌,\"🚏\"\"\"\n",
    "h\n\n\"\"\n\r\n\"\"\r\nx\n\n",
    "a,\nb,,\n,\n,",
    "h\n\"ab\"",
    "h\n" + std::string(300, 'z') + ",\"" + std::string(200, 'q') + "\"\"\"\n" + std::string(100, 'y') + "\"\n",
    "h\n" + std::string(45, 'k') + "\"x\n\"" + repeat("ğ", 50) + "\"tail\n",
    "",
    "\n",
    "\r\n\r\n",
};

TEST(ZipCsvReaderTokenizer, SameRecordsAndFindingsAsStageK1AtEverySplit) {
  const std::size_t buffer_sizes[] = {1, 2, 3, 5, 7, 16, 17, 64, st::READ_BUFFER_SIZE};
  const std::vector<std::size_t> chunk_patterns[] = {{}, {1}, {2, 1, 3}, {5, 1}};
  for (const auto& text : AWKWARD_TEXTS) {
    const K1View expected = tokenize_like_k1(text);
    auto whole = reader_over(text, text.size() + 1);
    const Records unsplit = read_all(whole);
    for (const auto size : buffer_sizes) {
      for (const auto& chunks : chunk_patterns) {
        auto reader = reader_over(text, size, chunks);
        const K1View got = read_like_k1(reader);
        const std::string context = "buffer " + std::to_string(size) + " text " + text.substr(0, 40);
        EXPECT_EQ(got.records, expected.records) << context;
        EXPECT_EQ(got.with_blanks, unsplit) << context;
        expect_same_acc(got.acc, expected.acc, context);
        EXPECT_FALSE(reader.ended_in_quotes) << context;
        EXPECT_FALSE(reader.read_error) << context;
        EXPECT_EQ(reader.bytes_read, text.size()) << context;
      }
    }
  }
}

TEST(ZipCsvReaderTokenizer, RecordShapes) {
  struct Case {
    std::string text;
    Records records;
  };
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

TEST(ZipCsvReaderTokenizer, ViolationsCountOncePerRowWithTheFirstExample) {
  const std::string long_field(60, 'x');
  const std::string text = "h\n\"ab\"c,d\"e\n" + long_field + "\"y,\"\"\n\"ok\"\n";
  auto reader = reader_over(text, 3);
  st::CsvRecord record;
  ASSERT_TRUE(reader.next_record(record));  // header
  EXPECT_FALSE(reader.first_violation);
  k1::Rfc4180Acc acc;
  ASSERT_TRUE(reader.next_record(record));
  ASSERT_TRUE(reader.first_violation);
  EXPECT_EQ(reader.first_violation->first, k1::KIND_TEXT_AFTER_QUOTE);
  EXPECT_EQ(reader.first_violation->second, "ab");
  reader.note_violation(acc, 2);
  EXPECT_FALSE(reader.first_violation);
  ASSERT_TRUE(reader.next_record(record));
  ASSERT_TRUE(reader.first_violation);
  EXPECT_EQ(reader.first_violation->first, k1::KIND_QUOTE_IN_UNQUOTED);
  EXPECT_EQ(reader.first_violation->second, long_field.substr(0, 40));
  reader.note_violation(acc, 3);
  ASSERT_TRUE(reader.next_record(record));
  reader.note_violation(acc, 4);
  EXPECT_EQ(acc.count, 2u);
  EXPECT_EQ(acc.first_line, 2u);
  EXPECT_EQ(acc.last_line, 3u);
  EXPECT_EQ(acc.kind, std::string(k1::KIND_TEXT_AFTER_QUOTE));
  EXPECT_EQ(acc.example, "ab");
}

TEST(ZipCsvReaderTokenizer, InvalidUtf8InAnExampleIsReplaced) {
  auto reader = reader_over("a\xff\xe2\x82\"b\n", 2);
  st::CsvRecord record;
  ASSERT_TRUE(reader.next_record(record));
  EXPECT_EQ(record[0], "a\xff\xe2\x82\"b");  // fields stay raw
  ASSERT_TRUE(reader.first_violation);
  EXPECT_EQ(reader.first_violation->second, "a\uFFFD\uFFFD\"b");
  EXPECT_EQ(st::utf8_lossy("\xf0\x9f\x9a"), "\uFFFD");
  EXPECT_EQ(st::utf8_lossy("\xed\xa0\x80z"), "\uFFFD\uFFFD\uFFFDz");
  EXPECT_EQ(st::utf8_lossy("ok\xc3\xa7"), "okç");
}

TEST(ZipCsvReaderTokenizer, UnclosedQuoteYieldsThePartialRecord) {
  for (const std::size_t size : {1, 2, 8, 1024}) {
    auto reader = reader_over("h\nT1,\"abc\ndef", size);
    EXPECT_EQ(read_all(reader), (Records{{"h"}, {"T1", "abc\ndef"}}));
    EXPECT_TRUE(reader.ended_in_quotes);
    auto lone = reader_over("h\n\"", size);
    EXPECT_EQ(read_all(lone), (Records{{"h"}, {""}}));
    EXPECT_TRUE(lone.ended_in_quotes);
    auto closed = reader_over("h\n\"ab\"", size);
    read_all(closed);
    EXPECT_FALSE(closed.ended_in_quotes);
  }
}

TEST(ZipCsvReaderLimits, ByteAndRecordCaps) {
  const std::string text = "h\na\nb\nc\n";
  for (const std::size_t size : {1, 3, 1024}) {
    st::ZipCsvReader bytes(std::make_unique<ChunkSource>(text, std::vector<std::size_t>{}), 5, std::nullopt, size);
    EXPECT_EQ(read_all(bytes), (Records{{"h"}, {"a"}, {"b"}}));
    EXPECT_EQ(bytes.bytes_read, 5u);
    EXPECT_FALSE(bytes.read_error);  // a budget, not a failure

    st::ZipCsvReader records(std::make_unique<ChunkSource>(text, std::vector<std::size_t>{}), std::nullopt, 1, size);
    EXPECT_EQ(read_all(records), (Records{{"h"}, {"a"}}));
    EXPECT_EQ(records.records_returned, 2u);
  }
}

TEST(ZipCsvReaderErrors, ReadErrorIsKeptNotASilentShortFile) {
  for (const std::size_t size : {1, 4, 1024}) {
    auto reader = reader_over("h\na\nb", size, {}, std::string("CRC-32 mismatch"));
    EXPECT_EQ(read_all(reader), (Records{{"h"}, {"a"}, {"b"}}));
    EXPECT_EQ(reader.read_error, "CRC-32 mismatch");
  }
}

}  // namespace
