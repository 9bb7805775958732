/*
 * Feeds sample JSON documents from a shared directory to platform::json::parse and checks whether
 * each one is accepted or refused, not which value comes out. The first letter of a file's name
 * picks the expectation: y has to parse, n has to fail, and i is looked up in a table of recorded
 * outcomes. Two counts after the loop keep a run with missing samples from passing unnoticed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/json/parse.hpp"
#include "tests/cpp/support/shared_dir.hpp"

namespace {

// Outcomes of the implementation-defined cases: huge numbers that underflow
// to zero or only exceed 64-bit integers are read as floats; overflow to
// infinity, malformed UTF-8, lone surrogates, other encodings, a byte-order
// mark and nesting past the limit are rejected.
const std::map<std::string, bool> IMPLEMENTATION_DEFINED = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", false},
    {"i_number_neg_int_huge_exp.json", false},
    {"i_number_pos_double_huge_exp.json", false},
    {"i_number_real_neg_overflow.json", false},
    {"i_number_real_pos_overflow.json", false},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", false},
    {"i_string_1st_surrogate_but_2nd_missing.json", false},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false},
    {"i_string_incomplete_surrogate_pair.json", false},
    {"i_string_incomplete_surrogates_escape_valid.json", false},
    {"i_string_invalid_lonely_surrogate.json", false},
    {"i_string_invalid_surrogate.json", false},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_inverted_surrogates_U+1D11E.json", false},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_second_surrogate.json", false},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

// Binary mode hands the parser the exact bytes on disk, which matters for the samples in UTF-16 or
// with malformed UTF-8. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonConformance, JsonTestSuiteParsingCases) {
  const std::filesystem::path dir = test_support::shared_dir() / "testdata" / "json" / "test_parsing";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "JSONTestSuite corpus not found at " << dir;
  std::size_t seen_implementation_defined = 0;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The size check has to come first so that name[1] is in range. Names without an underscore in
    // second place are passed over and not counted.
    if (name.size() < 2 || name[1] != '_') continue;
    ++files;
    auto r = platform::json::parse(read_file(entry.path()));
    switch (name[0]) {
      case 'y':
        // The streamed message is evaluated only when the check fails, which is the one case where
        // r holds an error to describe.
        EXPECT_TRUE(r.has_value()) << name << ": " << r.error().to_string();
        break;
      case 'n':
        EXPECT_FALSE(r.has_value()) << name;
        break;
      case 'i': {
        auto it = IMPLEMENTATION_DEFINED.find(name);
        // ASSERT leaves the test here, so the end iterator is never dereferenced below. A new i
        // file therefore needs its entry in the table first.
        ASSERT_NE(it, IMPLEMENTATION_DEFINED.end()) << name << " has no recorded outcome";
        ++seen_implementation_defined;
        EXPECT_EQ(r.has_value(), it->second) << name;
        break;
      }
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
  }
  EXPECT_GT(files, 0u);
  // File names in one directory are distinct and each counted one was found in the table, so equal
  // counts mean that no entry lacks its file.
  EXPECT_EQ(seen_implementation_defined, IMPLEMENTATION_DEFINED.size());
}

}  // namespace
