#include "api/channel.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "api/api.h"
#include "api/http.h"
#include "api/server.h"
#include "base/json.h"
#include "base/log.h"
#include "base/tasks.h"
#include "platform/local_channel.h"
#include "state/channel_frames.h"
#include "state/version.h"

namespace orvane {
namespace {

std::string encodeReply(const responseRecorder& w) {
  channelReply reply;
  reply.Body = w.body;
  reply.Status = w.status;
  return json::encode(reply);
}

// The answer to a hello: this client's protocol, the oldest it serves, and its version.
std::string encodeHello() {
  channelReply hello;
  hello.Hello =
      channelHello{kChannelProtocol, kOldestChannelProtocol, "portwarren-orvane-desktop", kVersion};
  return json::encode(hello);
}

}  // namespace

// One connection and where it stands. Every field is under the server's mu_; the connection's
// reads and writes happen outside it, in the phases that stop and the eviction leave alone.
struct channelServer::peer {
  enum class phase {
    waiting,   // for its next request, or reading it
    handling,  // handleAPI runs
    replying,  // the reply is being written
  };
  std::unique_ptr<platform::LocalConnection> c;  // null once closed by stop
  phase at = phase::waiting;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // waiting since
  bool ended = false;  // shut down (evicted or stopped): no further request or reply
};

Result<std::unique_ptr<channelServer>> channelServer::start(app& a, channelLimits limits) {
  return start(
      a.dir, [&a](responseRecorder& w, const request& r) { handleAPI(a, w, r); }, limits);
}

Result<std::unique_ptr<channelServer>> channelServer::start(const std::string& dir, handler h,
                                                            channelLimits limits) {
  Result<std::unique_ptr<platform::LocalListener>> listener = platform::listenLocalChannel(dir);
  if (!listener.ok()) return listener.error();
  return std::make_unique<channelServer>(std::move(h), std::move(listener.value()), limits);
}

channelServer::channelServer(handler h, std::unique_ptr<platform::LocalListener> listener,
                             channelLimits limits)
    : handler_(std::move(h)),
      limits_(limits),
      listener_(std::move(listener)),
      acceptor_([this] { acceptLoop(); }) {}

channelServer::~channelServer() {
  stop();
  MutexLock lock(mu_);
  changed_.wait(mu_, [this]() REQUIRES(mu_) { return open_.empty(); });
}

void channelServer::stop() {
  const bool connectionsHoldName = platform::connectionsHoldTheName();
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (const std::shared_ptr<peer>& p : open_) {
      if (p->ended) continue;
      if (p->at == peer::phase::waiting) {
        p->ended = true;
        p->c->shutdown();
      } else if (connectionsHoldName) {
        p->ended = true;
        // Nothing reads or writes a connection whose request is being handled: closed here, so
        // its name is free before stop returns.
        if (p->at == peer::phase::handling) {
          p->c.reset();
        } else {
          p->c->shutdown();  // the reply's write is cut short
        }
      }
      // Otherwise its reply is written, and then the connection ends (serve sees stopping_).
    }
  }
  changed_.notifyAll();
  listener_->close();
  acceptor_.join();
  // The socket file, or the pipe instance waiting for the next client, goes with the listener.
  listener_.reset();
  if (connectionsHoldName) {
    // The ended connections' tasks close them at once (a read or write in progress returns on
    // shutdown); the limit only guards against a system call that does not.
    MutexLock lock(mu_);
    changed_.waitFor(mu_, limits_.write, [this]() REQUIRES(mu_) {
      return std::all_of(open_.begin(), open_.end(),
                         [](const std::shared_ptr<peer>& p) { return p->c == nullptr; });
    });
  }
}

size_t channelServer::openConnections() {
  MutexLock lock(mu_);
  return open_.size();
}

bool channelServer::anyWaitingLocked() const {
  return std::any_of(open_.begin(), open_.end(), [](const std::shared_ptr<peer>& p) {
    return !p->ended && p->at == peer::phase::waiting;
  });
}

bool channelServer::makeRoomLocked() {
  peer* oldest = nullptr;
  for (const std::shared_ptr<peer>& p : open_) {
    if (!p->ended && p->at == peer::phase::waiting &&
        (oldest == nullptr || p->since < oldest->since)) {
      oldest = p.get();
    }
  }
  if (oldest == nullptr) return false;
  oldest->ended = true;
  oldest->c->shutdown();  // its task ends and frees the place
  return true;
}

void channelServer::acceptLoop() {
  for (;;) {
    {
      // Accept while there is room, or a connection that can make room.
      MutexLock lock(mu_);
      changed_.wait(mu_, [this]() REQUIRES(mu_) {
        return stopping_ || open_.size() < limits_.maxConnections || anyWaitingLocked();
      });
      if (stopping_) return;
    }
    Result<std::unique_ptr<platform::LocalConnection>> accepted = listener_->accept();
    if (!accepted.ok()) {
      logLine("[desktop] control channel: " + accepted.error().text());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (!accepted.value()) return;  // closed
    admit(std::move(accepted.value()));
  }
}

void channelServer::admit(std::unique_ptr<platform::LocalConnection> c) {
  auto p = std::make_shared<peer>();
  p->c = std::move(c);
  {
    MutexLock lock(mu_);
    while (!stopping_ && open_.size() >= limits_.maxConnections) {
      if (makeRoomLocked()) {
        // The one ended goes at once (its read returns).
        changed_.wait(mu_, [this]() REQUIRES(mu_) {
          return stopping_ || open_.size() < limits_.maxConnections;
        });
      } else {
        // Every connection is busy with a request: this one waits for a place.
        changed_.wait(mu_, [this]() REQUIRES(mu_) {
          return stopping_ || open_.size() < limits_.maxConnections || anyWaitingLocked();
        });
      }
    }
    if (stopping_) return;  // p goes, and closes the connection
    open_.insert(p);
  }
  runTask([this, p] {
    serve(*p);
    MutexLock lock(mu_);
    p->c.reset();  // under the lock: stop waits to see every connection closed
    open_.erase(p);
    // Under the lock: once open_ is empty, the destructor may return and the server go away.
    changed_.notifyAll();
  });
}

void channelServer::serve(peer& p) {
  platform::LocalConnection* c = nullptr;
  for (bool first = true;; first = false) {
    {
      MutexLock lock(mu_);
      if (p.ended || stopping_) return;
      p.at = peer::phase::waiting;
      p.since = std::chrono::steady_clock::now();
      c = p.c.get();
    }
    changed_.notifyAll();  // it can make room now
    Result<std::optional<std::string>> frame =
        platform::readFrame(*c, kMaxRequestBody, limits_.idle, limits_.frame);
    if (!frame.ok() || !frame.value()) return;  // a bad or late frame, silence, or the end
    std::optional<channelRequest> decoded = decodeChannelRequest(*frame.value());
    if (!decoded) return;
    if (decoded->Hello) {
      // Only as the first frame. The answer goes out also when the protocols do not meet, so
      // the command line can name both; then the connection ends.
      if (!first) return;
      if (!platform::writeFrame(*c, encodeHello(), limits_.write).ok()) return;
      const channelHello ours{kChannelProtocol, kOldestChannelProtocol, "", ""};
      if (checkChannelProtocol(decoded->Hello->Protocol, ours) != channelMismatch::none) return;
      continue;
    }
    request r;
    r.method = std::move(*decoded->Method);
    r.path = "/api/" + *decoded->Path;
    if (decoded->Body) r.body = std::move(*decoded->Body);
    {
      MutexLock lock(mu_);
      if (p.ended) return;  // evicted or stopped meanwhile: the request is not handled
      p.at = peer::phase::handling;
    }
    responseRecorder w;
    handler_(w, r);
    {
      MutexLock lock(mu_);
      if (p.ended) return;  // closed by stop: the reply has nowhere to go
      p.at = peer::phase::replying;
    }
    if (!platform::writeFrame(*c, encodeReply(w), limits_.write).ok()) return;
  }
}

}  // namespace orvane
