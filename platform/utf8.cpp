/*
 * Rebuilds text as well-formed UTF-8 by walking it with `step`, and separately encodes single code
 * points into one to four bytes.
 */
#include "platform/utf8.hpp"

namespace platform::utf8 {

std::string lossy(std::string_view s) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  // A replacement takes three bytes, so one stray byte grows the text by two; the spare 8 absorb
  // four.
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const Step st = step(s, i);
    if (st.valid)
      out.append(s.substr(i, st.len));
    else
      out.append(REPLACEMENT);
    i += st.len;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC lands here: its top four bits give E2, the next six 82, the last six AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace platform::utf8
