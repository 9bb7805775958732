// The reader against the ZIP corpora in the shared test data: per archive,
// whether it opens and how each entry reads. Letters: o read whole, c CRC-32
// mismatch at the end, e other read error, r entry refused at open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/zip/zip.hpp"
#include "tests/cpp/support/shared_dir.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using platform::zip::Archive;

fs::path corpus() { return test_support::shared_dir() / "testdata" / "zip"; }

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives an empty vector and no error, so callers that want to tell a missing file from a
// bad one must check that it exists first.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Drains one entry and reduces the result to its letter; the data itself is dropped. A mismatch is
// recognised only by the start of the error text, so rewording that message would turn each 'c' in
// the table into an 'e'.
char read_outcome(const Archive& a, std::size_t i) {
  auto r = a.open_entry(i);
  if (!r) return 'r';
  std::vector<std::uint8_t> buf(65'536);
  // Ends on a read of zero bytes, which marks the end of the entry, or on an error. A reader that
  // did neither would hang the test here.
  for (;;) {
    auto got = r->read(buf);
    if (!got) return got.error().text.starts_with("CRC-32") ? 'c' : 'e';
    if (*got == 0) return 'o';
  }
}

// Gives the entry count, a colon and one letter per entry in directory order. "6:ococer" thus
// means six entries of which the second and fourth fail their checksum, the fifth breaks while
// reading and the sixth does not open. "0:" is an archive that opens with no entries, which
// differs from "fail".
std::string summary(std::span<const std::uint8_t> bytes) {
  auto a = Archive::open(bytes);
  if (!a) return "fail";
  std::string s = std::to_string(a->size()) + ":";
  for (std::size_t i = 0; i < a->size(); ++i) s += read_outcome(*a, i);
  return s;
}

// Ties the tests to the corpus directory. Without that directory they are skipped, not failed, so
// a checkout that lacks the shared data still passes.
class ZipConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies may rely on the
    // directory, though not on a particular file in it.
    if (!fs::is_directory(corpus())) GTEST_SKIP() << "no ZIP corpus at " << corpus();
  }
  std::vector<std::uint8_t> load(const std::string& rel) { return slurp(corpus() / rel); }
  // An archive stored inside a container archive of the corpus.
  std::vector<std::uint8_t> inner(const std::vector<std::uint8_t>& container, const std::string& name) {
    auto a = Archive::open(container);
    // The fatal assertions of the test library need a function returning void. This one returns a
    // vector, so each check records its failure and then leaves by hand with an empty result.
    EXPECT_TRUE(a);
    if (!a) return {};
    auto i = a->find(name);
    EXPECT_TRUE(i) << name;
    if (!i) return {};
    auto r = a->open_entry(*i);
    EXPECT_TRUE(r);
    if (!r) return {};
    // Reads in steps of 1 MiB, as the archives stored in these containers can be large.
    const auto out = zip_test::read_all(*r, 1u << 20);
    EXPECT_FALSE(out.error) << name;
    return {out.data.begin(), out.data.end()};
  }
};

TEST_F(ZipConformance, EveryArchiveOpensAndReadsAsRecorded) {
  // Rows in pairs show which header the reader believes. A wrong CRC-32 in the central directory
  // gives "1:c" while one in the local header gives "1:o", and a wrong compression method gives
  // "1:e" against "1:o". The local header still matters where it decides where the data starts: a
  // name length that is too long gives "1:r", one that is too short "1:c".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"libzip/bogus.zip", "fail"},
      {"libzip/broken.zip", "6:ococer"},
      {"libzip/empty-pkware.zip", "1:r"},
      {"libzip/encrypt-1234.zip", "1:r"},
      {"libzip/encrypt-aes128.zip", "2:or"},
      {"libzip/encrypt-aes192.zip", "2:or"},
      {"libzip/encrypt-aes256.zip", "2:or"},
      {"libzip/encrypt-none.zip", "2:oo"},
      {"libzip/encrypt.zip", "2:ro"},
      {"libzip/extra_field_align_1-0.zip", "1:o"},
      {"libzip/extra_field_align_1-ef_00.zip", "1:o"},
      {"libzip/extra_field_align_1-ef_ff.zip", "1:o"},
      {"libzip/extra_field_align_1-ff.zip", "1:o"},
      {"libzip/extra_field_align_2-0.zip", "1:o"},
      {"libzip/extra_field_align_2-ef_00.zip", "1:o"},
      {"libzip/extra_field_align_2-ef_ff.zip", "1:o"},
      {"libzip/extra_field_align_2-ff.zip", "1:o"},
      {"libzip/extra_field_align_3-0.zip", "1:o"},
      {"libzip/extra_field_align_3-ef_00.zip", "1:o"},
      {"libzip/extra_field_align_3-ef_ff.zip", "1:o"},
      {"libzip/extra_field_align_3-ff.zip", "1:o"},
      {"libzip/extra_field_align_4-ff.zip", "1:o"},
      {"libzip/filename_duplicate.zip", "2:oo"},
      {"libzip/filename_duplicate_empty.zip", "2:oo"},
      {"libzip/filename_empty.zip", "1:o"},
      {"libzip/fileorder.zip", "2:oo"},
      {"libzip/hmac-error.zip", "1:r"},
      {"libzip/incons-archive-comment-longer.zip", "1:o"},
      {"libzip/incons-archive-comment-shorter.zip", "1:o"},
      {"libzip/incons-cdoffset.zip", "fail"},
      {"libzip/incons-cdsize-large.zip", "1:o"},
      {"libzip/incons-cdsize-small.zip", "fail"},
      {"libzip/incons-central-compression-method.zip", "1:e"},
      {"libzip/incons-central-compsize-larger-toolarge.zip", "1:r"},
      {"libzip/incons-central-compsize-larger.zip", "1:r"},
      {"libzip/incons-central-compsize-smaller.zip", "1:e"},
      {"libzip/incons-central-crc.zip", "1:c"},
      {"libzip/incons-central-date.zip", "1:o"},
      {"libzip/incons-central-file-comment-longer.zip", "fail"},
      {"libzip/incons-central-file-comment-shorter.zip", "1:o"},
      {"libzip/incons-central-file-comment-utf8-ascii.zip", "1:o"},
      {"libzip/incons-central-magic-bad.zip", "fail"},
      {"libzip/incons-central-magic-bad2.zip", "fail"},
      {"libzip/incons-central-size-larger.zip", "1:r"},
      {"libzip/incons-data.zip", "1:c"},
      {"libzip/incons-ef-central-size-wrong.zip", "fail"},
      {"libzip/incons-ef-local-dupe-utf8comment.zip", "1:o"},
      {"libzip/incons-ef-local-dupe-utf8name.zip", "1:o"},
      {"libzip/incons-ef-local-dupe-zip64-v1.zip", "1:o"},
      {"libzip/incons-ef-local-dupe-zip64-v2.zip", "1:o"},
      {"libzip/incons-ef-local-id-size.zip", "1:o"},
      {"libzip/incons-ef-local-id.zip", "1:o"},
      {"libzip/incons-ef-local-size.zip", "1:c"},
      {"libzip/incons-ef-local-utf8name-ascii.zip", "1:o"},
      {"libzip/incons-eocd-magic-bad.zip", "fail"},
      {"libzip/incons-eocd64-gap.zip", "1:o"},
      {"libzip/incons-eocd64.zip", "1:o"},
      {"libzip/incons-file-count-high.zip", "fail"},
      {"libzip/incons-file-count-low.zip", "fail"},
      {"libzip/incons-file-count-overflow.zip", "fail"},
      {"libzip/incons-filename-nul-byte.zip", "1:o"},
      {"libzip/incons-gap-before-cd.zip", "1:o"},
      {"libzip/incons-gap-before-eocd.zip", "1:o"},
      {"libzip/incons-gap-before-local.zip", "2:oo"},
      {"libzip/incons-local-compression-method.zip", "1:o"},
      {"libzip/incons-local-compsize-larger.zip", "1:o"},
      {"libzip/incons-local-compsize-smaller.zip", "1:o"},
      {"libzip/incons-local-crc.zip", "1:o"},
      {"libzip/incons-local-filename-long.zip", "1:r"},
      {"libzip/incons-local-filename-missing.zip", "1:o"},
      {"libzip/incons-local-filename-short.zip", "1:c"},
      {"libzip/incons-local-filename.zip", "1:o"},
      {"libzip/incons-local-magic-bad.zip", "1:r"},
      {"libzip/incons-local-size-larger.zip", "1:o"},
      {"libzip/incons-stored-size.zip", "1:r"},
      {"libzip/incons-streamed-2.zip", "1:o"},
      {"libzip/incons-streamed.zip", "1:o"},
      {"libzip/incons-trailing-garbage.zip", "1:o"},
      {"libzip/incons-zip64-checkcons-overflow.zip", "1:r"},
      {"libzip/junk-at-end.zip", "3:ooo"},
      {"libzip/junk-at-start.zip", "3:ooo"},
      {"libzip/multidisk.zip", "fail"},
      {"libzip/streamed-zip64.zip", "1:o"},
      {"libzip/streamed.zip", "1:o"},
      {"libzip/test-cp437.zip", "16:oooooooooooooooo"},
      {"libzip/test-utf8-unmarked.zip", "1:o"},
      {"libzip/test-utf8.zip", "1:o"},
      {"libzip/test.zip", "3:ooo"},
      {"libzip/testbzip2.zip", "1:r"},
      {"libzip/testcomment.zip", "4:oooo"},
      {"libzip/testdeflated.zip", "1:o"},
      {"libzip/testempty.zip", "0:"},
      {"libzip/testextrabytes.zip", "1:o"},
      {"libzip/testfile-long-comment.zip", "1:o"},
      {"libzip/testfile-lzma.zip", "1:r"},
      {"libzip/testfile-stored-dos.zip", "1:o"},
      {"libzip/testfile-truncated.zip", "fail"},
      {"libzip/testfile-xz.zip", "1:r"},
      {"libzip/testfile-zstd.zip", "1:r"},
      {"libzip/zip-in-archive-comment.zip", "1:o"},
      {"libzip/zip64-3mf.zip", "1:o"},
      {"libzip/zip64-in-archive-comment.zip", "1:o"},
      {"libzip/zip64.zip", "1:o"},
      {"zip2/aes_archive.zip", "4:rrrr"},
      {"zip2/chinese.zip", "1:o"},
      {"zip2/comment_garbage.zip", "0:"},
      {"zip2/data_descriptor.zip", "1:o"},
      {"zip2/deflate64_issue_25.zip", "fail"},
      {"zip2/extended_timestamp.zip", "2:oo"},
      {"zip2/extended_timestamp_bad.zip", "fail"},
      {"zip2/files_and_dirs.zip", "3:ooo"},
      {"zip2/ignore_encryption_flag.zip", "1:r"},
      {"zip2/invalid_cde_number_of_files_allocation_greater_offset.zip", "fail"},
      {"zip2/invalid_cde_number_of_files_allocation_smaller_offset.zip", "0:"},
      {"zip2/invalid_offset.zip", "fail"},
      {"zip2/invalid_offset2.zip", "fail"},
      {"zip2/legacy/implode.zip", "1:r"},
      {"zip2/legacy/reduce.zip", "1:r"},
      {"zip2/legacy/shrink.zip", "1:r"},
      {"zip2/linux-7z.zip", "1:o"},
      {"zip2/mimetype.zip", "1:o"},
      {"zip2/misaligned_comment.zip", "0:"},
      {"zip2/non_utf8.zip", "2:oo"},
      {"zip2/ntfs.zip", "2:oo"},
      {"zip2/ppmd.zip", "1:r"},
      {"zip2/raw_deflate64_index_out_of_bounds.zip", "1:r"},
      {"zip2/symlink.zip", "1:o"},
      {"zip2/windows-7zip.zip", "1:o"},
      {"zip2/xz.zip", "1:r"},
      {"zip2/zip64_demo.zip", "1:o"},
      {"zip2/zip64_magic_in_filename_1.zip", "1:o"},
      {"zip2/zip64_magic_in_filename_2.zip", "1:o"},
      {"zip2/zip64_magic_in_filename_3.zip", "2:oo"},
      {"zip2/zip64_magic_in_filename_4.zip", "2:oo"},
      {"zip2/zip64_magic_in_filename_5.zip", "6:oooooo"},
  };
  // Counts the archives that were really compared, since missing ones are passed over.
  std::size_t checked = 0;
  for (const auto& [rel, want] : table) {
    // A partial corpus is accepted; only the files present are held to their row.
    if (!fs::exists(corpus() / rel)) continue;
    EXPECT_EQ(summary(load(rel)), want) << rel;
    ++checked;
  }
  // Without this, a corpus directory holding none of the listed files would pass with nothing
  // tested.
  EXPECT_GT(checked, 0u);
}

TEST_F(ZipConformance, NamesDecodeAsWritersMeantThem) {
  struct Case {
    const char* file;
    const char* name;
  };
  // The two test-utf8 rows show the effect of the flag on equal bytes. The first letter is C3 84,
  // which with the flag is the single letter Ä. Without it each byte is a character of its own: C3
  // becomes the box-drawing sign E2 94 9C and 84 becomes ä, C3 A4.
  const std::vector<Case> cases = {
      {"zip2/chinese.zip", "\xE4\xB8\x83\xE4\xB8\xAA\xE6\x88\xBF\xE9\x97\xB4.txt"},  // Unicode Path field
      {"zip2/linux-7z.zip", "\xE4\xBD\xA0\xE5\xA5\xBD.txt"},                         // UTF-8 flag
      {"zip2/windows-7zip.zip", "\xE4\xBD\xA0\xE5\xA5\xBD.txt"},
      {"libzip/test-utf8.zip",
       "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC4\x87\xC3\xA7\xC4\x89\xC3\xA9"
       "\xC3\xA8\xC3\xAA\xC3\xAB\xC4\x93"},
      // The same bytes without the flag read as code page 437.
      {"libzip/test-utf8-unmarked.zip",
       "\xE2\x94\x9C\xC3\xA4\xE2\x94\x9C\xC3\xBB\xE2\x94\x9C\xC2\xA3\xE2\x94\x9C\xC3\xB1\xE2\x94\x9C\xE2\x95\xA2\xE2"
       "\x94\x9C\xE2\x95\x9D\xE2\x94\x9C\xC6\x92\xE2\x94\x80\xC3\xA7\xE2\x94\x9C\xC2\xBA\xE2\x94\x80\xC3\xAB\xE2\x94"
       "\x9C\xE2\x8C\x90\xE2\x94\x9C\xC2\xBF\xE2\x94\x9C\xC2\xAC\xE2\x94\x9C\xC2\xBD\xE2\x94\x80\xC3\xB4"},
  };
  for (const auto& c : cases) {
    const auto bytes = load(c.file);
    auto a = Archive::open(bytes);
    ASSERT_TRUE(a) << c.file;
    // find gives an optional index, so this tests that the name was found; a match at index 0 also
    // counts as true. On failure the message shows how the first name was really decoded.
    EXPECT_TRUE(a->find(c.name)) << c.file << " holds " << a->name(0);
  }
}

TEST_F(ZipConformance, StatsAndContents) {
  // What the directory should say about one entry, and the content that reading it should give.
  struct Case {
    const char* file;
    std::size_t index;
    const char* name;
    std::uint64_t size;
    // Zero means that the row makes no claim, and the loop then leaves the comparison out. The
    // fileorder row, for example, has five stored bytes and a zero here.
    std::uint64_t compressed;
    // Zero leaves the checksum uncompared, as with the compressed size. The read below still has
    // to end without an error.
    std::uint32_t crc;
    // Here zero is a real expectation: it is the ZIP number for stored data, and 8 is the one for
    // DEFLATE.
    std::uint16_t method;
    std::string content;
  };
  // In the streamed rows the compressed size exceeds the plain one: the two bytes "a\n" take four
  // as DEFLATE, so a reader must not assume that compression shrinks an entry.
  const std::vector<Case> cases = {
      {"libzip/streamed.zip", 0, "-", 2, 4, 0xddeaa107, 8, "a\n"},
      {"libzip/streamed-zip64.zip", 0, "-", 2, 4, 0xddeaa107, 8, "a\n"},
      {"libzip/zip-in-archive-comment.zip", 0, "test", 5, 5, 0x3bb935c6, 0, "test\n"},
      {"libzip/encrypt-none.zip", 1, "encrypted", 10, 10, 0xfb8c5e55, 0, "encrypted\n"},
      {"libzip/fileorder.zip", 0, "file1", 5, 0, 0, 0, "file1"},
      {"zip2/data_descriptor.zip", 0, "hello.txt", 12, 0, 0, 8, "Hello World\n"},
      {"zip2/zip64_demo.zip", 0, "-", 14, 0, 0, 0, "Hello, world!\n"},
      {"zip2/mimetype.zip", 0, "mimetype", 39, 39, 0, 0, "application/vnd.oasis.opendocument.text"},
  };
  for (const auto& c : cases) {
    const auto bytes = load(c.file);
    auto a = Archive::open(bytes);
    ASSERT_TRUE(a) << c.file;
    const auto& e = a->entry(c.index);
    EXPECT_EQ(e.name, c.name) << c.file;
    EXPECT_EQ(e.uncompressed_size, c.size) << c.file;
    if (c.compressed) {
      EXPECT_EQ(e.compressed_size, c.compressed) << c.file;
    }
    if (c.crc) {
      EXPECT_EQ(e.crc32, c.crc) << c.file;
    }
    EXPECT_EQ(e.method, c.method) << c.file;
    auto r = a->open_entry(c.index);
    ASSERT_TRUE(r) << c.file;
    // The directory fields above can be right while the data is read from the wrong place, so the
    // content is checked as well.
    const auto out = zip_test::read_all(*r);
    EXPECT_FALSE(out.error) << c.file;
    EXPECT_EQ(out.data, c.content) << c.file;
  }
}

TEST_F(ZipConformance, SymlinkModeAndPrependedBytes) {
  auto sym = load("zip2/symlink.zip");
  auto a = Archive::open(sym);
  ASSERT_TRUE(a);
  // Octal, as in Unix modes: 0120000 is the file type of a symbolic link and 0755 its permission
  // bits. Both must survive, or the link would look like a regular file.
  EXPECT_EQ(a->entry(0).unix_mode, 0120755u);

  auto ts = load("zip2/extended_timestamp.zip");
  // Four extra bytes in front leave the offsets recorded in the archive four too small. The reader
  // has to work out that shift and apply it both to the directory and to the local headers.
  ts.insert(ts.begin(), {0, 1, 2, 3});
  auto b = Archive::open(ts);
  ASSERT_TRUE(b) << b.error().text;
  ASSERT_EQ(b->size(), 2u);
  // Opening alone would prove only that the directory was found; reading both entries to the end
  // proves that the shift reaches their data too.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_outcome(*b, i), 'o');
}

TEST_F(ZipConformance, EntryCountsOfLargeDirectories) {
  // The fixture checks only for the directory, so this test looks for its own container and skips
  // without it.
  if (!fs::exists(corpus() / "libzip/manyfiles-zip.zip")) GTEST_SKIP() << "no manyfiles-zip.zip";
  const auto container = load("libzip/manyfiles-zip.zip");
  // The classic end record has 16 bits for the entry count, in which 70000 would read as 4464,
  // 133000 as 1928 and 65536 as 0. The numbers expected here are the full counts. A "fail" row
  // must be refused at opening, not opened with some other number of entries.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"manyfiles.zip", "70000"},       {"manyfiles-zip64.zip", "70000"},       {"manyfiles-133000.zip", "133000"},
      {"manyfiles-65536.zip", "65536"}, {"manyfiles-zip64-modulo.zip", "fail"}, {"manyfiles-fewer.zip", "fail"},
      {"manyfiles-more.zip", "fail"},
  };
  for (const auto& [name, want] : cases) {
    // If the inner archive cannot be extracted, the result is empty and does not open. A "fail"
    // row would then match by accident, but inner has already recorded a failure, so the test
    // still fails.
    const auto bytes = inner(container, name);
    auto a = Archive::open(bytes);
    EXPECT_EQ(a ? std::to_string(a->size()) : "fail", want) << name;
  }
}

TEST_F(ZipConformance, FourGibibyteEntryKeepsItsZip64Sizes) {
  // This container is also checked by itself, so a corpus without it skips the test instead of
  // failing it.
  if (!fs::exists(corpus() / "libzip/bigzero-zip.zip")) GTEST_SKIP() << "no bigzero-zip.zip";
  // The outer archive is needed only during this call; what comes back is a separate copy of the
  // inner one.
  const auto bytes = inner(load("libzip/bigzero-zip.zip"), "bigzero.zip");
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a) << a.error().text;
  const auto& e = a->entry(0);
  EXPECT_EQ(e.name, "bigzero");
  // This is 2^32, one more than a 32-bit field can hold, so the value has to come from the ZIP64
  // extra field; cut to 32 bits it would be 0. The compressed size below is about a thousandth of
  // it, so a limit on the compression ratio would have to leave room for such entries.
  EXPECT_EQ(e.uncompressed_size, 4'294'967'296u);
  EXPECT_EQ(e.compressed_size, 4'168'157u);
  EXPECT_EQ(e.crc32, 0xd202ef8du);
  // The first megabytes inflate; reading all 4 GiB belongs in a benchmark.
  auto r = a->open_entry(0);
  ASSERT_TRUE(r);
  std::vector<std::uint8_t> buf(1u << 20);
  // Eight reads of at most 1 MiB stay far from the end of the entry, so the checksum is not
  // reached here. Each read has to deliver something, because a zero would mean that the entry
  // ended early.
  for (int i = 0; i < 8; ++i) {
    auto got = r->read(buf);
    ASSERT_TRUE(got);
    ASSERT_GT(*got, 0u);
  }
}

}  // namespace
