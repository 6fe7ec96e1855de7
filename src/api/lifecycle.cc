// Load-time frame: bit masks, processor detection, the two allocation variants
// and their releases, and the start-up sequence that ties them to the loader.
#include "api/lifecycle.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <malloc.h>
#endif
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#define MOJIRD_X86 1
#elif defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#include <x86intrin.h>
#define MOJIRD_X86 1
#endif

#include "api/state.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/layouts.h"
#include "classify/projection.h"
#include "dict/loader.h"

namespace mojird {

int ForcedSseForTesting = -1;

namespace {

constexpr size_t kAlignment = 16;

// 16-byte aligned allocation and its matching release; Windows needs its own pair.
void* AllocateAligned(size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, kAlignment);
#else
  void* p = nullptr;
  return posix_memalign(&p, kAlignment, bytes) == 0 ? p : nullptr;
#endif
}

void ReleaseAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

template <typename T>
T* Allocate(size_t count, bool aligned) {
  const size_t bytes = count * sizeof(T);
  return static_cast<T*>(aligned ? AllocateAligned(bytes) : std::malloc(bytes));
}

// Frees a buffer with the routine that allocated it and nulls the reference.
template <typename T>
void Release(T*& buffer, bool aligned) {
  if (buffer == nullptr) return;
  if (aligned) {
    ReleaseAligned(buffer);
  } else {
    std::free(buffer);
  }
  buffer = nullptr;
}

// The two variants differ only in which work buffers start on 16-byte
// boundaries: those the per-request arithmetic runs over.
void ReleaseBuffersIn(bool aligned) {
  LibraryState& s = Library;
  Release(s.ClassCodes, false);
  Release(s.ProjectedVector, aligned);
  Release(s.EigenProjections, aligned);
  Release(s.ClassMeans, aligned);
  Release(s.ClassWeights, false);
  Release(s.ClassEigenvectors, false);
  Release(s.CandidateBuffer, aligned);
  Release(s.ProjectionMatrix, aligned);
  if (s.SecondSetEnabled == 1) {
    Release(s.SecondSetCodes, false);
    Release(s.SecondSetMeans, false);
  }
  Release(s.UserMeans, false);
  ReleaseFastLayouts();
}

bool AllocateBuffersIn(bool aligned) {
  LibraryState& s = Library;
  const size_t classes = size_t(s.ClassCount);
  const size_t dims = size_t(s.ProjectedDimCount);
  s.ClassWeights = nullptr;
  s.ClassEigenvectors = nullptr;
  // All six are requested before any is checked.
  s.ClassCodes = Allocate<uint16_t>(classes, false);
  s.ProjectedVector = Allocate<float>(dims, aligned);
  s.EigenProjections = Allocate<float>(size_t(s.EigenvectorCount), aligned);
  s.ClassMeans = Allocate<int16_t>(classes * dims, aligned);
  s.CandidateBuffer = Allocate<Candidate>(classes, aligned);
  s.ProjectionMatrix = Allocate<float>(dims * kFeatureCount, aligned);
  if (s.ClassCodes == nullptr || s.ProjectedVector == nullptr || s.EigenProjections == nullptr ||
      s.ClassMeans == nullptr || s.CandidateBuffer == nullptr || s.ProjectionMatrix == nullptr) {
    ReleaseBuffersIn(aligned);
    return false;
  }
  std::memset(s.CandidateBuffer, 0, classes * sizeof(Candidate));
  if (s.SecondSetEnabled == 1) {
    const size_t second = size_t(s.SecondClassCount);
    s.SecondSetCodes = Allocate<uint16_t>(second, false);
    s.SecondSetMeans = Allocate<int16_t>(second * dims, false);
    if (s.SecondSetCodes == nullptr || s.SecondSetMeans == nullptr) {
      ReleaseBuffersIn(aligned);
      return false;
    }
  }
  return true;
}

#if defined(MOJIRD_X86)
// CPUID exists when the identification flag (bit 21 of the flags register) can
// be changed. Always so on x86-64, but the test costs nothing.
bool CpuidAvailable() {
  constexpr unsigned kIdFlag = 1u << 21;
  const auto original = __readeflags();
  __writeeflags(original ^ kIdFlag);
  const auto changed = __readeflags();
  __writeeflags(original);
  return ((original ^ changed) & kIdFlag) != 0;
}

unsigned CpuidEdx(unsigned function) {
#if defined(_MSC_VER)
  int regs[4];
  __cpuid(regs, int(function));
  return unsigned(regs[3]);
#else
  unsigned eax, ebx, ecx, edx;
  __cpuid(function, eax, ebx, ecx, edx);
  return edx;
#endif
}
#endif

}  // namespace

void BuildBitMaskTable() {
  Library.BitMask[0] = 0x80;
  Library.ClearMask[0] = 0x7F;
  for (int i = 1; i < 8; ++i) {
    Library.BitMask[i] = uint8_t(0x80 >> i);
    Library.ClearMask[i] = uint8_t(0xFF - Library.BitMask[i]);
  }
}

bool DetectSse() {
#if defined(MOJIRD_X86)
  if (!CpuidAvailable()) return false;
  return (CpuidEdx(1) >> 25 & 1u) != 0;
#else
  return false;
#endif
}

bool AllocateBuffersPlain() { return AllocateBuffersIn(false); }
bool AllocateBuffersAligned() { return AllocateBuffersIn(true); }
void ReleaseBuffersPlain() { ReleaseBuffersIn(false); }
void ReleaseBuffersAligned() { ReleaseBuffersIn(true); }

int InitialiseLibrary() {
  bool sse = DetectSse();
  if (ForcedSseForTesting >= 0) sse = ForcedSseForTesting != 0;
  OperationTable& ops = Library.Ops;
  ops.ProjectFeatures = ProjectFeatures;
  ops.ClassifyCoarse = ClassifyCoarse;
  ops.FineDistance = FineDistance;
  ops.ProjectOnEigenvectors = ProjectOnEigenvectors;
  ops.AllocateBuffers = sse ? AllocateBuffersAligned : AllocateBuffersPlain;
  ops.ReleaseBuffers = sse ? ReleaseBuffersAligned : ReleaseBuffersPlain;
  ops.LoadDictionaries = LoadDictionaries;
  if (!ops.AllocateBuffers()) return MOJIRD_STATUS_NO_MEMORY;
  const int status = ops.LoadDictionaries();
  if (status != MOJIRD_STATUS_OK) {
    ops.ReleaseBuffers();
    return status;
  }
  // Rearranged copies for the fast paths; without them the plain code runs.
  BuildFastLayouts();
  return MOJIRD_STATUS_OK;
}

}  // namespace mojird
