// Allocation failures for tests: an address-space limit in a child process,
// which only a plain POSIX build can use (not Windows, not a sanitizer's own
// mappings).
#ifndef MOJIRD_TESTS_SUPPORT_MEMORY_LIMIT_H
#define MOJIRD_TESTS_SUPPORT_MEMORY_LIMIT_H

#include <cstddef>

#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOJIRD_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define MOJIRD_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace mojird_test {

#ifndef MOJIRD_NO_ADDRESS_LIMIT
// Limits the address space to the present size plus spare bytes.
bool LimitAddressSpace(size_t spare);

// Takes every block the heap can still give, down to blocks of 16 bytes, and
// keeps them, so that only allocations the freed reserve can serve succeed; then
// frees that reserve. False when the heap never ran out (no limit in force).
bool ExhaustHeapBut(size_t reserve);
#endif

}  // namespace mojird_test

#endif
