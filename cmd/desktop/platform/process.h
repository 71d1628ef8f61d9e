// Child processes. Every child started through Process runs in its own group (a process group on
// POSIX, a Job object with kill-on-close on Windows) so that killTree ends it together with
// everything it started; on Windows the job also ends the children when this process dies.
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

class HeldFile;

// The most bytes ProcessSpec::input may hold.
inline constexpr size_t kProcessInputLimit = 4096;

struct ProcessSpec {
  std::string program;  // path of the executable
  // When set, the program is this open file, and `program` is ignored (the file's path takes its
  // place, in the command line and in errors). What runs is the file that was read through it:
  // on POSIX it is started from the descriptor (fexecve), so a file renamed over its path
  // meanwhile never runs; on Windows it is started by its path while the held handle keeps the
  // path on that file. The caller keeps it open until start returns. The program does not
  // inherit it, except a POSIX "#!" script, whose interpreter reads the script through it.
  const HeldFile* executable = nullptr;
  std::vector<std::string> args;                         // arguments after the program name
  std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) in the child
  std::optional<std::string> workingDir;
  bool captureOutput = false;  // merge stdout and stderr into one pipe read through read()
  // The child and everything it starts end when this process ends in any way, a crash
  // included, even if the Process object is never destroyed. On Windows every child has this:
  // its Job object is closed, and kills the whole tree, when the last handle to it goes away
  // with this process. On POSIX the started process is a small keeper (a fork of this process,
  // leading the group) that runs the program as its child and passes its exit status on; the
  // kernel signals the keeper when this process ends (PR_SET_PDEATHSIG), and the keeper ends the
  // whole group. The keeper stays an internal detail: it hands the program's id up before the
  // program runs, and pid() is the program's own. Such children are started from one thread
  // that lives as long as this process, because the kernel sends that signal when the starting
  // thread ends.
  bool diesWithParent = false;
  // When set, the program's standard input is a pipe that holds these bytes and is then closed
  // (the program reads them, then the end of input), instead of the null device; nothing else
  // ever writes to it, and no other child inherits it. At most kProcessInputLimit bytes, which
  // the pipe holds before the program runs (a longer input is refused).
  std::optional<std::string> input;
  // With captureOutput: only standard output reaches read(); standard error goes to the null
  // device (for a report that other text must not mix into).
  bool stdoutOnly = false;
};

class Process {
 public:
  // Ends the process tree if it is still running, then releases the handles.
  virtual ~Process() = default;

  // Starts the program hidden (no console window on Windows, CREATE_NO_WINDOW), its standard
  // input reading from the null device or ProcessSpec::input.
  static Result<std::unique_ptr<Process>> start(const ProcessSpec& launch);

  // The id of the program's own process (never a keeper's), as ps, kill or a monitor know it.
  virtual int64_t pid() const = 0;

  // Reads merged output (captureOutput only); 0 at the end of output. One reader thread at a time.
  virtual Result<size_t> read(char* buf, size_t n) = 0;

  // Waits for the process to end and returns its exit status, the unsigned value the system
  // gives: on Windows the whole 32-bit exit code (3221225477, 0xC0000005, for an access
  // violation), and 1 for a process ended by killTree; on POSIX the exit code, or 128 + the
  // number of the signal that ended it. nullopt when the timeout passes first; an error when
  // waiting itself failed. Safe to call from one thread while another calls killTree. Only the
  // process itself is waited for: what it started may still hold the output open. On POSIX the
  // ended child is collected only when the Process is destroyed, so its group id is never reused
  // while the Process exists.
  virtual Result<std::optional<uint32_t>> wait(
      std::optional<std::chrono::milliseconds> timeout) = 0;

  // Ends the process and every process it started. Never fails; repeated calls are harmless.
  virtual void killTree() = 0;
};

// Starts a program without waiting for it or keeping a handle (errors are returned, and callers
// usually ignore them).
Status startDetached(const std::string& program, const std::vector<std::string>& args);

// Shows a folder in the desktop's file manager: explorer.exe on Windows, xdg-open elsewhere when
// it is installed. Errors are ignored.
void openFolder(const std::string& path);

}  // namespace orvane::platform
