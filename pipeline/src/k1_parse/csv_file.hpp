#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/notice.hpp"
#include "pipeline/src/k1_parse/k1.hpp"

// The per-file CSV steps of stage k1, after the entry was read.
namespace gtfs_pipeline::k1_parse {

enum class EmptyKind : std::uint8_t {
  None,
  NoRow,       // not a single record
  HeaderOnly,  // a header without data rows
};

struct KnownFileOutcome {
  std::optional<RawFile> raw_file;    // absent when the text could not be decoded or tokenized
  bool unavailable = false;           // to be marked unavailable (ARC_002, ARC_013)
  EmptyKind empty = EmptyKind::None;  // for the empty-file rule
};

// A large file read whole is checked in parts of about this many bytes side
// by side; a file of fewer than two parts is read in one.
inline constexpr std::size_t PART_BYTES = std::size_t{4} << 20;

// Where `text` is cut into parts of about `part_bytes`: 0, then each cut
// just after an LF, then the text's length. A part never ends in a CR or
// inside a character unless it is the last.
std::vector<std::size_t> part_cuts(std::string_view text, std::size_t part_bytes);

// A known file's bytes as read (or its streamed prefix): the byte order mark
// (ARC_010), UTF-8 (ARC_002, ARC_003), tokenizing (ARC_013), the header
// checks, the row checks and summaries (ARC_033 last), ARC_022. The RawFile's
// `bytes` is the decoded length; the caller sets it for streamed files.
// `fold`: hold only what the later steps keep (NoticeFolding); the stage folds,
// a caller that wants every notice as raised does not. A file read whole is
// checked in parts of about `part_bytes` side by side, with the outcome and
// notices of one walk.
KnownFileOutcome process_known_file(std::string_view name, std::string_view bytes, bool streamed, bool core,
                                    std::uint32_t max_file_rows, std::uint32_t& counter,
                                    std::vector<gtfs_core::notice::Notice>& notices, bool fold = false,
                                    std::size_t part_bytes = PART_BYTES);

// The trimmed header cells of an unrecognised .txt file, when it decodes and
// tokenizes to at least one record.
std::optional<std::vector<std::string>> unknown_file_header(std::string_view bytes);

}  // namespace gtfs_pipeline::k1_parse
