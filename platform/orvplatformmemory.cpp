/*
 * Passes two tuning requests to the C allocator; each compiles to nothing where its macro is
 * undefined.
 */
#include "platform/orvplatformmemory.h"

#include <malloc.h>

#include <algorithm>

namespace orv {

void PlatformLimitAllocatorArenas(int32_t Count) {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, std::max(Count, 1));
#else
  (void)Count;
#endif
}

void PlatformReturnFreeMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace orv
