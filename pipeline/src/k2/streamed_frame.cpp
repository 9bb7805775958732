#include "pipeline/src/k2/streamed_frame.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "pipeline/src/decompress_guard.hpp"
#include "pipeline/src/k1_parse/text.hpp"
#include "pipeline/src/k2/common.hpp"
#include "pipeline/src/k2/stop_times/zip_csv_reader.hpp"
#include "platform/utf8.hpp"
#include "platform/zip/zip.hpp"

namespace gtfs_pipeline::k2::streamed {

namespace {

using gtfs_core::enums::EntityType;
namespace text = k1_parse::text;

// A second copy of the header: every field, trimmed, equals the header name
// at its position.
bool repeats_header(std::span<const std::string_view> fields, std::span<const std::string> header) {
  if (fields.size() != header.size() || header.empty()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (text::trim(fields[i]) != text::trim(header[i])) return false;
  return true;
}

// The record's fields as text. Fields lie back to back with one separator
// byte between them, so one check of the whole span decides for all of them
// (a comma never completes or breaks a UTF-8 sequence).
class RecordText {
 public:
  // `whole` receives the record's bytes when the fields are views into
  // them, else the empty text.
  std::span<const std::string_view> decode(const stop_times::CsvRecord& record, std::string_view& whole) {
    const std::size_t n = record.size();
    views_.resize(n);
    const std::string_view first = record[0], last = record[n - 1];
    whole = std::string_view(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
    if (text::is_valid_utf8(whole)) {
      for (std::size_t i = 0; i < n; ++i) views_[i] = record[i];
      return views_;
    }
    whole = {};
    if (owned_.size() < n) owned_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view f = record[i];
      if (text::is_valid_utf8(f)) {
        views_[i] = f;
      } else {
        owned_[i] = platform::utf8::lossy(f);
        views_[i] = owned_[i];
      }
    }
    return views_;
  }

 private:
  std::vector<std::string_view> views_;
  std::vector<std::string> owned_;
};

}  // namespace

std::optional<std::size_t> Frame::column(std::string_view name) const {
  for (std::size_t i = 0; i < file_.headers.size(); ++i)
    if (file_.headers[i] == name) return i;
  return std::nullopt;
}

Notice& Frame::push(std::string_view rule_id, EntityType entity_type, std::optional<std::string> entity_id,
                    std::optional<std::uint64_t> line, std::optional<std::string_view> field,
                    std::optional<std::string> observed, std::optional<std::string> expected, std::string message,
                    std::string_view remediation) {
  notices.push_back(common::make_k2_notice(counter, rule_id, entity_type, std::move(entity_id), nullptr, file_.name,
                                           line, field, std::move(observed), std::move(expected), std::move(message),
                                           remediation));
  return notices.back();
}

void Frame::close_dq016() {
  auto s = dq016_.summary(file_.name);
  if (!s) return;
  Notice& n = push("DQ_016", EntityType::File, file_.name, dq016_.first_line, s->columns, std::move(s->observed),
                   std::nullopt, std::move(s->message),
                   "Değerlerdeki gereksiz baştaki/sondaki boşlukları kaldırın; ayraç olarak ', ' değil ',' kullanın.");
  if (auto details = dq016_.evidence_details()) n.details = std::move(*details);
}

void Frame::close_arc013() {
  if (unclosed_quote) notices.push_back(common::arc013_unclosed_stream(file_.name, counter));
}

void Frame::close_arc033() {
  if (auto n = common::arc033_summary(rfc4180, file_.name, counter)) notices.push_back(std::move(*n));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::expected<void, gtfs_core::result::FatalError> read_records(Frame& frame, std::span<const std::uint8_t> feed,
                                                                std::uint64_t* budget, std::uint64_t& archive_total,
                                                                OpenFailureNotice on_open_failure, RowFn row,
                                                                void* ctx) {
  const std::string& file = frame.file();
  const auto open_failed = [&](std::string message) -> std::expected<void, gtfs_core::result::FatalError> {
    if (on_open_failure == OpenFailureNotice::Arc009)
      frame.push("ARC_009", EntityType::File, file, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::move(message), "ZIP arşivini kontrol edin.");
    return {};
  };

  auto archive = platform::zip::Archive::open(feed);
  if (!archive) return open_failed(fmt::format("'{}' ZIP yeniden açılamadı: {}.", file, archive.error().text));
  const auto index = archive->lookup(frame.entry_name());
  if (!index) return open_failed(fmt::format("'{}' ZIP girdisi bulunamadı: {}.", file, index.error().text));
  auto entry = archive->open_entry(*index);
  if (!entry) return open_failed(fmt::format("'{}' ZIP girdisi bulunamadı: {}.", file, entry.error().text));

  decompress_guard::GuardedReader guarded(std::make_unique<platform::zip::EntryReader>(std::move(*entry)),
                                          archive_total, decompress_guard::STANDARD_LIMITS,
                                          archive->entry(*index).compressed_size);
  stop_times::ZipCsvReader reader(std::move(guarded), budget ? std::optional<std::uint64_t>(*budget) : std::nullopt);
  stop_times::CsvRecord record;
  RecordText decoded;
  const std::span<const std::string> header = frame.header();
  bool header_seen = false;
  std::uint64_t line = 2;
  while (reader.next_record(record)) {
    if (record.is_blank()) continue;
    if (!header_seen) {
      header_seen = true;
      continue;
    }
    const std::span<const std::string_view> fields = decoded.decode(record, frame.raw_record);
    reader.note_violation(frame.rfc4180, line);
    if (fields.size() != header.size()) {
      if (auto mismatch = k1_parse::arc012_check(file, line, fields.size(), header.size())) {
        Notice& n = frame.push("ARC_012", EntityType::File, file, line, std::nullopt, std::move(mismatch->observed),
                               std::nullopt, std::move(mismatch->message), mismatch->remediation);
        if (mismatch->fewer_fields) n.severity = gtfs_core::Severity::INFO;
      }
    }
    if (repeats_header(fields, header)) {
      frame.push("ARC_034", EntityType::File, file, line, std::nullopt, std::nullopt, std::nullopt,
                 fmt::format("'{}' {}. satırı başlık satırının tekrarı — veri olarak okunuyor.", file, line),
                 "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
                 "eklenmesinden doğar.");
    } else {
      row(ctx, fields, line);
    }
    frame.unclosed_quote = frame.unclosed_quote || reader.ended_in_quotes;
    ++line;
  }
  frame.unclosed_quote = frame.unclosed_quote || reader.ended_in_quotes;
  if (auto fatal = reader.read_fatal(file)) return std::unexpected(std::move(*fatal));
  if (budget) *budget = *budget > reader.bytes_read ? *budget - reader.bytes_read : 0;
  return {};
}

}  // namespace gtfs_pipeline::k2::streamed
