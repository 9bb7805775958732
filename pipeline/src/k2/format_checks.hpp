#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// Syntax tests for values whose format comes from outside GTFS: web and
// e-mail addresses, phone numbers, language tags, currencies and amounts,
// colours. Pure: each borrows its text, keeps nothing and never fails; which
// rule a failing value raises is the caller's business. Nothing is trimmed
// unless said so.
namespace gtfs_pipeline::k2::common {

// An http or https address that the WHATWG URL parser accepts, with clean
// escaping and without a doubled scheme ("http://http://x").
bool looks_like_url(std::string_view text);
// No control characters, none of  " < > \ ^ ` { | }  or space, and every "%"
// followed by two hexadecimal digits.
bool url_escaping_ok(std::string_view text);

bool looks_like_email(std::string_view text);
// Trims Unicode white space first.
bool looks_like_phone(std::string_view text);

// BCP 47 (RFC 5646) well-formedness, grandfathered tags included.
bool looks_like_bcp47(std::string_view text);
// A well-formed tag whose language subtag is "ja" (any case).
bool is_japanese_language_tag(std::string_view text);

// One of the ISO 4217 codes, exactly as given (case-sensitive, not trimmed).
bool is_iso4217(std::string_view code);
// The number of decimals of the code (trimmed first); absent for unknown
// codes and for codes without a minor unit (XAU and the like).
std::optional<std::uint8_t> iso4217_minor_unit(std::string_view code);
// Whether the amount is written with the currency's number of decimals; true
// whenever that cannot be judged (empty or unreadable amount, unknown
// currency). Both texts are trimmed first.
bool amount_has_iso4217_decimals(std::string_view amount, std::string_view currency);

// WCAG 2 contrast ratio of two RRGGBB colours (no "#"), from 1 to 21; absent
// when either is not six hexadecimal digits. A function and a class share the
// name so that both `wcag_contrast_ratio(a, b)` and
// `wcag_contrast_ratio::luminance(c)` read as written in the rules.
std::optional<double> wcag_contrast_ratio(std::string_view colour_a, std::string_view colour_b);
struct wcag_contrast_ratio {
  // WCAG 2 relative luminance (0 to 1) of an RRGGBB colour.
  static std::optional<double> luminance(std::string_view colour);
};

}  // namespace gtfs_pipeline::k2::common
