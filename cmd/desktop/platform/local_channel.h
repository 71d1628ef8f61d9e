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
// pipe's owner, the socket's peer uid), so a program that took the name first learns nothing. On
// Windows it also refuses a pipe served by a program that is not this one (servedByThisProgram
// below): the server's process image must lie in the caller's own folder or carry the release's
// program name.
//
// The channel carries frames: a 4-byte big-endian length, then that many bytes (writeFrame,
// readFrame below, the same on both platforms). Every wait has a limit: a connect, a whole frame
// read (not each read: a peer that sends one byte at a time gets no more time for it) and a whole
// frame written (a peer that never reads cannot hold a writer). A time limit that passes is an
// error of faultKind::network; other failures are faultKind::local.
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
  // Writes all of data within timeout: an error when the other side has not taken it all by then
  // (it does not read), or the write failed, or shutdown was called.
  virtual Status write(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Makes a read or write in progress, and every later one, end at once (a read returns 0, a
  // write fails). Any thread.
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

// Connects to the channel of dir within timeout: nullptr when nobody listens on it (no client
// runs there), an error when the channel exists and cannot be used (another user's or another
// program's, access refused) or the server did not take the connection in time (every instance
// of the pipe busy, the socket's backlog full).
Result<std::unique_ptr<LocalConnection>> connectLocalChannel(const std::string& dir,
                                                             std::chrono::milliseconds timeout);

// What names dir's channel: the pipe name (Windows) or the socket path (POSIX).
std::string localChannelName(const std::string& dir);

// Whether a connection still open keeps a new listener from taking the channel's name: true on
// Windows, where every instance of a pipe holds the name until it is closed; false on POSIX,
// where the socket file goes with the listener and its connections live on without it.
bool connectionsHoldTheName();

// Windows: whether the program at serverImage (a full path) may serve the channel to the program
// at ownImage: it lies in the same folder, or its file name is the release's program
// ("portwarren-orvane-desktop.exe", or "portwarren-orvane-desktop-<x.y.z>.exe" as a release
// names it), letter case aside. What it cannot tell: a program of this user that copied the
// client's name, or ran from the client's folder, passes; that user can change the client itself.
bool servedByThisProgram(std::string_view serverImage, std::string_view ownImage);

// Frames ------------------------------------------------------------------------------------------

// The length prefix of a frame.
inline constexpr size_t kFrameHeader = 4;

// Writes payload as one frame, all of it within timeout. An error for a payload of 4 GiB or more.
Status writeFrame(LocalConnection& c, std::string_view payload, std::chrono::milliseconds timeout);

// Reads one frame of at most limit bytes: its first byte within `wait`, and all of it within
// `whole` of that first byte. nullopt when the stream ends before a frame begins; an error for a
// frame cut short, an empty frame, one longer than limit (its bytes are not read), a time limit
// passed, or a failed read.
Result<std::optional<std::string>> readFrame(LocalConnection& c, size_t limit,
                                             std::chrono::milliseconds wait,
                                             std::chrono::milliseconds whole);
// The same with one deadline for the whole frame.
Result<std::optional<std::string>> readFrameBy(LocalConnection& c, size_t limit,
                                               std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::platform
