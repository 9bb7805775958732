#include "platform/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

#include "platform/utf8.hpp"

namespace {

namespace u = platform::unicode;

TEST(Unicode, LowerCasingInTheRootLocale) {
  EXPECT_EQ(u::to_lower("ABC Line 1"), "abc line 1");
  EXPECT_EQ(u::to_lower("İstanbul"), "i̇stanbul");   // not the Turkish "istanbul"
  EXPECT_EQ(u::to_lower("IŞIK"), "işik");           // dotless I is not Turkish here either
  EXPECT_EQ(u::to_lower("ΟΔΟΣ"), "οδος");           // final sigma in a whole text
  EXPECT_EQ(u::to_lower_per_char("ΟΔΟΣ"), "οδοσ");  // no context per character
  EXPECT_EQ(u::to_lower_per_char("İ"), "i̇");
  EXPECT_EQ(u::to_lower("ÀÉÎ Ǆ"), "àéî ǆ");
  EXPECT_EQ(u::to_lower(""), "");
  // Invalid bytes come back as U+FFFD, never read past.
  EXPECT_EQ(u::to_lower("A\xC3"), "a\xEF\xBF\xBD");
}

// The per-character form is ICU's full mapping of each character alone.
TEST(Unicode, PerCharacterLowerCasingMatchesIcuForEveryCodePoint) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text.clear();
    platform::utf8::append(text, cp);
    icu::UnicodeString icu_form(static_cast<UChar32>(cp));
    icu_form.toLower(icu::Locale::getRoot());
    std::string want;
    icu_form.toUTF8String(want);
    ASSERT_EQ(u::to_lower_per_char(text), want) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Unicode, EqualAfterPerCharacterLowerCasing) {
  EXPECT_TRUE(u::equal_lower_per_char("Central", "CENTRAL"));
  EXPECT_TRUE(u::equal_lower_per_char("İstasyon", "i̇STASYON"));
  EXPECT_FALSE(u::equal_lower_per_char("İstasyon", "iSTASYON"));
  EXPECT_TRUE(u::equal_lower_per_char("ΟΔΟΣ", "οδοσ"));
  EXPECT_FALSE(u::equal_lower_per_char("abc", "abcd"));
  EXPECT_FALSE(u::equal_lower_per_char("abcd", "abc"));
  EXPECT_TRUE(u::equal_lower_per_char("", ""));
  EXPECT_TRUE(u::equal_lower_per_char("a\xC3", "A\xEF\xBF\xBD"));  // invalid bytes read as U+FFFD
}

TEST(Unicode, WhiteSpaceTrimming) {
  EXPECT_EQ(u::trim_white_space("\u3000\u00a0 x y\u2028\t\u0085"), "x y");
  EXPECT_EQ(u::trim_white_space(" x\u200b "), "x\u200b");  // U+200B is not White_Space
  EXPECT_EQ(u::trim_white_space("\u2003"), "");
  EXPECT_EQ(u::trim_white_space(" \xe2\x80"), "\xe2\x80");
  EXPECT_EQ(u::trim_white_space("\xa0 "), "\xa0");  // a lone continuation byte stops the trim
  EXPECT_EQ(u::trim_white_space("plain"), "plain");
}

TEST(Unicode, PropertiesAndCounting) {
  for (const char32_t c : {U'a', U'Z', U'ğ', U'ж', U'中', U'ア', U'Ⅻ'}) EXPECT_TRUE(u::is_alphabetic(c)) << int(c);
  for (const char32_t c : {U'-', U' ', U'5', U'٣', U'_'}) EXPECT_FALSE(u::is_alphabetic(c)) << int(c);
  for (const char32_t c : {U'0', U'٣', U'Ⅻ', U'½', U'²'}) EXPECT_TRUE(u::is_number(c)) << int(c);
  for (const char32_t c : {U'a', U'-', U'.'}) EXPECT_FALSE(u::is_number(c)) << int(c);
  EXPECT_TRUE(u::is_white_space(0x3000));
  EXPECT_FALSE(u::is_white_space(0x200B));

  EXPECT_EQ(u::scalar_count(""), 0u);
  EXPECT_EQ(u::scalar_count("abc"), 3u);
  EXPECT_EQ(u::scalar_count("ĞŞÇ"), 3u);
  EXPECT_EQ(u::scalar_count("😀x"), 2u);
  EXPECT_EQ(u::scalar_count("i̇"), 2u);              // a letter and a combining mark
  EXPECT_EQ(u::scalar_count("a\xF0\x9F\x98"), 2u);  // one cut-off sequence counts once
}

}  // namespace
