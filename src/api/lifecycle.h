// Load-time frame: processor detection, allocation variants, release, bit masks.
#ifndef MOJIRD_API_LIFECYCLE_H
#define MOJIRD_API_LIFECYCLE_H

namespace mojird {

// Fills the BitMaskTable of the library state (process attach).
void BuildBitMaskTable();

// Detects SSE, fills the operation table, allocates and loads. Returns a status.
int InitialiseLibrary();

// True when the processor supports SSE (CPUID function 1, EDX bit 25).
bool DetectSse();

// Allocation variants: plain, and 16-byte aligned for the per-request arithmetic.
bool AllocateBuffersPlain();
bool AllocateBuffersAligned();
void ReleaseBuffersPlain();
void ReleaseBuffersAligned();

// Test seam: when set, InitialiseLibrary behaves as if DetectSse returned this.
extern int ForcedSseForTesting;  // -1 = detect, 0 = no SSE, 1 = SSE

}  // namespace mojird

#endif
