// The local control channel: a stream that only processes of the same user on this machine can
// open, named after a data directory, over which the running client of that folder serves its
// control API to the command line (portwarren-orvane).
//
// Windows: a named pipe "\\.\pipe\PortwarrenOrvane-<hash>-control", the hash being the one of
// instanceLockName. Every instance is created with a DACL that grants the current user alone, and
// with PIPE_REJECT_REMOTE_CLIENTS; the first one with FILE_FLAG_FIRST_PIPE_INSTANCE, so listening
// fails when another program made the name first (Wine ignores that flag: the instance count
// read back catches it there too). The pipe goes away with the process.
// POSIX: a Unix socket "client.sock" beside the lock file (instanceLockName) in the data
// directory. Listening makes the folder 0700 (it must belong to this user), replaces a socket
// left by a client that ended without removing it (the caller holds the folder's lock, so no live
// client owns it), makes the socket 0600, and every accepted peer's uid is checked
// (SO_PEERCRED): a connection of another user is closed unanswered. A socket path too long for a
// socket address is reached through the open folder ("/proc/self/fd/<n>/client.sock").
//
// Both sides check the other: connect refuses a channel whose server runs as another user (the
// pipe's owner, the socket's peer uid), so a program that took the name first learns nothing.
//
// The channel carries frames: a 4-byte big-endian length, then that many bytes (writeFrame,
// readFrame below, the same on both platforms).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// One connected end. read and write are for one thread at a time; shutdown for any thread.
class LocalConnection {
 public:
  // Closes the connection.
  virtual ~LocalConnection() = default;

  // Reads up to n bytes (at least one) within timeout. 0 at the end of the stream (the other side
  // closed, or shutdown was called); an error when the time passed or the read failed.
  virtual Result<size_t> read(char* buf, size_t n, std::chrono::milliseconds timeout) = 0;
  // Writes all of data.
  virtual Status write(std::string_view data) = 0;
  // Makes a read in progress, and every later one, return 0 at once. Any thread.
  virtual void shutdown() = 0;
};

class LocalListener {
 public:
  // Stops listening and removes the socket file (POSIX). Call close and let accept return first.
  virtual ~LocalListener() = default;

  // Waits for the next connection of this user. nullptr once close was called; an error when
  // accepting failed (the caller may try again).
  virtual Result<std::unique_ptr<LocalConnection>> accept() = 0;
  // Makes a waiting accept, and every later one, return nullptr. Any thread.
  virtual void close() = 0;
};

// Listens on dir's channel. dir exists; its instance lock is held by this process.
Result<std::unique_ptr<LocalListener>> listenLocalChannel(const std::string& dir);

// Connects to the channel of dir: nullptr when nobody listens on it (no client runs there), an
// error when the channel exists and cannot be used (another user's, access refused).
Result<std::unique_ptr<LocalConnection>> connectLocalChannel(const std::string& dir);

// What names dir's channel: the pipe name (Windows) or the socket path (POSIX).
std::string localChannelName(const std::string& dir);

// Frames ------------------------------------------------------------------------------------------

// The length prefix of a frame.
inline constexpr size_t kFrameHeader = 4;

// Writes payload as one frame. An error for a payload of 4 GiB or more.
Status writeFrame(LocalConnection& c, std::string_view payload);

// Reads one frame of at most limit bytes, each read within timeout. nullopt when the stream ends
// before a frame begins; an error for a frame cut short, an empty frame, one longer than limit
// (its bytes are not read), or a failed read.
Result<std::optional<std::string>> readFrame(LocalConnection& c, size_t limit,
                                             std::chrono::milliseconds timeout);

}  // namespace orvane::platform
