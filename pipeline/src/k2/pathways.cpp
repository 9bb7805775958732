/*
 * Reads pathways.txt into typed records and reports problems at two levels. Errors in a single row
 * become notices at once, while absent values that are merely recommended for certain pathway
 * modes are tallied across the rows and reported after the loop, as one summary notice per field.
 * The mode and direction are read twice, once for the record and once from the trimmed cell for
 * the checks that compare fields. Row notices therefore come before the summaries, and both draw
 * on the same counter.
 */
#include "pipeline/src/k2/pathways.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k2::pathways {

namespace {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using platform::unicode::trim_white_space;

// Limits the ids listed in a summary, not the number of rows counted.
constexpr std::size_t MAX_EXAMPLES = 5;
// Kept as text because the same list is matched against a number's decimal form and printed as the
// expected value.
constexpr std::array<std::string_view, 7> MODES = {"1", "2", "3", "4", "5", "6", "7"};
constexpr std::array<std::string_view, 2> DIRECTIONS = {"0", "1"};

struct EnumFinding {
  std::string observed;
  std::string message;
};

// The separator is added only once something has been written, so DIRECTIONS gives "0, 1" with no
// leading comma.
std::string joined(std::span<const std::string_view> allowed) {
  std::string s;
  for (const auto a : allowed) {
    if (!s.empty()) s += ", ";
    s += a;
  }
  return s;
}

// Returns a finding for a cell that does not parse or whose number is not in the list, and nothing
// for a blank or allowed value. The comparison uses the parsed number written back as text, not
// the cell itself. For pathway_mode 8 the text "8" matches none of "1" to "7", so it becomes the
// observed value.
std::optional<EnumFinding> enum_finding(const common::ParseResult<std::uint32_t>& parsed, std::string_view column,
                                        std::string_view trimmed_cell, std::span<const std::string_view> allowed) {
  if (!parsed) return EnumFinding{std::string(trimmed_cell), parsed.error()};
  if (!*parsed) return std::nullopt;
  const std::string text = std::to_string(**parsed);
  for (const auto a : allowed)
    if (a == text) return std::nullopt;
  return EnumFinding{text, fmt::format("{} geçerli bir değer değil.", column)};
}

// Drops the parse error but does not check the allowed list, so an out-of-range number such as 8
// still reaches the record next to its notice.
std::optional<std::uint32_t> enum_value(const common::ParseResult<std::uint32_t>& parsed) {
  return parsed ? *parsed : std::nullopt;
}

// A mode or direction read from the trimmed cell: padding does not hide the
// kind of pathway from the checks that depend on it.
std::optional<std::uint32_t> trimmed_u32(std::optional<std::string_view> trimmed) {
  // No notice is raised from this second reading; a cell without a usable number simply leaves the
  // mode or direction unknown.
  if (!trimmed || trimmed->empty()) return std::nullopt;
  return common::parse_u32_text(*trimmed);
}

// Tally of rows lacking one recommended field. The count grows for every such row, but an id is
// kept only if the row has one and fewer than five are held: seven rows with ids give a count of 7
// and five examples. Ids are copied into owned strings, so they do not depend on the views they
// came from.
struct MissingCount {
  std::size_t count = 0;
  std::vector<std::string> examples;
  void add(std::optional<std::string_view> id) {
    ++count;
    if (id && examples.size() < MAX_EXAMPLES) examples.emplace_back(*id);
  }
};

}  // namespace

Validated<PathwayRecord> validate_pathways(const k1_parse::RawFile& file) {
  Validated<PathwayRecord> out;
  std::uint32_t counter = 0;
  const auto columns = row_access::ColumnTable::from_header(file.headers);
  const auto col = [&](std::string_view name) { return row_access::column(*columns, name); };
  const auto c_id = col("pathway_id"), c_from = col("from_stop_id"), c_to = col("to_stop_id"),
             c_mode = col("pathway_mode"), c_bidi = col("is_bidirectional"), c_length = col("length"),
             c_time = col("traversal_time"), c_stairs = col("stair_count"), c_slope = col("max_slope"),
             c_width = col("min_width"), c_sign = col("signposted_as");
  out.records.reserve(file.rows.size());
  // Declared outside the loop because they add up over the whole file and are read only after the
  // last row.
  MissingCount no_slope, no_stairs, no_time, no_length;

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const row_access::Row row(*columns, file.rows[i]);
    PathwayRecord rec;
    rec.line = i + 2;
    const auto id_cell = row.cell(c_id);
    rec.pathway_id = std::string(id_cell.value_or(""));
    const std::optional<std::string_view> entity_id = row_access::entity_id(id_cell);
    const auto emit = [&](notice_factory::Fields f) {
      f.entity_type = EntityType::Pathway;
      f.file = file.name;
      f.line = rec.line;
      out.notices.push_back(common::make_k2_notice(counter, &row, std::move(f)));
    };
    // `blank` does not ask whether the column exists, while `present_blank` does. Required fields
    // use the second, so a column absent from the header does not raise a notice on every row. The
    // recommended-field tallies use the first.
    const auto blank = [&](const row_access::Col& c) { return !row.lexical(c).has_value(); };
    const auto present_blank = [&](const row_access::Col& c) { return c.present() && blank(c); };

    // No entity_id is passed here, since the id itself is what the row lacks; the line number
    // identifies the row.
    if (present_blank(c_id))
      emit({.rule_id = "PTH_020",
            .field = "pathway_id",
            .observed_value = std::string(),
            .message = "pathway_id zorunludur.",
            .remediation = "Her geçide benzersiz bir pathway_id verin."});

    // Checks one listed field, reports under the given rule and returns the value for the record.
    // A blank cell passes silently here, because the required-field checks further down cover it.
    const auto enumerated = [&](std::string_view rule, const row_access::Col& c,
                                std::span<const std::string_view> allowed) {
      const auto parsed = row.parse_u32(c);
      if (auto f = enum_finding(parsed, c.name, row.trimmed(c).value_or(""), allowed)) {
        const std::string list = joined(allowed);
        emit({.rule_id = rule,
              .entity_id = entity_id,
              .field = c.name,
              .observed_value = std::move(f->observed),
              .expected_value = list,
              .message = std::move(f->message),
              .remediation = fmt::format("{} için şu değerlerden birini kullanın: {}.", c.name, list)});
      }
      return enum_value(parsed);
    };
    rec.pathway_mode = enumerated("PTH_004", c_mode, MODES);
    rec.is_bidirectional = enumerated("PTH_005", c_bidi, DIRECTIONS);
    // These two feed the checks that depend on the kind of pathway, while the record keeps what
    // `enumerated` returned.
    const auto mode = trimmed_u32(row.trimmed(c_mode));
    const auto direction = trimmed_u32(row.trimmed(c_bidi));
    // An unknown mode matches no list. Such a row is left out of the tallies for recommended
    // fields, but a max_slope on it is still reported, because that check asks for the absence of
    // a match.
    const auto mode_is = [&](std::initializer_list<std::uint32_t> modes) {
      if (!mode) return false;
      for (const auto m : modes)
        if (*mode == m) return true;
      return false;
    };

    if (present_blank(c_mode))
      emit({.rule_id = "PTH_023",
            .entity_id = entity_id,
            .field = "pathway_mode",
            .observed_value = std::string(),
            .message = "pathway_mode zorunludur.",
            .remediation = "pathway_mode değerini 1-7 arasında girin."});
    if (present_blank(c_bidi))
      emit({.rule_id = "PTH_024",
            .entity_id = entity_id,
            .field = "is_bidirectional",
            .observed_value = std::string(),
            .message = "is_bidirectional zorunludur.",
            .remediation = "is_bidirectional değerini 0 veya 1 girin."});

    // A negative length is stored as well as reported, so later code can meet one in the record.
    // Zero is accepted, unlike for min_width.
    if (const auto length = row.parse_finite_f64(c_length); !length) {
      emit({.rule_id = "PTH_006",
            .entity_id = entity_id,
            .field = "length",
            .observed_value = std::string(row.trimmed(c_length).value_or("")),
            .message = length.error(),
            .remediation = "Alanı geçerli bir sayısal değere ayarlayın."});
    } else if (*length) {
      rec.length = **length;
      if (**length < 0.0)
        emit({.rule_id = "PTH_006",
              .entity_id = entity_id,
              .field = "length",
              .observed_value = platform::number_format::shortest(**length),
              .expected_value = std::string(">= 0"),
              .message = "length alanı negatif olamaz.",
              .remediation = "Alanı sıfır veya pozitif bir değere ayarlayın."});
    }
    // An unset length alone is not enough, as it also follows a parse error. Testing the cell for
    // blank keeps a row already reported under PTH_006 from being counted as missing too.
    if (mode_is({1, 6, 7}) && !rec.length && blank(c_length)) no_length.add(entity_id);

    if (const auto time = row.parse_u32(c_time); !time) {
      emit({.rule_id = "PTH_007",
            .entity_id = entity_id,
            .field = "traversal_time",
            .observed_value = std::string(row.trimmed(c_time).value_or("")),
            .message = time.error(),
            .remediation = "Alanı geçerli bir tam sayıya ayarlayın."});
    } else if (*time) {
      // Zero is stored and reported. It is the only number that needs a test, because an unsigned
      // value cannot be negative.
      rec.traversal_time = **time;
      if (**time == 0)
        emit({.rule_id = "PTH_007",
              .entity_id = entity_id,
              .field = "traversal_time",
              .observed_value = std::string("0"),
              .expected_value = std::string("> 0"),
              .message = "traversal_time alanı pozitif olmalıdır.",
              .remediation = "Alanı pozitif bir tam sayıya ayarlayın."});
    }
    // Same pairing as for length: text that failed to parse was reported above and is not tallied
    // as missing.
    if (mode_is({3, 4, 5}) && !rec.traversal_time && blank(c_time)) no_time.add(entity_id);

    if (const auto width = row.parse_finite_f64(c_width); !width) {
      emit({.rule_id = "PTH_010",
            .entity_id = entity_id,
            .field = "min_width",
            .observed_value = std::string(row.trimmed(c_width).value_or("")),
            .message = width.error(),
            .remediation = "Alanı geçerli bir sayısal değere ayarlayın."});
    } else if (*width) {
      rec.min_width = **width;
      // Zero fails here too, so the smallest accepted width is anything above 0. The value stays
      // in the record either way.
      if (**width <= 0.0)
        emit({.rule_id = "PTH_010",
              .entity_id = entity_id,
              .field = "min_width",
              .observed_value = platform::number_format::shortest(**width),
              .expected_value = std::string("> 0"),
              .message = "min_width alanı pozitif olmalıdır.",
              .remediation = "Alanı pozitif bir değere ayarlayın."});
    }

    if (present_blank(c_from))
      emit({.rule_id = "PTH_021",
            .entity_id = entity_id,
            .field = "from_stop_id",
            .observed_value = std::string(),
            .message = "from_stop_id zorunludur.",
            .remediation = "Geçidin başlangıç durağını girin."});
    if (present_blank(c_to))
      emit({.rule_id = "PTH_022",
            .entity_id = entity_id,
            .field = "to_stop_id",
            .observed_value = std::string(),
            .message = "to_stop_id zorunludur.",
            .remediation = "Geçidin bitiş durağını girin."});
    // The stop ids are compared as the cells hold them, without trimming at this point. The test
    // for a non-empty cell keeps two empty ends from being reported as the same stop; those belong
    // to PTH_021 and PTH_022.
    const auto from_cell = row.cell(c_from), to_cell = row.cell(c_to);
    rec.from_stop_id = std::string(from_cell.value_or(""));
    rec.to_stop_id = std::string(to_cell.value_or(""));
    if (from_cell && to_cell && !from_cell->empty() && *from_cell == *to_cell)
      emit({.rule_id = "PTH_011",
            .entity_id = entity_id,
            .field = "from_stop_id|to_stop_id",
            .observed_value = rec.from_stop_id,
            .message = "from_stop_id ve to_stop_id aynı.",
            .remediation = "Her pathway satırında iki farklı durak belirtin."});

    // An empty optional never equals a number, so an unknown mode or direction cannot trigger this
    // and no separate test is needed.
    if (mode == 7u && direction == 1u)
      emit({.rule_id = "PTH_016",
            .entity_id = entity_id,
            .field = "pathway_mode|is_bidirectional",
            .observed_value = std::string("pathway_mode=7, is_bidirectional=1"),
            .expected_value = std::string("is_bidirectional=0"),
            .message = "Çıkış kapısı geçitleri çift yönlü olamaz.",
            .remediation = "pathway_mode=7 için is_bidirectional değerini 0 olarak ayarlayın."});

    if (const auto slope = row.parse_finite_f64(c_slope); !slope) {
      emit({.rule_id = "PTH_017",
            .entity_id = entity_id,
            .field = "max_slope",
            .observed_value = std::string(row.trimmed(c_slope).value_or("")),
            .message = slope.error(),
            .remediation = "max_slope için geçerli bir sayısal değer girin."});
    } else if (*slope) {
      // Stored whatever the mode is; the check that follows only adds a notice. A slope on a mode
      // 2 row is therefore both kept and reported under PTH_028.
      rec.max_slope = **slope;
      if (!mode_is({1, 3}))
        emit({.rule_id = "PTH_028",
              .entity_id = entity_id,
              .field = "max_slope",
              .observed_value = platform::number_format::shortest(**slope),
              .expected_value = std::string("pathway_mode 1 or 3"),
              .message = "max_slope yalnızca pathway_mode 1 veya 3 için geçerlidir.",
              .remediation = "max_slope yalnızca yürüme yolu veya hareketli yürüme yolu geçitlerinde kullanın."});
    }

    constexpr std::string_view STAIRS_EXPECTED = "0 dışında tam sayı";
    // Read as a signed number because the sign carries the direction: 12 means twelve steps up and
    // -12 twelve down. Zero has no direction, so unlike a zero traversal_time it is reported and
    // left out of the record. A blank cell skips the whole block.
    if (const auto stairs = row.lexical(c_stairs)) {
      const auto v = common::parse_i32_text(*stairs);
      if (!v)
        emit({.rule_id = "PTH_027",
              .entity_id = entity_id,
              .field = "stair_count",
              .observed_value = std::string(row.trimmed(c_stairs).value_or("")),
              .expected_value = std::string(STAIRS_EXPECTED),
              .message = fmt::format("'stair_count' için i32 bekleniyor, alınan: {}", *stairs),
              .remediation = "stair_count değerini tam sayı olarak girin (yukarı için pozitif, aşağı için negatif)."});
      else if (*v == 0)
        emit({.rule_id = "PTH_027",
              .entity_id = entity_id,
              .field = "stair_count",
              .observed_value = std::string("0"),
              .expected_value = std::string(STAIRS_EXPECTED),
              .message = "stair_count sıfır olamaz — pozitif değer yukarı, negatif aşağı yönü gösterir.",
              .remediation = "stair_count değerini gerçek basamak sayısıyla (yukarı için pozitif, aşağı için negatif) "
                             "değiştirin ya "
                             "da alanı boş bırakın."});
      else
        rec.stair_count = *v;
    }
    // There is no blank test here, so a mode 2 row with a stair_count of 0 or unreadable text gets
    // PTH_027 and is counted in the summary as well.
    if (mode == 2u && !rec.stair_count) no_stairs.add(entity_id);

    // Narrower than the PTH_028 check: a slope is accepted on modes 1 and 3, but its absence is
    // tallied for mode 1 alone.
    if (mode == 1u && !rec.max_slope && blank(c_slope)) no_slope.add(entity_id);

    // Only the length is checked; the text is not copied into a field of its own here. The limit
    // counts Unicode scalars, so multi-byte letters count once each.
    if (const auto sign = row.trimmed(c_sign)) {
      if (const std::size_t n = platform::unicode::scalar_count(*sign); n > 255)
        emit({.rule_id = "PTH_018",
              .entity_id = entity_id,
              .field = "signposted_as",
              .observed_value = fmt::format("{} karakter", n),
              .expected_value = std::string("≤ 255 karakter"),
              .message = fmt::format("signposted_as alanı {} karakter uzunluğunda; önerilen maksimum 255.", n),
              .remediation = "signposted_as değerini 255 karakterin altına kısaltın."});
    }

    rec.raw = row.to_raw(columns);
    // Every row is appended, whatever notices it raised, so records stay in file order with one
    // for each row.
    out.records.push_back(std::move(rec));
  }

  // Emits one notice for a whole tally, or none when the count is zero. It concerns the file and
  // not a row, hence the null row, the Feed entity type and no line number. The caller has already
  // formatted the message by then, and a zero count just discards it.
  const auto summary = [&](const MissingCount& m, std::string_view rule, std::string_view field, std::string message,
                           std::string_view remediation) {
    if (m.count == 0) return;
    const std::string n = std::to_string(m.count);
    Notice s = common::make_k2_notice(counter, nullptr,
                                      {.rule_id = rule,
                                       .entity_type = EntityType::Feed,
                                       .file = file.name,
                                       .field = field,
                                       .observed_value = n,
                                       .message = std::move(message),
                                       .remediation = remediation});
    s.set_detail("affected_pathways", n);
    // Rows without an id add to the count but leave no example, so the list can be empty even when
    // the count is not; the detail is then omitted.
    if (!m.examples.empty()) {
      std::string list;
      for (const auto& e : m.examples) {
        if (!list.empty()) list += ", ";
        list += e;
      }
      s.set_detail("example_pathways", std::move(list));
    }
    out.notices.push_back(std::move(s));
  };
  // The order of these calls is the order of the summaries in the output. If seven mode 1 rows
  // with ids lack a slope, this adds a single PTH_009 with observed value "7" and the first five
  // ids as examples.
  summary(no_slope, "PTH_009", "max_slope",
          fmt::format("{} yürüme yolu geçidinde (pathway_mode=1) max_slope eksik.", no_slope.count),
          "İlgili pathways.txt kayıtlarına max_slope ekleyin veya veri kaynağını düzeltin.");
  summary(no_stairs, "PTH_008", "stair_count",
          fmt::format("{} merdiven geçidinde (pathway_mode=2) stair_count eksik.", no_stairs.count),
          "İlgili pathways.txt kayıtlarına stair_count ekleyin veya veri kaynağını düzeltin.");
  summary(
      no_time, "PTH_029", "traversal_time",
      fmt::format("{} yürüyen bant/yürüyen merdiven/asansör kaydında önerilen traversal_time eksik.", no_time.count),
      "pathway_mode 3, 4 veya 5 olan kayıtlara saniye cinsinden traversal_time ekleyin.");
  summary(no_length, "PTH_025", "length",
          fmt::format("{} walkway/fare gate/exit gate kaydında önerilen length eksik.", no_length.count),
          "pathway_mode 1, 6 veya 7 olan kayıtlara metre cinsinden length ekleyin.");
  return out;
}

}  // namespace gtfs_pipeline::k2::pathways
