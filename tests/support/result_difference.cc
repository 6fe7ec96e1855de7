// The first differing field of two results.
#include "support/result_difference.h"

#include <cstdio>
#include <cstring>

namespace mojird_test {
namespace {

// The longest text, such as "U+FFFF at -32768", has 16 characters, so the buffer never cuts it.
std::string Candidate(uint16_t code, int16_t distance) {
  char text[40];
  std::snprintf(text, sizeof text, "U+%04X at %d", code, distance);
  return text;
}

}  // namespace

std::string ResultDifference(int32_t status, const JapaneseCharResult& result,
                             int32_t expectedStatus, const JapaneseCharResult& expected) {
  // Gives, for example, "secondApart: got 1, expected 0".
  auto differs = [](const std::string& field, const std::string& got, const std::string& want) {
    return field + ": got " + got + ", expected " + want;
  };
  // Checked first, so with unequal statuses the results themselves are not looked at.
  if (status != expectedStatus)
    return differs("status", std::to_string(status), std::to_string(expectedStatus));
  // Code and distance are compared as a pair, and both are shown even when only one differs. The
  // lowest differing slot wins, so later slots may differ as well.
  for (int slot = 0; slot < 10; ++slot)
    if (result.codes[slot] != expected.codes[slot] ||
        result.distances[slot] != expected.distances[slot])
      return differs("candidate slot " + std::to_string(slot),
                     Candidate(result.codes[slot], result.distances[slot]),
                     Candidate(expected.codes[slot], expected.distances[slot]));
  if (result.secondApart != expected.secondApart)
    return differs("secondApart", std::to_string(result.secondApart),
                   std::to_string(expected.secondApart));
  if (result.fourthApart != expected.fourthApart)
    return differs("fourthApart", std::to_string(result.fourthApart),
                   std::to_string(expected.fourthApart));
  // Exact comparison without a tolerance: the features have to be reproduced, not just
  // approximated.
  for (int j = 0; j < 96; ++j)
    if (result.features[j] != expected.features[j])
      return differs("feature " + std::to_string(j), std::to_string(result.features[j]),
                     std::to_string(expected.features[j]));
  // The comparison covers the whole array but the message shows its first two elements, so a
  // difference further on would print two equal pairs.
  if (std::memcmp(result.reserved, expected.reserved, sizeof result.reserved) != 0)
    return differs(
        "reserved bytes",
        std::to_string(result.reserved[0]) + " " + std::to_string(result.reserved[1]),
        std::to_string(expected.reserved[0]) + " " + std::to_string(expected.reserved[1]));
  return "";
}

}  // namespace mojird_test
