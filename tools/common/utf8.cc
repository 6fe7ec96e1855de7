// UTF-8 encoding and decoding.
#include "utf8.h"

namespace mojird::tools {

// Converts between code points and UTF-8 strictly. EncodeUtf8 writes U+FFFD for surrogates and
// values past U+10FFFF, while DecodeUtf8 rejects the whole text at the first malformed sequence.
// DecodeUtf8Bmp builds on it for 16-bit codes, and IsClassCode filters single code points without
// touching text.
std::string EncodeUtf8(uint32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  std::string out;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+3042 becomes E3 81 82: the top 4 bits go in the lead byte, then 6 bits in each of the two
    // that follow.
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
  return out;
}

bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* codes) {
  codes->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    uint32_t code;
    size_t length;
    uint32_t least;  // the smallest value of this length: anything below is overlong
    if (c < 0x80)
      code = c, length = 1, least = 0;
    else if ((c & 0xE0) == 0xC0)
      code = c & 0x1F, length = 2, least = 0x80;
    else if ((c & 0xF0) == 0xE0)
      code = c & 0x0F, length = 3, least = 0x800;
    else if ((c & 0xF8) == 0xF0)
      code = c & 0x07, length = 4, least = 0x10000;
    else
      return false;
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char t = text[i + k];
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, so it is refused as
    // overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    codes->push_back(code);
    i += length;
  }
  return true;
}

bool DecodeUtf8Bmp(const std::string& text, std::vector<uint16_t>* codes) {
  std::vector<uint32_t> wide;
  if (!DecodeUtf8(text, &wide)) return false;
  codes->clear();
  for (uint32_t code : wide) {
    // U+FFFF is refused along with everything above it; codes then holds what came before.
    if (code >= 0xFFFF) return false;
    codes->push_back(uint16_t(code));
  }
  return true;
}

bool IsClassCode(uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
  if (code >= 0xFDD0 && code <= 0xFDEF) return false;
  // The mask drops the lowest bit and the plane, so one test catches the last two code points of
  // every plane, such as U+1FFFE and U+1FFFF.
  if ((code & 0xFFFE) == 0xFFFE) return false;
  if (code >= 0xD800 && code <= 0xDFFF) return false;
  return code <= 0x10FFFF;
}

}  // namespace mojird::tools
