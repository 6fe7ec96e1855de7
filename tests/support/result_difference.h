// What a test says when two recognition results differ: the first field that
// differs, by name, instead of two long dumps.
#ifndef MOJIRD_TESTS_SUPPORT_RESULT_DIFFERENCE_H
#define MOJIRD_TESTS_SUPPORT_RESULT_DIFFERENCE_H

#include <cstdint>
#include <string>

#include "mojird.h"

namespace mojird_test {

// Empty when status and every byte of the results agree; else the first field
// that differs: the status, a flag, a candidate slot (code and distance), a
// projected feature or the reserved bytes, as "got ... expected ...".
std::string ResultDifference(int32_t status, const JapaneseCharResult& result,
                             int32_t expectedStatus, const JapaneseCharResult& expected);

inline std::string ResultDifference(const JapaneseCharResult& result,
                                    const JapaneseCharResult& expected) {
  return ResultDifference(0, result, 0, expected);
}

}  // namespace mojird_test

#endif
