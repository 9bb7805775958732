/*
 * Checks how message catalogs are parsed and how notices and fatal errors are put into another
 * language. Dictionary::parse turns a JSON text into a dictionary or an error, a Translator takes
 * over one or two dictionaries, and its translate methods rewrite the texts of an object in place.
 * Small catalogs written here fix the lookup order, placeholder filling, plural agreement and the
 * rewording of built-in Turkish texts. The embedded catalogs are parsed as well, and some of their
 * titles are checked for wording. Where no entry is found the built-in text has to stay, so the
 * sample notices carry marker texts that reveal it.
 */
#include "core/src/i18n.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "locales/catalogs.hpp"

namespace {

using namespace gtfs_core;
using i18n::Dictionary;
using i18n::Translator;

// ASSERT macros return without a value and cannot be used in a function that returns one, so the
// failure is recorded here and an empty dictionary is returned. The calling test then goes on and
// is still marked as failed.
Dictionary parse_ok(std::string_view text) {
  auto d = Dictionary::parse(text, "xx");
  if (!d) ADD_FAILURE() << d.error();
  return d ? std::move(*d) : Dictionary{};
}

struct ParseCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: readable
};

TEST(CatalogParse, ShapeFaultsAreUnreadable) {
  const ParseCase cases[] = {
      {"minimal", R"({"messages":{},"remediations":{},"titles":{},"fatal_messages":{}})", nullptr},
      {"extra keys ignored", R"({"meta":[1,{"a":2}],"messages":{},"remediations":{},"titles":{},"fatal_messages":{}})",
       nullptr},
      {"blanks everywhere",
       "{ \"messages\" : { \"A\" : \"x\" , \"B\":\"{y}\" } ,\n \"remediations\":{},\"titles\":{ "
       "},\"fatal_messages\":{}}",
       nullptr},
      {"escaped section name", R"({"messag\u0065s":{},"remediations":{},"titles":{},"fatal_messages":{}})", nullptr},
      {"not json", "{\"messages\":", "embedded 'xx' locale is not readable: "},
      {"missing section", R"({"messages":{},"remediations":{},"fatal_messages":{}})",
       "embedded 'xx' locale is not readable: missing field `titles` at line 1 column "},
      {"section twice", "{\"messages\":{},\n\"messages\":{},\"remediations\":{},\"titles\":{},\"fatal_messages\":{}}",
       "embedded 'xx' locale is not readable: duplicate field `messages` at line 2 column 10"},
      {"section not a map", R"({"messages":[],"remediations":{},"titles":{},"fatal_messages":{}})",
       "embedded 'xx' locale is not readable: invalid type: sequence, expected a map at line 1 column "},
      {"value not a text", R"({"messages":{"A":1},"remediations":{},"titles":{},"fatal_messages":{}})",
       "embedded 'xx' locale is not readable: invalid type: integer `1`, expected a string at line 1 column "},
      {"root not an object", "[]", "embedded 'xx' locale is not readable: invalid type: sequence, expected a map"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Dictionary::parse(c.text, "xx");
    if (c.error == nullptr) {
      EXPECT_TRUE(d.has_value()) << d.error();
    } else {
      ASSERT_FALSE(d.has_value());
      // With a start position of 0, rfind can match only at the very beginning, which makes this a
      // prefix test.
      EXPECT_EQ(d.error().rfind(c.error, 0), 0u) << d.error();
      // Asked of each fault, as some of the expected prefixes stop before the position.
      EXPECT_NE(d.error().find(" at line "), std::string::npos) << d.error();
    }
  }
}

// Runs the real catalogs through the same parser, so a fault in one of them shows up here with its
// position.
TEST(CatalogParse, EmbeddedCatalogsAreReadable) {
  ASSERT_EQ(locales::embedded_catalogs().size(), 3u);
  for (const locales::Catalog& c : locales::embedded_catalogs()) {
    auto d = Dictionary::parse(c.json, c.lang);
    ASSERT_TRUE(d.has_value()) << d.error();
    // The same number is required of each language, which catches a fatal text that was added to
    // one catalog and forgotten in another. Adding a text to all of them means raising the number.
    EXPECT_EQ(d->fatal_messages.size(), 18u) << c.lang;
  }
}

// One small catalog per role: a primary over an English fallback.
constexpr const char* PRIMARY = R"({
  "titles": {"ARC_026": "P-title", "JPN_006": "P-jpn"},
  "messages": {
    "JPN_006": "P-base", "JPN_006.v3": "P-v3", "JPN_006.v4.unusable": "P-v4-unusable",
    "STM_047": "P-stm", "STM_047.missing_both": "P-both {entity_id}",
    "R_1": "id={entity_id} obs={observed_value} exp={expected_value} file={file} field={field} line={line}",
    "R_2": "{bad name} {x {entity_id}} {} {ünï_1} {open",
    "R_3": "[{entity_id}]"
  },
  "remediations": {"JPN_006": "P-rem", "STM_047.missing_both": "P-rem-both", "R_1": "{entity_id} stays"},
  "fatal_messages": {"InvalidInput.disabled_rule_spec": "rule {rule_id}.", "InvalidInput": "bare"}
})";
// The P- and E- prefixes show which catalog gave a text. JPN_006.v3 stands in both, so that a case
// can prove the primary wins when the key is the same.
constexpr const char* FALLBACK = R"({
  "titles": {"ARC_026": "E-title"},
  "messages": {"ARC_026": "E-msg", "JPN_006.v3": "E-v3-loses", "STM_047.missing_arrival": "E-arrival"},
  "remediations": {"ARC_026": "E-rem", "STM_047": "E-rem-stm"},
  "fatal_messages": {"ZipUnreadable.archive": "E-zip {detail}"}
})";

// The tr- texts stand for the built-in wording: finding one of them after translation means that
// no catalog entry was used.
Notice make(std::string rule, notice::Details details = {}) {
  Notice n;
  n.rule_id = std::move(rule);
  n.title = "tr-title";
  n.message = "tr-msg";
  n.remediation = "tr-rem";
  // Without entries the details stay unset, which is a different state from an empty map. The test
  // that needs an empty map creates it by hand.
  if (!details.empty()) n.details = std::move(details);
  return n;
}

// All three texts are checked in each case because each is looked up on its own: ARC_026 takes its
// title from the primary catalog, and its message and remediation from the fallback.
struct NoticeCase {
  const char* name;
  Notice in;
  const char* title;
  const char* message;
  const char* remediation;
};

// Keys are tried from the most specific to the bare rule id, and both catalogs are asked for one
// key before a shorter one is tried. For STM_047 with the variant missing_arrival, the fallback's
// "STM_047.missing_arrival" therefore beats the primary's "STM_047". The profile is lower-cased
// first, so V4 with the variant unusable finds "JPN_006.v4.unusable".
TEST(Translator, NoticeLookupOrderAndRendering) {
  const Translator t(parse_ok(PRIMARY), parse_ok(FALLBACK));
  // Leaves expected_value and field unset on purpose: their placeholders must turn into nothing,
  // while the rest are filled in.
  Notice fields = make("R_1");
  fields.entity_id = "E";
  fields.observed_value = "O";
  fields.file = "f.txt";
  fields.line = 42;
  // The same name is given in the details and as a field, with different values, to show which one
  // is used.
  Notice shadowed = make("R_3", {{"entity_id", "from-details"}});
  shadowed.entity_id = "from-field";
  // The details map exists but holds nothing, so placeholders have to be filled from the notice's
  // own fields.
  Notice empty_details = make("R_3");
  empty_details.details.emplace();
  empty_details.entity_id = "field";

  // In R_2 only well-formed names are replaced. {entity_id} and {ünï_1} have no value here and
  // vanish, which leaves "{x }" around the first and two blanks where the second stood; "{bad
  // name}", "{}" and the unclosed "{open" stay as text. The R_1 case also shows that remediations
  // are not filled in: its "{entity_id}" comes out unchanged although the notice has an entity id.
  const NoticeCase cases[] = {
      {"fallback for what the primary lacks", make("ARC_026"), "P-title", "E-msg", "E-rem"},
      {"profile lower-cased, variant key", make("JPN_006", {{"jp_profile", "V4"}, {"message_variant", "unusable"}}),
       "P-jpn", "P-v4-unusable", "P-rem"},
      {"profile key alone", make("JPN_006", {{"jp_profile", "v3"}}), "P-jpn", "P-v3", "P-rem"},
      {"no profile, no variant", make("JPN_006"), "P-jpn", "P-base", "P-rem"},
      {"unknown profile falls back to the rule id", make("JPN_006", {{"jp_profile", "v9"}}), "P-jpn", "P-base",
       "P-rem"},
      {"variant for message and remediation", make("STM_047", {{"message_variant", "missing_both"}}), "tr-title",
       "P-both ", "P-rem-both"},
      {"longer English key beats shorter primary key", make("STM_047", {{"message_variant", "missing_arrival"}}),
       "tr-title", "E-arrival", "E-rem-stm"},
      {"no entry keeps the built-in texts", make("NOPE_001"), "tr-title", "tr-msg", "tr-rem"},
      {"fields fill in, absent ones vanish", fields, "tr-title", "id=E obs=O exp= file=f.txt field= line=42",
       "{entity_id} stays"},
      {"malformed placeholders stay as text", make("R_2"), "tr-title", "{bad name} {x } {}  {open", "tr-rem"},
      {"details entry beats the field", shadowed, "tr-title", "[from-details]", "tr-rem"},
      {"empty details map leaves the fields", empty_details, "tr-title", "[field]", "tr-rem"},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Translation edits the notice in place and the table is const, so each case works on a copy.
    Notice n = c.in;
    t.translate_notice(n);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.message, c.message);
    EXPECT_EQ(n.remediation, c.remediation);
  }
}

TEST(Translator, ProfileLowerCasingIsFullUnicode) {
  // U+0130 lower-cases to "i" plus a combining dot in the root locale.
  EXPECT_EQ(i18n::lower_case("V4"), "v4");
  // The result can be longer than the input: the two bytes C4 B0 become the three bytes 69 CC 87.
  EXPECT_EQ(i18n::lower_case("\xC4\xB0X"), "i\xCC\x87x");
  // A capital sigma on its own gives the ordinary small letter, CF 83, not the word-final form, CF
  // 82.
  EXPECT_EQ(i18n::lower_case("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(i18n::lower_case(""), "");
}

// Fatal errors use a stricter lookup than notices: with a variant set, the bare code is not tried.
TEST(Translator, FatalMessages) {
  const Translator t(parse_ok(PRIMARY), parse_ok(FALLBACK));
  struct Case {
    const char* name;
    FatalError in;
    const char* message;
  };
  // The "today" case is the one that shows the difference. "InvalidInput.today" is in neither
  // catalog, and the built-in "tr" stays even though the primary has a text for plain
  // "InvalidInput". The last case sets no detail parameter, so "E-zip {detail}" ends after its
  // blank.
  const Case cases[] = {
      {"variant key rendered from the parameters",
       FatalError(enums::FatalCode::InvalidInput, "tr").variant("disabled_rule_spec").param("rule_id", "STM_001"),
       "rule STM_001."},
      {"a missing variant key never falls back to the bare code",
       FatalError(enums::FatalCode::InvalidInput, "tr").variant("today"), "tr"},
      {"bare code without variant", FatalError(enums::FatalCode::InvalidInput, "tr"), "bare"},
      {"fallback catalog, missing parameter renders empty",
       FatalError(enums::FatalCode::ZipUnreadable, "tr").variant("archive"), "E-zip "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatalError e = c.in;
    t.translate_fatal(e);
    EXPECT_EQ(e.message, c.message);
  }
}

TEST(Translator, PrimaryWithoutFallbackKeepsBuiltInTexts) {
  // The catalog that serves as the fallback elsewhere is the only one here. Its sole JPN_006 entry
  // is the v3 message, and a notice without a profile does not look for that key, so the built-in
  // message stays.
  const Translator t(parse_ok(FALLBACK));
  Notice n = make("JPN_006");
  t.translate_notice(n);
  EXPECT_EQ(n.message, "tr-msg");
  Notice a = make("ARC_026");
  t.translate_notice(a);
  EXPECT_EQ(a.title, "E-title");
}

}  // namespace

namespace {

using Slots = std::vector<std::pair<std::string_view, std::string_view>>;

// Matches a text against a pattern with named slots and returns the slots in pattern order. No
// value means no match; an empty list means a match with a pattern that has no slots.
TEST(FixedTextPattern, SlotsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<Slots> want;
  };
  // The pattern must cover the whole text, so "exactly" does not match "exact". In "1, 2, 3!" the
  // slot a ends at the first ", " and holds "1", while b runs up to the final "!" and holds "2,
  // 3". A slot may also be empty, as dep is in "at end".
  const Case cases[] = {
      {"{n} rows · x", "12 rows · x", Slots{{"n", "12"}}},
      {"{n} rows · x", "12 rows · y", std::nullopt},
      {"{n} rows · x", "12 rows · x and more", std::nullopt},
      {"exact", "exact", Slots{}},
      {"exact", "exactly", std::nullopt},
      // A final literal ends the text, so a slot before it may hold the literal.
      {"'{a}' ve '{b}').", "'x' ve 'y ')' z').", Slots{{"a", "x"}, {"b", "y ')' z"}}},
      // A slot ends at the first occurrence of the literal after it.
      {"{a}, {b}!", "1, 2, 3!", Slots{{"a", "1"}, {"b", "2, 3"}}},
      {"at{dep} end", "at end", Slots{{"dep", ""}}},
      {"{rest}", "anything", Slots{{"rest", "anything"}}},
      {"a{x}b{y}c", "a1b", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(i18n::match_pattern(c.pattern, c.text), c.want);
  }
}

// Walks the real table, so a badly written entry fails here with its rule, field and pattern in
// the trace.
TEST(FixedTextPattern, EveryEntryIsWellFormed) {
  // Each wording refers only to closed slots, and every language has a text
  // for the values it replaces (a message may keep the catalog's).
  for (const i18n::FixedText& t : i18n::fixed_texts()) {
    SCOPED_TRACE(std::string(t.rule_id) + " " + std::string(t.field) + " " + std::string(t.pattern));
    // The accepted targets: the message, one of the value names, or a single slot, written with
    // the prefix "slot:".
    EXPECT_TRUE(t.field == "message" || t.field == "value" || t.field == "observed_value" ||
                t.field == "expected_value" || t.field.starts_with("slot:"));
    EXPECT_FALSE(t.wording.en.empty());
    if (t.field != "message") {
      EXPECT_FALSE(t.wording.fr.empty());
      EXPECT_FALSE(t.wording.ja.empty());
    }
    // French and Japanese may be empty for a message; an empty wording has no braces of either
    // kind and passes without a special case.
    for (std::string_view w : {t.wording.en, t.wording.fr, t.wording.ja}) {
      std::size_t open = 0, close = 0;
      for (char ch : w) {
        // The comparison adds 1 for a matching character and 0 otherwise.
        open += ch == '{';
        close += ch == '}';
      }
      EXPECT_EQ(open, close) << w;
    }
  }
}

// Takes counts as text, the way they stand in a notice. English has the singular for 1 only,
// French for 0 and 1, and Japanese has no separate singular, so even "1" gives false there.
TEST(PluralChooser, CategoriesOfTheLanguages) {
  const i18n::PluralChooser en("en"), fr("fr"), ja("ja");
  EXPECT_TRUE(en.is_one("1"));
  EXPECT_FALSE(en.is_one("0"));
  EXPECT_FALSE(en.is_one("2"));
  EXPECT_TRUE(fr.is_one("0"));
  EXPECT_TRUE(fr.is_one("1"));
  EXPECT_FALSE(fr.is_one("2"));
  EXPECT_FALSE(ja.is_one("1"));
  // Text that is not a plain whole number must not pass as a singular: a fraction, an empty text
  // and a negative number all give false in English.
  EXPECT_FALSE(en.is_one("1.5"));
  EXPECT_FALSE(en.is_one(""));
  EXPECT_FALSE(en.is_one("-1"));
  // Beyond the counts worked out in advance the rules still answer.
  EXPECT_FALSE(en.is_one("1001"));
  EXPECT_FALSE(fr.is_one("1000000"));
  // Twenty nines do not fit in 64 bits, so this count must be answered without being cut down to a
  // smaller number.
  EXPECT_FALSE(en.is_one("99999999999999999999"));
}

// The message "built-in" is a marker: it would survive only if the catalog's ARC_033 entry were
// not used.
Notice fixed_text_notice(std::string observed) {
  Notice n;
  n.rule_id = "ARC_033";
  n.file = "trips.txt";
  n.line = 3;
  n.observed_value = std::move(observed);
  n.message = "built-in";
  return n;
}

// The observed value is itself a fixed Turkish text, so it has to be translated before it goes
// into the catalog's message.
TEST(TranslateNotice, FixedValuesTakeTheLanguageAndItsPlural) {
  const char* doc = R"x({"messages":{"ARC_033":"{file}: {observed_value} (line {line})"},"remediations":{},)x"
                    R"x("titles":{},"fatal_messages":{}})x";
  struct Case {
    const char* lang;
    const char* observed;
    const char* want;
  };
  // The count is read out of the value: "1 rows · ..." gives "1 row with ..." in English and "1
  // ligne avec ..." in French, and higher counts take the plural wording.
  const Case cases[] = {
      {"en", "1 rows · tırnaksız alan tırnak işareti içeriyor",
       "trips.txt: 1 row with a quote character inside an unquoted field (line 3)"},
      {"en", "3 rows · tırnaksız alan tırnak işareti içeriyor",
       "trips.txt: 3 rows with a quote character inside an unquoted field (line 3)"},
      {"fr", "1 rows · kapanış tırnağından sonra karakter var",
       "trips.txt: 1 ligne avec des caractères après un guillemet fermant (line 3)"},
      {"fr", "4 rows · kapanış tırnağından sonra karakter var",
       "trips.txt: 4 lignes avec des caractères après un guillemet fermant (line 3)"},
      // A value that is not one of the fixed texts is written as it stands.
      {"en", "something else", "trips.txt: something else (line 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.observed);
    // The language passed to parse is what selects the wording and the plural rule, as the JSON is
    // the same for each case.
    auto d = Dictionary::parse(doc, c.lang);
    ASSERT_TRUE(d.has_value());
    const Translator t(std::move(*d));
    Notice n = fixed_text_notice(c.observed);
    t.translate_notice(n);
    EXPECT_EQ(n.message, c.want);
    // Only the message shows the translated value. The field itself has to keep the original text.
    EXPECT_EQ(n.observed_value, c.observed);
  }
}

}  // namespace

namespace {

TEST(TranslateNotice, CountsTakeTheSingularWhereTheLanguageDoes) {
  // Holds English and French sentences in one document; each case parses it under the language
  // whose agreement rules it wants to see.
  const char* doc =
      R"x({"messages":{"CAL_024":"'{entity_id}' — {observed_value} trips are affected; {observed_value} rowsets.",)x"
      R"x("CAL_009":"{observed_value} courses sont concernées ({observed_value} jours).",)x"
      R"x("ARC_036":"{observed_value} entries have a local header.",)x"
      R"x("GEO_012":"{observed_value} arrêts sont regroupés ; {observed_value} enregistrements tarifaires )x"
      R"x(utilisent X ; {observed_value} entrées ont un en-tête."},)x"
      R"x("remediations":{},"titles":{},"fatal_messages":{}})x";
  struct Case {
    const char* lang;
    const char* rule;
    const char* count;
    const char* want;
  };
  // The words after a count change with it, verbs and adjectives included: "1 trips are affected"
  // becomes "1 trip is affected", and "1 enregistrements tarifaires utilisent" becomes "1
  // enregistrement tarifaire utilise". Each place where the count occurs is treated separately.
  // Only whole words change, so "rowsets" keeps its ending after 1. Zero takes the singular in
  // French and the plural in English.
  const Case cases[] = {
      {"en", "CAL_024", "1", "'1' — 1 trip is affected; 1 rowsets."},
      {"en", "CAL_024", "3", "'1' — 3 trips are affected; 3 rowsets."},
      {"en", "CAL_024", "0", "'1' — 0 trips are affected; 0 rowsets."},
      {"fr", "CAL_009", "1", "1 course est concernée (1 jour)."},
      {"fr", "CAL_009", "0", "0 course est concernée (0 jour)."},
      {"fr", "CAL_009", "2", "2 courses sont concernées (2 jours)."},
      {"en", "ARC_036", "1", "1 entry has a local header."},
      {"en", "ARC_036", "2", "2 entries have a local header."},
      {"fr", "GEO_012", "1", "1 arrêt est regroupé ; 1 enregistrement tarifaire utilise X ; 1 entrée a un en-tête."},
      {"fr", "GEO_012", "3",
       "3 arrêts sont regroupés ; 3 enregistrements tarifaires utilisent X ; 3 entrées ont un en-tête."},
      // Japanese has one form: the text stays as the catalog has it.
      {"ja", "CAL_009", "1", "1 courses sont concernées (1 jours)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.count);
    auto d = Dictionary::parse(doc, c.lang);
    ASSERT_TRUE(d.has_value());
    const Translator t(std::move(*d));
    Notice n;
    n.rule_id = c.rule;
    // The entity id is 1 in each case, even where the count is 3, so a 1 elsewhere in the sentence
    // must not make the counted words singular.
    n.entity_id = "1";
    n.observed_value = c.count;
    n.message = "built-in";
    t.translate_notice(n);
    EXPECT_EQ(n.message, c.want);
  }
}

}  // namespace

namespace {

// The primary catalog is Japanese and empty, so the message comes from the English fallback and
// must follow English plural rules. Under the Japanese ones the text would stay "1 rows are
// affected."
TEST(TranslateNotice, EnglishFallbackAgreesAsEnglish) {
  auto ja = Dictionary::parse(R"({"messages":{},"remediations":{},"titles":{},"fatal_messages":{}})", "ja");
  auto en = Dictionary::parse(
      R"({"messages":{"ARC_026":"{observed_value} rows are affected."},"remediations":{},"titles":{},)"
      R"("fatal_messages":{}})",
      "en");
  ASSERT_TRUE(ja.has_value() && en.has_value());
  const Translator t(std::move(*ja), std::move(*en));
  // The same template is read with 1 and with 2, so both the changed and the unchanged form are
  // covered.
  for (const auto& [count, want] : {std::pair{"1", "1 row is affected."}, std::pair{"2", "2 rows are affected."}}) {
    Notice n;
    n.rule_id = "ARC_026";
    n.observed_value = count;
    n.message = "built-in";
    t.translate_notice(n);
    EXPECT_EQ(n.message, want);
  }
}

}  // namespace

namespace {

// Built-in messages whose facts sit in the Turkish text only: the translation
// is worded from it, with the counts read at 1 and at several.
TEST(TranslateNotice, BuiltInMessagesKeepTheirFacts) {
  // The catalog has entries for both rules, yet "catalog" is expected nowhere: a built-in message
  // that matches a known pattern is reworded and takes precedence over the entry.
  const char* doc = R"x({"messages":{"STM_061":"catalog","FRQ_012":"catalog"},"remediations":{},)x"
                    R"x("titles":{},"fatal_messages":{}})x";
  struct Case {
    const char* lang;
    const char* rule;
    const char* built_in;
    const char* want;
  };
  // Numbers are carried over as written, so 14.2 keeps its decimal point in French too. The
  // STM_061 texts come in two shapes, one for a single named trip and one for several trips with a
  // speed range, and each has its own translation. The French and Japanese cases start from the
  // same Turkish text.
  const Case cases[] = {
      {"en", "STM_061",
       "'40' kodlu hattın 0 yönünde 'CITY1' seferi: stop_sequence 1 ile 3 arası 14.2 km kuş uçuşu mesafeyi 850 km/h "
       "ile kapatıyor (eşik 120 km/h) — duraklar ardışık değil, ara segmentler tek tek makul görünse de bütün "
       "imkânsız.",
       "Route '40', direction 0: trip 'CITY1' covers the 14.2 km straight-line distance between stops 'A' and 'B' "
       "(stop_sequence 1 to 3) at 850 km/h (limit 120 km/h) — the stops are not consecutive; each segment between "
       "them may look plausible, but together they are impossible."},
      {"fr", "STM_061",
       "'40' kodlu hattın 1 yönünde stop_sequence 2 ile 5 arası 14.2 km kuş uçuşu mesafe 3 seferde imkânsız hızla "
       "kapatılıyor — 700-850 km/h, eşik 120 km/h. Tek durak çifti, tek kök neden: seferler ayrı ayrı listelenmez.",
       "Ligne « 40 », sens 1 : les 14.2 km à vol d’oiseau entre les arrêts « A » et « B » (stop_sequence 2 à 5) sont "
       "parcourus à une vitesse impossible par 3 courses — 700-850 km/h, limite 120 km/h. Une seule paire d’arrêts, "
       "une seule cause : les courses ne sont pas listées une à une."},
      {"ja", "STM_061",
       "'40' kodlu hattın 1 yönünde stop_sequence 2 ile 5 arası 14.2 km kuş uçuşu mesafe 3 seferde imkânsız hızla "
       "kapatılıyor — 700-850 km/h, eşik 120 km/h. Tek durak çifti, tek kök neden: seferler ayrı ayrı listelenmez.",
       "路線「40」の方向1：停留所「A」と「B」の間（stop_sequence 2～5）の直線距離14.2 "
       "kmを3便が不可能な速度で移動しています（700-850 km/h、上限120 "
       "km/h）。1つの停留所の組、1つの原因のため、便は個別に列挙しません。"},
      {"en", "FRQ_012",
       "exact_times=1 iken end_time (07:00:00) son seferin kalkışına headway (600 sn) kadar uzakta — son sefer "
       "belirsiz kalıyor.",
       "With exact_times=1, end_time (07:00:00) falls exactly one headway (600 s) after a departure, so it is itself "
       "a departure time; whether a last trip leaves at end_time is ambiguous."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.rule);
    auto d = Dictionary::parse(doc, c.lang);
    ASSERT_TRUE(d.has_value());
    const Translator t(std::move(*d));
    Notice n;
    n.rule_id = c.rule;
    n.message = c.built_in;
    // The Turkish STM_061 texts do not name the stops, so the translations take 'A' and 'B' from
    // here. The FRQ_012 wording mentions no stop and is unaffected by the extra entries.
    n.details = notice::Details{{"stop_a", "A"}, {"stop_b", "B"}};
    t.translate_notice(n);
    EXPECT_EQ(n.message, c.want);
  }
}

}  // namespace

namespace {

// Each title names what its rule finds: the field it reads, the share it
// counts, the kind of character or path it looks for.
TEST(CatalogTitles, NameTheFindingOfTheirRule) {
  // Both texts are looked for as case-sensitive parts of the title, so "Most" and "most" are
  // different searches.
  struct Case {
    const char* lang;
    const char* rule;
    const char* has;
    const char* lacks;  // nullptr: nothing to rule out
  };
  // The forbidden texts keep neighbouring meanings apart. The ARC_021 title must speak of control
  // characters and not of Tab, which belongs in the title of ARC_030; GEO_021 may say "Many stops"
  // but not "Most", which would claim a larger share.
  const Case cases[] = {
      {"en", "ARC_021", "control character", "Tab"},
      {"en", "ARC_030", "Tab or line-break", nullptr},
      {"en", "ARC_026", "other than CRLF or LF", nullptr},
      {"fr", "ARC_026", "autre que CRLF ou LF", nullptr},
      {"ja", "ARC_026", "CRLFまたはLF以外", nullptr},
      {"en", "STM_048", "arrival_time", nullptr},
      {"fr", "STM_048", "arrival_time", nullptr},
      {"ja", "STM_048", "arrival_time", nullptr},
      {"en", "TRP_025", "missing or unknown", "not wheelchair accessible"},
      {"fr", "TRP_025", "absent ou inconnu", "ne sont pas accessibles"},
      {"ja", "TRP_025", "未設定または不明", "利用できません"},
      {"en", "GEO_021", "Many stops", "Most"},
      {"fr", "GEO_021", "De nombreux arrêts", "La plupart"},
      {"en", "VAT_006", "a large share", "most"},
      {"fr", "VAT_006", "une grande part", "majorité"},
      {"ja", "VAT_006", "大きな割合", "大半"},
      {"en", "CAL_007", "Long gap", nullptr},
      {"fr", "CAL_007", "Longue interruption", nullptr},
      {"en", "PTH_013", "from an entrance to a platform", "route"},
      {"fr", "PTH_013", "d’un accès à un quai", "itinéraire"},
      {"ja", "PTH_013", "出入口からのりばまで", nullptr},
      {"en", "PTH_027", "zero or cannot be read", nullptr},
      {"fr", "PTH_027", "nul ou illisible", nullptr},
      {"ja", "PTH_027", "ゼロまたは読み取れません", nullptr},
  };
  // Each embedded catalog is parsed once here rather than again for each case.
  std::vector<std::pair<std::string, Dictionary>> catalogs;
  for (const locales::Catalog& c : locales::embedded_catalogs()) {
    auto d = Dictionary::parse(c.json, c.lang);
    ASSERT_TRUE(d.has_value()) << d.error();
    catalogs.emplace_back(std::string(c.lang), std::move(*d));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.rule);
    // Points into the vector above, which is not changed after it has been filled, so the pointer
    // stays valid.
    const Dictionary* d = nullptr;
    for (const auto& [lang, dict] : catalogs)
      if (lang == c.lang) d = &dict;
    // Stops the test if a case names a language with no embedded catalog, before the pointer is
    // used.
    ASSERT_NE(d, nullptr);
    const auto it = d->titles.find(c.rule);
    // A missing title must end the test here, since the checks below read through the iterator.
    ASSERT_NE(it, d->titles.end());
    EXPECT_NE(it->second.find(c.has), std::string::npos) << it->second;
    if (c.lacks != nullptr) {
      EXPECT_EQ(it->second.find(c.lacks), std::string::npos) << it->second;
    }
  }
}

}  // namespace
