/*
 * Checks the attribution rules on small tables, comparing notices in their exact order and the
 * records kept beside them. Findings about a single cell come first, row by row, followed by
 * summaries that count the rows without an attribution_id and the rows without any role. The
 * is_authority column gets a table of its own that goes through number parsing, range and padding,
 * and checks the notice field by field. The last test repeats the ordering rules with a shuffled
 * header and a row that has no id.
 */
#include "pipeline/src/k2/attributions.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/k2/k2_fixture.hpp"

namespace {

using gtfs_pipeline::k2::attributions::check_attributions;
using k2_fixture::describe;
using k2_fixture::raw_file;

TEST(K2Attributions, RowNoticesThenSummaries) {
  const auto v = check_attributions(raw_file("attributions.txt",
                                             "attribution_id,organization_name,is_producer,is_operator,is_authority,"
                                             "attribution_url,attribution_email\n"
                                             "a1,Org,1,,,https://example.com/a,info@example.com\n"
                                             ",Org B,2,,, ,\n"
                                             ",  ,,yes,,nope,not-an-address\n"
                                             "a4,Org,0,0,0,,"));
  const std::vector<std::string> want = {
      "ATR_004 id=- line=3 field='is_producer' observed='2' expected='0 or 1' | is_producer alanı 0 veya 1 olmalıdır.",
      "ATR_002 id=- line=4 field='organization_name' observed='' expected=- | organization_name zorunludur.",
      "ATR_005 id=- line=4 field='is_operator' observed='yes' expected='0 or 1' | 'is_operator' için u32 bekleniyor, "
      "alınan: yes",
      "ATR_007 id=- line=4 field='attribution_url' observed='nope' expected=- | attribution_url geçerli bir URL "
      "değil.",
      "ATR_008 id=- line=4 field='attribution_email' observed='not-an-address' expected=- | attribution_email "
      "geçerli bir e-posta adresi değil.",
      "ATR_001 id=- line=3 field='attribution_id' observed='2 rows' expected=- | attributions.txt dosyasındaki 2 "
      "kayıtta attribution_id yok                  (ör. satır 3); bu kayıtlar tekrarda ayrılamaz.",
      "ATR_003 id=- line=3 field='is_producer|is_operator|is_authority' observed='3 rows' expected='en az bir rol = "
      "1' | attributions.txt dosyasındaki 3 kayıtta hiçbir attribution rolü                  tanımlı değil (ör. "
      "satır 3).",
  };
  EXPECT_EQ(describe(v.notices), want);
  ASSERT_EQ(v.records.size(), 4u);
  EXPECT_EQ(v.records[1].is_producer, 2u);  // out of range, still kept
  // A value that cannot be read as a number leaves the field empty, unlike the out-of-range 2
  // above.
  EXPECT_EQ(v.records[2].is_operator, std::nullopt);
  // An invalid URL is still stored as written.
  EXPECT_EQ(v.records[2].attribution_url, "nope");
  EXPECT_EQ(v.records[1].attribution_url, std::nullopt);  // a blank cell
  EXPECT_EQ(v.records[3].line, 5u);
  EXPECT_EQ(v.notices.front().id, "k2/ATR_004#1");
  // A summary concerns the whole file, so it has the File entity type and no scope key.
  EXPECT_EQ(v.notices.back().entity_type, gtfs_core::enums::EntityType::File);
  EXPECT_FALSE(v.notices.back().scope_key.has_value());
}

// A blank organization_name raises ATR_002 only if the column exists; without the column the
// record simply holds an empty string. The row has an id and an operator role, which keeps both
// summaries out of the result.
TEST(K2Attributions, MissingOrganizationColumnIsNoFinding) {
  const auto v = check_attributions(raw_file("attributions.txt", "attribution_id,is_operator\nx,1"));
  EXPECT_EQ(describe(v.notices), std::vector<std::string>{});
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].organization_name, "");
  EXPECT_EQ(v.records[0].raw.get("attribution_id"), "x");
}

// is_authority as written in a row that otherwise names a producer; the
// notice, when there is one, carries every field of the role rule.
struct AuthorityCase {
  const char* name;
  const char* cell;
  const char* observed;  // nullptr: no notice
  const char* message;
  // The number the record must hold afterwards. It is set even when a notice is raised, provided
  // the cell could be read, and is nullopt for unreadable or blank cells.
  std::optional<std::uint32_t> kept;
  bool whitespace_derived;
};

// The cases sit on both sides of two limits. 4294967295 is the largest 32-bit value, so it is
// read, kept and then refused by the range rule; one more cannot be read at all and gets the other
// message. A plus sign and leading zeros are accepted, so "+1" and "001" both mean 1. For the
// padded case the observed value is trimmed while the message shows the cell as written, hence the
// two spaces before its 1.
const AuthorityCase AUTHORITY_CASES[] = {
    {"above one", "2", "2", "is_authority alanı 0 veya 1 olmalıdır.", 2u, false},
    {"largest number", "4294967295", "4294967295", "is_authority alanı 0 veya 1 olmalıdır.", 4294967295u, false},
    {"past 32 bits", "4294967296", "4294967296", "'is_authority' için u32 bekleniyor, alınan: 4294967296", std::nullopt,
     false},
    {"negative", "-1", "-1", "'is_authority' için u32 bekleniyor, alınan: -1", std::nullopt, false},
    {"lone plus", "+", "+", "'is_authority' için u32 bekleniyor, alınan: +", std::nullopt, false},
    {"word", "yes", "yes", "'is_authority' için u32 bekleniyor, alınan: yes", std::nullopt, false},
    // The stored value fails and the message shows it; only the padding is wrong.
    {"padded one", " 1", "1", "'is_authority' için u32 bekleniyor, alınan:  1", std::nullopt, true},
    {"zero", "0", nullptr, nullptr, 0u, false},
    {"one", "1", nullptr, nullptr, 1u, false},
    {"one with a plus", "+1", nullptr, nullptr, 1u, false},
    {"leading zeros", "001", nullptr, nullptr, 1u, false},
    {"blank", "", nullptr, nullptr, std::nullopt, false},
    {"spaces only", "   ", nullptr, nullptr, std::nullopt, false},
};

TEST(K2Attributions, AuthorityRoleNotice) {
  for (const AuthorityCase& c : AUTHORITY_CASES) {
    SCOPED_TRACE(c.name);
    auto file = raw_file("attributions.txt", "attribution_id,organization_name,is_producer,is_authority", {});
    // The id and the producer role keep both summaries silent, so a notice can only come from
    // is_authority.
    auto row = k2_fixture::split_cells("a1,Org,1,");
    // The last cell belongs to is_authority and is set directly, so the check receives its spaces
    // exactly as the case spells them.
    row.back() = platform::SmallStr(c.cell);
    file.rows.push_back(std::move(row));
    const auto v = check_attributions(file);
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].is_authority, c.kept);
    // Cases without a notice end here, because everything below reads the first notice.
    if (!c.observed) {
      EXPECT_EQ(describe(v.notices), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(v.notices.size(), 1u);
    const auto& n = v.notices[0];
    EXPECT_EQ(n.rule_id, "ATR_006");
    EXPECT_EQ(n.id, "k2/ATR_006#1");
    EXPECT_EQ(n.severity, gtfs_core::enums::Severity::CRITICAL);
    EXPECT_EQ(n.entity_type, gtfs_core::enums::EntityType::Attribution);
    EXPECT_EQ(n.entity_id, "a1");
    // With an id present, the row's id serves as both the entity id and the scope key.
    EXPECT_EQ(n.scope_key, "a1");
    EXPECT_EQ(n.file, "attributions.txt");
    EXPECT_EQ(n.line, 2u);
    EXPECT_EQ(n.field, "is_authority");
    EXPECT_EQ(n.observed_value, c.observed);
    EXPECT_EQ(n.expected_value, "0 or 1");
    EXPECT_EQ(n.message, c.message);
    EXPECT_EQ(n.remediation, "Her attribution rol alanını 0 veya 1 olarak ayarlayın.");
    EXPECT_EQ(n.whitespace_derived, c.whitespace_derived);
  }
}

TEST(K2Attributions, AuthorityRoleInTheRowOrder) {
  // A kept value above one is no role set to 1; the role notices follow
  // their columns, whatever the header order; a row without attribution_id
  // gives notices without an entity.
  const auto v = check_attributions(raw_file("attributions.txt",
                                             "is_authority,attribution_id,organization_name,is_operator,"
                                             "attribution_url\n"
                                             "3,a1,Org,x,nope\n"
                                             "2,,Org,1,"));
  const std::vector<std::string> want = {
      "ATR_005 id='a1' line=2 field='is_operator' observed='x' expected='0 or 1' | 'is_operator' için u32 "
      "bekleniyor, alınan: x",
      "ATR_006 id='a1' line=2 field='is_authority' observed='3' expected='0 or 1' | is_authority alanı 0 veya 1 "
      "olmalıdır.",
      "ATR_007 id='a1' line=2 field='attribution_url' observed='nope' expected=- | attribution_url geçerli bir URL "
      "değil.",
      "ATR_006 id=- line=3 field='is_authority' observed='2' expected='0 or 1' | is_authority alanı 0 veya 1 "
      "olmalıdır.",
      "ATR_001 id=- line=3 field='attribution_id' observed='1 rows' expected=- | attributions.txt dosyasındaki 1 "
      "kayıtta attribution_id yok                  (ör. satır 3); bu kayıtlar tekrarda ayrılamaz.",
      "ATR_003 id=- line=2 field='is_producer|is_operator|is_authority' observed='1 rows' expected='en az bir rol = "
      "1' | attributions.txt dosyasındaki 1 kayıtta hiçbir attribution rolü                  tanımlı değil (ör. "
      "satır 2).",
  };
  EXPECT_EQ(describe(v.notices), want);
  EXPECT_FALSE(v.notices[3].scope_key.has_value());
}

}  // namespace
