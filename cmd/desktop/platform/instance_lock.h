// One client per data directory: an exclusive lock tied to the folder, held until the process
// ends.
//
// On Windows the lock is a named mutex in the session namespace, named by instanceLockName: the
// mutex object exists while some process holds a handle to it, and whoever finds it existing
// does not get the lock. On POSIX it is flock(LOCK_EX) on the file "client.lock" in the folder
// (created owner-only when missing, never removed, its content unused).
//
// Both are released by the system when the holding process ends in any way, a hard kill
// included: the holder needs no clean-up and a "client.lock" left behind locks nothing. Neither
// reaches child processes (the mutex handle is not inheritable, the lock file is close-on-exec
// and closed in the engine's keeper), so an engine that outlives the client for a moment never
// holds the folder.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace orvane::platform {

class InstanceLock {
 public:
  // Releases the lock.
  virtual ~InstanceLock() = default;

  // Takes the lock of dir, a folder that exists (POSIX keeps the lock file in it). Returns the
  // held lock; nullptr when it is held already, by another process or by another InstanceLock
  // of this one; an error only when the lock cannot be tried at all (the lock file cannot be
  // opened, the mutex cannot be created). Never waits. Any thread.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& dir);
};

// What names dir's lock. Windows: "Local\PortwarrenOrvane-" and 16 hexadecimal digits, a 64-bit
// FNV-1a hash of the folder's full path (GetFullPathNameW, "/" as "\", no trailing separator)
// in upper case (invariant locale), so every spelling of one folder (letter case, separators, a
// relative path) gives one name. POSIX: the path of the lock file. A facility that must reach
// the holder of a folder (asking it to show its window) derives its own names from this one.
std::string instanceLockName(const std::string& dir);

}  // namespace orvane::platform
