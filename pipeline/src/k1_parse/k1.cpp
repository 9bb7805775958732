/*
 * Runs the first parsing stage over a zipped feed: entries are taken in index order, and each flat
 * text file is read, parsed and turned into notices and a raw file. Stage carries the output, the
 * notice counter and the archive-wide byte total from entry to entry, so entry order decides both
 * notice numbers and where a byte cap strikes. ScansAhead reads the heads of the large streamed
 * files on the thread pool meanwhile, and Stage takes a result over only where it matches what a
 * scan in order would give. A failure to open an entry or read a flat text file ends the whole
 * call, while an unreadable locations file only becomes a notice.
 */
#include "pipeline/src/k1_parse/k1.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <deque>
#include <memory>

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

// The view shares the caller's bytes, so it must not outlive them.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A CR without an LF after it, looked for in parts side by side: a part
// ends just after an LF, so a CR's next byte is in its own part.
bool odd_line_ends(std::span<const std::uint8_t> bytes) {
  const std::vector<std::size_t> cuts = part_cuts(as_text(bytes), PART_BYTES);
  // Two cuts bound a single part, which is not worth handing to the pool.
  if (cuts.size() <= 2) return check_line_ends(bytes);
  // The flag lets parts not yet started skip their check once one has found a bare CR. Relaxed
  // order is enough because no other data is published through it, and parallel_for returns only
  // after its parts are finished, so the final load sees each store.
  std::atomic<bool> odd = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cuts.size() - 1, 1), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k)
      if (!odd.load(std::memory_order_relaxed) && check_line_ends(bytes.subspan(cuts[k], cuts[k + 1] - cuts[k])))
        odd.store(true, std::memory_order_relaxed);
  });
  return odd.load();
}

// The scans of the streamed files (each reads up to 16 MiB), run ahead on the
// pool while the entries before them are read. Each counts its bytes from
// nothing; see Stage::scan_streamed.
class ScansAhead {
 public:
  // Starts one task per streamed entry and returns without waiting. The archive is held by
  // reference and must outlive this object.
  ScansAhead(const platform::zip::Archive& archive, const std::optional<std::string>& root_prefix) {
    for (std::size_t i = 0; i < archive.size(); ++i) {
      const std::string name = relative_file_name(archive.entry(i).name, root_prefix);
      if (!is_streamed_file(name)) continue;
      Scan& scan = scans_.emplace_back();
      scan.index = i;
      // The index and name are copied because the loop moves on while the task runs. The reference
      // to the scan stays good because a deque does not move its elements when more are appended
      // at the end.
      scan.group.run([&archive, &scan, i, name] {
        auto entry = archive.open_entry(i);
        if (!entry) return;
        // A throwaway counter: the tasks finish in no fixed order, so a number given here would
        // mean nothing. Stage::scan_streamed numbers the notice again.
        std::uint32_t counter = 0;
        scan.found = scan_streamed_prefix(*entry, name, scan.counted, counter);
      });
    }
  }
  ScansAhead(const ScansAhead&) = delete;
  ScansAhead& operator=(const ScansAhead&) = delete;
  // Tasks write into the scans and read the archive, so each one must be finished before either
  // goes away, also when the stage returns early or an entry's scan was never taken. An exception
  // rethrown by wait is dropped because it must not leave a destructor.
  ~ScansAhead() {
    for (Scan& scan : scans_) {
      try {
        scan.group.wait();
      } catch (...) {
      }
    }
  }

  // The scan of entry `index` once done, when one was run and it read the
  // entry through.
  std::optional<std::pair<StreamedPrefix, std::uint64_t>> take(std::size_t index) {
    for (Scan& scan : scans_) {
      if (scan.index != index) continue;
      scan.group.wait();
      if (!scan.found || !*scan.found) return std::nullopt;
      return std::make_pair(std::move(**scan.found), scan.counted);
    }
    return std::nullopt;
  }

 private:
  struct Scan {
    std::size_t index = 0;
    tbb::task_group group;
    // Empty when the entry could not be opened, an error when reading it failed; take answers
    // nullopt for both.
    std::optional<std::expected<StreamedPrefix, guard::ReadFailure>> found;
    std::uint64_t counted = 0;
  };
  std::deque<Scan> scans_;
};

// Stage-wide state of one call.
struct Stage {
  const platform::zip::Archive& archive;
  std::uint32_t max_file_rows;
  K1Output out;
  Inventory inventory;
  std::uint32_t counter = 0;
  std::uint64_t archive_total = 0;
  // Passed by address along with the notices when the locations file is validated.
  NoticeFolding folding;  // over out.notices
  ScansAhead* ahead = nullptr;

  std::expected<StreamedPrefix, guard::ReadFailure> scan_streamed(std::size_t index,
                                                                  platform::zip::EntryReader& entry,
                                                                  const std::string& name);
  std::optional<FatalError> flat_txt(std::size_t index, platform::zip::EntryReader& entry, const std::string& name);
  void locations(platform::zip::EntryReader& entry, const std::string& name);
};

// A scan run ahead counted from nothing; scanned here, after the entries
// before it, it would have counted from the total they leave. Only the
// archive-wide cap depends on where the count starts, so the scan run ahead
// stands unless counting from here could have passed it; then, or when it
// failed, the entry is scanned again here, which gives exactly that outcome.
std::expected<StreamedPrefix, guard::ReadFailure> Stage::scan_streamed(std::size_t index,
                                                                       platform::zip::EntryReader& entry,
                                                                       const std::string& name) {
  // Takes the number that a scan made here would use up; the stage's own counter advances only
  // when the notice is rebuilt below, so both paths number alike.
  std::uint32_t scratch = 0;
  std::expected<StreamedPrefix, guard::ReadFailure> scanned = [&]() -> std::expected<StreamedPrefix, guard::ReadFailure> {
    const std::uint64_t cap = guard::STANDARD_LIMITS.total_cap;
    // The total is compared with the cap first because the subtraction is unsigned and would wrap.
    // With a cap of 100 and 70 already counted, a scan of 30 bytes is accepted and brings the
    // total to 100, while one of 31 is run again from 70.
    if (auto got = ahead ? ahead->take(index) : std::nullopt;
        got && archive_total <= cap && got->second <= cap - archive_total) {
      archive_total += got->second;
      return std::move(got->first);
    }
    return scan_streamed_prefix(entry, name, archive_total, scratch);
  }();
  // The notice is numbered in this stage's order.
  if (scanned && scanned->arc026) scanned->arc026 = arc026_notice(counter, name);
  return scanned;
}

// Returns an error only when the entry cannot be read. Notices keep a fixed order: line ends,
// size, then unknown or non-core file, then whatever parsing adds; moving a step renumbers them.
std::optional<FatalError> Stage::flat_txt(std::size_t index, platform::zip::EntryReader& entry,
                                          const std::string& name) {
  const auto& info = archive.entry(index);
  inventory.present_files.insert(name);
  const bool streamed = is_streamed_file(name);

  // Streamed files are only scanned: stage k2 reads them again in full.
  guard::EntryBytes whole;
  // This and the buffer above own the storage that the span below looks into, so both live to the
  // end of the method.
  std::vector<std::uint8_t> prefix;
  std::optional<Notice> arc026;
  {
    timing::Timer timer(fmt::format("K1::decompress::{}", name));
    if (streamed) {
      auto scanned = scan_streamed(index, entry, name);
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
  // Streamed files had this check during their scan, over more bytes than the prefix kept here.
  if (!streamed && odd_line_ends(bytes)) arc026 = arc026_notice(counter, name);
  if (arc026) out.notices.push_back(std::move(*arc026));
  // Only a prefix of a streamed file is in memory, so its size comes from the zip directory
  // instead.
  out.notices.push_back(arc011_notice(counter, name, streamed ? info.uncompressed_size : bytes.size()));

  // An unknown file is recorded by its header and notices alone; it never reaches the parser or
  // the raw files.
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
    // Set when the stored name differs from the relative one, as with "feed/stops.txt" under the
    // root "feed/".
    if (info.name != name) raw.archive_name = info.name;
    if (streamed) raw.bytes = static_cast<std::uint32_t>(info.uncompressed_size);
    // A later entry with the same relative name replaces the earlier one.
    out.raw_files.insert_or_assign(name, std::move(raw));
  }
  return std::nullopt;
}

// Nothing here is fatal: a failed read becomes LOC_012 and the file is marked unavailable. The
// bytes still count towards the same archive-wide total as the text files.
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
  // Declared after the opened archive, so it is destroyed first and its destructor waits for the
  // tasks while the archive still exists. This also covers the early returns in the loop. It needs
  // the root prefix, hence the inventory before it.
  ScansAhead ahead(archive, stage.inventory.root_prefix);
  stage.ahead = &ahead;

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

  // Must follow the loop, which fills the present and empty file sets and settles whether
  // locations are usable, and must come before the set is moved out below.
  end_of_stage_checks(stage.inventory, stage.out.locations_usable, stage.out.partial_report, stage.counter,
                      stage.out.notices);
  stage.out.availability.present_files = std::move(stage.inventory.present_files);
  stage.out.archive_total = stage.archive_total;
  return std::move(stage.out);
}

}  // namespace gtfs_pipeline::k1_parse
