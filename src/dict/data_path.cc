// Path layer outside Windows: the file name joined to the directory that
// MOJIRD_DATA_DIR names, or the current directory when it is unset or empty.
// (data_path_win.cc takes this file's place in a Windows build.)
#include "dict/data_path.h"

#include <cstdlib>
#include <string>

namespace mojird {

PathServiceFn PathServiceForTesting = nullptr;
OpenFileFn OpenFileForTesting = nullptr;

namespace {

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | c >> 6);
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | c >> 12);
    *out += char(0x80 | (c >> 6 & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | c >> 18);
    *out += char(0x80 | (c >> 12 & 0x3F));
    *out += char(0x80 | (c >> 6 & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

// fopen takes bytes: UTF-16 to UTF-8, a lone surrogate becoming U+FFFD.
std::string Utf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(&out, c);
  }
  return out;
}

}  // namespace

std::FILE* OpenDataFile(const char16_t* name) {
  if (OpenFileForTesting != nullptr) return OpenFileForTesting(name);
  std::string path;
  if (PathServiceForTesting != nullptr) {
    const char16_t* full = PathServiceForTesting(name);
    if (full == nullptr) return nullptr;
    path = Utf8(full);
  } else {
    const char* dir = std::getenv("MOJIRD_DATA_DIR");
    if (dir != nullptr && *dir != '\0') {
      path = dir;
      if (path.back() != '/') path += '/';
    }
    path += Utf8(name);
  }
  return std::fopen(path.c_str(), "rb");
}

}  // namespace mojird
