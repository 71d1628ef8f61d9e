// The control API on the data directory's local channel (platform/local_channel.h), which the
// command line (portwarren-orvane) uses. The channel's own access control (this user alone, on
// this machine) stands where the loopback server's guard stands; requests go to handleAPI as the
// window's do.
//
// The frames are those of state/channel_frames.h: an optional hello first (its answer names this
// client's protocol, the oldest it serves and its version; a protocol outside them ends the
// connection after the answer), then requests, each read through the API's 1 MiB limit and
// answered with one reply. A connection carries any number of requests in turn. A frame that is
// too long, cut short, late (channelLimits), or not such an object, or a hello after the first
// frame, closes the connection unanswered, and so does a reply the client does not take in time.
//
// At most maxConnections are served at once. A connection past them is taken all the same: the
// connection that has waited longest for its next request (or is still sending it) is closed to
// make room, so clients that connect and hold back cannot keep a real request out; only while
// every connection has a request being handled does the new one wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "api/http.h"
#include "base/error.h"
#include "base/mutex.h"
#include "platform/local_channel.h"

namespace orvane {

class app;

struct channelLimits {
  size_t maxConnections = 8;
  // For a request to begin, after connecting or after the last reply: a command line that has
  // connected may still be asking for a password.
  std::chrono::milliseconds idle{60000};
  // For a request's whole frame (up to 1 MiB on this machine), from its first byte.
  std::chrono::milliseconds frame{10000};
  // For the client to take a reply's whole frame.
  std::chrono::milliseconds write{10000};
};

class channelServer {
 public:
  static constexpr size_t kMaxConnections = channelLimits{}.maxConnections;

  // Listens on a.dir's channel and serves handleAPI on it, on a thread of its own. The caller
  // holds the folder's instance lock. a outlives the server.
  static Result<std::unique_ptr<channelServer>> start(app& a, channelLimits limits = {});
  // The same with any handler (tests), given requests whose path begins with "/api/".
  static Result<std::unique_ptr<channelServer>> start(const std::string& dir, handler h,
                                                      channelLimits limits = {});

  channelServer(handler h, std::unique_ptr<platform::LocalListener> listener, channelLimits limits);
  // stop(), then waits for every connection's task to end.
  ~channelServer() EXCLUDES(mu_);

  // Stops accepting and lets go of the channel's name (the socket file, every pipe instance), so
  // a new server can listen under it at once. A connection waiting for its next request, or
  // still sending it, is ended. A request being handled keeps its connection until its reply is
  // written (within the write limit), then the connection ends, so the caller of an action that
  // stops the channel (an update) gets its reply; but where an open connection keeps the name
  // (Windows: platform::connectionsHoldTheName) it is ended at once and its reply dropped, and
  // stop waits for every connection to be closed. Never waits for a request to be handled: a
  // shutdown is not held up by a long action. The first call does it; later ones return at once.
  // May be called from a connection's task (the request it handles is then the one ended or
  // answered as above).
  void stop() EXCLUDES(mu_);

  // Connections open now (for tests).
  size_t openConnections() EXCLUDES(mu_);

 private:
  struct peer;
  void acceptLoop() EXCLUDES(mu_);
  void admit(std::unique_ptr<platform::LocalConnection> c) EXCLUDES(mu_);
  void serve(peer& p) EXCLUDES(mu_);
  // Whether a connection waits for its next request (it can make room).
  bool anyWaitingLocked() const REQUIRES(mu_);
  // Ends the connection that has waited longest for its next request; false when none waits.
  bool makeRoomLocked() REQUIRES(mu_);

  const handler handler_;
  const channelLimits limits_;
  std::unique_ptr<platform::LocalListener> listener_;
  Mutex mu_;
  CondVar changed_;  // a connection ended or began to wait for a request, or stop began
  std::set<std::shared_ptr<peer>> open_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread acceptor_;  // last: starts once the fields above exist
};

}  // namespace orvane
