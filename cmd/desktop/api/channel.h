// The control API on the data directory's local channel (platform/local_channel.h), which the
// command line (portwarren-orvane) uses. The channel's own access control (this user alone, on
// this machine) stands where the loopback server's guard stands; requests go to handleAPI as the
// window's do.
//
// The frames are those of state/channel_frames.h: an optional hello first (its answer names this
// client's protocol and version), then requests, each read through the API's 1 MiB limit and
// answered with one reply. A connection carries any number of requests in turn. A frame that is
// too long, cut short, or not such an object, or a hello after the first frame, closes the
// connection unanswered.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/local_channel.h"

namespace orvane {

class app;

class channelServer {
 public:
  // At most this many connections are served at once; further clients wait to be accepted.
  static constexpr size_t kMaxConnections = 8;

  // Listens on a.dir's channel and serves it on a thread of its own. The caller holds the
  // folder's instance lock. a outlives the server.
  static Result<std::unique_ptr<channelServer>> start(app& a);

  channelServer(app& a, std::unique_ptr<platform::LocalListener> listener);
  // stop(), then waits for every connection's task to end.
  ~channelServer() EXCLUDES(mu_);

  // Stops accepting, removes the socket and ends the open connections; returns without waiting
  // for a request in flight (its reply goes into a closed connection), so a shutdown is never
  // held up by a long action. The first call does it; later ones return at once. Not from a
  // connection's task.
  void stop() EXCLUDES(mu_);

 private:
  void acceptLoop() EXCLUDES(mu_);
  void serve(platform::LocalConnection& c);

  app& a_;
  std::unique_ptr<platform::LocalListener> listener_;
  Mutex mu_;
  CondVar changed_;  // a connection ended, or stop began
  std::set<platform::LocalConnection*> open_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread acceptor_;  // last: starts once the fields above exist
};

}  // namespace orvane
