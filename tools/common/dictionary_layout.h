// The dictionary files as the tools see them: the one table of their names,
// sizes and contents, and the little-endian encoding of their numbers whatever
// the host's byte order. Header-only over the module's format constants, so the
// core library's tests use it too without the tools' libraries.
#ifndef MOJIRD_TOOLS_COMMON_DICTIONARY_LAYOUT_H
#define MOJIRD_TOOLS_COMMON_DICTIONARY_LAYOUT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "module.h"

namespace mojird::tools {

// The six files, in the order the loader opens them.
enum DictFile {
  kCodeFile,
  kTreeFile,
  kPrintFile,
  kAuxFile,
  kSecondFile,
  kUserFile,
  kDictFileCount
};

struct DictFileSpec {
  const char16_t* name;  // the loader's own constant
  size_t bytes;          // the size the format gives it (jpuser.dat: its codes only)
  const char* what;
};

inline DictFileSpec DictFileSpecOf(DictFile file) {
  switch (file) {
    case kCodeFile:
      return {kCodeFileName, kCodeFileBytesMode9, "class codes"};
    case kTreeFile:
      return {kTreeFileName, kTreeFileBytes, "coarse clusters"};
    case kPrintFile:
      return {kPrintFileName, kPrintFileBytes, "projection and class statistics"};
    case kAuxFile:
      return {kAuxFileName, kAuxFileBytes, "auxiliary tables"};
    case kSecondFile:
      return {kSecondFileName, kSecondFileBytes, "second class set (mode 9)"};
    default:
      return {kUserFileName, kUserCodesBytes, "user dictionary"};
  }
}

// Bare file name ("jpcode.uni", ...); the names are ASCII.
inline std::string DictFileName(DictFile file) {
  std::string out;
  for (const char16_t* c = DictFileSpecOf(file).name; *c != 0; ++c) out.push_back(char(*c));
  return out;
}

// Appends value as sizeof(T) little-endian bytes (T: an integer or float).
template <typename T>
void AppendLittleEndian(std::vector<uint8_t>* out, T value) {
  static_assert(std::is_arithmetic_v<T>, "numbers only");
  std::conditional_t<sizeof(T) == 1, uint8_t,
                     std::conditional_t<sizeof(T) == 2, uint16_t,
                                        std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>
      bits;
  static_assert(sizeof bits == sizeof value, "1, 2, 4 or 8 bytes");
  std::memcpy(&bits, &value, sizeof bits);
  for (size_t i = 0; i < sizeof bits; ++i) out->push_back(uint8_t(uint64_t(bits) >> (8 * i)));
}

template <typename T>
void AppendLittleEndian(std::vector<uint8_t>* out, const std::vector<T>& values) {
  for (const T& v : values) AppendLittleEndian(out, v);
}

// Reads a T from sizeof(T) little-endian bytes at p.
template <typename T>
T ReadLittleEndian(const uint8_t* p) {
  static_assert(std::is_arithmetic_v<T>, "numbers only");
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= uint64_t(p[i]) << (8 * i);
  std::conditional_t<sizeof(T) == 1, uint8_t,
                     std::conditional_t<sizeof(T) == 2, uint16_t,
                                        std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>
      narrow = decltype(narrow)(bits);
  T value;
  std::memcpy(&value, &narrow, sizeof value);
  return value;
}

}  // namespace mojird::tools

#endif
