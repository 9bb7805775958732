#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/decompress_guard.hpp"
#include "platform/zip/zip.hpp"

// The inventory of stage k1: where the feed's root lies, what each entry is,
// the streamed-file prefix scan, and the notices about files as files.
namespace gtfs_pipeline::k1_parse {

using Notice = gtfs_core::notice::Notice;

inline constexpr std::array<std::string_view, 35> KNOWN_FILES = {"agency.txt",
                                                                 "stops.txt",
                                                                 "routes.txt",
                                                                 "trips.txt",
                                                                 "stop_times.txt",
                                                                 "calendar.txt",
                                                                 "calendar_dates.txt",
                                                                 "shapes.txt",
                                                                 "frequencies.txt",
                                                                 "transfers.txt",
                                                                 "fare_attributes.txt",
                                                                 "fare_rules.txt",
                                                                 "pathways.txt",
                                                                 "levels.txt",
                                                                 "feed_info.txt",
                                                                 "translations.txt",
                                                                 "attributions.txt",
                                                                 "route_networks.txt",
                                                                 "areas.txt",
                                                                 "stop_areas.txt",
                                                                 "networks.txt",
                                                                 "rider_categories.txt",
                                                                 "fare_media.txt",
                                                                 "fare_products.txt",
                                                                 "fare_leg_rules.txt",
                                                                 "fare_leg_join_rules.txt",
                                                                 "fare_transfer_rules.txt",
                                                                 "timeframes.txt",
                                                                 "booking_rules.txt",
                                                                 "location_groups.txt",
                                                                 "location_group_stops.txt",
                                                                 "agency_jp.txt",
                                                                 "routes_jp.txt",
                                                                 "office_jp.txt",
                                                                 "pattern_jp.txt"};
inline constexpr std::array<std::string_view, 5> CORE_FILES = {"agency.txt", "stops.txt", "routes.txt", "trips.txt",
                                                               "stop_times.txt"};
inline constexpr std::array<std::string_view, 4> STREAMED_FILES = {"trips.txt", "shapes.txt", "stop_times.txt",
                                                                   "calendar_dates.txt"};
inline constexpr std::string_view LOCATIONS_GEOJSON = "locations.geojson";

bool is_known_file(std::string_view name);
bool is_core_file(std::string_view name);
bool is_streamed_file(std::string_view name);

// Backslashes as '/'.
std::string entry_name_normalised(std::string_view raw);
// Under the macOS metadata folder (a normalised name).
bool is_macos_metadata(std::string_view normalised);

inline constexpr std::string_view ROOT_PREFIX_TEXT = "GTFS dosyaları ZIP kökünde değil; kök öneki '{}'";
inline constexpr std::string_view ROOT_UNSAFE_TEXT =
    "GTFS .txt dosyaları birden fazla/derin alt dizinde bulundu; kök keşfi güvenli değil";

struct RootDiscovery {
  std::optional<std::string> root_prefix;       // one folder name and '/'
  std::optional<std::string> structural_error;  // for root_structural_errors
};
RootDiscovery discover_root(std::span<const std::string> normalised_names);

// The entry's name relative to the root: the normalised name without the
// prefix when it starts with it, else the raw name unchanged.
std::string relative_file_name(std::string_view raw, const std::optional<std::string>& root_prefix);

enum class EntryClass : std::uint8_t { Skip, NoticeOnly, LocationsGeojson, FlatTxt };

struct Classified {
  EntryClass kind = EntryClass::Skip;
  std::string file_name;  // relative to the root
};

// Classifies one entry and appends its classification notices (ARC_024,
// ARC_027, ARC_023, ARC_007) to `out`.
Classified classify(std::string_view raw_name, const std::optional<std::string>& root_prefix,
                    std::optional<std::uint32_t> unix_mode, std::uint32_t& counter, std::vector<Notice>& out);

// A CR that is the last byte or is not followed by LF.
bool check_line_ends(std::span<const std::uint8_t> bytes);

Notice arc026_notice(std::uint32_t& counter, std::string_view file);
Notice arc011_notice(std::uint32_t& counter, std::string_view file, std::uint64_t byte_count);
Notice arc006_notice(std::uint32_t& counter, std::string_view file);
Notice arc007_notice(std::uint32_t& counter, std::string_view file);

inline constexpr std::size_t SCAN_CHUNK_BYTES = 65'536;
inline constexpr std::size_t PREFIX_KEEP_BYTES = 8'192;
inline constexpr std::uint64_t SCAN_LIMIT_BYTES = 16'777'216;

struct StreamedPrefix {
  std::vector<std::uint8_t> prefix;  // at most 8,192 bytes, whole UTF-8 characters
  std::optional<Notice> arc026;
};

// Reads the head of a streamed file under STANDARD_LIMITS: keeps its prefix
// and looks for bare CRs in its first 16 MiB.
std::expected<StreamedPrefix, decompress_guard::ReadFailure> scan_streamed_prefix(platform::zip::EntryReader& entry,
                                                                                  std::string_view file,
                                                                                  std::uint64_t& archive_total,
                                                                                  std::uint32_t& counter);

// The entry `name` exists, its local header is readable and its declared
// uncompressed size is not 0.
bool entry_nonempty(const platform::zip::Archive& archive, std::string_view name);

// Entries whose data descriptor disagrees with the central directory (ARC_036).
std::uint64_t count_descriptor_conflicts(const platform::zip::Archive& archive, std::span<const std::uint8_t> buffer);

// What the inventory knows before and gathers during the entry loop.
struct Inventory {
  std::optional<std::string> root_prefix;
  bool calendar_nonempty = false;
  bool calendar_dates_nonempty = false;
  std::uint64_t descriptor_conflicts = 0;
  std::set<std::string, std::less<>> present_files;
  std::set<std::string, std::less<>> empty_files;
};

// Root discovery (its text goes to `partial`), the calendar flags and the
// ARC_036 count, from the names of check_directory_limits.
Inventory take_inventory(const platform::zip::Archive& archive, std::span<const std::string> raw_names,
                         gtfs_core::result::PartialReport& partial);

enum class EmptyCase : std::uint8_t { NoRow, HeaderOnly };

// A known file without data: excused calendar files aside, it joins
// `empty_files`; an optional file gets ARC_009.
void apply_empty_file_rule(Inventory& inventory, std::string_view file, EmptyCase which, std::uint32_t& counter,
                           std::vector<Notice>& out);

// ARC_004, ARC_035, ARC_036, ARC_008, ARC_031 in this order.
void end_of_stage_checks(const Inventory& inventory, bool locations_usable, gtfs_core::result::PartialReport& partial,
                         std::uint32_t& counter, std::vector<Notice>& out);

}  // namespace gtfs_pipeline::k1_parse
