#include <malloc.h>

#include "platform/memory.h"

namespace orvane::platform {

void keepFreedMemory() {
  constexpr int kKeep = 16 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeep);
  ::mallopt(M_MMAP_THRESHOLD, kKeep);
  // glibc gives threads that meet at the allocator arenas of their own (up to eight per core),
  // and each keeps what was freed in it. Every running tunnel has two threads of its own, and the
  // control API's replies are built on whichever thread serves them: with 50 tunnels running the
  // resident memory came out at 19 or 27 MiB from one start to the next, after which arenas the
  // replies happened to land in. Two arenas keep it at the lower figure; the client's threads
  // allocate little and seldom at the same moment.
  constexpr int kArenas = 2;
  ::mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace orvane::platform
