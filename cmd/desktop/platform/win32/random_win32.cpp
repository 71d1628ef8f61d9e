/*
 * Fills a buffer with random bytes from the system's preferred generator, chunk by chunk.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "platform/random.h"

namespace orvane::platform {

Status randomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // ULONG has 32 bits, so larger requests are split: 0x50000000 bytes become 0x40000000 and then
    // 0x10000000.
    ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures; earlier chunks stay written in buf.
    if (st < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom: status 0x%08lx",
                    static_cast<unsigned long>(st));
      return Error(text);
    }
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace orvane::platform
