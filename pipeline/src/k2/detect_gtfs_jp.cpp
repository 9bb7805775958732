/*
 * Decides whether a feed is Japanese by trying signs in turn and stopping at the first that holds.
 * A passed-in or recorded signal settles it at once. Language tags of the feed, its translations
 * and its agencies come next, and the scan of names for kana comes last. The records are only
 * read, and a feed with none of these signs gives false.
 */
#include <algorithm>

#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/k2.hpp"
#include "platform/utf8.hpp"

namespace gtfs_pipeline::k2 {
namespace {

// Hiragana and full-width katakana, then half-width katakana. Kanji alone does not count; Chinese
// text shares those characters.
bool is_kana(char32_t cp) { return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9F); }

bool has_kana(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::utf8::Step step = platform::utf8::step(text, pos);
    // Every kana is a three-byte sequence.
    if (step.valid && step.len == 3) {
      const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k])); };
      // The bytes E3 81 82 give 0x3000 | 0x40 | 0x02 = 0x3042, which is in range.
      if (is_kana(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F))) return true;
    }
    pos += step.len;
  }
  return false;
}

}  // namespace

bool detect_gtfs_jp(const EntityRecords& records, bool signal) {
  using k1_parse::text::ascii_iequals;
  if (signal || records.jp_signal) return true;
  if (!records.feed_info.empty() && common::is_japanese_language_tag(records.feed_info.front().feed_lang)) return true;
  if (std::any_of(records.translations.begin(), records.translations.end(),
                  [](const auto& t) { return ascii_iequals(t.language, "ja-hrkt"); }))
    return true;
  // Language and time zone must match on the same agency.
  if (std::any_of(records.agency.begin(), records.agency.end(), [](const auto& a) {
        return a.agency_lang && common::is_japanese_language_tag(*a.agency_lang) &&
               ascii_iequals(a.agency_timezone, "asia/tokyo");
      }))
    return true;
  if (std::any_of(records.agency.begin(), records.agency.end(), [](const auto& a) { return has_kana(a.agency_name); }))
    return true;
  return std::any_of(records.stops.begin(), records.stops.end(),
                     [](const auto& s) { return s.stop_name && has_kana(*s.stop_name); });
}

}  // namespace gtfs_pipeline::k2
