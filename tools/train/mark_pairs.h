// Classes told apart by one small mark: the dakuten (two strokes) against the
// handakuten (a ring) of the h-row kana, and the plain kana against their
// marked forms. The evaluator reports them apart; the trainer weights them.
#ifndef MOJIRD_TOOLS_TRAIN_MARK_PAIRS_H
#define MOJIRD_TOOLS_TRAIN_MARK_PAIRS_H

#include <cstdint>
#include <utility>
#include <vector>

namespace mojird::train {

// ば/ぱ, び/ぴ, ぶ/ぷ, べ/ぺ, ぼ/ぽ and バ/パ ... ボ/ポ: dakuten first.
std::vector<std::pair<uint16_t, uint16_t>> DakutenHandakutenPairs();

// Every pair of one-mark difference: the pairs above, and each plain kana
// with its dakuten and handakuten forms (か/が, は/ば, は/ぱ, ウ/ヴ ...).
std::vector<std::pair<uint16_t, uint16_t>> OneMarkPairs();

}  // namespace mojird::train

#endif
