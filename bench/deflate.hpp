#pragma once
// Raw DEFLATE of a generated feed file at ISA-L's level 1, the compression the
// benchmarks feed to the streamed readers.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv_bench {

inline std::vector<std::uint8_t> deflate_raw(const std::string& plain) {
  std::vector<std::uint8_t> out(plain.size() / 2 + 1024);
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level_buf.data();
  z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  z.end_of_stream = 1;
  z.flush = NO_FLUSH;
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(plain.data()));
  std::size_t fed = 0;
  while (true) {
    // avail_in is 32 bits: feed the text in pieces.
    if (z.avail_in == 0 && fed < plain.size()) {
      const std::size_t piece = std::min<std::size_t>(plain.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(plain.data() + fed));
      z.avail_in = static_cast<std::uint32_t>(piece);
      fed += piece;
      z.end_of_stream = fed == plain.size();
    }
    if (out.size() - z.total_out < (1u << 20)) out.resize(out.size() * 2);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
    if (isal_deflate(&z) != COMP_OK) throw std::runtime_error("deflate failed");
    if (z.internal_state.state == ZSTATE_END) break;
  }
  out.resize(z.total_out);
  return out;
}

}  // namespace qv_bench
