/*
 * Checks the text-format helpers against tables of inputs and expected results: URLs, e-mail
 * addresses, phone numbers, language tags, currency codes, amounts and colour contrast. Plain
 * yes-or-no helpers of one argument go through check_flags, while those that take two arguments or
 * return an optional have their own tables and loops. Many inputs come in pairs on either side of
 * a limit, and some hold raw bytes to bring in control characters, Unicode spaces and broken
 * UTF-8.
 */
#include "pipeline/src/k2/format_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace fc = gtfs_pipeline::k2::common;

// The text is an owning string so that a case can be built in place, such as 64 letters followed
// by a domain.
struct FlagCase {
  std::string text;
  bool expected;
};

// The predicate is a template parameter, so any callable that accepts a string fits. A failed case
// does not stop the later ones, and its text is printed in quotes so that padding and empty input
// can be seen.
template <typename F>
void check_flags(F f, std::initializer_list<FlagCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(f(c.text), c.expected) << "'" << c.text << "'";
}

// The scheme must be http or https in any letter case, with something after it. Nothing is
// trimmed, so a space at either end fails. Letters outside ASCII pass in host and path, but the
// control character U+0085 (bytes C2 85) and the invalid byte FF do not. A percent sign needs two
// hex digits: '%20' passes, '%2' and '%zz' fail. A second scheme right after the first is refused
// in either letter case.
TEST(FormatChecks, LooksLikeUrl) {
  check_flags(fc::looks_like_url, {
                                      {"http://example.com", true},
                                      {"https://example.com/a/b?c=d#e", true},
                                      {"HTTPS://EXAMPLE.COM", true},
                                      {"hTtP://example.com", true},
                                      {"http://example.com/%20x", true},
                                      {"http://example.com/çağrı/ülke", true},
                                      {"http://bücher.example/", true},
                                      {"http://[::1]:8080/", true},
                                      {"http://192.168.0.1/", true},
                                      {"http://", false},
                                      {"https://", false},
                                      {"http:/", false},
                                      {"ftp://example.com", false},
                                      {"example.com", false},
                                      {" http://example.com", false},
                                      {"http://example.com ", false},
                                      {"http://exa mple.com", false},
                                      {"http://example.com/a|b", false},
                                      {"http://example.com/a%2", false},
                                      {"http://example.com/a%", false},
                                      {"http://example.com/%zz", false},
                                      {"http://http://example.com", false},
                                      {"https://https://example.com", false},
                                      {"http://HTTP://example.com", false},
                                      {"http://exa_mple.com:99999", false},
                                      {"http://a..b:x/", false},
                                      {"http://example.com\x01", false},
                                      {"http://example.com/\xC2\x85", false},
                                      {"http://example.com/\xFF", false},
                                  });
}

// Looks at characters alone, so empty text passes here although it is no URL. The last two cases
// sit on a boundary: U+009F is the last of the C1 control characters and fails, while U+00A0, the
// next code point, passes. A percent sign with one hex digit or none after it fails, as does
// '%G0'.
TEST(FormatChecks, UrlEscapingOk) {
  check_flags(fc::url_escaping_ok, {
                                       {"", true},
                                       {"abc%41%7e", true},
                                       {"ağaç", true},
                                       {"%4", false},
                                       {"a%", false},
                                       {"%G0", false},
                                       {"a\"b", false},
                                       {"a<b", false},
                                       {"a>b", false},
                                       {"a\\b", false},
                                       {"a^b", false},
                                       {"a`b", false},
                                       {"a{b", false},
                                       {"a}b", false},
                                       {"a\tb", false},
                                       {"a\x7F", false},
                                       {"a\xC2\x9F", false},
                                       {"a\xC2\xA0", true},
                                   });
}

// The length limits are tested from both sides: 64 characters before the '@' pass and 65 fail, and
// a domain label passes with 63 and fails with 64. Dots may not lead, trail or double on either
// side of the '@', and a label may not begin or end with a hyphen. The last label needs at least
// two characters and no digits, so 'c', 'c0m' and '123' fail, though digits are fine in earlier
// labels, as in '1.2.3.com'.
TEST(FormatChecks, LooksLikeEmail) {
  // The no-break space case is written as two literals because a hex escape takes in all the hex
  // digits that follow it, and the 'b' would otherwise become part of the escape.
  check_flags(fc::looks_like_email, {
                                        {"info@example.com", true},
                                        {"first.last+tag@sub.example.org", true},
                                        {"!#$%&'*+-/=?^_`{|}~@example.com", true},
                                        {"müşteri@örnek.com.tr", true},
                                        {"a@xn--bcher-kva.de", true},
                                        {"a@1.2.3.com", true},
                                        {"a@ex-ample.co", true},
                                        {"a@example.çom", true},
                                        {std::string(64, 'a') + "@example.com", true},
                                        {std::string(65, 'a') + "@example.com", false},
                                        {"a@" + std::string(63, 'b') + ".com", true},
                                        {"a@" + std::string(64, 'b') + ".com", false},
                                        {"", false},
                                        {"example.com", false},
                                        {"a@b@example.com", false},
                                        {"@example.com", false},
                                        {"a@", false},
                                        {".a@example.com", false},
                                        {"a.@example.com", false},
                                        {"a..b@example.com", false},
                                        {"a b@example.com", false},
                                        {"a\xC2\xA0"
                                         "b@example.com",
                                         false},
                                        {"a\x01@example.com", false},
                                        {"a(b)@example.com", false},
                                        {"a@example", false},
                                        {"a@example.c", false},
                                        {"a@example.c0m", false},
                                        {"a@example.123", false},
                                        {"a@-example.com", false},
                                        {"a@example-.com", false},
                                        {"a@example..com", false},
                                        {"a@.example.com", false},
                                        {"a@example.com.", false},
                                        {"a@exa_mple.com", false},
                                        {"a@exam ple.com", false},
                                        {"a\xFF@example.com", false},
                                    });
}

// Five digits pass and four fail, yet '1-800-FLOWERS' passes with four, so the number of digits
// does not decide alone. Words are accepted after the number, not before or inside it. 'ext'
// passes in the three letter cases tried, but 'TOLL FREE' only in capitals. Space around the
// number is ignored, including the em space U+2003 (bytes E2 80 83), while a tab inside it fails.
TEST(FormatChecks, LooksLikePhone) {
  check_flags(fc::looks_like_phone, {
                                        {"+90 (212) 555-12-34", true},
                                        {"  0212 555 12 34  ", true},
                                        {"555.1234", true},
                                        {"12345", true},
                                        {"1-800-FLOWERS", true},
                                        {"555 1234 ext", true},
                                        {"555 1234 EXT", true},
                                        {"555 1234 Ext", true},
                                        {"555 1234 TOLL FREE", true},
                                        {"555 1234 toll free", false},
                                        {"555 1234 Toll FREE", false},
                                        {"call 555 1234", false},
                                        {"555 ext 1234", false},
                                        {"555 1234x12", true},
                                        {"1234", false},
                                        {"12 ab", false},
                                        {"abcde", false},
                                        {"", false},
                                        {"   ", false},
                                        {"555/1234", false},
                                        {"555_1234", false},
                                        {"555\t1234", false},
                                        {"555 1234 #2", false},
                                        {"\xE2\x80\x83"
                                         "555 1234\xE2\x80\x83",
                                         true},
                                    });
}

// Follows the shape of a tag, subtag by subtag. 'de-abcd' passes because four letters after the
// language have the form of a script, but after the region in 'de-CH-abcd' they could only be a
// variant, and a four-character variant must start with a digit, as '1996' does. Up to three
// extended language subtags are allowed, so a fourth, 'abc', fails.
TEST(FormatChecks, LooksLikeBcp47) {
  // An extension letter may not occur twice, in either case, so 'en-a-bb-A-cc' fails. After 'x'
  // the rest is private use, which is why the second 'a' in 'en-a-bbb-x-a-ccc' is allowed.
  // 'i-klingon' passes as one of the registered irregular tags, and 'i-foo' is not among them.
  check_flags(fc::looks_like_bcp47, {
                                        {"en", true},
                                        {"en-US", true},
                                        {"zh-Hant-TW", true},
                                        {"sl-rozaj-biske", true},
                                        {"de-CH-1996", true},
                                        {"en-a-bbb-x-a-ccc", true},
                                        {"i-klingon", true},
                                        {"x-whatever", true},
                                        {"EN-gb-OED", true},
                                        {"zh-min-nan", true},
                                        {"zh-yue-HK", true},
                                        {"zh-cmn-yue-wuu-CN", true},
                                        {"zh-cmn-yue-wuu-abc-CN", false},
                                        {"es-419", true},
                                        {"tlh", true},
                                        {"abcdefgh", true},
                                        {"de-1901", true},
                                        {"de-abcd", true},
                                        {"de-CH-abcd", false},
                                        {"en-US-u-ca-gregory-t-ja", true},
                                        {"en-x-1", true},
                                        {"en-a", false},
                                        {"en-a-bb-a-cc", false},
                                        {"en-a-bb-A-cc", false},
                                        {"en-a-x-y", false},
                                        {"en-x", false},
                                        {"i-foo", false},
                                        {"x", false},
                                        {"e", false},
                                        {"en--US", false},
                                        {"-en", false},
                                        {"en-", false},
                                        {"", false},
                                        {"en_US", false},
                                        {"abcdefghi", false},
                                        {"1en", false},
                                        {"en-US-US", false},
                                        {"a" + std::string(99, 'b'), false},
                                        {"en-aaaaaaa-bbbbbbb-ccccccc-ddddddd", true},
                                        {std::string(101, 'a'), false},
                                    });
  // 101 bytes of otherwise valid subtags.
  std::string long_tag = "x";
  while (long_tag.size() < 101) long_tag += "-a";
  // The length starts at 1 and grows by 2, so it lands on 101 exactly. A different starting text
  // could overshoot and weaken the limit test.
  EXPECT_EQ(long_tag.size(), 101u);
  EXPECT_FALSE(fc::looks_like_bcp47(long_tag));
  // The first 99 bytes are 'x' and 49 pairs of '-a', which is still a complete tag. Length is thus
  // the sole difference between this result and the one above.
  EXPECT_TRUE(fc::looks_like_bcp47(long_tag.substr(0, 99)));
}

// The first subtag must be exactly 'ja' in any letter case, so the three-letter 'jaa' and 'jpn'
// fail, as does 'ja' in a later place. 'ja--JP' begins correctly but has an empty subtag, so
// looking at the first subtag alone would not be enough.
TEST(FormatChecks, IsJapaneseLanguageTag) {
  check_flags(fc::is_japanese_language_tag, {
                                                {"ja", true},
                                                {"JA-jp", true},
                                                {"ja-Hira", true},
                                                {"jpn", false},
                                                {"jaa", false},
                                                {"en-ja", false},
                                                {"ja--JP", false},
                                                {" ja", false},
                                            });
}

TEST(FormatChecks, Iso4217Codes) {
  // An empty unit has two meanings: XAU and XXX are known codes that have no minor unit, while ZZZ
  // is not a code at all. Callers that need to tell them apart have to ask is_iso4217 as well.
  // Lower and mixed case count as unknown in both look-ups.
  const struct {
    const char* code;
    bool known;
    std::optional<std::uint8_t> unit;
  } cases[] = {
      {"USD", true, 2},
      {"EUR", true, 2},
      {"TRY", true, 2},
      {"JPY", true, 0},
      {"KRW", true, 0},
      {"XPF", true, 0},
      {"BHD", true, 3},
      {"TND", true, 3},
      {"CLF", true, 4},
      {"UYW", true, 4},
      {"XAU", true, std::nullopt},
      {"XXX", true, std::nullopt},
      {"AED", true, 2},
      {"ZWG", true, 2},
      {"usd", false, std::nullopt},
      {"Usd", false, std::nullopt},
      {"USDX", false, std::nullopt},
      {"", false, std::nullopt},
      {"ZZZ", false, std::nullopt},
      {"AAA", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(fc::is_iso4217(c.code), c.known);
    EXPECT_EQ(fc::iso4217_minor_unit(c.code), c.unit);
  }
  // Only the minor-unit look-up trims.
  EXPECT_FALSE(fc::is_iso4217(" USD"));
  EXPECT_EQ(fc::iso4217_minor_unit(" USD"), 2);
  // The bytes E3 80 80 are the ideographic space U+3000, so trimming covers more than ASCII
  // spaces.
  EXPECT_EQ(fc::iso4217_minor_unit("JPY\xE3\x80\x80"), 0);
  EXPECT_EQ(fc::iso4217_minor_unit(" "), std::nullopt);
}

TEST(FormatChecks, AmountHasIso4217Decimals) {
  // False means that the amount is a number whose written decimals do not match the currency. Text
  // that is not a number, such as 'abc' or '5,00', gives true, and so do blank amounts, unknown
  // currencies and those without a minor unit. Decimals are counted as written, not by value:
  // '5.0' fails for JPY although it is whole, and '1e5' has none, so it fits JPY but not USD.
  // 'inf' and 'NaN' are treated the same way, as numbers with no decimals.
  const struct {
    const char* amount;
    const char* currency;
    bool expected;
  } cases[] = {
      {"5", "JPY", true},      {"5", "USD", false},     {"5.00", "USD", true},     {"5.5", "USD", false},
      {"5.000", "USD", false}, {"5.0", "JPY", false},   {"5.", "USD", false},      {".50", "USD", true},
      {"5.125", "BHD", true},  {"5.1250", "CLF", true}, {"-3.50", "EUR", true},    {"+3.50", "EUR", true},
      {"5.2e1", "USD", false}, {"5.e10", "USD", false}, {"1e5", "USD", false},     {"1e5", "JPY", true},
      {"inf", "USD", false},   {"NaN", "JPY", true},    {" 5.00 ", " USD ", true}, {"5.00", "usd", true},
      {"5", "XAU", true},      {"5.1234", "XAU", true}, {"5", "ZZZ", true},        {"5", "US", true},
      {"5", "USDX", true},     {"", "USD", true},       {"  ", "USD", true},       {"abc", "USD", true},
      {"5,00", "USD", true},   {"5.0.0", "USD", true},  {".", "USD", true},        {"e5", "USD", true},
      {"1e", "USD", true},     {"0x10", "USD", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fc::amount_has_iso4217_decimals(c.amount, c.currency), c.expected)
        << "'" << c.amount << "' '" << c.currency << "'";
  }
}

TEST(FormatChecks, WcagLuminanceAndContrast) {
  // White has all three channels at 1, so its luminance is the sum of the channel weights, 0.2126
  // + 0.7152 + 0.0722.
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("FFFFFF"), 1.0);
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("ffffff"), 1.0);
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("000000"), 0.0);
  // The ratio is the lighter luminance plus 0.05 over the darker plus 0.05, here 1.05 / 0.05 = 21,
  // the highest value possible. Swapping the arguments must not change it.
  EXPECT_EQ(fc::wcag_contrast_ratio("FFFFFF", "000000"), 21.0);
  EXPECT_EQ(fc::wcag_contrast_ratio("000000", "FFFFFF"), 21.0);
  // The same colour in different letter case has equal luminance on both sides, which gives the
  // lowest ratio, 1.
  EXPECT_EQ(fc::wcag_contrast_ratio("123abc", "123ABC"), 1.0);

  // 10/255 sits below the WCAG threshold 0.03928, so it is divided, not raised.
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("0A0000"), 0.2126 * (10.0 / 255.0 / 12.92));
  // A full channel linearises to 1, so a pure colour yields exactly its own weight.
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("00FF00"), 0.7152);
  EXPECT_EQ(fc::wcag_contrast_ratio::luminance("0000FF"), 0.0722);
  const auto grey = fc::wcag_contrast_ratio::luminance("777777");
  ASSERT_TRUE(grey.has_value());
  // 0x77 is 119, and 119 / 255 is about 0.4667, which is above the threshold. The power branch
  // gives ((0.4667 + 0.055) / 1.055) ^ 2.4, about 0.1845, and for a grey the weights add up to 1
  // and leave it unchanged. A tolerance is used because of the power function.
  EXPECT_NEAR(*grey, 0.18447, 1e-5);
  const auto ratio = fc::wcag_contrast_ratio("777777", "FFFFFF");
  ASSERT_TRUE(ratio.has_value());
  // 1.05 / (0.18447 + 0.05) is about 4.478, just under the 4.5 that WCAG level AA asks for normal
  // text.
  EXPECT_NEAR(*ratio, 4.478, 1e-3);

  // Several of these are six bytes long and so get past a check of length alone: '#FFFFF',
  // 'GGGGGG', the ones with spaces, and the last, which is two full-width letters of three UTF-8
  // bytes each.
  for (const char* bad : {"", "FFFFF", "FFFFFFF", "#FFFFF", "#FFFFFF", "GGGGGG", "FF FF ", " FFFFF", "ＦＦ"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fc::wcag_contrast_ratio::luminance(bad), std::nullopt);
    // A bad colour on either side leaves no ratio at all, so both argument positions are tried
    // against a valid black.
    EXPECT_EQ(fc::wcag_contrast_ratio(bad, "000000"), std::nullopt);
    EXPECT_EQ(fc::wcag_contrast_ratio("000000", bad), std::nullopt);
  }
}

}  // namespace
