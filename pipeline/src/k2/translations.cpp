/*
 * Checks the rows of a GTFS translations table and turns each into a typed record, gathering
 * notices along the way. The column positions are resolved once from the header, then every row is
 * read cell by cell and tested against the table names, the field names and the rules for pointing
 * at a record. Rules only add notices: a row that breaks them still yields its record. Field names
 * are judged by two sources, the column lists of the header checks and the generated table of
 * standard columns. The Japanese reading-language test is a separate scan that needs only the raw
 * file.
 */
#include "pipeline/src/k2/translations.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "pipeline/src/k1_parse/headers.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/format_checks.hpp"
#include "pipeline/src/k2/row_access.hpp"
#include "pipeline/src/k2/translatable_fields_generated.hpp"

namespace gtfs_pipeline::k2::translations {
namespace {

using gtfs_core::enums::EntityType;
using row_access::Col;
using translatable_fields_generated::spec_field_is_translatable;

// Names stand without ".txt", so "stops.txt" is not found. "translations" itself is not in the
// list either, and a row naming it gets TRN_001. The array size must change together with the
// entries: a size left too large pads the end with an empty name, which breaks the sort order and
// so the assertion below.
constexpr std::array<std::string_view, 30> KNOWN_TABLES = {"agency",
                                                           "areas",
                                                           "attributions",
                                                           "booking_rules",
                                                           "calendar",
                                                           "calendar_dates",
                                                           "fare_attributes",
                                                           "fare_leg_join_rules",
                                                           "fare_leg_rules",
                                                           "fare_media",
                                                           "fare_products",
                                                           "fare_rules",
                                                           "fare_transfer_rules",
                                                           "feed_info",
                                                           "frequencies",
                                                           "levels",
                                                           "location_group_stops",
                                                           "location_groups",
                                                           "networks",
                                                           "pathways",
                                                           "rider_categories",
                                                           "route_networks",
                                                           "routes",
                                                           "shapes",
                                                           "stop_areas",
                                                           "stop_times",
                                                           "stops",
                                                           "timeframes",
                                                           "transfers",
                                                           "trips"};
static_assert(std::is_sorted(KNOWN_TABLES.begin(), KNOWN_TABLES.end()), "the lookup is a binary search");

// The listed columns of a table, or nothing when the table has no list.
std::optional<std::span<const std::string_view>> listed_columns(std::string_view table) {
  // The tables whose columns a translation may name; their lists are the
  // ones the header checks hold.
  constexpr std::string_view LISTED[] = {"agency",   "stops",     "routes",       "trips",     "levels",
                                         "pathways", "feed_info", "attributions", "stop_times"};
  // The lists are keyed by file name, hence the suffix: "stops" is looked up as "stops.txt".
  if (std::find(std::begin(LISTED), std::end(LISTED), table) != std::end(LISTED))
    return k1_parse::known_columns(std::string(table) + ".txt");
  // No list does not mean no columns: the caller goes on to the standard table.
  return std::nullopt;
}

}  // namespace

bool is_known_translation_table(std::string_view table) {
  return std::binary_search(KNOWN_TABLES.begin(), KNOWN_TABLES.end(), table);
}

bool table_has_field(std::string_view table, std::string_view column) {
  // A hit in the list is enough, even for a column the standard table does not hold. A miss
  // decides nothing yet.
  if (const auto list = listed_columns(table); list && std::find(list->begin(), list->end(), column) != list->end())
    return true;
  // Both 0 and 1 count as having the column. A standard column that is not translatable passes
  // here and is left to TRN_011.
  return spec_field_is_translatable(table, column) != 2;
}

bool has_ja_hrkt_language(const k1_parse::RawFile& file) {
  // The header is matched exactly, while the cells below are trimmed and compared without regard
  // to case.
  const auto col = std::find(file.headers.begin(), file.headers.end(), "language");
  if (col == file.headers.end()) return false;
  const auto at = static_cast<std::size_t>(col - file.headers.begin());
  return std::any_of(file.rows.begin(), file.rows.end(), [&](const auto& cells) {
    // A row may hold fewer cells than the header; without the size test a short row would be read
    // past its end.
    return at < cells.size() && k1_parse::text::ascii_iequals(k1_parse::text::trim(cells[at].view()), "ja-hrkt");
  });
}

Validated<TranslationRecord> check_translations(const k1_parse::RawFile& file, bool jp_v4) {
  Validated<TranslationRecord> out;
  // Declared outside the loop, since one counter serves the notices of the whole file.
  std::uint32_t counter = 0;
  const std::string_view name = file.name;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  // A reference to what `columns` holds, so `columns` must stay in scope until the last row is
  // read.
  const row_access::ColumnTable& table = *columns;
  const Col table_name = row_access::column(table, "table_name");
  const Col field_name = row_access::column(table, "field_name");
  const Col language = row_access::column(table, "language");
  const Col translation = row_access::column(table, "translation");
  const Col record_id = row_access::column(table, "record_id");
  const Col record_sub_id = row_access::column(table, "record_sub_id");
  const Col field_value = row_access::column(table, "field_value");
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const std::uint64_t line = i + 2;
    TranslationRecord r;
    const row_access::Row row(table, file.rows[i]);
    // Stamps the entity type, file and line in one place, so the rules below fill in only what
    // differs.
    const auto note = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Row;
      f.file = name;
      f.line = line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };

    r.table_name = row.trimmed_text(table_name);
    const bool known = is_known_translation_table(r.table_name);
    // The present() tests here and below keep an absent column from raising the same notice on
    // every row. A blank cell in a present column is still reported, as the empty name is not in
    // the list.
    if (table_name.present() && !known)
      note({.rule_id = "TRN_001",
            .field = "table_name",
            .observed_value = r.table_name,
            .message = "table_name desteklenen bir GTFS tablosu değil.",
            .remediation = "table_name için geçerli bir GTFS tablo adı kullanın."});

    r.field_name = row.trimmed_text(field_name);
    // An unknown table is left to TRN_001 alone, as its fields cannot be judged.
    if (table_name.present() && field_name.present() && known && !table_has_field(r.table_name, r.field_name))
      note({.rule_id = "TRN_002",
            .field = "field_name",
            .observed_value = r.field_name,
            .message = "field_name bu table_name için geçerli değil.",
            .remediation = "Seçilen table_name için çevirilebilir geçerli bir alan adı kullanın."});

    r.language = row.trimmed_text(language);
    if (language.present() && !common::looks_like_bcp47(r.language))
      note({.rule_id = "TRN_003",
            .field = "language",
            .observed_value = r.language,
            .message = "language geçerli bir BCP 47 etiketi değil.",
            .remediation = "Geçerli bir IETF BCP 47 dil etiketi kullanın."});

    r.translation = row.trimmed_text(translation);
    if (translation.present() && r.translation.empty())
      note({.rule_id = "TRN_008",
            .field = "translation",
            .observed_value = std::string(),
            .message = "translation değeri boş; çeviri içeriği sağlanmamış.",
            .remediation = "translation alanına çevrilmiş metni girin."});

    // Blank cells become nullopt, so the tests below treat a blank cell like a missing one. Filled
    // ids keep their outer spaces, unlike field_value.
    r.record_id = row.filled_as_written(record_id);
    r.record_sub_id = row.filled_as_written(record_sub_id);
    if (const auto v = row.trimmed(field_value); v && !v->empty()) r.field_value = std::string(*v);

    // feed_info is exempt because its translations must leave these cells empty. The second branch
    // does not ask for a known table, so a row with both cells filled gets TRN_009 whatever its
    // table_name.
    if (known && r.table_name != "feed_info" && !r.record_id && !r.field_value)
      note({.rule_id = "TRN_015",
            .field = "field_value",
            .observed_value = std::string(),
            .message = "record_id ve field_value ikisi de boş; çevirinin hangi kayda ait olduğu belirsiz.",
            .remediation = "record_id veya field_value alanlarından birini doldurun."});
    else if (r.record_id && r.field_value)
      note({.rule_id = "TRN_009",
            .field = "record_id|field_value",
            .message = "record_id ve field_value aynı anda kullanılamaz.",
            .remediation = "record_id veya field_value alanlarından yalnızca birini kullanın."});

    // Never raised together with TRN_002: that needs a code of 2 from the same lookup, this one a
    // 0.
    if (known && field_name.present() && spec_field_is_translatable(r.table_name, r.field_name) == 0)
      note({.rule_id = "TRN_011",
            .field = "field_name",
            .observed_value = r.field_name,
            .message = "field_name çevrilebilir bir metin/url/e-posta/telefon alanına benzemiyor.",
            .remediation = "Yalnızca metin, URL, e-posta veya telefon içeriği için tasarlanmış alanları çevirin."});

    // Unknown and empty table names take the else branch too, so their record_sub_id is also
    // subject to TRN_014.
    if (r.table_name == "stop_times") {
      if (r.record_id && !r.record_sub_id)
        note(
            {.rule_id = "TRN_017",
             .entity_id = r.record_id,
             .field = "record_sub_id",
             .expected_value = std::string("stop_sequence"),
             .message =
                 "stop_times çevirisinde record_id verilmiş ama record_sub_id eksik — çeviri hangi satıra ait olduğunu "
                 "söylemiyor.",
             .remediation = "record_sub_id alanına ilgili stop_sequence değerini girin."});
    } else {
      // Can add to the notices above and below. With record_id "1", record_sub_id "2" and
      // field_value "x", a feed_info row gets TRN_009, TRN_013 and TRN_014. With only a
      // record_sub_id of "none" outside the v4 profile, it gets TRN_013 alone.
      if (r.table_name == "feed_info" && (r.record_id || r.record_sub_id || r.field_value))
        note({.rule_id = "TRN_013",
              .field = "record_id|record_sub_id|field_value",
              .message = "feed_info çevirileri record_id, record_sub_id veya field_value kullanamaz.",
              .remediation =
                  "feed_info satırları için record_id, record_sub_id ve field_value alanlarını boş bırakın."});
      // Outside the v4 profile "none" is the customary placeholder.
      if (r.record_sub_id && (jp_v4 || !k1_parse::text::ascii_iequals(k1_parse::text::trim(*r.record_sub_id), "none")))
        note({.rule_id = "TRN_014",
              .entity_id = r.record_id,
              .field = "record_sub_id",
              .observed_value = *r.record_sub_id,
              .message = "record_sub_id yalnızca stop_times çevirileri için kullanılabilir.",
              .remediation = "table_name=stop_times olmadıkça record_sub_id alanını boş bırakın."});
    }
    r.line = line;
    // Reached by every row, so records and rows match one to one and in order. The move comes last
    // because the notices above still read from the record.
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace gtfs_pipeline::k2::translations
