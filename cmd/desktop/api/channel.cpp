#include "api/channel.h"

#include <chrono>
#include <string>
#include <utility>

#include "api/api.h"
#include "api/http.h"
#include "api/server.h"
#include "base/json.h"
#include "base/log.h"
#include "base/tasks.h"
#include "state/channel_frames.h"
#include "state/version.h"

namespace orvane {
namespace {

// A client sends its request right after connecting and the next one right after a reply; a
// connection silent for this long is closed.
constexpr std::chrono::seconds kIdleLimit{60};

std::string encodeReply(const responseRecorder& w) {
  channelReply reply;
  reply.Body = w.body;
  reply.Status = w.status;
  return json::encode(reply);
}

}  // namespace

Result<std::unique_ptr<channelServer>> channelServer::start(app& a) {
  Result<std::unique_ptr<platform::LocalListener>> listener = platform::listenLocalChannel(a.dir);
  if (!listener.ok()) return listener.error();
  return std::make_unique<channelServer>(a, std::move(listener.value()));
}

channelServer::channelServer(app& a, std::unique_ptr<platform::LocalListener> listener)
    : a_(a), listener_(std::move(listener)), acceptor_([this] { acceptLoop(); }) {}

channelServer::~channelServer() {
  stop();
  MutexLock lock(mu_);
  changed_.wait(mu_, [this]() REQUIRES(mu_) { return open_.empty(); });
}

void channelServer::stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    for (platform::LocalConnection* c : open_) c->shutdown();
  }
  changed_.notifyAll();
  listener_->close();
  acceptor_.join();
  // The socket file goes with the listener.
  listener_.reset();
}

void channelServer::acceptLoop() {
  for (;;) {
    {
      MutexLock lock(mu_);
      changed_.wait(mu_,
                    [this]() REQUIRES(mu_) { return stopping_ || open_.size() < kMaxConnections; });
      if (stopping_) return;
    }
    Result<std::unique_ptr<platform::LocalConnection>> accepted = listener_->accept();
    if (!accepted.ok()) {
      logLine("[desktop] control channel: " + accepted.error().text());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (!accepted.value()) return;  // closed
    std::shared_ptr<platform::LocalConnection> c = std::move(accepted.value());
    {
      MutexLock lock(mu_);
      if (stopping_) return;
      open_.insert(c.get());
    }
    runTask([this, c] {
      serve(*c);
      MutexLock lock(mu_);
      open_.erase(c.get());
      // Under the lock: once open_ is empty, stop() may return and the server go away.
      changed_.notifyAll();
    });
  }
}

void channelServer::serve(platform::LocalConnection& c) {
  for (bool first = true;; first = false) {
    Result<std::optional<std::string>> frame = platform::readFrame(c, kMaxRequestBody, kIdleLimit);
    if (!frame.ok() || !frame.value()) return;  // a bad frame, silence, or the end
    std::optional<channelRequest> decoded = decodeChannelRequest(*frame.value());
    if (!decoded) return;
    if (decoded->Hello) {
      // Only as the first frame. The answer goes out also when the protocols do not meet, so
      // the command line can name both; then the connection ends.
      if (!first) return;
      channelReply hello;
      hello.Hello = channelHello{kChannelProtocol, kOldestChannelProtocol,
                                 "portwarren-orvane-desktop", kVersion};
      if (!platform::writeFrame(c, json::encode(hello)).ok()) return;
      if (checkChannelProtocol(decoded->Hello->Protocol, *hello.Hello) != channelMismatch::none)
        return;
      continue;
    }
    request r;
    r.method = std::move(*decoded->Method);
    r.path = "/api/" + *decoded->Path;
    if (decoded->Body) r.body = std::move(*decoded->Body);
    responseRecorder w;
    handleAPI(a_, w, r);
    if (!platform::writeFrame(c, encodeReply(w)).ok()) return;
  }
}

}  // namespace orvane
