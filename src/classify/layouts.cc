// Derived layouts of the dictionary for the fast paths.
#include "classify/layouts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "classify/coarse.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

namespace {

constexpr size_t kAlignment = 64;  // cache line: no vector load straddles two

// Rounds up to a multiple of 64: 65 gives 128, and 0 stays 0. As every carved size is such a
// multiple, each array starts aligned if the first one does.
size_t AlignUp(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

// Member walk of one cluster exactly as the gathering reads it.
int WalkCluster(int cluster, uint16_t* out) {
  const int start = Dict.ClusterListStarts[cluster];
  int n = 0;
  // A negative start means the cluster has no list.
  if (start < 0) return 0;
  for (int p = start; p < kClusterMemberEntries; ++p) {
    const uint16_t member = Dict.ClusterMembers[p];
    if (member == kListEnd) break;
    if (member < kClassCount) {
      // A null out makes this a pure count. Skipped entries leave no gap in out.
      if (out != nullptr) out[n] = member;
      ++n;
    }
  }
  return n;
}

}  // namespace

void BuildFastLayouts() {
  // Releasing first means a failed build leaves null, not layouts of an earlier dictionary.
  ReleaseFastLayouts();
  // The parentheses zero the whole record, which scratch.zeros relies on: the kernels take it as a
  // base of zeros and nothing fills it.
  FastLayouts* layouts = new (std::nothrow) FastLayouts();
  if (layouts == nullptr) return;

  int blocks = 0;
  bool usable = true;
  for (int c = 0; c < kClusterCount; ++c) {
    const int length = WalkCluster(c, nullptr);
    if (length > kWalkLimit) usable = false;
    layouts->clusterFirstBlock[c] = blocks;
    // Rounds up to whole blocks: 5 members take 2 blocks, an empty cluster none. The blocks of
    // cluster c end where those of c + 1 begin.
    blocks += (length + kMemberBlock - 1) / kMemberBlock;
  }
  if (blocks > kMemberBlockLimit) usable = false;
  // The member arrays then take no bytes, but earlier entries of clusterFirstBlock keep their
  // counts, so the table has meaning only while clustersUsable is true.
  if (!usable) blocks = 0;
  layouts->clusterFirstBlock[kClusterCount] = blocks;
  layouts->clustersUsable = usable;

  const size_t projectionBytes = AlignUp(sizeof(double) * kFeatureCount * kProjectedDimCount);
  const size_t projectionFloatBytes = AlignUp(sizeof(float) * kFeatureCount * kProjectedDimCount);
  const size_t centreBytes = AlignUp(sizeof(double) * kClusterDims * kCentreColumns);
  const size_t meanBytes = AlignUp(sizeof(float) * size_t(blocks) * kMemberBlock * kClusterDims);
  const size_t restBytes = AlignUp(sizeof(int16_t) * size_t(blocks) * kMemberBlock * kRestStride);
  const size_t restFloatBytes =
      AlignUp(sizeof(float) * size_t(blocks) * kMemberBlock * kRestStride);
  const size_t idBytes = AlignUp(sizeof(uint16_t) * size_t(blocks) * kMemberBlock);
  const size_t admittedBytes = AlignUp(size_t(blocks));
  const bool second = Dict.SecondSetEnabled == 1 && Dict.SecondSetMeans != nullptr;
  const int secondBlocks = second ? kSecondBlocks : 0;
  const size_t secondMeanBytes =
      AlignUp(sizeof(int16_t) * size_t(secondBlocks) * kMemberBlock * kClusterDims);
  const size_t secondFloatBytes =
      AlignUp(sizeof(float) * size_t(second ? kSecondOctets * 8 : 0) * kClusterDims);
  const size_t secondListBytes = AlignUp(sizeof(int32_t) * size_t(secondBlocks));
  const size_t secondLaneBytes = AlignUp(size_t(secondBlocks));
  // Must have one term for each carve below, since carve checks no bounds. The doubled terms are
  // ids with numbers, and the two admitted masks.
  const size_t total = projectionBytes + projectionFloatBytes + centreBytes + meanBytes +
                       restBytes + restFloatBytes + 2 * idBytes + 2 * admittedBytes +
                       secondMeanBytes + secondFloatBytes + secondListBytes + secondLaneBytes;
  // The extra 64 bytes leave room to move the start up to an aligned address.
  char* raw = static_cast<char*>(std::malloc(total + kAlignment));
  if (raw == nullptr) {
    delete layouts;
    return;
  }
  // The unshifted pointer is kept because free accepts no other.
  layouts->storage = raw;
  layouts->bytes = total + kAlignment + sizeof(FastLayouts);
  // An address 16 past a boundary moves up by 48; the outer remainder turns a shift of 64 into 0
  // when it is aligned already.
  char* next = raw + (kAlignment - reinterpret_cast<uintptr_t>(raw) % kAlignment) % kAlignment;
  auto carve = [&next](size_t bytes) {
    char* p = next;
    next += bytes;
    return p;
  };
  double* projection = reinterpret_cast<double*>(carve(projectionBytes));
  float* projectionFloats = reinterpret_cast<float*>(carve(projectionFloatBytes));
  double* centres = reinterpret_cast<double*>(carve(centreBytes));
  float* means = reinterpret_cast<float*>(carve(meanBytes));
  int16_t* rest = reinterpret_cast<int16_t*>(carve(restBytes));
  float* restFloats = reinterpret_cast<float*>(carve(restFloatBytes));
  uint16_t* ids = reinterpret_cast<uint16_t*>(carve(idBytes));
  uint16_t* numbers = reinterpret_cast<uint16_t*>(carve(idBytes));
  uint8_t* admitted[2] = {reinterpret_cast<uint8_t*>(carve(admittedBytes)),
                          reinterpret_cast<uint8_t*>(carve(admittedBytes))};
  int16_t* secondMeans = reinterpret_cast<int16_t*>(carve(secondMeanBytes));
  float* secondFloats = reinterpret_cast<float*>(carve(secondFloatBytes));
  int32_t* secondList = reinterpret_cast<int32_t*>(carve(secondListBytes));
  uint8_t* secondLanes = reinterpret_cast<uint8_t*>(carve(secondLaneBytes));

  bool finite = true;
  for (int i = 0; i < kProjectedDimCount; ++i) {
    for (int j = 0; j < kFeatureCount; ++j) {
      const float w = Dict.ProjectionMatrix[i * kFeatureCount + j];
      // One infinite or NaN entry clears the flag, because its product with a zero feature is NaN
      // and that feature could not be skipped.
      finite = finite && std::isfinite(w);
      // Transposes the matrix: row 2, column 3 moves from 2 * 392 + 3 = 787 to 3 * 96 + 2 = 290.
      projection[j * kProjectedDimCount + i] = double(w);
      projectionFloats[j * kProjectedDimCount + i] = w;
    }
  }
  layouts->projectionColumns = projection;
  layouts->projectionFloatColumns = projectionFloats;
  layouts->projectionFinite = finite;

  for (int j = 0; j < kClusterDims; ++j) {
    for (int c = 0; c < kCentreColumns; ++c) {
      centres[j * kCentreColumns + c] = c < kClusterCount ? double(Dict.ClusterCentres[c][j]) : 0.0;
    }
  }
  layouts->centreColumns = centres;

  // Per dimension the least and the largest mean, in int16 and four classes a
  // step so that the loop vectorises and seldom touches its results.
  static_assert(kClassCount % 4 == 0, "classes in fours");
  // Starting from 0 keeps least at or below 0 and largest at or above it, so means of 5 to 9 give
  // max(0, 9) = 9 below.
  int16_t least[kProjectedDimCount], largest[kProjectedDimCount];
  std::fill(least, least + kProjectedDimCount, int16_t(0));
  std::fill(largest, largest + kProjectedDimCount, int16_t(0));
  for (int c = 0; c < kClassCount; c += 4) {
    const int16_t* mean = Dict.ClassMeans + size_t(c) * kProjectedDimCount;
    for (int j = 0; j < kProjectedDimCount; ++j) {
      int16_t low = least[j], high = largest[j];
      for (int i = 0; i < 4; ++i) {
        const int16_t m = mean[i * kProjectedDimCount + j];
        low = m < low ? m : low;
        high = m > high ? m : high;
      }
      least[j] = low;
      largest[j] = high;
    }
  }
  MeanMagnitudes& magnitudes = layouts->meanMagnitudes;
  magnitudes.sum = 0.0;
  for (int j = 0; j < kProjectedDimCount; ++j) {
    // Widened because a mean of -32768 has magnitude 32768, which int16 cannot hold.
    magnitudes.largest[j] = std::max(-int32_t(least[j]), int32_t(largest[j]));
    magnitudes.sum += double(magnitudes.largest[j]);
  }

  if (usable) {
    uint16_t walk[kClusterMemberEntries];
    for (int c = 0; c < kClusterCount; ++c) {
      const int length = WalkCluster(c, walk);
      layouts->clusterAdmitted[0][c] = layouts->clusterAdmitted[1][c] = 0;
      // An empty cluster never enters this loop, so walk[length - 1] is not read at -1.
      for (int i = 0; i < length; i += kMemberBlock) {
        const int b = layouts->clusterFirstBlock[c] + i / kMemberBlock;
        // The storage comes from malloc uninitialised, so the masks need clearing before bits are
        // set.
        admitted[0][b] = admitted[1][b] = 0;
        for (int lane = 0; lane < kMemberBlock; ++lane) {
          const bool real = i + lane < length;
          // With 5 members, the second block holds walk[4] in all four lanes, but only lane 0 is
          // real and can be admitted or counted.
          const uint16_t member = walk[real ? i + lane : length - 1];
          ids[b * kMemberBlock + lane] = member;
          for (int v = 0; v < 2; ++v) {
            if (real && ClassAdmitted(member, v != 0)) {
              admitted[v][b] |= uint8_t(1u << lane);
              ++layouts->clusterAdmitted[v][c];
            }
          }
          const int16_t* mean = Dict.ClassMeans + size_t(member) * kProjectedDimCount;
          for (int j = 0; j < kClusterDims; ++j) {
            // The four lanes of a dimension lie side by side: block 1, dimension 2, lane 3 goes to
            // (20 + 2) * 4 + 3 = 91.
            means[(b * kClusterDims + j) * kMemberBlock + lane] = float(mean[j]);
          }
          const size_t number = size_t(b) * kMemberBlock + lane;
          numbers[number] = uint16_t(number);
          for (int j = 0; j < kRestStride; ++j) {
            // The test also keeps the read within the member's own 96 means.
            rest[number * kRestStride + j] = j < kRestDims ? mean[kClusterDims + j] : 0;
          }
        }
      }
    }
  }
  // Set even when there are no blocks, so readers must test clustersUsable and not these pointers.
  layouts->memberIds = ids;
  layouts->memberAdmitted[0] = admitted[0];
  layouts->memberAdmitted[1] = admitted[1];
  layouts->memberMeans = means;
  // In one pass after the records, which the compiler vectorises.
  const size_t restValues = size_t(blocks) * kMemberBlock * kRestStride;
  for (size_t i = 0; i < restValues; ++i) restFloats[i] = float(rest[i]);
  layouts->memberRest = rest;
  layouts->memberRestFloats = restFloats;
  layouts->memberNumbers = numbers;

  // Lanes past the end of the set repeat its last class and are never computed.
  for (int b = 0; b < secondBlocks; ++b) {
    secondList[b] = b;
    secondLanes[b] = 0;
    for (int lane = 0; lane < kMemberBlock; ++lane) {
      const bool real = b * kMemberBlock + lane < kSecondClassCount;
      const int c = real ? b * kMemberBlock + lane : kSecondClassCount - 1;
      if (real) secondLanes[b] |= uint8_t(1u << lane);
      const int16_t* mean = Dict.SecondSetMeans + size_t(c) * kProjectedDimCount;
      for (int j = 0; j < kClusterDims; ++j) {
        secondMeans[(b * kClusterDims + j) * kMemberBlock + lane] = mean[j];
      }
    }
  }
  // The test of second is needed here because kSecondOctets is fixed, while without a second set
  // there is neither a source nor room to write.
  for (int q = 0; second && q < kSecondOctets; ++q) {
    for (int lane = 0; lane < 8; ++lane) {
      // Repeated lanes get the last class's distance again, so NearByApproximation splits only the
      // first kSecondClassCount values and takes its bound from whole groups.
      const int c = std::min(8 * q + lane, kSecondClassCount - 1);
      const int16_t* mean = Dict.SecondSetMeans + size_t(c) * kProjectedDimCount;
      for (int j = 0; j < kClusterDims; ++j) {
        secondFloats[(q * kClusterDims + j) * 8 + lane] = float(mean[j]);
      }
    }
  }
  // A carve of 0 bytes still returns an address, so null is stored explicitly; FastNearest tests
  // it to fall back to the plain search.
  layouts->secondMeans = second ? secondMeans : nullptr;
  layouts->secondFloatMeans = second ? secondFloats : nullptr;
  layouts->secondBlocks = second ? secondList : nullptr;
  layouts->secondLanes = second ? secondLanes : nullptr;
  layouts->secondBlockCount = secondBlocks;
  Work.Layouts = layouts;
}

void ReleaseFastLayouts() {
  if (Work.Layouts == nullptr) return;
  // Storage goes first, as its pointer is read from the record deleted next.
  std::free(Work.Layouts->storage);
  delete Work.Layouts;
  Work.Layouts = nullptr;
}

}  // namespace mojird
