#include "pipeline/src/k1_parse/k1.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/archive.hpp"
#include "pipeline/src/k1_parse/csv_file.hpp"
#include "pipeline/src/k1_parse/inventory.hpp"
#include "pipeline/src/k1_parse/make_notice.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_pipeline::k1_parse {
namespace {

using gtfs_core::EntityType;
using gtfs_core::result::FatalError;
namespace guard = decompress_guard;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A CR without an LF after it, looked for in parts side by side: a part
// ends just after an LF, so a CR's next byte is in its own part.
bool odd_line_ends(std::span<const std::uint8_t> bytes) {
  const std::vector<std::size_t> cuts = part_cuts(as_text(bytes), PART_BYTES);
  if (cuts.size() <= 2) return check_line_ends(bytes);
  std::atomic<bool> odd = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cuts.size() - 1, 1), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (!odd.load(std::memory_order_relaxed) && check_line_ends(bytes.subspan(cuts[k], cuts[k + 1] - cuts[k])))
        odd.store(true, std::memory_order_relaxed);
  });
  return odd.load();
}

// Stage-wide state of one call.
struct Stage {
  const platform::zip::Archive& archive;
  std::uint32_t max_file_rows;
  K1Output out;
  Inventory inventory;
  std::uint32_t counter = 0;
  std::uint64_t archive_total = 0;
  NoticeFolding folding;  // over out.notices

  std::optional<FatalError> flat_txt(std::size_t index, platform::zip::EntryReader& entry, const std::string& name);
  void locations(platform::zip::EntryReader& entry, const std::string& name);
};

std::optional<FatalError> Stage::flat_txt(std::size_t index, platform::zip::EntryReader& entry,
                                          const std::string& name) {
  const auto& info = archive.entry(index);
  inventory.present_files.insert(name);
  const bool streamed = is_streamed_file(name);

  // Streamed files are only scanned: stage k2 reads them again in full.
  guard::EntryBytes whole;
  std::vector<std::uint8_t> prefix;
  std::optional<Notice> arc026;
  {
    timing::Timer timer(fmt::format("K1::decompress::{}", name));
    if (streamed) {
      auto scanned = scan_streamed_prefix(entry, name, archive_total, counter);
      if (!scanned) return read_fatal(scanned.error(), name);
      prefix = std::move(scanned->prefix);
      arc026 = std::move(scanned->arc026);
    } else {
      auto read = guard::read_entry_fully(entry, guard::STANDARD_LIMITS, archive_total);
      if (!read) return read_fatal(read.error(), name);
      whole = std::move(*read);
    }
  }
  const std::span<const std::uint8_t> bytes =
      streamed ? std::span<const std::uint8_t>(prefix) : std::span<const std::uint8_t>(whole.data(), whole.size());
  if (!streamed && odd_line_ends(bytes)) arc026 = arc026_notice(counter, name);
  if (arc026) out.notices.push_back(std::move(*arc026));
  out.notices.push_back(arc011_notice(counter, name, streamed ? info.uncompressed_size : bytes.size()));

  if (!is_known_file(name)) {
    if (auto header = unknown_file_header(as_text(bytes))) out.unknown_file_headers[name] = std::move(*header);
    out.notices.push_back(arc007_notice(counter, name));
    return std::nullopt;
  }
  const bool core = is_core_file(name);
  if (!core) out.notices.push_back(arc006_notice(counter, name));

  auto outcome = process_known_file(name, as_text(bytes), streamed, core, max_file_rows, counter, out.notices, true);
  if (outcome.unavailable) out.partial_report.mark_unavailable(name);
  if (outcome.empty != EmptyKind::None) {
    apply_empty_file_rule(inventory, name, outcome.empty == EmptyKind::NoRow ? EmptyCase::NoRow : EmptyCase::HeaderOnly,
                          counter, out.notices);
  }
  if (outcome.raw_file) {
    RawFile& raw = *outcome.raw_file;
    if (info.name != name) raw.archive_name = info.name;
    if (streamed) raw.bytes = static_cast<std::uint32_t>(info.uncompressed_size);
    out.raw_files.insert_or_assign(name, std::move(raw));
  }
  return std::nullopt;
}

void Stage::locations(platform::zip::EntryReader& entry, const std::string& name) {
  inventory.present_files.insert(name);
  auto read = guard::read_entry_fully(entry, guard::LOCATIONS_LIMITS, archive_total);
  if (!read) {
    const std::string& detail = read.error().error.text;
    out.notices.push_back(
        make_notice(counter, {.rule_id = "LOC_012",
                              .entity_type = EntityType::File,
                              .entity_id = name,
                              .file = name,
                              .observed_value = detail,
                              .message = fmt::format("'{}' okunamadı: {}", name, detail),
                              .remediation = "locations.geojson dosyasını geçerli UTF-8 JSON olarak yeniden üretin."}));
    out.locations_usable = false;
    out.partial_report.mark_unavailable(name);
    return;
  }
  out.locations_usable =
      validate_locations_geojson(std::span<const std::uint8_t>(read->data(), read->size()), name,
                                 NoticeList(out.notices, &folding), counter, out.location_ids, out.locations);
  if (!out.locations_usable) out.partial_report.mark_unavailable(name);
}

}  // namespace

std::expected<K1Output, FatalError> parse_with_limits(std::span<const std::uint8_t> feed, std::uint32_t max_file_rows) {
  auto opened = open_archive(feed);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const platform::zip::Archive& archive = opened->archive;

  Stage stage{archive, max_file_rows, {}, {}, 0, 0, {}};
  stage.inventory = take_inventory(archive, opened->names, stage.out.partial_report);

  for (std::size_t i = 0; i < archive.size(); ++i) {
    // Every entry is opened before it is classified, skipped ones included.
    auto entry = open_entry_or_fatal(archive, i);
    if (!entry) return std::unexpected(std::move(entry.error()));
    const auto& info = archive.entry(i);
    const Classified c =
        classify(info.name, stage.inventory.root_prefix, info.unix_mode, stage.counter, stage.out.notices);
    if (c.kind == EntryClass::FlatTxt) {
      if (auto fatal = stage.flat_txt(i, *entry, c.file_name)) return std::unexpected(std::move(*fatal));
    } else if (c.kind == EntryClass::LocationsGeojson) {
      stage.locations(*entry, c.file_name);
    }
  }

  end_of_stage_checks(stage.inventory, stage.out.locations_usable, stage.out.partial_report, stage.counter,
                      stage.out.notices);
  stage.out.availability.present_files = std::move(stage.inventory.present_files);
  stage.out.archive_total = stage.archive_total;
  return std::move(stage.out);
}

}  // namespace gtfs_pipeline::k1_parse
