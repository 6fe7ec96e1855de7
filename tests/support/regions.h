// Comparison and printing of the region records, so EXPECT_EQ can take them directly.
#ifndef MOJIRD_TESTS_SUPPORT_REGIONS_H
#define MOJIRD_TESTS_SUPPORT_REGIONS_H

#include <ostream>

#include "api/state.h"

namespace mojird {

namespace region_detail {
// One body serves both record types, which share the four field names but are distinct types.
template <typename Region>
bool Same(const Region& a, const Region& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
template <typename Region>
void Print(const Region& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace region_detail

// Plain functions in the records' own namespace, where argument-dependent lookup finds them from
// inside GoogleTest's templates.
inline bool operator==(const CharRegion& a, const CharRegion& b) {
  return region_detail::Same(a, b);
}
inline bool operator==(const NormRegion& a, const NormRegion& b) {
  return region_detail::Same(a, b);
}
// GoogleTest looks for PrintTo by the same lookup; without it, a failed comparison would show the
// raw bytes of the record.
inline void PrintTo(const CharRegion& r, std::ostream* os) { region_detail::Print(r, os); }
inline void PrintTo(const NormRegion& r, std::ostream* os) { region_detail::Print(r, os); }

}  // namespace mojird

#endif
