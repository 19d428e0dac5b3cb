/*
 * Advises only for the whole 2 MiB pages inside a buffer, leaving its ragged ends alone.
 */
#include "common/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseLargePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    if (bytes < 2 * kLargePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    // Start rounds up, end down: 1 MiB to 9 MiB becomes 2 to 8.
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}
