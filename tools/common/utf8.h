// UTF-8 for the tools: one encoder and one decoder, strict about what they take.
#ifndef MOJIRD_TOOLS_COMMON_UTF8_H
#define MOJIRD_TOOLS_COMMON_UTF8_H

#include <cstdint>
#include <string>
#include <vector>

namespace mojird::tools {

// UTF-8 of one scalar value; surrogates and values beyond U+10FFFF become U+FFFD.
std::string EncodeUtf8(uint32_t code);

// Decodes the whole text into scalar values. False on a malformed sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* codes);

// The same, keeping to the Basic Multilingual Plane (the library's UTF-16
// units) and refusing U+FFFF, the code lists' terminator.
bool DecodeUtf8Bmp(const std::string& text, std::vector<uint16_t>* codes);

// A code a dictionary class may carry: no control character (C0, DEL, C1), no
// noncharacter (U+FDD0..U+FDEF, U+FFFE, U+FFFF), no surrogate.
bool IsClassCode(uint32_t code);

}  // namespace mojird::tools

#endif
