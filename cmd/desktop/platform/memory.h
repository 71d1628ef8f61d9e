// How the process's allocator hands memory back to the system.
#pragma once

namespace orvane::platform {

// Keeps freed memory for reuse instead of returning it after every large reply. Replies of the
// control API are tens of kilobytes and built anew for each request; glibc's default would give
// that memory back and fault it in again every time, which costs more than building the reply.
// On POSIX it also bounds how many arenas the allocator keeps freed memory in. Call once at
// start-up, before other threads exist.
void keepFreedMemory();

}  // namespace orvane::platform
