#pragma once
// Byte-exact archives built in memory: every field can be bent to make the
// corrupt forms the reader and stage-k1 tests need, and small feeds of a few
// files are one call.
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zip/zip.hpp"

namespace zip_test {

using Buffer = std::vector<std::uint8_t>;

inline Buffer deflate_raw(std::string_view data) {
  Buffer out(data.size() + data.size() / 8 + 1024);
  isal_zstream s;
  isal_deflate_init(&s);
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<std::uint32_t>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(out.size());
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  while (s.internal_state.state != ZSTATE_END) {
    if (isal_deflate(&s) != COMP_OK || s.avail_out == 0) throw std::runtime_error("deflate failed");
  }
  out.resize(s.total_out);
  return out;
}

// Raw DEFLATE at ISA-L's `level` 1 to 3, which pack long repeats far
// tighter than deflate_raw's level 0 (the tests of the ratio guards need it).
inline Buffer deflate_at(std::string_view data, int level) {
  Buffer out(data.size() / 4 + 1024);
  Buffer level_buf(level == 1 ? ISAL_DEF_LVL1_DEFAULT : level == 2 ? ISAL_DEF_LVL2_DEFAULT : ISAL_DEF_LVL3_DEFAULT);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = level_buf.data();
  s.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<std::uint32_t>(data.size());
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  while (s.internal_state.state != ZSTATE_END) {
    if (out.size() - s.total_out < 1024) out.resize(out.size() * 2);
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<std::uint32_t>(out.size() - s.total_out);
    if (isal_deflate(&s) != COMP_OK) throw std::runtime_error("deflate failed");
  }
  out.resize(s.total_out);
  return out;
}

inline std::uint32_t crc_of(std::string_view data) {
  return platform::zip::crc32(0, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

struct Entry {
  std::string name{};
  std::string data{};
  std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else written as is
  std::uint16_t flags = 0;
  std::uint16_t made_by = 0x031E;  // Unix
  std::uint32_t external = 0100644u << 16;
  bool descriptor = false;  // bit 3 with zero sizes in the local header
  bool descriptor_signature = true;
  bool zip64 = false;                                // sizes and offset in ZIP64 extra fields
  std::optional<Buffer> raw_payload = std::nullopt;  // written instead of the encoded data
  std::optional<std::uint32_t> central_crc = std::nullopt;
  std::optional<std::uint32_t> descriptor_crc = std::nullopt;
  std::optional<std::uint64_t> central_csize = std::nullopt;
  std::optional<std::uint64_t> central_usize = std::nullopt;
  std::optional<std::uint64_t> descriptor_usize = std::nullopt;
  std::optional<std::uint64_t> central_offset = std::nullopt;
  std::optional<std::uint32_t> local_signature = std::nullopt;
  std::string central_extra{};  // appended after the ZIP64 field
  std::string raw_name{};       // when set, the name bytes written instead of `name`
  std::optional<std::uint32_t> local_crc = std::nullopt;
};

struct Options {
  std::string prepend{};
  std::string comment{};
  std::string append{};  // after the comment
  bool zip64_end = false;
  std::optional<std::uint64_t> count = std::nullopt;
  std::optional<std::uint64_t> cd_offset = std::nullopt;
  bool omit_local_records = false;  // central directory only; offsets point at 0
};

struct Built {
  Buffer bytes;
  std::vector<std::uint64_t> local_offsets;  // positions in `bytes`
  std::uint64_t cd_offset = 0;               // position in `bytes`
  std::uint64_t eocd = 0;
};

class Writer {
 public:
  Buffer b;
  void u8(std::uint8_t v) { b.push_back(v); }
  void u16(std::uint64_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint64_t v) {
    u16(v & 0xFFFF);
    u16((v >> 16) & 0xFFFF);
  }
  void u64(std::uint64_t v) {
    u32(v & 0xFFFFFFFF);
    u32(v >> 32);
  }
  void str(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
  void bytes(const Buffer& x) { b.insert(b.end(), x.begin(), x.end()); }
};

inline Built build(const std::vector<Entry>& entries, const Options& o = {}) {
  Writer w;
  w.str(o.prepend);
  const std::uint64_t base = o.prepend.size();
  Built out;
  struct Meta {
    std::uint32_t crc;
    std::uint64_t csize, usize, offset;
  };
  std::vector<Meta> metas;
  for (const Entry& e : entries) {
    const Buffer payload = e.raw_payload   ? *e.raw_payload
                           : e.method == 8 ? deflate_raw(e.data)
                                           : Buffer(e.data.begin(), e.data.end());
    const std::string_view name = e.raw_name.empty() ? std::string_view(e.name) : std::string_view(e.raw_name);
    Meta m{crc_of(e.data), payload.size(), e.data.size(), w.b.size() - base};
    metas.push_back(m);
    out.local_offsets.push_back(o.omit_local_records ? 0 : w.b.size());
    if (o.omit_local_records) continue;
    w.u32(e.local_signature.value_or(0x04034b50));
    w.u16(e.zip64 ? 45 : 20);
    w.u16(e.flags | (e.descriptor ? 8 : 0));
    w.u16(e.method);
    w.u32(0);
    w.u32(e.descriptor ? 0 : e.local_crc.value_or(m.crc));
    if (e.zip64) {
      w.u32(0xFFFFFFFF);
      w.u32(0xFFFFFFFF);
    } else {
      w.u32(e.descriptor ? 0 : m.csize);
      w.u32(e.descriptor ? 0 : m.usize);
    }
    w.u16(name.size());
    w.u16(e.zip64 ? 20 : 0);
    w.str(name);
    if (e.zip64) {
      w.u16(1);
      w.u16(16);
      w.u64(m.usize);
      w.u64(m.csize);
    }
    w.bytes(payload);
    if (e.descriptor) {
      if (e.descriptor_signature) w.u32(0x08074b50);
      w.u32(e.descriptor_crc.value_or(m.crc));
      w.u32(m.csize);
      w.u32(e.descriptor_usize.value_or(m.usize));
    }
  }
  out.cd_offset = w.b.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Meta& m = metas[i];
    const std::string_view name = e.raw_name.empty() ? std::string_view(e.name) : std::string_view(e.raw_name);
    const std::uint64_t csize = e.central_csize.value_or(m.csize);
    const std::uint64_t usize = e.central_usize.value_or(m.usize);
    const std::uint64_t offset = e.central_offset.value_or(m.offset);
    w.u32(0x02014b50);
    w.u16(e.made_by);
    w.u16(e.zip64 ? 45 : 20);
    w.u16(e.flags | (e.descriptor ? 8 : 0));
    w.u16(e.method);
    w.u32(0);
    w.u32(e.central_crc.value_or(m.crc));
    w.u32(e.zip64 ? 0xFFFFFFFF : csize);
    w.u32(e.zip64 ? 0xFFFFFFFF : usize);
    w.u16(name.size());
    w.u16((e.zip64 ? 28 : 0) + e.central_extra.size());
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u32(e.external);
    w.u32(e.zip64 ? 0xFFFFFFFF : offset);
    w.str(name);
    if (e.zip64) {
      w.u16(1);
      w.u16(24);
      w.u64(usize);
      w.u64(csize);
      w.u64(offset);
    }
    w.str(e.central_extra);
  }
  const std::uint64_t cd_size = w.b.size() - out.cd_offset;
  const std::uint64_t count = o.count.value_or(entries.size());
  const std::uint64_t cd_offset = o.cd_offset.value_or(out.cd_offset - base);
  if (o.zip64_end) {
    const std::uint64_t rec = w.b.size();
    w.u32(0x06064b50);
    w.u64(44);
    w.u16(45);
    w.u16(45);
    w.u32(0);
    w.u32(0);
    w.u64(count);
    w.u64(count);
    w.u64(cd_size);
    w.u64(cd_offset);
    w.u32(0x07064b50);
    w.u32(0);
    w.u64(rec - base);
    w.u32(1);
  }
  out.eocd = w.b.size();
  w.u32(0x06054b50);
  w.u16(0);
  w.u16(0);
  w.u16(o.zip64_end ? 0xFFFF : count & 0xFFFF);
  w.u16(o.zip64_end ? 0xFFFF : count & 0xFFFF);
  w.u32(o.zip64_end ? 0xFFFFFFFF : cd_size);
  w.u32(o.zip64_end ? 0xFFFFFFFF : cd_offset);
  w.u16(o.comment.size());
  w.str(o.comment);
  w.str(o.append);
  out.bytes = std::move(w.b);
  return out;
}

inline std::span<const std::uint8_t> view(const Buffer& b) { return b; }

// One file of a small feed archive.
struct StoredFile {
  std::string name;
  std::string data;
  bool bad_crc = false;  // a CRC-32 in both headers that does not match the data
};

// The files in their order, stored, their names flagged UTF-8, written by no
// particular system and with no extra fields.
inline Buffer stored_zip(const std::vector<StoredFile>& files) {
  std::vector<Entry> entries;
  for (const StoredFile& f : files) {
    Entry e{.name = f.name, .data = f.data, .flags = 0x0800, .made_by = 20, .external = 0};
    if (f.bad_crc) e.local_crc = e.central_crc = crc_of(f.data) ^ 1u;
    entries.push_back(std::move(e));
  }
  return build(entries).bytes;
}

// A one-entry archive holding `csv` as `name`: stored, or deflated at ISA-L's
// level 2, which reaches the format's high ratios on repetitive text; a
// central CRC-32 that does not match when `bad_crc`.
inline Buffer single_entry(const std::string& name, const std::string& csv, bool deflate = false,
                           bool bad_crc = false) {
  Entry e;
  e.name = name;
  e.data = csv;
  e.method = deflate ? 8 : 0;
  if (deflate) e.raw_payload = deflate_at(csv, 2);
  if (bad_crc) e.central_crc = crc_of(csv) ^ 1u;
  return build({e}).bytes;
}

// Reads an entry to its end in small steps; the text of the first error.
struct ReadOutcome {
  std::string data;
  std::optional<std::string> error;
};
inline ReadOutcome read_all(platform::zip::EntryReader& r, std::size_t step = 4096) {
  ReadOutcome o;
  std::vector<std::uint8_t> buf(step);
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto got = r.read(buf);
    if (!got) {
      o.error = got.error().text;
      return o;
    }
    if (*got == 0) return o;
    o.data.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
  o.error = "reader did not end";
  return o;
}

}  // namespace zip_test
