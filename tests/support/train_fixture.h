// Helpers of the trainer's tests: a stand-in class table, scratch folders and
// file bytes. Header only: the trainer's tests are a program of their own.
#ifndef MOJIRD_TESTS_SUPPORT_TRAIN_FIXTURE_H
#define MOJIRD_TESTS_SUPPORT_TRAIN_FIXTURE_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mojird::testing {

// The characters of the tiny configuration at base indices 0 to 15 and second
// set indices 0 and 1; every other index is missing.
inline std::string TinyClassTable() {
  static const char* const kBase[] = {"U+3042", "U+3044", "U+3046", "U+30A2", "U+30AB", "U+30B5",
                                      "U+65E5", "U+672C", "U+8A9E", "U+5B57", "U+5C71", "U+5DDD",
                                      "U+7530", "U+4EBA", "U+5927", "U+FF21"};
  std::string text = "index\tset\tcode\tdirection\tnote\n";
  for (int i = 0; i < 16; ++i) text += std::to_string(i) + "\tbase\t" + kBase[i] + "\tboth\t\n";
  text += "0\tsecond\tU+4E10\tboth\t\n1\tsecond\tU+4E15\tboth\t\n";
  return text;
}

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mojird-train-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace mojird::testing

#endif
