// What the operating system does for a self-update: the program file swapped for a new one while
// it runs, the new program started so that it outlives this one, and the signal by which it says
// it is up.
//
// Files beside the running program P (same folder, so every rename is atomic):
//   P.new  the staged release: written whole and made durable before anything renames it;
//   P.old  the program that ran before the swap, kept to go back to.
// The swap keeps a program at P whole at every moment on POSIX (P.old is a second link to the
// running file, then P.new is renamed over P). Windows cannot replace the name of a running image,
// only rename it: P is renamed to P.old, then P.new to P, two renames in one folder back to back.
// Going back is one rename of P.old over P. Whatever step a power loss interrupts, a start finds
// either the old or the new program at P (on Windows, between the two renames, P.old is the old
// program whole and programLeftovers puts it back when it is started from there), and
// removeUpdateLeftovers clears what the interruption left.
//
// The up signal is derived from the data directory's instanceLockName: a named event (the lock's
// name followed by ".up") on Windows, the file "client.lock.up" beside the lock file on POSIX. The
// waiting side creates it before it starts the new program; the new program announces itself once
// it serves (control server and channel) and has tried its session restore. No state between calls
// except the objects' own; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

std::string stagedProgramPath(const std::string& program);    // program + ".new"
std::string previousProgramPath(const std::string& program);  // program + ".old"

// Writes `data` to P.new, durably, replacing any earlier P.new, and makes it executable.
Status stageProgram(const std::string& program, std::string_view data);

// Puts P.new in P's place and keeps the running program as P.old (see above). On failure
// nothing has changed at P (a P.old made by the failed attempt is removed).
Status swapInProgram(const std::string& program);

// Puts P.old back at P, replacing what is there (the new program, which must have ended).
Status restorePreviousProgram(const std::string& program);

// For start-up, once the data directory is locked: removes P.new; removes P.old when P is whole,
// waiting for up to `patience` while it is still needed: while a previous program that watches
// its successor holds it (PreviousProgramHold), and on Windows while it is still in use (that
// program still running from it). When this program runs as P.old and P is missing, renames
// itself back to P first. Returns what was removed or restored, for the log; errors are ignored.
std::vector<std::string> removeUpdateLeftovers(const std::string& program,
                                               std::chrono::milliseconds patience);

// Taken by the previous program for as long as it watches the new one, before it starts it:
// while it exists, removeUpdateLeftovers (in the new program, or in any other start) leaves P.old
// in place, since going back needs it. On POSIX a lock on P.old (flock); on Windows P.old open
// sharing reading only, so that it can be neither deleted nor renamed (its image, P.old after the
// swap, also keeps it while the previous program runs). Destroy it before putting P.old back.
class PreviousProgramHold {
 public:
  virtual ~PreviousProgramHold() = default;
  static Result<std::unique_ptr<PreviousProgramHold>> take(const std::string& program);
};

class HeldFile;

// A program started to take this one's place: not in this process's group or job object ending
// with it, its standard input, output and error those of this process, the rest of this
// process's handles not inherited.
class Successor {
 public:
  // Ends nothing: a successor that is up must outlive this process.
  virtual ~Successor() = default;
  // Starts the program that was read through `program` (see HeldFile): on POSIX from its
  // descriptor (fexecve), so a file renamed over its path meanwhile never runs; on Windows by its
  // path while the held handle keeps the path on that file. The caller keeps it open until start
  // returns; the new program does not inherit it.
  static Result<std::unique_ptr<Successor>> start(
      const HeldFile& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env);
  virtual int64_t pid() const = 0;
  // True once it has ended.
  virtual bool ended() = 0;
  // Its exit status once it has ended (on POSIX the exit code, or 128 + the number of the signal
  // that ended it; on Windows the whole exit code); nullopt while it runs.
  virtual std::optional<uint32_t> exitStatus() = 0;
  // Ends it (not what it started) and waits until it has ended. Repeated calls are harmless.
  virtual void kill() = 0;
};

// The waiting side of the up signal. Creating it clears an earlier signal; destroying it removes
// it.
class UpSignal {
 public:
  virtual ~UpSignal() = default;
  static Result<std::unique_ptr<UpSignal>> create(const std::string& dataDir);
  // True once a program has announced itself on this data directory.
  virtual bool raised() = 0;
};

// The new program's side: raises the signal of the data directory, when someone waits on it.
void announceUp(const std::string& dataDir);

}  // namespace orvane::platform
