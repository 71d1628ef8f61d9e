/*
 * Raises malloc's trim and mmap thresholds to 16 MiB, so smaller freed blocks tend to stay in the
 * process.
 */
#include <malloc.h>

#include "platform/memory.h"

namespace orvane::platform {

void keepFreedMemory() {
  constexpr int kKeep = 16 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeep);
  ::mallopt(M_MMAP_THRESHOLD, kKeep);
}

}  // namespace orvane::platform
