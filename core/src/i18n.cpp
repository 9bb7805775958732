/*
 * Puts notices and fatal errors into the reader's language. A catalog document is checked and
 * split into four sections, and the translator looks up each text in its primary catalog and then
 * in the optional fallback. The built-in message of a notice is first matched against a table of
 * known patterns, which carries its values into a sentence of the target language; where none
 * fits, the catalog template is filled from fields and details. Counts choose singular or plural
 * by ICU's rules. The message is replaced after rendering, because the matched values are views
 * into it.
 */
#include "core/src/i18n.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace gtfs_core::i18n {
namespace {

namespace json = platform::json;

// The order is shared: the index of a name also addresses the seen flags in shape_fault and the
// targets in Dictionary::parse, so a section that is added or moved has to change there as well.
// It also decides which section is reported when several are missing: with titles alone present,
// messages is named.
constexpr std::array<std::string_view, 4> SECTIONS = {"messages", "remediations", "titles", "fatal_messages"};

// The tree has already accepted the document, so the scan below walks valid
// JSON only; it exists to see what the tree hides: keys given twice and where
// a value of the wrong type sits.
class Scan {
 public:
  // Keeps a view of the text and a byte offset into it, so the text has to outlive the scan and
  // the tokens it returns, which are views of the same bytes. The methods step over characters
  // without testing what they are; callers look with peek first or rely on the JSON having been
  // accepted.
  explicit Scan(std::string_view t) : t_(t) {}

  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // Gives a NUL at the end of the text. It equals none of the characters that callers compare
  // with, so they need no separate end test.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void eat() { ++i_; }
  std::size_t pos() const { return i_; }

  // From the opening quote to just after the closing one.
  std::string_view string_token() {
    // A backslash takes the next byte with it, so an escaped quote does not end the token. Unicode
    // escapes need nothing more, as their hex digits hold neither a quote nor a backslash. The
    // token is returned raw, with its quotes and escapes; decode_key turns it into text where the
    // content matters.
    const std::size_t from = i_++;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
    return t_.substr(from, i_ - from);
  }

  // Moves past one whole value of whatever type and returns its raw bytes. Strings go to
  // string_token, objects and arrays are walked by nesting depth, and numbers, true, false and
  // null run up to the next separator. shape_fault uses it to skip members it does not know and to
  // cut out a misplaced value whose type it then reports.
  std::string_view value_token() {
    const std::size_t from = i_;
    const char c = peek();
    if (c == '"') return string_token();
    if (c == '{' || c == '[') {
      int depth = 0;
      do {
        const char d = t_[i_];
        // Strings inside a container are skipped as a unit, so a brace within one does not disturb
        // the depth: {"a":"}"} ends at its last brace and not at the one in quotes. The continue
        // leads to the loop condition, which holds here because the opening bracket has already
        // raised depth to 1.
        if (d == '"') {
          string_token();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++i_;
      } while (depth > 0 && i_ < t_.size());
    } else {
      while (i_ < t_.size() && std::string_view(",}] \t\r\n").find(t_[i_]) == std::string_view::npos) ++i_;
    }
    return t_.substr(from, i_ - from);
  }

  // "{description} at line {l} column {c}" for the position `at`.
  std::string where(std::string_view description, std::size_t at) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k) {
      if (t_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return fmt::format("{} at line {} column {}", description, line, at - line_start);
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

// Leaves the escapes to the JSON parser, so a key that spells one of its letters as a unicode
// escape still compares equal to the section name. A token that does not give a string becomes the
// empty key, which equals no section name and is skipped as an unknown member.
std::string decode_key(std::string_view token) {
  auto v = json::parse(token);
  if (!v) return std::string();
  auto s = v->as_string();
  return s ? std::string(*s) : std::string();
}

// The first fault of the catalog's shape in document order, then the first
// missing section; nothing when the shape is sound.
std::optional<std::string> shape_fault(std::string_view text) {
  // Needs text that has already been accepted as a JSON object, which Dictionary::parse sees to
  // before the call. That is why the opening brace and the colons are stepped over without a test.
  Scan s(text);
  std::array<bool, SECTIONS.size()> seen{};
  s.ws();
  s.eat();  // '{'
  for (;;) {
    s.ws();
    // Tested at the start of each round, so an empty object and the end after the last member both
    // leave the loop here. The comma between members is consumed just below, before the next key
    // is read.
    if (s.peek() == '}') {
      s.eat();
      break;
    }
    if (s.peek() == ',') {
      s.eat();
      s.ws();
    }
    const std::string key = decode_key(s.string_token());
    const std::size_t after_key = s.pos();
    s.ws();
    s.eat();  // ':'
    s.ws();
    // SECTIONS.size() marks a key that names no section. Such a member is stepped over whatever
    // its type, so a catalog may carry further top-level entries; Dictionary::parse does not read
    // them.
    std::size_t section = SECTIONS.size();
    for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
      if (key == SECTIONS[k]) section = k;
    }
    if (section == SECTIONS.size()) {
      s.value_token();
      continue;
    }
    // Comes before the look at the value, so a second titles entry that is also of the wrong type
    // is reported as a duplicate and not as a type fault.
    if (seen[section]) return s.where(fmt::format("duplicate field `{}`", SECTIONS[section]), after_key);
    seen[section] = true;
    if (s.peek() != '{') {
      // The value is passed first, so the reported position is its end. The token is then parsed
      // on its own to give invalid_type a value to describe; a default Value takes its place if
      // that fails.
      const std::string_view token = s.value_token();
      auto v = json::parse(token);
      return s.where(json::invalid_type(v ? *v : json::Value(), "a map"), s.pos());
    }
    s.eat();
    for (;;) {
      s.ws();
      if (s.peek() == '}') {
        s.eat();
        break;
      }
      if (s.peek() == ',') {
        s.eat();
        s.ws();
      }
      s.string_token();
      s.ws();
      s.eat();  // ':'
      s.ws();
      // Each text has to be a JSON string, since Dictionary::parse later dereferences as_string
      // without a test. For a number, null or a nested object the value is passed first and the
      // report points to its end, as for a section that is no object.
      if (s.peek() != '"') {
        const std::string_view token = s.value_token();
        auto v = json::parse(token);
        return s.where(json::invalid_type(v ? *v : json::Value(), "a string"), s.pos());
      }
      s.string_token();
    }
  }
  for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
    if (!seen[k]) return s.where(json::missing_field(SECTIONS[k]), s.pos());
  }
  return std::nullopt;
}

// Both failures of Dictionary::parse, text that is not valid JSON and a catalog of the wrong
// shape, go through here and so share one wording that names the language.
std::string unreadable(std::string_view lang, std::string_view why) {
  return fmt::format("embedded '{}' locale is not readable: {}", lang, why);
}

// Appends `words` with its slots filled; "{name|one|other}" picks the form by
// the plural category of the slot's value, with "#" standing for the value.
template <class Resolve>
void render_wording(std::string& out, std::string_view words, const PluralChooser& plural, Resolve&& resolve) {
  // With the words "{n|# route|# routes} ({list})", n = 1 and list = "A" append "1 route (A)",
  // while n = 3 gives "3 routes (A)". Values are appended as they are and are not searched for
  // braces themselves, because pos moves through words alone; a stop name that contains "{n}"
  // comes out unchanged.
  std::size_t pos = 0;
  while (pos < words.size()) {
    const std::size_t open = words.find('{', pos);
    const std::size_t close = open == std::string_view::npos ? open : words.find('}', open + 1);
    // A brace that is not closed ends the loop, and the append after it copies that brace and what
    // follows unchanged. The same append brings the plain text behind the last slot.
    if (close == std::string_view::npos) break;
    out.append(words.substr(pos, open - pos));
    const std::string_view inner = words.substr(open + 1, close - open - 1);
    const std::size_t bar = inner.find('|');
    // The name given to resolve is the part before the first bar, or the whole slot if there is
    // none, since substr takes everything for npos. A leading # belongs to the name: {#n|# row|#
    // rows} asks for "#n", the name under which match_pattern records the pattern's {#n}. Inside
    // the forms, in contrast, # is the place of the value.
    const std::optional<std::string_view> value = resolve(inner.substr(0, bar));
    if (bar == std::string_view::npos) {
      // A plain slot without a value is dropped from the text. A slot with forms still writes one:
      // the empty view does not count as one, so the second form is taken, with nothing in the
      // place of #.
      if (value) out.append(*value);
    } else {
      const std::string_view forms = inner.substr(bar + 1);
      const std::size_t second = forms.find('|');
      // The first form belongs to the plural category one, the second to all others; if a slot
      // gives a single form, it serves both. A form need not print the number: {n|has|have}
      // repeats the decision for a verb elsewhere in the sentence. The language decides what
      // counts as one, so in French a count of 0 gives "0 ligne".
      const std::string_view form = plural.is_one(value.value_or(std::string_view{}))
                                        ? forms.substr(0, second)
                                        : (second == std::string_view::npos ? forms : forms.substr(second + 1));
      for (const char c : form) {
        if (c == '#')
          out.append(value.value_or(std::string_view{}));
        else
          out += c;
      }
    }
    pos = close + 1;
  }
  out.append(words.substr(pos));
}

// A catalog template counts with a plural noun ("{observed_value} trips are
// affected"); where the count takes the singular, the words right after it
// are replaced by their singular ("1 trip is affected"). Longest first.
using Agreement = std::span<const std::pair<std::string_view, std::string_view>>;

// The caller takes the first entry that fits the text after the count, so a longer phrase has to
// stand before its own beginning. With " trips" ahead of " trips are", the text "1 trips are
// affected" would become "1 trip are affected". Each entry starts with the space that follows the
// number. A language without a list gets an empty span, which turns the replacement off.
Agreement agreement(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> EN[] = {
      {" rows affected", " row affected"},
      {" rows are", " row is"},
      {" fare_rules rows", " fare_rules row"},
      {" stop_times rows", " stop_times row"},
      {" fare records", " fare record"},
      {" translation records", " translation record"},
      {" shape points", " shape point"},
      {" physical stops", " physical stop"},
      {" exception days", " exception day"},
      {" exception dates", " exception date"},
      {" block codes", " block code"},
      {" in-seat transfers", " in-seat transfer"},
      {" trips are", " trip is"},
      {" trips have", " trip has"},
      {" trips", " trip"},
      {" stops are", " stop is"},
      {" stops have", " stop has"},
      {" stops use", " stop uses"},
      {" stops", " stop"},
      {" routes use", " route uses"},
      {" routes", " route"},
      {" rules define", " rule defines"},
      {" rules", " rule"},
      {" entries contradict", " entry contradicts"},
      {" entries have", " entry has"},
      {" entries", " entry"},
      {" services", " service"},
      {" records", " record"},
      {" rows", " row"},
      {" days", " day"},
      {" characters", " character"},
      {" points", " point"},
      {" exceptions", " exception"},
      {" shapes", " shape"},
      {" agencies", " agency"},
      {" transfers", " transfer"},
      {" pathways", " pathway"},
      {" fares", " fare"},
      {" dates", " date"},
  };
  // Compared byte by byte with the template, so accents and the typographic apostrophe have to be
  // spelled as in the catalog. Where the template had a straight apostrophe, " courses n’ont"
  // would not fit, the shorter " courses" would, and the verb would stay in the plural. The
  // phrases reach further than the noun because adjectives and participles agree in number too.
  static constexpr std::pair<std::string_view, std::string_view> FR[] = {
      {" lignes concernées", " ligne concernée"},
      {" lignes utilisent", " ligne utilise"},
      {" lignes", " ligne"},
      {" courses sont concernées", " course est concernée"},
      {" courses sont", " course est"},
      {" courses n’ont", " course n’a"},
      {" courses ont", " course a"},
      {" courses", " course"},
      {" arrêts physiques", " arrêt physique"},
      {" arrêts utilisent", " arrêt utilise"},
      {" arrêts sont regroupés", " arrêt est regroupé"},
      {" arrêts sont", " arrêt est"},
      {" arrêts ont", " arrêt a"},
      {" arrêts", " arrêt"},
      {" jours d’exception", " jour d’exception"},
      {" jours actifs", " jour actif"},
      {" jours", " jour"},
      {" dates d’exception", " date d’exception"},
      {" enregistrements tarifaires utilisent", " enregistrement tarifaire utilise"},
      {" enregistrements tarifaires", " enregistrement tarifaire"},
      {" enregistrements", " enregistrement"},
      {" règles définissent", " règle définit"},
      {" règles", " règle"},
      {" entrées contredisent", " entrée contredit"},
      {" entrées ont", " entrée a"},
      {" entrées", " entrée"},
      {" codes de", " code de"},
      {" couples de", " couple de"},
      {" correspondances", " correspondance"},
      {" caractères", " caractère"},
      {" services", " service"},
      {" points", " point"},
      {" tracés", " tracé"},
      {" exceptions", " exception"},
  };
  if (lang == "en") return EN;
  if (lang == "fr") return FR;
  return {};
}

// The catalog rendering, with the singular after a count that takes it.
template <class Resolve>
void render_agreeing(std::string& out, std::string_view tpl, Resolve&& resolve, const PluralChooser& plural,
                     Agreement words) {
  // The function passed last gets a value and the template text after it. Its result is the number
  // of bytes of that text which the words it wrote to out replace; 0 means that it wrote nothing.
  // For the value "1" and the rest " trips are affected" the entry " trips are" fits, " trip is"
  // is written and 10 is returned, which leaves " affected" to follow.
  render_into(out, tpl, resolve, [&](const std::string& value, std::string_view rest) -> std::size_t {
    if (words.empty() || !plural.is_one(value)) return 0;
    for (const auto& [many, one] : words) {
      if (!rest.starts_with(many)) continue;
      // The byte after the phrase decides whether a word ended there. The cast to unsigned char is
      // needed because isalnum is undefined for negative values, which a plain char can have in
      // UTF-8 text.
      const std::string_view after = rest.substr(many.size());
      // Whole words only: "rows" but not "rowsets".
      if (!after.empty() && (std::isalnum(static_cast<unsigned char>(after[0])) || after[0] == '_')) continue;
      out += one;
      return many.size();
    }
    return 0;
  });
}

// The table's entries of one rule, in table order; a rule without entries
// costs one lookup.
std::span<const FixedText* const> texts_of(std::string_view rule_id) {
  // Built on the first call, with the guard that the language gives to static locals, and not
  // freed, so the spans handed out stay valid until the program ends. The pointers and keys refer
  // to entries of fixed_texts, which have static storage.
  static const auto* index = [] {
    auto* m = new absl::flat_hash_map<std::string_view, std::vector<const FixedText*>>();
    for (const FixedText& t : fixed_texts()) (*m)[t.rule_id].push_back(&t);
    // Texts that any rule may write come after a rule's own.
    const std::vector<const FixedText*> any = (*m)["*"];
    for (auto& [rule, list] : *m)
      if (rule != "*") list.insert(list.end(), any.begin(), any.end());
    return m;
  }();
  const auto it = index->find(rule_id);
  // A rule with no entries of its own still gets the general ones, so callers need no special case
  // for it. The order within a list matters to them, since they stop at the first entry that fits:
  // a rule's own pattern is tried before a general one.
  if (it == index->end()) return index->at("*");
  return it->second;
}

}  // namespace

// Being defined here, it keeps the ICU types inside this source. rules is null if ICU could not
// supply rules for the language, and is_one then answers false for all counts.
struct PluralChooser::Rules {
  std::unique_ptr<icu::PluralRules> rules;
  // The answers for the counts that notices mostly carry, worked out once.
  std::array<bool, 1000> small_one{};
};

// A failed lookup leaves a usable object: is_one then reports no singular, and wordings take their
// second form. On success the counts from 0 to 999 are put to ICU once and small_one[n] records
// whether the category is one. That is true for 1 alone in English, for 0 and 1 in French, and
// nowhere in Japanese, which has no separate singular.
PluralChooser::PluralChooser(std::string_view lang) : rules_(std::make_unique<Rules>()) {
  UErrorCode status = U_ZERO_ERROR;
  rules_->rules.reset(icu::PluralRules::forLocale(icu::Locale(std::string(lang).c_str()), status));
  if (U_FAILURE(status)) {
    // Also covers the case in which an object was returned together with an error, so that a null
    // pointer is the single sign of failure that is_one has to test.
    rules_->rules.reset();
    return;
  }
  for (std::int32_t n = 0; n < static_cast<std::int32_t>(rules_->small_one.size()); ++n)
    rules_->small_one[static_cast<std::size_t>(n)] = rules_->rules->select(n) == icu::UnicodeString(u"one");
}

// Defaulted here, after Rules, because destroying the pointer to it needs the complete type.
PluralChooser::~PluralChooser() = default;

// Takes text and not a number, since counts arrive as slot values. What is not a plain run of
// digits is no singular: "1.5", "-1", "1 " and empty text give false, and so does a number that
// does not fit into 64 bits. The end comparison is what catches "1.5", from which from_chars reads
// the 1 and reports success.
bool PluralChooser::is_one(std::string_view count) const {
  if (!rules_->rules) return false;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (ec != std::errc() || end != count.data() + count.size()) return false;
  // Counts below 1000 are answered from the table filled by the constructor; ICU is asked for
  // larger ones.
  if (n < rules_->small_one.size()) return rules_->small_one[n];
  return rules_->rules->select(static_cast<double>(n)) == icu::UnicodeString(u"one");
}

// Matches the whole text against a pattern of literals and named slots and returns the pairs of
// name and value in pattern order, or nothing. Names are views into pattern and values are views
// into text, so both have to outlive the result. The end of a slot is settled once, by the literal
// behind it, and is not tried again elsewhere. In a pattern each opening brace needs its closing
// one.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> match_pattern(std::string_view pattern,
                                                                                        std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> slots;
  std::size_t p = 0, t = 0;
  while (p < pattern.size()) {
    const std::size_t open = pattern.find('{', p);
    // The literal before the next slot has to stand exactly at t. It is empty for a pattern that
    // begins with a slot and then matches at once. t does not pass the end of the text, since it
    // advances over matched literals and over slot ends found within the text, so substr does not
    // throw here.
    const std::string_view literal = pattern.substr(p, open == std::string_view::npos ? open : open - p);
    if (text.substr(t, literal.size()) != literal) return std::nullopt;
    t += literal.size();
    // With no slot left, the literal was the tail of the pattern and has to use up the text. This
    // is what makes "agency_url zorunludur." refuse a longer message that merely begins with it.
    if (open == std::string_view::npos) return t == text.size() ? std::optional(std::move(slots)) : std::nullopt;
    const std::size_t close = pattern.find('}', open);
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    p = close + 1;
    // The literal behind the slot decides where its value ends, so it is worked out before the
    // value is cut. Three cases follow: no literal, the closing literal, and a literal with a
    // further slot after it.
    const std::size_t next_open = pattern.find('{', p);
    const std::string_view next = pattern.substr(p, next_open == std::string_view::npos ? next_open : next_open - p);
    std::size_t end;
    // With nothing behind it the slot takes the rest of the text, as {m} does at the end of
    // "'{shape}' no'lu güzergahtan {m}". Of two slots side by side the first would take
    // everything, so a pattern needs a literal between its slots.
    if (next.empty()) {
      end = text.size();
    } else if (next_open == std::string_view::npos) {
      // The closing literal ends the text: the slot may hold the literal itself.
      if (text.size() < t + next.size() || !text.ends_with(next)) return std::nullopt;
      // Counted from the end, so the value may hold the closing literal: for "{a}-{b}." the text
      // "x-y.z." gives b = "y.z". The size test above keeps the closing literal from overlapping
      // text that is already used, which would put end before t and make the length wrap round.
      end = text.size() - next.size();
    } else {
      // Between two slots the first occurrence counts: for "{a}-{b}." the text "x-y-z." gives a =
      // "x" and b = "y-z", and no other split is tried. A value that holds the literal behind its
      // slot is therefore cut at that place, and the rest of the pattern decides whether the text
      // still matches.
      end = text.find(next, t);
      if (end == std::string_view::npos) return std::nullopt;
    }
    const std::string_view value = text.substr(t, end - t);
    // A name that starts with # accepts ASCII digits alone, at least one. This is how "{#a} or
    // {#b}" refuses "3 or empty": a takes "3", b would take "empty" and fails, and the text is
    // left to the entry "{#a} or empty". Signs, decimal points and spaces fail as well.
    if (name.starts_with('#') && (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos))
      return std::nullopt;
    slots.emplace_back(name, value);
    t = end;
  }
  // Reached when the pattern ends in a slot, which has then taken the rest of the text, or when
  // the pattern is empty, which matches nothing but empty text.
  return t == text.size() ? std::optional(std::move(slots)) : std::nullopt;
}

// The plural rules are built from the member primary_.lang and not from the parameter, whose
// content has been moved away. Members are initialized in the order of their declaration, so
// primary_ has to be declared before plural_. The English rules are kept beside them for messages
// that come from the fallback. Copies of a translator share both choosers.
Translator::Translator(Dictionary primary, std::optional<Dictionary> fallback)
    : primary_(std::move(primary)),
      fallback_(std::move(fallback)),
      plural_(std::make_shared<const PluralChooser>(primary_.lang)),
      english_plural_(std::make_shared<const PluralChooser>("en")) {}

// Primary languages other than fr and ja get the English words. The result may be empty, which
// means that the entry has no wording in that language; callers then pass over the entry and go on
// with the next.
std::string_view Translator::wording(const FixedText& t) const {
  if (primary_.lang == "fr") return t.wording.fr;
  if (primary_.lang == "ja") return t.wording.ja;
  return t.wording.en;
}

std::expected<Dictionary, std::string> Dictionary::parse(std::string_view text, std::string_view lang) {
  // The order of the two checks matters, since shape_fault walks the raw text and counts on valid
  // JSON. Once both have passed, each of the four sections occurs exactly once, is an object and
  // holds strings, and the loop below takes that for granted. A failure gives back a message and
  // no partly filled dictionary.
  auto doc = json::parse_object(text);
  if (!doc) return std::unexpected(unreadable(lang, doc.error().to_string()));
  if (auto fault = shape_fault(text)) return std::unexpected(unreadable(lang, *fault));

  Dictionary d;
  d.lang = std::string(lang);
  // In the order of SECTIONS, because one index picks both the name and the target. Swapping two
  // entries in one of the arrays would file titles as remediations without any error.
  Section* targets[] = {&d.messages, &d.remediations, &d.titles, &d.fatal_messages};
  for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
    // The results of find, as_object and as_string are dereferenced without a test, because
    // shape_fault has refused a missing section, a section that is no object and a text that is no
    // string. Without that call a malformed catalog would lead to undefined behavior here.
    const json::Value* section = doc->find(SECTIONS[k]);
    auto members = section->as_object();
    targets[k]->reserve(members->size());
    for (const json::Member& m : *members) targets[k]->emplace(m.key(), *m.value.as_string());
  }
  return d;
}

// Goes through UTF-16, the form on which ICU's string case mapping works. If a conversion fails,
// the text comes back unchanged. translate_notice_within uses it for the profile part of a catalog
// key, so the catalogs have to spell profiles in lower case.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len16 = 0;
  // Without a buffer the call only measures. ICU reports an overflow for it, which is expected and
  // is cleared before the second call; left in place, it would make ICU return at once. Bytes that
  // are not valid UTF-8 become U+FFFD and do not count as a failure.
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  // One unit more than measured leaves room for the terminator, and it gives the call a real
  // buffer even for empty text.
  std::vector<UChar> wide(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &len16, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  // Full lower-casing may lengthen the text (U+0130 becomes two units).
  std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 1);
  status = U_ZERO_ERROR;
  const std::int32_t len_lower =
      u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::int32_t len8 = 0;
  status = U_ZERO_ERROR;
  // Measures the UTF-8 length in the same way as above, and the status it leaves is cleared again
  // before the real conversion.
  u_strToUTF8(nullptr, 0, &len8, lower.data(), len_lower, &status);
  std::string out(static_cast<std::size_t>(len8), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, &len8, lower.data(), len_lower, &status);
  // out holds exactly len8 bytes with no room for ICU's terminator. ICU reports that as a warning
  // and not as a failure; the text is complete, and std::string keeps its own terminator behind
  // it.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  return out;
}

// True for one or more letters, numerals and underscores in the Unicode sense. A digit may come
// first, so "2nd" passes. "n|a|b", "#n" and "a b" do not, since the bar, the # and the space
// belong to none of the accepted classes.
bool is_placeholder_name(std::string_view name) {
  if (name.empty()) return false;
  std::int32_t i = 0;
  const auto size = static_cast<std::int32_t>(name.size());
  while (i < size) {
    UChar32 c = 0;
    // Reads one code point and moves i past it, so a letter of several bytes is judged as a whole.
    // Ill-formed UTF-8 gives a negative value and ends the check with false.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, size, c);
    if (c < 0) return false;
    if (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    const auto cat = u_charType(c);
    // Decimal digits are not alphabetic and so need a test by category. It admits more than 0 to
    // 9: digits of other scripts pass, and so do signs such as a superscript two.
    if (cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

// The section is passed as a pointer to member, so one function serves all four maps and reads the
// same one in both dictionaries. The result points into the dictionaries held by this translator,
// or is null if neither has the key. An entry in the primary catalog is returned even if its text
// is empty.
const std::string* Translator::find(Dictionary::Section Dictionary::*section, const std::string& key) const {
  const auto& primary = primary_.*section;
  if (auto it = primary.find(key); it != primary.end()) return &it->second;
  if (fallback_) {
    const auto& fallback = (*fallback_).*section;
    if (auto it = fallback.find(key); it != fallback.end()) return &it->second;
  }
  return nullptr;
}

// Runs the translation a second time if the message has too little room. A first run that returns
// false has changed nothing in the notice, and scratch then holds the rendered text, whose size is
// what has to be reserved. The second run matches the same built-in message, renders the same
// words and passes the capacity test, so its result is not looked at.
void Translator::translate_notice(notice::Notice& n) const {
  std::string scratch;
  if (translate_notice_within(n, scratch)) return;
  n.message.reserve(scratch.size());
  translate_notice_within(n, scratch);
}

// Returns false exactly when the rendered message is larger than the capacity of n.message, and n
// is then untouched. After true, the title, message and remediation are replaced where the
// catalogs have a text for them; the other fields stay as they are. The patterns are matched
// against n.message, so it still has to hold the text written by the check when this is called.
bool Translator::translate_notice_within(notice::Notice& n, std::string& scratch) const {
  // Both stay empty unless details name a profile or a variant, and the bare rule id is then the
  // one key to look up. With jp_profile "V3" and message_variant "short", rule JPN_008 gets
  // JPN_008.v3 and JPN_008.v3.short.
  std::optional<std::string> profile_key, variant_key;
  if (n.details) {
    if (auto it = n.details->find("jp_profile"); it != n.details->end()) {
      profile_key = fmt::format("{}.{}", n.rule_id, lower_case(it->second));
    }
    if (auto it = n.details->find("message_variant"); it != n.details->end()) {
      // The variant is appended to the profile key if there is one and to the rule id otherwise.
      // Once a profile is set, a variant filed directly under the rule is therefore not looked up.
      // The variant keeps its spelling, while the profile has been lower-cased.
      variant_key = fmt::format("{}.{}", profile_key ? *profile_key : n.rule_id, it->second);
    }
  }
  // Goes from the most special key to the bare rule and returns the first hit. Each step asks both
  // catalogs before the next key is tried, so a special text in the fallback comes before a
  // general one in the primary catalog.
  const auto search = [&](Dictionary::Section Dictionary::*section) -> const std::string* {
    if (variant_key) {
      if (const std::string* hit = find(section, *variant_key)) return hit;
    }
    if (profile_key) {
      if (const std::string* hit = find(section, *profile_key)) return hit;
    }
    return find(section, n.rule_id);
  };

  // Also serves as the switch for the whole message part. If no catalog has a message for the
  // rule, the built-in message stays, even where the pattern table has a wording for it; the title
  // and the remediation can still be replaced.
  const std::string* tpl = search(&Dictionary::messages);
  if (tpl != nullptr) {
    // Turned into text here and kept in a local, because plain returns pointers and this one has
    // to stay valid until rendering is over.
    const std::optional<std::string> line = n.line ? std::optional(std::to_string(*n.line)) : std::nullopt;
    const bool use_details = n.details && !n.details->empty();
    // Looks up a raw value by name, in details first and then among the notice's own fields, so a
    // detail hides a field of the same name. Null stands for a field that is not set as well as
    // for an unknown name. The result points into the notice or to the local line text and is not
    // a copy.
    const auto plain = [&](std::string_view name) -> const std::string* {
      if (use_details) {
        if (auto it = n.details->find(std::string(name)); it != n.details->end()) return &it->second;
      }
      const auto opt = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
      if (name == "entity_id") return opt(n.entity_id);
      if (name == "observed_value") return opt(n.observed_value);
      if (name == "expected_value") return opt(n.expected_value);
      if (name == "file") return opt(n.file);
      if (name == "field") return opt(n.field);
      if (name == "line") return opt(line);
      return nullptr;
    };
    // Holds the rule's own entries followed by the general ones, for all kinds of field. The loops
    // below each pick the kind they need and stop at the first entry that fits.
    const std::span<const FixedText* const> own = texts_of(n.rule_id);
    // A message the primary catalog lacks is the English one: its values,
    // wording and agreement are English too.
    const auto in_primary = [&](const std::optional<std::string>& key) {
      return key && primary_.messages.contains(*key);
    };
    // Holds if there is a fallback and none of the keys is in the primary messages, so that the
    // template found above came from the fallback. A profile or variant key that was not built
    // counts as not found. Without a fallback the flag is false. It steers the choice of wording,
    // the plural rules and the agreement list together.
    const bool english =
        fallback_ && !in_primary(variant_key) && !in_primary(profile_key) && !primary_.messages.contains(n.rule_id);
    const auto wording = [&](const FixedText& t) { return english ? t.wording.en : this->wording(t); };
    // English words need English plural rules. The French ones would put 0 into the singular and
    // give "0 route", and the Japanese ones know no singular and would give "1 routes".
    const PluralChooser& words_plural = english ? *english_plural_ : *plural_;
    // The observed and expected values in this language, when they are fixed
    // system texts; the fields themselves stay as they are.
    std::optional<std::string> observed, expected;
    // Returns the value in the target language if a table entry recognizes it, and the value
    // itself if none does. The French form of "3 rows" is "3 lignes" and that of "1 rows" is "1
    // ligne", both through the pattern "{#n} rows". The translated text is stored in held, which
    // belongs to the enclosing call, so the returned pointer stays valid and a second request for
    // the field needs no new match.
    const auto value_in_language = [&](std::string_view field, const std::string* value,
                                       std::optional<std::string>& held) -> const std::string* {
      if (value == nullptr || own.empty()) return value;
      if (held) return &*held;
      for (const FixedText* t : own) {
        // An entry applies if it is made for this field or, marked "value", for both. The
        // observed_value entries of ARC_033 are thus not tried on an expected value.
        if (t->field != field && t->field != "value") continue;
        const std::string_view words = wording(*t);
        if (words.empty()) continue;
        auto slots = match_pattern(t->pattern, *value);
        if (!slots) continue;
        held.emplace();
        // Slots of the pattern come first, then raw values of the notice. The lookup uses plain
        // and not resolve: for a wording that names observed_value, resolve would lead back into
        // this function, which would find held already set and return its half-written text.
        render_wording(*held, words, words_plural, [&](std::string_view name) -> std::optional<std::string_view> {
          for (const auto& [slot, text] : *slots)
            if (slot == name) return text;
          if (const std::string* v = plain(name)) return std::string_view(*v);
          return std::nullopt;
        });
        return &*held;
      }
      return value;
    };
    // Works like plain, but gives the observed and expected values in the target language. The
    // message wordings and the catalog template both draw on it, so a value reads the same
    // whichever of them is used.
    const auto resolve = [&](std::string_view name) -> const std::string* {
      const std::string* value = plain(name);
      // A value supplied through details is shown as given; the table's patterns are applied to
      // the notice's own two fields alone.
      const bool is_field_value = !(use_details && n.details->contains(std::string(name)));
      if (is_field_value && name == "observed_value") return value_in_language("observed_value", value, observed);
      if (is_field_value && name == "expected_value") return value_in_language("expected_value", value, expected);
      return value;
    };
    // A slot of a built-in message may itself be a fixed word ("zorunlu").
    const auto slot_in_language = [&](std::string_view name, std::string_view text) -> std::string {
      // The order of the table matters here. For LOC_012 the entry "yok" stands before "{type}",
      // whose single slot accepts whatever text it gets. The other way round, a missing type would
      // be quoted as if it were the name of one.
      for (const FixedText* t : own) {
        // Tests for "slot:" followed by the name without building that string. 5 is the length of
        // "slot:", and once the total length is right, the prefix and the suffix leave no other
        // possibility. For the name "dep" the field has to be the 8 characters "slot:dep".
        if (t->field.size() != name.size() + 5 || !t->field.starts_with("slot:") || !t->field.ends_with(name)) continue;
        const std::string_view words = wording(*t);
        if (words.empty()) continue;
        // For STM_012 the slot dep can hold " 08:15 kalkışlı", which fits " {time} kalkışlı" and
        // gives " (departing 08:15)" in English. Empty text does not fit a pattern with literal
        // parts and is returned empty, so a trip without a time gets no stray brackets.
        auto slots = match_pattern(t->pattern, text);
        if (!slots) continue;
        std::string out;
        // Names are looked up among the slots just matched and nowhere else, so the wording of a
        // slot cannot refer to fields or details of the notice. A name that is not found is left
        // out of the text.
        render_wording(out, words, words_plural, [&](std::string_view inner) -> std::optional<std::string_view> {
          for (const auto& [slot, value] : *slots)
            if (slot == inner) return value;
          return std::nullopt;
        });
        return out;
      }
      return std::string(text);
    };
    // The second run of translate_notice gets the buffer with the text of the first, and both
    // renderers append to what is there.
    scratch.clear();
    bool worded = false;
    // Recognizes the message by its built-in text and takes the first entry that fits. The values
    // are cut out of the sentence itself, so a wording can use data that no field holds. For
    // TRP_013 the text "'12' hattında yalnızca 1 sefer var — düşük frekans sinyali." gives label =
    // "12" and in English "Route '12' has only 1 trip, a sign of low frequency." If nothing fits,
    // worded stays false and the catalog template takes over.
    for (const FixedText* t : own) {
      if (t->field != "message") continue;
      const std::string_view words = wording(*t);
      // An entry may be written for some languages and left empty for others, as the Japanese text
      // of FRQ_012 is. It is then passed over, and the catalog template is used unless a later
      // entry fits.
      if (words.empty()) continue;
      auto slots = match_pattern(t->pattern, n.message);
      if (!slots) continue;
      // Has one place for each slot and its full size before rendering starts, so the views
      // returned below are not invalidated by growth. A place is filled on first use. A slot that
      // the wording names twice, such as n in "{n|# route has|# routes have}" and "{n|it|them}",
      // is put into the target language once.
      std::vector<std::optional<std::string>> slot_words(slots->size());
      render_wording(scratch, words, words_plural, [&](std::string_view name) -> std::optional<std::string_view> {
        for (std::size_t k = 0; k < slots->size(); ++k) {
          if ((*slots)[k].first != name) continue;
          if (!slot_words[k]) slot_words[k] = slot_in_language(name, (*slots)[k].second);
          return std::string_view(*slot_words[k]);
        }
        // A name that is no slot of the message is taken from the notice, so a wording can show
        // {entity_id} or {expected_value} although the built-in sentence lacks it. Because the
        // slots are searched first, a slot hides a field of the same name. If neither has a value,
        // the wording's slot is left out.
        if (const std::string* v = resolve(name)) return std::string_view(*v);
        return std::nullopt;
      });
      worded = true;
      break;
    }
    // No known sentence was recognized, so the catalog template is filled from details and fields.
    // Templates have no forms in their slots; the words after a count are corrected through the
    // agreement list, which has to be in the language of the template and therefore follows the
    // same flag as the plural rules.
    if (!worded) {
      render_agreeing(scratch, *tpl, resolve, words_plural,
                      agreement(english ? std::string_view("en") : std::string_view(primary_.lang)));
    }
    // Stands before the first assignment to n, so a false return leaves the notice as it was.
    // After the caller has reserved scratch.size(), the same text comes out with the same size and
    // the test passes.
    if (scratch.size() > n.message.capacity()) return false;
  }
  // Titles are looked up by the rule id alone; profile and variant affect the message and the
  // remediation but not the title. If neither catalog has a title, the present one is kept. The
  // string handed over belongs to one of this translator's dictionaries.
  if (const std::string* title = find(&Dictionary::titles, n.rule_id)) n.title = notice::Text::borrowed(*title);
  // Safe to overwrite at this point, since the result was built in scratch and the views that
  // match_pattern made into the old message are no longer in use.
  if (tpl != nullptr) n.message.assign(scratch);
  // Uses the same order of keys as the message but is searched on its own, so a message for one
  // profile can go together with the general remediation of the rule.
  if (const std::string* text = search(&Dictionary::remediations)) n.remediation = notice::Text::borrowed(*text);
  return true;
}

// Replaces the message of a fatal error if a catalog has a template for it and leaves it alone
// otherwise. Unlike notices, fatal errors are not matched against the pattern table; the text
// comes from the catalog and the values from params.
void Translator::translate_fatal(result::FatalError& e) const {
  const std::string_view code = enums::fatal_code_name(e.code);
  const auto variant = e.params.find("variant");
  // The variant follows the code after a dot, as in "CsvMalformed.x" for the variant "x". A single
  // key is looked up, so each variant needs an entry of its own in the catalog.
  const std::string key = variant != e.params.end() ? fmt::format("{}.{}", code, variant->second) : std::string(code);
  const std::string* tpl = find(&Dictionary::fatal_messages, key);
  if (tpl == nullptr) return;
  // Slots are filled from params by name, variant included, and the pointers stay valid because
  // params is not changed here.
  e.message = render(*tpl, [&](std::string_view name) -> const std::string* {
    auto it = e.params.find(std::string(name));
    return it != e.params.end() ? &it->second : nullptr;
  });
}

}  // namespace gtfs_core::i18n

namespace gtfs_core::i18n {

// Each entry gives a rule id or "*", the kind of text, the pattern of the built-in text, and the
// English, French and Japanese words. The kind is message, observed_value, expected_value, value
// for either of those two, or slot: with a slot's name. Entries of a rule are tried in the order
// written here, so a narrow pattern has to precede one that also accepts its texts. If a check
// changes its sentence, the pattern has to change with it, or the entry no longer fits and the
// catalog template is used.
std::span<const FixedText> fixed_texts() {
  // The Turkish patterns are the built-in texts of the checks, byte for byte.
  static constexpr FixedText TABLE[] = {
      // Counted values that several checks write.
      {"*", "value", "{#a} or {#b}", {"{#a} or {#b}", "{#a} ou {#b}", "{#a}または{#b}"}},
      {"*", "value", "{#a} or empty", {"{#a} or empty", "{#a} ou vide", "{#a}または空"}},
      {"*", "value", "{#n} rows", {"{#n|# row|# rows}", "{#n|# ligne|# lignes}", "{#n}行"}},
      {"*", "value", "{#n} routes", {"{#n|# route|# routes}", "{#n|# ligne|# lignes}", "{#n}路線"}},
      {"*",
       "value",
       "{#n} missing records",
       {"{#n|# missing record|# missing records}", "{#n|# enregistrement manquant|# enregistrements manquants}",
        "{#n}件の欠落レコード"}},
      {"*",
       "value",
       "{#n} decimal places",
       {"{#n|# decimal place|# decimal places}", "{#n|# décimale|# décimales}", "小数点以下{#n}桁"}},
      {"*", "value", "{#n} karakter", {"{#n|# character|# characters}", "{#n|# caractère|# caractères}", "{#n}文字"}},
      {"*", "value", "{#n} years", {"{#n|# year|# years}", "{#n|# an|# ans}", "{#n}年"}},
      {"*", "value", "{#n} bytes", {"{#n|# byte|# bytes}", "{#n|# octet|# octets}", "{#n}バイト"}},
      {"AGN_011",
       "message",
       "Feed'de {agencies} işletici var; {n} hatta agency_id belirtilmemiş — hangi işleticinin çalıştırdığı "
       "belirlenemiyor.",
       {"The feed has {agencies} agencies, but {n|# route has|# routes have} no agency_id; it cannot be determined "
        "which agency runs {n|it|them}.",
        "Le flux compte {agencies} exploitants, mais {n|# ligne n’a|# lignes n’ont} pas d’agency_id ; impossible de "
        "savoir quel exploitant {n|l’exploite|les exploite}.",
        "フィードには{agencies}事業者がありますが、{n}路線にagency_"
        "idがありません。どの事業者が運行しているか判別できません。"}},
      {"AGN_011",
       "message",
       "Feed'de {agencies} işletici var; {n} ücret kaydında agency_id belirtilmemiş — hangi işleticinin ücreti "
       "olduğu belirlenemiyor.",
       {"The feed has {agencies} agencies, but {n|# fare record has|# fare records have} no agency_id; it cannot be "
        "determined which agency {n|it belongs|they belong} to.",
        "Le flux compte {agencies} exploitants, mais {n|# tarif n’a|# tarifs n’ont} pas d’agency_id ; impossible de "
        "savoir à quel exploitant {n|il appartient|ils appartiennent}.",
        "フィードには{agencies}事業者がありますが、{n}件の運賃レコードにagency_"
        "idがありません。どの事業者の運賃か判別できません。"}},
      {"SHP_024",
       "message",
       "'{name}' durağı (shape_dist_traveled={sdt}) shape_dist_traveled konumundan {m}m uzakta (eşik: {limit}m).",
       {"Stop '{name}' (id '{entity_id}', shape_dist_traveled={sdt}) is {m} m from the position given by its "
        "shape_dist_traveled (threshold: {limit} m).",
        "L’arrêt « {name} » (identifiant « {entity_id} », shape_dist_traveled={sdt}) se trouve à {m} m de la "
        "position donnée par son shape_dist_traveled (seuil : {limit} m).",
        "停留所「{name}」（ID「{entity_id}」、shape_dist_traveled={sdt}）はshape_dist_"
        "traveledが示す位置から{m} m離れています（しきい値：{limit} m）。"}},
      {"STM_012",
       "message",
       "trip_id '{trip}'{dep} stop_sequence {a}-{b} arası geçiş süresi sıfır ama mesafe {km} km — aynı dakika "
       "içinde kapatılamaz (≥ {need} km/h gerekirdi, eşik {limit} km/h).",
       {"Trip '{entity_id}'{dep}: between stops '{stop_a}' and '{stop_b}' (stop_sequence {a}-{b}) the time is zero "
        "but the distance is {km} km — it cannot be covered within the same minute (≥ {need} km/h would be needed, "
        "limit {limit} km/h).",
        "Course « {entity_id} »{dep} : entre les arrêts « {stop_a} » et « {stop_b} » (stop_sequence {a}-{b}), la "
        "durée est nulle mais la distance est de {km} km — impossible à parcourir dans la même minute (il faudrait ≥ "
        "{need} km/h, limite {limit} km/h).",
        "便「{entity_id}」{dep}：停留所「{stop_a}」と「{stop_b}」の間（stop_sequence {a}-{b}"
        "）は所要時間が0ですが距離は{km} kmあり、同じ1分以内には移動できません（≥ {need} km/"
        "hが必要、しきい値{limit} km/h）。"}},
      {"STM_012", "slot:dep", " {time} kalkışlı", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"STM_025",
       "message",
       "trip_id '{trip}'{dep} stop_sequence {a}-{b} arası planlı süre {s}s — kısa zamanlama sinyali.",
       {"Trip '{entity_id}'{dep}: the scheduled time between stops '{stop_a}' and '{stop_b}' (stop_sequence {a}-{b}) "
        "is {s} s, a sign of tight scheduling.",
        "Course « {entity_id} »{dep} : la durée prévue entre les arrêts « {stop_a} » et « {stop_b} » (stop_sequence "
        "{a}-{b}) est de {s} s, signe d’un horaire serré.",
        "便「{entity_id}」{dep}：停留所「{stop_a}」と「{stop_b}」の間（stop_sequence {a}-{b}"
        "）の予定所要時間は{s}秒で、過密なダイヤの兆候です。"}},
      {"STM_025", "slot:dep", " {time} kalkışlı", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"LOC_012",
       "message",
       "'{name}' kök tipi 'FeatureCollection' olmalıdır; bulundu: '{type}'.",
       {"'{file}' could not be read as a GeoJSON FeatureCollection: its root type is {type}.",
        "« {file} » n’a pas pu être lu comme une FeatureCollection GeoJSON : son type racine est {type}.", ""}},
      {"LOC_012", "slot:type", "yok", {"missing", "absent", "missing"}},
      {"LOC_012", "slot:type", "{type}", {"'{type}'", "« {type} »", "'{type}'"}},
      {"LOC_012",
       "message",
       "'{name}' için 'features' dizisi eksik veya geçersiz.",
       {"'{file}' could not be read as a GeoJSON FeatureCollection: its 'features' array is missing or invalid.",
        "« {file} » n’a pas pu être lu comme une FeatureCollection GeoJSON : son tableau « features » est absent ou "
        "invalide.",
        ""}},
      {"DQ_003",
       "message",
       "'{id}' ({short}) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.",
       {"Route '{entity_id}' ({short}) has an empty route_desc; passengers get no additional information about the "
        "route.",
        "La ligne « {entity_id} » ({short}) a un route_desc vide ; les voyageurs n’obtiennent aucune information "
        "supplémentaire sur la ligne.",
        "路線「{entity_id}」（{short}）のroute_descが空です。利用者は路線の追加情報を得られません。"}},
      {"DQ_004",
       "message",
       "'{id}' ({short}) hattında route_url alanı boş; yolcular hat web sayfasına yönlendirilemiyor.",
       {"Route '{entity_id}' ({short}) has an empty route_url; passengers cannot be directed to the route's web page.",
        "La ligne « {entity_id} » ({short}) a un route_url vide ; les voyageurs ne peuvent pas être dirigés vers la "
        "page web de la ligne.",
        "路線「{entity_id}」（{short}）のroute_urlが空です。利用者を路線のウェブページに案内できません。"}},
      {"DQ_010",
       "message",
       "'{name}' işleticisi hiçbir hatta kullanılmıyor.",
       {"Agency '{name}' (id '{entity_id}') is not used by any route.",
        "L’exploitant « {name} » (identifiant « {entity_id} ») n’est utilisé par aucune ligne.",
        "事業者「{name}」（ID「{entity_id}」）はどの路線にも使われていません。"}},
      {"OPR_007",
       "message",
       "'{route}' hattının {label}seferinde '{name}' durağı (kod: '{stop}') {count}× geçiyor — tekrarlayan operasyon "
       "deseni.",
       {"Trip '{entity_id}'{label} of route '{route}' passes stop '{name}' (id '{stop}') {count} times — a repeating "
        "operating pattern.",
        "La course « {entity_id} »{label} de la ligne « {route} » passe {count} fois par l’arrêt « {name} » "
        "(identifiant « {stop} ») — un schéma d’exploitation répétitif.",
        "路線「{route}」の便「{entity_id}」{label}は停留所「{name}」（ID「{stop}」）を{count}"
        "回通過します。繰り返しの運行パターンです。"}},
      {"OPR_007", "slot:label", "{time} ", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"OPR_012",
       "message",
       "'{id}' servisinde {from}-{to} arasında {days} günlük servis boşluğu var.",
       {"Service '{entity_id}' has a break of {days|# day|# days} between the active dates {from} and {to} (expected "
        "{expected_value}).",
        "Le service « {entity_id} » a une interruption de {days|# jour|# jours} entre les dates actives {from} et {to} "
        "(attendu : {expected_value}).",
        "運行区分「{entity_id}」には運行日{from}と{to}の間に{days}日間の空白があります（想定：{expected_value}）。"}},
      {"RTS_022",
       "message",
       "'{id}' hattının uzun adı '{long}', kısa adı '{short}' zaten içeriyor.",
       {"The long name of route '{entity_id}' ('{long}') already contains its short name ('{short}').",
        "Le nom long de la ligne « {entity_id} » (« {long} ») contient déjà son nom court (« {short} »).",
        "路線「{entity_id}」の長い名称（「{long}」）には短い名称（「{short}」）がすでに含まれています。"}},
      {"STP_020",
       "message",
       "'{name}' durağı (kod: '{id}') hiçbir seferde kullanılmıyor.",
       {"Stop '{name}' (id '{id}') is not used by any trip.",
        "L’arrêt « {name} » (identifiant « {id} ») n’est desservi par aucune course.",
        "停留所「{name}」（ID「{id}」）はどの便にも使われていません。"}},
      {"TRP_013",
       "message",
       "'{label}' hattında yalnızca 1 sefer var — düşük frekans sinyali.",
       {"Route '{label}' has only 1 trip, a sign of low frequency.",
        "La ligne « {label} » n’a qu’une course, signe d’une faible fréquence.",
        "路線「{label}」には1便しかありません。運行頻度が低い兆候です。"}},
      {"VAT_002",
       "message",
       "'{name}' (kod: '{id}') durağından {n} hat geçiyor ({list}); transfers.txt'te aktarma tanımlı değil.",
       {"Stop '{name}' (id '{entity_id}') is served by {n|# route|# routes} ({list}), but transfers.txt defines no "
        "transfer there.",
        "L’arrêt « {name} » (identifiant « {entity_id} ») est desservi par {n|# ligne|# lignes} ({list}), mais "
        "transfers.txt n’y définit aucune correspondance.",
        "停留所「{name}」（ID「{entity_id}」）には{n}路線（{list}"
        "）が発着しますが、transfers.txtに乗り継ぎが定義されていません。"}},
      {"CAL_013",
       "message",
       "'{id}' takviminin süresi dolmuş (son aktif tarih: {date}) — bu servise ait seferler bugün için bulunamaz.",
       {"Calendar '{id}' has expired (last active date: {date}) — none of its trips run today.",
        "Le calendrier « {id} » a expiré (dernière date active : {date}) — aucune de ses courses ne circule "
        "aujourd’hui.",
        "運行区分「{id}」は期限切れです（最終運行日：{date}）。この運行区分の便は本日運行されません。"}},
      {"CAL_013",
       "message",
       "Son aktif tarihi {date} olan {n} servisin süresi dolmuş: {list} — bu servislere ait seferler bugün için "
       "bulunamaz.",
       {"{n|# service|# services} with last active date {date} {n|has|have} expired: {list} — none of their trips run "
        "today.",
        "{n|# service|# services} dont la dernière date active est {date} {n|a|ont} expiré : {list} — aucune de "
        "leurs courses ne circule aujourd’hui.",
        "最終運行日が{date}の{n}件の運行区分が期限切れです：{list}。これらの便は本日運行されません。"}},
      {"OPR_001",
       "message",
       "'{label}' kodlu hattın {dir} yönünde {service} çalışma takviminde maksimum sefer aralığı {m}dk — eşik "
       "{limit}dk.",
       {"Route '{label}', direction {dir}, calendar '{service}': the longest interval between departures is {m} min "
        "(threshold: {limit} min).",
        "Ligne « {label} », sens {dir}, calendrier « {service} » : le plus long intervalle entre départs est de {m} "
        "min (seuil : {limit} min).",
        "路線「{label}」の方向{dir}、運行区分「{service}」では、発車間隔の最大値が{m}分です（しきい値{limit}分）。"}},
      {"OPR_006",
       "message",
       "'{route}' hattının seferinde yalnızca {n} durak var — işlevsel sefer için en az 2 durak gerekli.",
       {"Trip '{entity_id}' of route '{route}' has only {n|# stop|# stops} — a working trip needs at least 2 stops.",
        "La course « {entity_id} » de la ligne « {route} » n’a que {n|# arrêt|# arrêts} — une course exploitable en "
        "demande au moins 2.",
        "路線「{route}」の便「{entity_id}」には停留所が{n}"
        "つしかありません。運行可能な便には2つ以上の停留所が必要です。"}},
      {"RTS_012",
       "message",
       "'{name}' kodlu hattın hiçbir seferi bulunmamaktadır.",
       {"Route '{name}' has no trips.", "La ligne « {name} » n’a aucune course.",
        "路線「{name}」には便がありません。"}},
      {"RTS_016",
       "message",
       "'{label}' hattının hiçbir seferinde aktif takvim günü yok.",
       {"No trip of route '{label}' has an active calendar day.",
        "Aucune course de la ligne « {label} » n’a de jour de calendrier actif.",
        "路線「{label}」のどの便にも有効な運行日がありません。"}},
      {"RTS_017",
       "message",
       "'{label}' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı.",
       {"No trip of route '{label}' has a shape_id; map display is limited.",
        "Aucune course de la ligne « {label} » n’a de shape_id ; l’affichage cartographique est limité.",
        "路線「{label}」のどの便にもshape_idがありません。地図表示が制限されます。"}},
      {"RTS_025",
       "message",
       "'{label}' hattında agency_id boş — önerilen alan; tek işletici olsa bile doldurulması iyi uygulamadır.",
       {"agency_id is empty on route '{label}'; it is a recommended field and good practice to fill in even with a "
        "single agency.",
        "agency_id est vide pour la ligne « {label} » ; c’est un champ recommandé qu’il est de bonne pratique de "
        "renseigner même avec un seul exploitant.",
        "路線「{label}」のagency_idが空です。推奨項目であり、事業者が1つでも設定するのが望ましい運用です。"}},
      {"STM_026",
       "message",
       "trip_id '{trip}'{dep} stop_sequence {a}-{b} arası mesafe {km} km.",
       {"Trip '{entity_id}'{dep}: the distance between stops '{stop_a}' and '{stop_b}' (stop_sequence {a}-{b}) is "
        "{km} km ({expected_value}).",
        "Course « {entity_id} »{dep} : la distance entre les arrêts « {stop_a} » et « {stop_b} » (stop_sequence "
        "{a}-{b}) est de {km} km ({expected_value}).",
        "便「{entity_id}」{dep}：停留所「{stop_a}」と「{stop_b}」の間（stop_sequence {a}-{b}）の距離は{km} "
        "kmです（{expected_value}）。"}},
      {"STM_026", "slot:dep", " {time} kalkışlı", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"STP_017",
       "message",
       "'{name}' (kod: '{id}') ile '{name2}' (kod: '{id2}') arası {d}m — eşik {limit}m.",
       {"Stop '{name}' (id '{id}') is only {d} m from stop '{name2}' (id '{id2}') (threshold: {limit} m).",
        "L’arrêt « {name} » (identifiant « {id} ») n’est qu’à {d} m de l’arrêt « {name2} » (identifiant « {id2} ») "
        "(seuil : {limit} m).",
        "停留所「{name}」（ID「{id}」）は停留所「{name2}」（ID「{id2}」）からわずか{d} mです（しきい値{limit} m）。"}},
      {"VAT_007",
       "message",
       "'{name}' (kod: '{id}') {n} hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: {list}.",
       {"Stop '{name}' (id '{id}') is the terminus of {n|# route|# routes}, but transfers.txt defines no transfer "
        "there. Routes: {list}.",
        "L’arrêt « {name} » (identifiant « {id} ») est le terminus de {n|# ligne|# lignes}, mais transfers.txt n’y "
        "définit aucune correspondance. Lignes : {list}.",
        "停留所「{name}」（ID「{id}」）は{n}路線の終点ですが、transfers.txtに乗り継ぎが定義されていません。路線：{list}"
        "。"}},
      {"CAL_007",
       "message",
       "{from}-{to} arası {days} günlük boşluk '{svc}' servisinde.",
       {"A gap of {days|# day|# days} without service between the active dates {from} and {to} in service '{svc}'.",
        "Une interruption de {days|# jour|# jours} sans service entre les dates actives {from} et {to} dans le service "
        "« {svc} ».",
        "運行区分「{svc}」で運行日{from}と{to}の間に{days}日間の運休期間があります。"}},
      {"CAL_007",
       "message",
       "{from}-{to} arası {days} günlük boşluk {n} serviste: {list}.",
       {"A gap of {days|# day|# days} without service between the active dates {from} and {to} in {n|# service|# "
        "services}: {list}.",
        "Une interruption de {days|# jour|# jours} sans service entre les dates actives {from} et {to} dans {n|# "
        "service|# services} : {list}.",
        "{n}件の運行区分で運行日{from}と{to}の間に{days}日間の運休期間があります：{list}。"}},
      {"GEO_012",
       "message",
       "'{name}' durağu (kod: '{id}') çevresinde {n} durak {r}m içinde kümelenmiş.",
       {"{n|# stop is|# stops are} clustered within {r} m around stop '{name}' (id '{id}').",
        "{n|# arrêt est regroupé|# arrêts sont regroupés} dans un rayon de {r} m autour de l’arrêt « {name} » "
        "(identifiant « {id} »).",
        "停留所「{name}」（ID「{id}」）の周囲{r} m以内に{n}停留所が密集しています。"}},
      {"OPR_005",
       "message",
       "'{label}' hattının {dir} yönünde {svc} takviminde ortalama sefer aralığı {x}dk — aynı tür hatların feed "
       "medyanı {med}dk (sıradışı seyrek).",
       {"Route '{label}', direction {dir}, calendar '{svc}': the average interval between departures is {x} min, "
        "against a feed median of {med} min for routes of the same type (unusually sparse).",
        "Ligne « {label} », sens {dir}, calendrier « {svc} » : l’intervalle moyen entre départs est de {x} min, pour "
        "une médiane de {med} min sur les lignes du même type (inhabituellement espacé).",
        "路線「{label}」の方向{dir}、運行区分「{svc}」では平均発車間隔が{x}分で、同種路線のフィード中央値{med}"
        "分に比べて異常に長くなっています。"}},
      {"OPR_005",
       "message",
       "'{label}' hattının {dir} yönünde {svc} takviminde ortalama sefer aralığı {x}dk — aynı tür hatların feed "
       "medyanı {med}dk (sıradışı sık).",
       {"Route '{label}', direction {dir}, calendar '{svc}': the average interval between departures is {x} min, "
        "against a feed median of {med} min for routes of the same type (unusually frequent).",
        "Ligne « {label} », sens {dir}, calendrier « {svc} » : l’intervalle moyen entre départs est de {x} min, pour "
        "une médiane de {med} min sur les lignes du même type (inhabituellement fréquent).",
        "路線「{label}」の方向{dir}、運行区分「{svc}」では平均発車間隔が{x}分で、同種路線のフィード中央値{med}"
        "分に比べて異常に短くなっています。"}},
      {"OPR_008",
       "message",
       "'{label}' kodlu hattın {dir} yönünde {svc} çalışma takviminde '{trip}'{dep} seferindeki {n} bozuk segmentte "
       "en yüksek hız {v} km/h — eşik {limit} km/h.",
       {"Route '{label}', direction {dir}, calendar '{svc}': trip '{trip}'{dep} has {n|# faulty segment|# faulty "
        "segments}; the highest speed is {v} km/h (threshold {limit} km/h).",
        "Ligne « {label} », sens {dir}, calendrier « {svc} » : la course « {trip} »{dep} a {n|# segment "
        "défectueux|# segments défectueux} ; la vitesse maximale est de {v} km/h (seuil : {limit} km/h).",
        "路線「{label}」の方向{dir}、運行区分「{svc}」：便「{trip}」{dep}に不良区間が{n}"
        "か所あり、最高速度は{v} km/hです（しきい値{limit} km/h）。"}},
      {"OPR_008", "slot:dep", " {time} kalkışlı", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"RTS_020",
       "message",
       "'{label}' hattının route_url değeri acente URL'siyle aynı: '{url}'.",
       {"The route_url of route '{label}' is the same as an agency URL: '{url}'.",
        "Le route_url de la ligne « {label} » est identique à une URL d’exploitant : « {url} ».",
        "路線「{label}」のroute_urlが事業者のURLと同じです：「{url}」。"}},
      {"SHP_009",
       "message",
       "{prefix}'{shape}' güzergah şekli segment {a}→{b} ile segment {c}→{d} arasında kendisiyle kesişiyor.{suffix}",
       {"Shape '{shape}'{prefix} intersects itself between segment {a}→{b} and segment {c}→{d}.{suffix}",
        "Le tracé « {shape} »{prefix} se recoupe entre le segment {a}→{b} et le segment {c}→{d}.{suffix}",
        "{prefix}経路形状「{shape}」が区間{a}→{b}と区間{c}→{d}の間で自己交差しています。{suffix}"}},
      {"SHP_014",
       "message",
       "{prefix}'{shape}' güzergah şeklinin başlangıç noktası, en yakın seferin ilk durağı '{name}' (kod: '{id}') "
       "konumundan {m}m uzakta.",
       {"The start of shape '{shape}'{prefix} is {m} m from the first stop of the nearest trip, '{name}' (id '{id}') "
        "(threshold {expected_value}).",
        "Le début du tracé « {shape} »{prefix} est à {m} m du premier arrêt de la course la plus proche, « {name} » "
        "(identifiant « {id} ») (seuil : {expected_value}).",
        "{prefix}経路形状「{shape}」の始点は、最も近い便の最初の停留所「{name}」（ID「{id}」）から{m} "
        "m離れています（しきい値{expected_value}）。"}},
      {"SHP_020",
       "message",
       "{prefix}'{shape}' güzergahında nokta {a} ile {b} neredeyse aynı konumda ({pos}) — tekrarlayan nokta.{suffix}",
       {"Shape '{shape}'{prefix} has points {a} and {b} at almost the same position ({pos}); repeated point.{suffix}",
        "Le tracé « {shape} »{prefix} a les points {a} et {b} presque à la même position ({pos}) ; point "
        "répété.{suffix}",
        "{prefix}経路形状「{shape}」の点{a}と{b}がほぼ同じ位置にあります（{pos}）。点の重複です。{suffix}"}},
      {"SHP_023",
       "message",
       "{prefix}'{shape}' şeklinde art arda iki noktanın shape_dist_traveled ({dist}) ve koordinatları aynı — "
       "tekrar eden nokta.",
       {"Two consecutive points of shape '{shape}'{prefix} have the same shape_dist_traveled and the same "
        "coordinates ({observed_value}); repeated point.",
        "Deux points consécutifs du tracé « {shape} »{prefix} ont le même shape_dist_traveled et les mêmes "
        "coordonnées ({observed_value}) ; point répété.",
        "{prefix}経路形状「{shape}」で連続する2点のshape_dist_traveledと座標（{observed_value}"
        "）が同じです。点の重複です。"}},
      {"SHP_017",
       "message",
       "'{route}' hattının{dep} seferinde '{name}' (kod: '{id}') {seq}. sıradaki durak güzergah sırası bozuk — "
       "başlangıca uzaklığı önceki durağın gerisinde ({d1}m < {d2}m).",
       {"Trip '{entity_id}' of route '{route}'{dep}: stop '{name}' (id '{id}') at position {seq} is out of order "
        "along the shape; its distance from the start is behind that of the previous stop ({d1} m < {d2} m).",
        "La course « {entity_id} » de la ligne « {route} »{dep} : l’arrêt « {name} » (identifiant « {id} ») en "
        "position {seq} est dans le désordre le long du tracé ; sa distance depuis le début est en deçà de celle de "
        "l’arrêt précédent ({d1} m < {d2} m).",
        "路線「{route}」の便「{entity_id}」{dep}：{seq}番目の停留所「{name}」（ID「{id}」"
        "）の経路形状上の順序が不正です。始点からの距離が前の停留所より手前です（{d1} m < {d2} m）。"}},
      {"SHP_017", "slot:dep", " {time}", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"STM_014",
       "message",
       "'{label}' kodlu hattın {dir} yönünde durak sırası {a}-{b} arası hız eşiği {n} seferde aşılıyor — "
       "{low}-{high} km/h, eşik {limit} km/h. Tek segment, tek kök neden: seferler ayrı ayrı listelenmez.",
       {"Route '{label}', direction {dir}: between stops '{stop_a}' and '{stop_b}' (stop order {a}-{b}) the speed "
        "exceeds the limit in {n|# trip|# trips} — {low}-{high} km/h, limit {limit} km/h. One segment, one root "
        "cause: the trips are not listed one by one.",
        "Ligne « {label} », sens {dir} : entre les arrêts « {stop_a} » et « {stop_b} » (ordre {a}-{b}), la vitesse "
        "dépasse la limite dans {n|# course|# courses} — {low}-{high} km/h, limite {limit} km/h. Un seul segment, une "
        "seule cause : les courses ne sont pas listées une à une.",
        "路線「{label}」の方向{dir}：停留所「{stop_a}」と「{stop_b}」の間（順序{a}-{b}）で{n}"
        "便が速度の上限を超えています（{low}-{high} km/h、上限{limit} "
        "km/h）。1区間・1原因のため、便は個別に列挙しません。"}},
      {"STM_012",
       "message",
       "trip_id '{trip}'{dep} stop_sequence {a}-{b} arası hız {speed} km/h (kuş uçuşu alt sınır) — fiziksel olarak "
       "imkansız.",
       {"Trip '{entity_id}'{dep}: the speed between stops '{stop_a}' and '{stop_b}' (stop_sequence {a}-{b}) is "
        "{speed} km/h (straight-line lower bound) — physically impossible.",
        "Course « {entity_id} »{dep} : la vitesse entre les arrêts « {stop_a} » et « {stop_b} » (stop_sequence "
        "{a}-{b}) est de {speed} km/h (borne inférieure à vol d’oiseau) — physiquement impossible.",
        "便「{entity_id}」{dep}：停留所「{stop_a}」と「{stop_b}」の間（stop_sequence {a}-{b}）の速度は{speed} "
        "km/h（直線距離による下限）で、物理的にあり得ません。"}},
      {"STP_016",
       "message",
       "'{name}' (kod: '{id}') ve '{name2}' (kod: '{id2}') tam olarak aynı koordinatta ({pos}).",
       {"Stop '{name}' (id '{id}') is at exactly the same coordinates as stop '{name2}' (id '{id2}'): ({pos}).",
        "L’arrêt « {name} » (identifiant « {id} ») a exactement les mêmes coordonnées que l’arrêt « {name2} » "
        "(identifiant « {id2} ») : ({pos}).",
        "停留所「{name}」（ID「{id}」）は停留所「{name2}」（ID「{id2}」）と全く同じ座標です（{pos}）。"}},
      {"STP_030",
       "message",
       "'{id}' kodlu '{name}' istasyonunun hiç peronu yok — hiçbir durak (location_type=0) onu parent_station olarak "
       "kullanmıyor; yalnız giriş/düğüm kayıtları bağlı olabilir.",
       {"Station '{name}' (id '{id}') has no platforms: no stop (location_type=0) uses it as parent_station; only "
        "entrance or node records may be attached to it.",
        "La station « {name} » (identifiant « {id} ») n’a aucun quai : aucun arrêt (location_type=0) ne l’utilise "
        "comme parent_station ; seules des entrées ou des nœuds peuvent y être rattachés.",
        "駅「{name}」（ID「{id}」）にはプラットフォームがありません。どの停留所（location_type=0）もparent_"
        "stationとして使っておらず、出入口やノードのレコードだけが紐づいている可能性があります。"}},
      {"TRF_012",
       "message",
       "'{from}' → '{to}' aktarma çifti yineleniyor (ilk görünüm: satır {first}).",
       {"The transfer pair '{from}' → '{to}' is repeated (first seen at line {first}).",
        "La paire de correspondance « {from} » → « {to} » est répétée (première occurrence à la ligne {first}).",
        "乗り継ぎの組「{from}」→「{to}」が重複しています（初出：{first}行目）。"}},
      {"VAT_003",
       "message",
       "'{label}' hattının '{trip}'{dep} seferinin süresi {m}dk — bu saatte beklenen ~{e}dk ({dev}).{rep}",
       {"Trip '{trip}'{dep} of route '{label}' takes {m} min — about {e} min is expected at this hour ({dev}).{rep}",
        "La course « {trip} »{dep} de la ligne « {label} » dure {m} min — environ {e} min sont attendues à cette "
        "heure ({dev}).{rep}",
        "路線「{label}」の便「{trip}」{dep}の所要時間は{m}分です。この時間帯の想定は約{e}分です（{dev}）。{rep}"}},
      {"VAT_003", "slot:dep", " {time} kalkışlı", {" (departing {time})", " (départ à {time})", "（{time}発）"}},
      {"VAT_003",
       "slot:dev",
       "{x}dk, beklenenden kısa",
       {"{x} min, shorter than expected", "{x} min, plus court que prévu", "{x}分、想定より短い"}},
      {"VAT_003",
       "slot:dev",
       "{x}dk, beklenenden uzun",
       {"{x} min, longer than expected", "{x} min, plus long que prévu", "{x}分、想定より長い"}},
      {"VAT_003",
       "slot:dev",
       "{x}σ, beklenenden kısa",
       {"{x}σ, shorter than expected", "{x}σ, plus court que prévu", "{x}σ、想定より短い"}},
      {"VAT_003",
       "slot:dev",
       "{x}σ, beklenenden uzun",
       {"{x}σ, longer than expected", "{x}σ, plus long que prévu", "{x}σ、想定より長い"}},
      {"VAT_003",
       "slot:rep",
       " Aynı tarife {n} sefer kaydında tekrarlanıyor.",
       {" The same timetable is repeated in {n} trip records.", " Le même horaire est répété dans {n} courses.",
        "同じ時刻表が{n}件の便レコードで繰り返されています。"}},
      {"SHP_009",
       "slot:prefix",
       "[{routes}] kodlu hatta ait ",
       {" of route [{routes}]", " de la ligne [{routes}]", "路線[{routes}]の"}},
      {"SHP_009",
       "slot:prefix",
       "[{routes}] kodlu hatlara ait ",
       {" of routes [{routes}]", " des lignes [{routes}]", "路線[{routes}]の"}},
      {"SHP_014",
       "slot:prefix",
       "[{routes}] kodlu hatta ait ",
       {" of route [{routes}]", " de la ligne [{routes}]", "路線[{routes}]の"}},
      {"SHP_014",
       "slot:prefix",
       "[{routes}] kodlu hatlara ait ",
       {" of routes [{routes}]", " des lignes [{routes}]", "路線[{routes}]の"}},
      {"SHP_020",
       "slot:prefix",
       "[{routes}] kodlu hatta ait ",
       {" of route [{routes}]", " de la ligne [{routes}]", "路線[{routes}]の"}},
      {"SHP_020",
       "slot:prefix",
       "[{routes}] kodlu hatlara ait ",
       {" of routes [{routes}]", " des lignes [{routes}]", "路線[{routes}]の"}},
      {"SHP_023",
       "slot:prefix",
       "[{routes}] kodlu hatta ait ",
       {" of route [{routes}]", " de la ligne [{routes}]", "路線[{routes}]の"}},
      {"SHP_023",
       "slot:prefix",
       "[{routes}] kodlu hatlara ait ",
       {" of routes [{routes}]", " des lignes [{routes}]", "路線[{routes}]の"}},
      {"SHP_014",
       "message",
       "{prefix}'{shape}' güzergah şeklinin bitiş noktası, en yakın seferin son durağı '{name}' (kod: '{id}') "
       "konumundan {m}m uzakta.",
       {"The end of shape '{shape}'{prefix} is {m} m from the last stop of the nearest trip, '{name}' (id '{id}') "
        "(threshold {expected_value}).",
        "La fin du tracé « {shape} »{prefix} est à {m} m du dernier arrêt de la course la plus proche, « {name} » "
        "(identifiant « {id} ») (seuil : {expected_value}).",
        "{prefix}経路形状「{shape}」の終点は、最も近い便の最後の停留所「{name}」（ID「{id}」）から{m} "
        "m離れています（しきい値{expected_value}）。"}},
      {"BKR_025",
       "message",
       "{column} '{value}' geçerli bir GTFS saati değil.",
       {"{field} '{value}' is not a valid GTFS time.", "{field} « {value} » n’est pas une heure GTFS valide.",
        "{field}「{value}」は有効なGTFSの時刻ではありません。"}},
      {"CAL_020",
       "message",
       "Feed geçerlilik penceresi {days} gün (~{years} yıl) — gerçekçi olmayan zaman dilimi.",
       {"The feed validity window spans {days} days (~{years|# year|# years}) — an unrealistic time span.",
        "La période de validité du flux couvre {days} jours (~{years|# an|# ans}) — une durée irréaliste.",
        "フィードの有効期間は{days}日（約{years}年）で、現実的ではありません。"}},
      {"GEO_014",
       "message",
       "Feed coğrafi kapsamı geniş: {km}km köşegen (bbox: {bbox}).",
       {"The feed covers a wide area: bounding-box diagonal of {km} km (bbox: {bbox}).",
        "Le flux couvre une zone étendue : diagonale du rectangle englobant de {km} km (bbox : {bbox}).",
        "フィードの地理的範囲が広大です：外接矩形の対角線{km} km（bbox：{bbox}）。"}},
      {"GEO_021",
       "message",
       "{k}/{n} durak ({p}%) koordinatını başka bir durakla paylaşıyor — sistematik koordinat sorunu.",
       {"{k} of {n} stops ({p}%) share their coordinates with another stop — a systematic coordinate problem.",
        "{k} arrêts sur {n} ({p} %) partagent leurs coordonnées avec un autre arrêt — un problème de coordonnées "
        "systématique.",
        "{n}停留所のうち{k}停留所（{p}%）が他の停留所と座標を共有しています。座標の体系的な問題です。"}},
      {"GEO_022",
       "message",
       "'{name}' durağının enlemi ({lat}) kutba aşırı yakın — olası koordinat hatası.",
       {"The latitude of stop '{name}' (id '{entity_id}') is {lat}, extremely close to a pole — probably a coordinate "
        "error.",
        "La latitude de l’arrêt « {name} » (identifiant « {entity_id} ») est de {lat}, extrêmement proche d’un pôle — "
        "probablement une erreur de coordonnées.",
        "停留所「{name}」（ID「{entity_id}」）の緯度は{lat}"
        "で、極に極端に近くなっています。座標の誤りの可能性があります。"}},
      {"OPR_024",
       "message",
       "'{label}' kodlu hat '{svc}' çalışma takviminde {n} sefer içeriyor — veri birleştirme sorunu olabilir.",
       {"Route '{label}' has {n} trips in service calendar '{svc}' — possibly a data merging problem.",
        "La ligne « {label} » compte {n} courses dans le calendrier « {svc} » — peut-être un problème de fusion de "
        "données.",
        "路線「{label}」は運行区分「{svc}」に{n}便あります。データ統合の問題の可能性があります。"}},
      {"SHP_015",
       "message",
       "'{shape}' güzergahı {km} km uzunluğunda ancak yalnızca {n} nokta var — yoğunluk {d} nokta/10km.",
       {"Shape '{shape}' is {km} km long but has only {n|# point|# points} — a density of {d} points/10 km (expected "
        "{expected_value}).",
        "Le tracé « {shape} » mesure {km} km mais n’a que {n|# point|# points} — une densité de {d} points/10 km "
        "(attendu : {expected_value}).",
        "経路形状「{shape}」は長さ{km} kmですが、点が{n}個しかありません。密度は{d}点/10 "
        "kmです（想定：{expected_value}）。"}},
      {"STP_037",
       "message",
       "{n} fiziksel durağın {u} tanesinde wheelchair_boarding bilgisi eksik ({p}%).",
       {"wheelchair_boarding is missing for {u} of {n} physical stops ({p}%).",
        "wheelchair_boarding est absent pour {u} arrêts physiques sur {n} ({p} %).",
        "{n}の物理的な停留所のうち{u}停留所でwheelchair_boardingがありません（{p}%）。"}},
      {"TRF_016",
       "message",
       "Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer kaydı (ilk görünüm: satır {first}); "
       "öncelik belirsiz.",
       {"Conflicting transfer record for the same combination of stops, trips and routes ({observed_value}; first "
        "seen at line {first}); the precedence is unclear.",
        "Enregistrement de correspondance en conflit pour la même combinaison d’arrêts, de courses et de lignes "
        "({observed_value} ; première occurrence à la ligne {first}) ; la priorité est incertaine.",
        "同じ停留所・便・路線の組み合わせで乗り継ぎレコードが競合しています（{observed_value}、初出：{first}"
        "行目）。優先順位が不明です。"}},
      {"TRN_004",
       "message",
       "record_id '{id}' table_name='{table}' tablosunda bulunamadı.",
       {"record_id '{id}' was not found in table '{table}' (table_name).",
        "record_id « {id} » est introuvable dans la table « {table} » (table_name).",
        "record_id「{id}」がテーブル「{table}」（table_name）に見つかりません。"}},
      {"TRP_028",
       "message",
       "{n} seferin {u} tanesinde wheelchair_accessible bilgisi eksik ({p}%).",
       {"wheelchair_accessible is missing on {u} of {n} trips ({p}%).",
        "wheelchair_accessible est absent sur {u} courses sur {n} ({p} %).",
        "{n}便のうち{u}便でwheelchair_accessibleがありません（{p}%）。"}},
      {"DQ_018",
       "message",
       "'{id}' durağının adı tamamen büyük harf: '{value}'.",
       {"The name of stop '{id}' is written entirely in capitals: '{observed_value}'.",
        "Le nom de l’arrêt « {id} » est entièrement en majuscules : « {observed_value} ».",
        "停留所「{id}」の名称がすべて大文字で書かれています：「{observed_value}」。"}},
      {"DQ_018",
       "message",
       "'{label}' hattının {what} tamamen büyük harf: '{value}'.",
       {"{field} of route '{label}' is written entirely in capitals: '{observed_value}'.",
        "{field} de la ligne « {label} » est entièrement en majuscules : « {observed_value} ».",
        "路線「{label}」の{field}がすべて大文字で書かれています：「{observed_value}」。"}},
      {"DQ_018",
       "message",
       "'{trip}' seferinin yön adı tamamen büyük harf: '{value}'.",
       {"The trip_headsign of trip '{trip}' is written entirely in capitals: '{observed_value}'.",
        "Le trip_headsign de la course « {trip} » est entièrement en majuscules : « {observed_value} ».",
        "便「{trip}」のtrip_headsignがすべて大文字で書かれています：「{observed_value}」。"}},
      {"DQ_019",
       "message",
       "'{id}' durağının adı tamamen küçük harf: '{value}'.",
       {"The name of stop '{id}' is written entirely in lower case: '{observed_value}'.",
        "Le nom de l’arrêt « {id} » est entièrement en minuscules : « {observed_value} ».",
        "停留所「{id}」の名称がすべて小文字で書かれています：「{observed_value}」。"}},
      {"DQ_019",
       "message",
       "'{label}' hattının {what} tamamen küçük harf: '{value}'.",
       {"{field} of route '{label}' is written entirely in lower case: '{observed_value}'.",
        "{field} de la ligne « {label} » est entièrement en minuscules : « {observed_value} ».",
        "路線「{label}」の{field}がすべて小文字で書かれています：「{observed_value}」。"}},
      {"DQ_019",
       "message",
       "'{trip}' seferinin yön adı tamamen küçük harf: '{value}'.",
       {"The trip_headsign of trip '{trip}' is written entirely in lower case: '{observed_value}'.",
        "Le trip_headsign de la course « {trip} » est entièrement en minuscules : « {observed_value} ».",
        "便「{trip}」のtrip_headsignがすべて小文字で書かれています：「{observed_value}」。"}},
      {"SHP_010",
       "message",
       "shape_id '{shape}' satır {a} ile {b} arasında ardışık özdeş koordinat.",
       {"Shape '{shape}' has consecutive identical coordinates between lines {a} and {b} (repeated shape points).",
        "Le tracé « {shape} » a des coordonnées identiques consécutives entre les lignes {a} et {b} (points répétés).",
        "経路形状「{shape}」の{a}行目と{b}行目の間で同一座標が連続しています（点の重複）。"}},
      {"STM_014",
       "message",
       "'{label}' kodlu hattın {dir} yönünde '{trip}' seferinde durak sırası {a}-{b} arası hız {v} km/h — eşik {limit} "
       "km/h.",
       {"Route '{label}', direction {dir}: on trip '{trip}', the speed between stops '{stop_a}' and '{stop_b}' (stop "
        "order {a}-{b}) is {v} km/h (limit {limit} km/h).",
        "Ligne « {label} », sens {dir} : sur la course « {trip} », la vitesse entre les arrêts « {stop_a} » et « "
        "{stop_b} » "
        "(ordre {a}-{b}) est de {v} km/h (limite {limit} km/h).",
        "路線「{label}」の方向{dir}：便「{trip}」で停留所「{stop_a}」と「{stop_b}」の間（順序{a}-{b}）の速度が{v} "
        "km/hです（上限{limit} km/h）。"}},
      {"SHP_009",
       "slot:suffix",
       " Aynı kesişme {n} güzergah şeklinde tekrarlanıyor (makas/istasyon yaklaşması).",
       {" The same intersection recurs in {n} shapes (switch or station approach).",
        " La même intersection se retrouve dans {n} tracés (aiguillage ou approche de station).",
        "同じ交差が{n}件の経路形状で繰り返されています（分岐器または駅への進入）。"}},
      {"SHP_020",
       "slot:suffix",
       " Aynı konum {n} güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi).",
       {" The same position recurs in {n} shapes (station or switch geometry).",
        " La même position se retrouve dans {n} tracés (géométrie de station ou d’aiguillage).",
        "同じ位置が{n}件の経路形状で繰り返されています（駅または分岐器の形状）。"}},
      {"GEO_009",
       "message",
       "'{id}' kodlu '{name}' durağı {place}m uzakta{example} (eşik: {limit}m).",
       {"Stop '{name}' (id '{id}') lies {place}{example} (threshold: {limit} m).",
        "L’arrêt « {name} » (identifiant « {id} ») se trouve à {place}{example} (seuil : {limit} m).",
        "停留所「{name}」（ID「{id}」）は{place}{example}（しきい値：{limit} m）。"}},
      {"GEO_009",
       "slot:place",
       "'{shape}' no'lu güzergahtan {m}",
       {"{m} m from the shape '{shape}'", "{m} m du tracé « {shape} »", "経路形状「{shape}」から{m} m離れています"}},
      {"GEO_009",
       "slot:place",
       "'{route}' hattının gidiş yönü güzergahından {m}",
       {"{m} m from the outbound shape of route '{route}'", "{m} m du tracé aller de la ligne « {route} »",
        "路線「{route}」の往路の経路形状から{m} m離れています"}},
      {"GEO_009",
       "slot:place",
       "'{route}' hattının dönüş yönü güzergahından {m}",
       {"{m} m from the inbound shape of route '{route}'", "{m} m du tracé retour de la ligne « {route} »",
        "路線「{route}」の復路の経路形状から{m} m離れています"}},
      {"GEO_009",
       "slot:place",
       "'{route}' hattının güzergahından {m}",
       {"{m} m from the shape of route '{route}'", "{m} m du tracé de la ligne « {route} »",
        "路線「{route}」の経路形状から{m} m離れています"}},
      {"GEO_009",
       "slot:example",
       ", örn. {time} kalkışlı sefer",
       {", for example on the {time} trip", ", par exemple pour la course de {time}", "（例：{time}発の便）"}},
      {"XFL_002",
       "message",
       "'{route}' hattının{part} seferi tanımlanmış ama çalışma saatleri girilmemiş (stop_times.txt'te kayıt yok).",
       {"Trip '{entity_id}' of route '{route}'{part} is defined but has no timetable (no records in stop_times.txt).",
        "La course « {entity_id} » de la ligne « {route} »{part} est définie mais n’a pas d’horaire (aucun "
        "enregistrement dans stop_times.txt).",
        "路線「{route}」の便「{entity_id}」{part}は定義されていますが、時刻がありません（stop_"
        "times.txtにレコードがありません）。"}},
      {"XFL_002",
       "slot:part",
       " '{headsign}' istikametli",
       {" bound for '{headsign}'", " à destination de « {headsign} »", "（行先「{headsign}」）"}},
      {"ARC_013",
       "observed_value",
       "Kapanmamış tırnak işareti (unclosed quote)",
       {"unclosed quote", "guillemet non fermé", "閉じられていない引用符"}},
      {"ARC_013",
       "message",
       "'{file}' CSV tokenization hatası: {error} — kaydın kalanı okunamadı.",
       {"CSV tokenization error in '{entity_id}': {observed_value} — the rest of the record could not be read.",
        "Erreur de découpage CSV dans « {entity_id} » : {observed_value} — la suite de l’enregistrement n’a pas pu "
        "être lue.",
        "「{entity_id}」のCSV解析エラー：{observed_value}。レコードの残りを読み取れませんでした。"}},
      {"ARC_033",
       "observed_value",
       "{n} rows · tırnaksız alan tırnak işareti içeriyor",
       {"{n|# row|# rows} with a quote character inside an unquoted field",
        "{n|# ligne|# lignes} avec un guillemet dans un champ non délimité par des guillemets",
        "{n}行で、引用符で囲まれていない項目に引用符があります"}},
      {"ARC_033",
       "observed_value",
       "{n} rows · kapanış tırnağından sonra karakter var",
       {"{n|# row|# rows} with characters after a closing quote",
        "{n|# ligne|# lignes} avec des caractères après un guillemet fermant",
        "{n}行で、閉じ引用符の後に文字があります"}},
      {"ARC_033",
       "message",
       "'{name}' RFC 4180'e uymuyor: {kind} ({count} satırda; ilk örnek: '{example}').",
       {"'{file}' does not conform to RFC 4180 ({observed_value}; first at line {line}: '{example}').",
        "« {file} » n’est pas conforme à la RFC 4180 ({observed_value} ; première occurrence à la ligne {line} : "
        "« {example} »).",
        "「{file}」はRFC 4180に準拠していません（{observed_value}、最初は{line}行目：「{example}」）。"}},
      {"CAL_024",
       "message",
       "'{id}' takvimi önümüzdeki {days} günde aktif değil — {count} sefer etkileniyor.",
       {"Calendar '{entity_id}' is not active in the next {days} days — {count|# trip is|# trips are} affected.",
        "Le calendrier « {entity_id} » n’est pas actif dans les {days} prochains jours — {count|# course est "
        "concernée|# courses sont concernées}.",
        ""}},
      {"CLD_007",
       "observed_value",
       "{k} exception",
       {"{k|# exception|# exceptions}", "{k|# exception|# exceptions}", "{k}件の例外"}},
      {"GEO_002", "expected_value", "≤ {km}km (feed medianından)", {"≤ {km} km", "≤ {km} km", "≤ {km} km"}},
      {"GEO_002",
       "message",
       "'{name}' durağı (kod: '{id}') feed medianından {km}km uzakta (eşik {limit}km) — {rest}",
       {"Stop '{name}' (id '{entity_id}') is {dist_km} km from the feed median (threshold ≤ {limit} km) — possibly a "
        "coordinate error.",
        "L’arrêt « {name} » (identifiant « {entity_id} ») se trouve à {dist_km} km de la médiane du flux (seuil ≤ "
        "{limit} km) — erreur de coordonnées possible.",
        "停留所「{name}」（ID「{entity_id}」）はフィードの中央値から{dist_km} "
        "km離れています（しきい値≤ {limit} km）。座標の誤りの可能性があります。"}},
      {"JPN_001",
       "message",
       "'{id}' durağının adı ('{name}') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.",
       {"The name of stop '{entity_id}' ('{name}') has no kana (ja-Hrkt) reading — required in GTFS-JP.",
        "Le nom de l’arrêt « {entity_id} » (« {name} ») n’a pas de lecture kana (ja-Hrkt) — obligatoire en GTFS-JP.",
        "停留所「{entity_id}」の名称（「{name}」）に読み仮名（ja-Hrkt）がありません。GTFS-JPでは必須です。"}},
      {"JPN_008",
       "message",
       "'{id}' hattının {column} değeri ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde "
       "{need}.",
       {"The {field} of route '{entity_id}' ('{name}') has no kana (ja-Hrkt) reading — {need} in the selected GTFS-JP "
        "profile.",
        "Le champ {field} de la ligne « {entity_id} » (« {name} ») n’a pas de lecture kana (ja-Hrkt) — {need} dans le "
        "profil GTFS-JP choisi.",
        "路線「{entity_id}」の{field}（「{name}」）に読み仮名（ja-Hrkt）がありません。選択したGTFS-"
        "JPプロファイルでは{need}。"}},
      {"JPN_009",
       "message",
       "'{id}' seferinin trip_headsign'ı ('{name}') için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde "
       "{need}.",
       {"The trip_headsign of trip '{entity_id}' ('{name}') has no kana (ja-Hrkt) reading — {need} in the selected "
        "GTFS-JP profile.",
        "Le trip_headsign de la course « {entity_id} » (« {name} ») n’a pas de lecture kana (ja-Hrkt) — {need} dans "
        "le profil GTFS-JP choisi.",
        "便「{entity_id}」のtrip_headsign（「{name}」）に読み仮名（ja-Hrkt）がありません。選択したGTFS-"
        "JPプロファイルでは{need}。"}},
      {"JPN_010",
       "message",
       "'{name}' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde {need}.",
       {"The name of agency '{entity_id}' ('{name}') has no kana (ja-Hrkt) reading — {need} in the selected GTFS-JP "
        "profile.",
        "Le nom de l’exploitant « {entity_id} » (« {name} ») n’a pas de lecture kana (ja-Hrkt) — {need} dans le "
        "profil GTFS-JP choisi.",
        "事業者「{entity_id}」の名称（「{name}」）に読み仮名（ja-Hrkt）がありません。選択したGTFS-"
        "JPプロファイルでは{need}。"}},
      {"JPN_008", "slot:need", "zorunlu", {"required", "obligatoire", "必須です"}},
      {"JPN_008", "slot:need", "önerilen", {"recommended", "recommandée", "設定が推奨されます"}},
      {"JPN_008", "slot:need", "beklenen", {"expected", "attendue", "設定が想定されています"}},
      {"JPN_009", "slot:need", "zorunlu", {"required", "obligatoire", "必須です"}},
      {"JPN_009", "slot:need", "önerilen", {"recommended", "recommandée", "設定が推奨されます"}},
      {"JPN_009", "slot:need", "beklenen", {"expected", "attendue", "設定が想定されています"}},
      {"JPN_010", "slot:need", "zorunlu", {"required", "obligatoire", "必須です"}},
      {"JPN_010", "slot:need", "önerilen", {"recommended", "recommandée", "設定が推奨されます"}},
      {"JPN_010", "slot:need", "beklenen", {"expected", "attendue", "設定が想定されています"}},
      {"OPR_009",
       "observed_value",
       "{n} trips, {from}-{to}",
       {"{n|# trip|# trips}, {from}-{to}", "{n|# course|# courses}, {from}-{to}", "{n}便、{from}-{to}"}},
      {"STM_017",
       "message",
       "'{route}' hattının{departure} seferinde güzergah mesafe bilgisi (shape_dist_traveled) eksik — durak "
       "konumları doğrulanamıyor.",
       {"The{departure} trip '{entity_id}' of route '{route}' has no shape_dist_traveled; the positions of its stops "
        "along the shape cannot be checked.",
        "La course « {entity_id} »{departure} de la ligne « {route} » n’a pas de shape_dist_traveled ; la position "
        "de ses arrêts le long du tracé ne peut pas être vérifiée.",
        "路線「{route}」の{departure}便「{entity_id}」にshape_dist_"
        "traveledがないため、経路形状上の停留所の位置を検証できません。"}},
      {"STM_017", "slot:departure", " {hh}:{mm}", {" {hh}:{mm}", " de {hh} h {mm}", "{hh}:{mm}発の"}},
      {"STM_017",
       "message",
       "Feed genelinde shape_dist_traveled hiç kullanılmamış: {shapes} güzergaha ait {trips} sefer etkileniyor — "
       "durak konumları güzergah üzerinde doğrulanamıyor.",
       {"shape_dist_traveled is not used anywhere in the feed: {trips|# trip|# trips} on {shapes|# shape|# shapes} "
        "{trips|is|are} affected; the positions of the stops along the shapes cannot be checked.",
        "shape_dist_traveled n’est utilisé nulle part dans le flux : {trips|# course|# courses} sur {shapes|# "
        "tracé|# tracés} {trips|est concernée|sont concernées} ; la position des arrêts le long des tracés ne peut "
        "pas être vérifiée.",
        "フィード全体でshape_dist_traveledが使われていません。{shapes}件の経路形状の{trips}"
        "便が該当し、経路形状上の停留所の位置を検証できません。"}},
      {"STM_053",
       "observed_value",
       "{n} trips; max {m} consecutive stops",
       {"{n|# trip|# trips}; at most {m} consecutive stops", "{n|# course|# courses} ; au plus {m} arrêts consécutifs",
        "{n}便、最大{m}停留所連続"}},
      {"STM_053",
       "message",
       "route_id '{route}' içinde {n} seferde ardışık duraklar aynı zaman değerini kullanıyor (en uzun seri: {m}; "
       "örnek: '{example}').",
       {"Route '{entity_id}': consecutive stops share the same time value in {n|# trip|# trips} (longest run: {m} "
        "stops; example: '{example}').",
        "Ligne « {entity_id} » : des arrêts consécutifs partagent la même heure dans {n|# course|# courses} (plus "
        "longue série : {m} arrêts ; exemple : « {example} »).",
        "路線「{entity_id}」：{n}便で連続する停留所が同じ時刻を使っています（最長{m}停留所、例：「{example}」）。"}},
      {"AGN_003",
       "message",
       "agency_url zorunludur.",
       {"agency_url is required but empty.", "agency_url est obligatoire mais vide.",
        "agency_urlは必須ですが空です。"}},
      {"AGN_003",
       "message",
       "agency_url geçerli bir URL değil.",
       {"agency_url '{observed_value}' is not a valid URL.",
        "agency_url « {observed_value} » n’est pas une URL valide.",
        "agency_url「{observed_value}」は有効なURLではありません。"}},
      {"AGN_004",
       "message",
       "agency_timezone zorunludur.",
       {"agency_timezone is required but empty.", "agency_timezone est obligatoire mais vide.",
        "agency_timezoneは必須ですが空です。"}},
      {"AGN_004",
       "message",
       "agency_timezone '{zone}' geçerli bir IANA saat dilimi değil.",
       {"agency_timezone '{zone}' is not a valid IANA time zone.",
        "agency_timezone « {zone} » n’est pas un fuseau horaire IANA valide.",
        "agency_timezone「{zone}」は有効なIANAタイムゾーンではありません。"}},
      {"STP_003",
       "message",
       "'{id}' durağı için durak adı (stop_name) zorunludur.",
       {"Stop '{id}' has no stop_name; a stop name is required.",
        "L’arrêt « {id} » n’a pas de stop_name ; le nom d’arrêt est obligatoire.",
        "停留所「{id}」にstop_nameがありません。停留所名は必須です。"}},
      {"STP_003",
       "message",
       "{column} {value} değeri {range} aralığı dışında.",
       {"Stop '{entity_id}': {column} {value} is outside the range {range}.",
        "Arrêt « {entity_id} » : {column} {value} est hors de l’intervalle {range}.",
        "停留所「{entity_id}」：{column}の値{value}が範囲{range}の外にあります。"}},
      {"STM_061",
       "message",
       "'{label}' kodlu hattın {dir} yönünde '{trip}' seferi: stop_sequence {a} ile {b} arası {km} km kuş uçuşu "
       "mesafeyi {v} km/h ile kapatıyor (eşik {limit} km/h) — duraklar ardışık değil, ara segmentler tek tek makul "
       "görünse de bütün imkânsız.",
       {"Route '{label}', direction {dir}: trip '{trip}' covers the {km} km straight-line distance between stops "
        "'{stop_a}' and '{stop_b}' (stop_sequence {a} to {b}) at {v} km/h (limit {limit} km/h) — the stops are not "
        "consecutive; each segment between them may look plausible, but together they are impossible.",
        "Ligne « {label} », sens {dir} : la course « {trip} » parcourt les {km} km à vol d’oiseau entre les arrêts « "
        "{stop_a} » et « {stop_b} » (stop_sequence {a} à {b}) à {v} km/h (limite {limit} km/h) — les arrêts ne sont "
        "pas consécutifs ; chaque segment intermédiaire peut sembler plausible, mais l’ensemble est impossible.",
        "路線「{label}」の方向{dir}：便「{trip}」は停留所「{stop_a}」と「{stop_b}」の間（stop_sequence "
        "{a}～{b}）の直線距離{km} kmを{v} km/hで移動しています（上限{limit} "
        "km/h）。停留所は連続していないため、間の各区間は妥当に見えても全体としては不可能です。"}},
      {"STM_061",
       "message",
       "'{label}' kodlu hattın {dir} yönünde stop_sequence {a} ile {b} arası {km} km kuş uçuşu mesafe {n} seferde "
       "imkânsız hızla kapatılıyor — {min}-{max} km/h, eşik {limit} km/h. Tek durak çifti, tek kök neden: seferler "
       "ayrı ayrı listelenmez.",
       {"Route '{label}', direction {dir}: the {km} km straight-line distance between stops '{stop_a}' and "
        "'{stop_b}' (stop_sequence {a} to {b}) is covered at an impossible speed by {n|# trip|# trips} — {min}-{max} "
        "km/h, limit {limit} km/h. One pair of stops, one root cause: the trips are not listed one by one.",
        "Ligne « {label} », sens {dir} : les {km} km à vol d’oiseau entre les arrêts « {stop_a} » et « {stop_b} » "
        "(stop_sequence {a} à {b}) sont parcourus à une vitesse impossible par {n|# course|# courses} — "
        "{min}-{max} km/h, limite {limit} km/h. Une seule paire d’arrêts, une seule cause : les courses ne sont pas "
        "listées une à une.",
        "路線「{label}」の方向{dir}：停留所「{stop_a}」と「{stop_b}」の間（stop_sequence {a}～{b}）の直線距離{km} "
        "kmを{n}便が不可能な速度で移動しています（{min}-{max} km/h、上限{limit} "
        "km/h）。1つの停留所の組、1つの原因のため、便は個別に列挙しません。"}},
      {"FAR_013",
       "message",
       "fare_attributes.txt dosyasında {n} tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. "
       "satır {at}: {price} {currency} — {d} basamak beklenir).",
       {"fare_attributes.txt: {n|# price does|# prices do} not use the ISO 4217 decimal places of {n|its|their} "
        "currency (for example line {at}: {price} {currency}, where {d|# decimal place is|# decimal places are} "
        "expected).",
        "fare_attributes.txt : {n|# prix n’utilise|# prix n’utilisent} pas le nombre de décimales ISO 4217 de "
        "{n|sa|leur} devise (par exemple ligne {at} : {price} {currency}, alors que {d|# décimale est attendue|# "
        "décimales sont attendues}).",
        ""}},
      {"FPD_007",
       "message",
       "fare_products.txt dosyasında {n} tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor (ör. "
       "satır {at}: {currency} {amount} — {d} basamak beklenir).",
       {"fare_products.txt: {n|# amount does|# amounts do} not use the ISO 4217 decimal places of {n|its|their} "
        "currency (for example line {at}: {currency} {amount}, where {d|# decimal place is|# decimal places are} "
        "expected).",
        "fare_products.txt : {n|# montant n’utilise|# montants n’utilisent} pas le nombre de décimales ISO 4217 de "
        "{n|sa|leur} devise (par exemple ligne {at} : {currency} {amount}, alors que {d|# décimale est attendue|# "
        "décimales sont attendues}).",
        ""}},
      {"FRQ_012",
       "message",
       "exact_times=1 iken end_time ({end}) son seferin kalkışına headway ({h} sn) kadar uzakta — son sefer belirsiz "
       "kalıyor.",
       {"With exact_times=1, end_time ({end}) falls exactly one headway ({h} s) after a departure, so it is itself "
        "a departure time; whether a last trip leaves at end_time is ambiguous.",
        "Avec exact_times=1, end_time ({end}) tombe exactement un intervalle ({h} s) après un départ et est donc "
        "lui-même une heure de départ ; on ne sait pas si une dernière course part à end_time.",
        ""}},
      {"RCT_006",
       "message",
       "Feed'de hicbir rider_category varsayilan degil: {n} ucret urununun her birinde tam olarak 1 varsayilan "
       "kategori olmali. Tek bir kategoriyi varsayilan yapmak yetmez; urunlerin uygunluk kumeleri ortusmuyor.",
       {"No rider category of the feed is the default: each of {n|# fare product|# fare products} ({example_products}) "
        "needs exactly 1 default category. Making a single category the default is not enough; the products' sets "
        "of applicable categories do not overlap.",
        "Aucune catégorie de voyageurs du flux n’est celle par défaut : chacun des {n|# produit tarifaire|# produits "
        "tarifaires} ({example_products}) doit en avoir exactement 1. Une seule catégorie par défaut ne suffit pas ; "
        "les ensembles de catégories applicables des produits ne se recoupent pas.",
        "フィードには既定の利用者区分がありません。{n}件の運賃商品（{example_products}"
        "）のそれぞれに既定の区分がちょうど1つ必要です。商品ごとに適用される区分の集合が重ならないため、1つの区分を既定"
        "に"
        "するだけでは足りません。"}},
      {"RCT_006",
       "message",
       "Feed'de hicbir rider_category varsayilan degil: {n} ucret urununun her birinde tam olarak 1 varsayilan "
       "kategori olmali. Su kategorilerden BIRINI is_default_fare_category=1 yapmak bulgularin tamamini kapatir: "
       "{list}.",
       {"No rider category of the feed is the default: each of {n|# fare product|# fare products} ({example_products}) "
        "needs exactly 1 default category. Setting is_default_fare_category=1 on ONE of these categories resolves "
        "every finding: {list}.",
        "Aucune catégorie de voyageurs du flux n’est celle par défaut : chacun des {n|# produit tarifaire|# produits "
        "tarifaires} ({example_products}) doit en avoir exactement 1. Mettre is_default_fare_category=1 sur UNE de ces "
        "catégories règle toutes les constatations : {list}.",
        "フィードには既定の利用者区分がありません。{n}件の運賃商品（{example_products}"
        "）のそれぞれに既定の区分がちょうど1つ必要です。次の区分のいずれか1つをis_default_fare_category="
        "1にすれば、すべての指摘が解消します：{list}。"}},
      {"RCT_006",
       "message",
       "'{product}' ucret urununde {k} uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 "
       "olmali.",
       {"Fare product '{product}' has {k|# applicable rider category|# applicable rider categories}, but none is the "
        "default (is_default_fare_category=1); exactly 1 should be.",
        "Le produit tarifaire « {product} » a {k|# catégorie de voyageurs applicable|# catégories de voyageurs "
        "applicables}, mais aucune n’est celle par défaut (is_default_fare_category=1) ; il en faut exactement 1.",
        "運賃商品「{product}」には適用される利用者区分が{k}件ありますが、既定（is_default_fare_category="
        "1）の区分がありません。ちょうど1つ必要です。"}},
      {"RCT_006",
       "message",
       "'{product}' ucret urunu {k} varsayilan yolcu kategorisine bagli; en fazla 1 olmali.",
       {"Fare product '{product}' is linked to {k|# default rider category|# default rider categories} "
        "(is_default_fare_category=1); at most 1 is allowed.",
        "Le produit tarifaire « {product} » est lié à {k|# catégorie de voyageurs par défaut|# catégories de "
        "voyageurs par défaut} (is_default_fare_category=1) ; il en faut au plus 1.",
        "運賃商品「{product}」には既定（is_default_fare_category=1）の利用者区分が{k}"
        "件結び付いています。多くても1つまでです。"}},
      {"STP_033",
       "message",
       "'{id}' durağında zone_id eksik; ücret hesaplamaları etkilenebilir.",
       {"Stop '{id}' has no zone_id; fare calculations based on fare zones may be affected.",
        "L’arrêt « {id} » n’a pas de zone_id ; les calculs tarifaires par zone peuvent en être affectés.",
        "停留所「{id}」にzone_idがありません。ゾーン制の運賃計算に影響する可能性があります。"}},
  };
  // The table is a constant with static storage, so the span, the entry pointers kept by texts_of
  // and the views of patterns and words stay valid for the whole run of the program.
  return TABLE;
}

}  // namespace gtfs_core::i18n
