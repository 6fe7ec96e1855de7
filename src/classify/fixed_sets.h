// The fixed class sets that wide and tall shapes are ranked in, and the
// class-range filter of the cluster search, by text direction: [0] horizontal
// text (bit 0 of the request flags clear), [1] vertical. The class table
// generator (tools/classtable) assigns the slots from the same lists.
#ifndef MOJIRD_CLASSIFY_FIXED_SETS_H
#define MOJIRD_CLASSIFY_FIXED_SETS_H

#include <cstdint>

namespace mojird {

// The listed order decides ties between equal distances.
constexpr uint16_t kWideHorizontal[] = {755, 3027, 3190, 3191, 3205, 3227, 3228};
constexpr uint16_t kWideVertical[] = {755,  3027, 697,  698,  699,  3242, 3243, 3244, 3245, 3246,
                                      3247, 3248, 3249, 3250, 3251, 3252, 3253, 3254, 3255, 3256};
constexpr uint16_t kTallHorizontal[] = {2987, 3049, 3087, 3112, 3126, 3152, 3155, 3171, 3189, 3192,
                                        694,  695,  3206, 3207, 3208, 3209, 3210, 3211, 3212, 3213,
                                        3214, 3215, 3216, 3217, 3218, 3219, 3220, 3221};
constexpr uint16_t kTallVertical[] = {2987, 3049, 3087, 3112, 3126, 3152,
                                      3155, 3171, 3192, 3257, 3258};

// Classes that only horizontal text searches, and those only vertical text searches.
constexpr bool HorizontalOnlyClass(int i) {
  return i == 694 || i == 695 || (i >= 3205 && i <= 3221) || i == 3227 || i == 3228;
}
constexpr bool VerticalOnlyClass(int i) {
  return (i >= 697 && i <= 699) || (i >= 3241 && i <= 3258);
}

}  // namespace mojird

#endif
