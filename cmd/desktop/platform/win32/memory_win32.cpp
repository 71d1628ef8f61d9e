#include "platform/memory.h"

namespace orvane::platform {

// The Windows heap already keeps freed blocks of this size for reuse.
void keepFreedMemory() {}

}  // namespace orvane::platform
