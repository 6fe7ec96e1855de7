// UTF-8 to code points and back, for the tools' text (trusted input: a
// truncated sequence keeps the bits it has).
#ifndef MOJIRD_TOOLS_COMMON_UTF8_H
#define MOJIRD_TOOLS_COMMON_UTF8_H

#include <cstdint>
#include <string>
#include <vector>

namespace mojird::tools {

// Converts between UTF-8 and code points without reporting errors: the decoder takes each
// sequence's length from its lead byte alone and does not check the bytes that follow, so callers
// must pass well-formed text.
inline std::vector<uint32_t> DecodeUtf8(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The shift clears the length marker from the lead byte: for E3, len is 3, the mask is 0x0F
    // and 3 remains.
    uint32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len && i + k < utf8.size(); ++k) v = (v << 6) | (utf8[i + k] & 0x3F);
    out.push_back(v);
    i += len;
  }
  return out;
}

inline std::string EncodeUtf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace mojird::tools

#endif
