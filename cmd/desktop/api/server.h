// The loopback HTTP server of headless mode. One task handles each request; the transport keeps
// slow, idle or numerous clients from pinning it: a request's header must arrive within 10
// seconds, headers are capped in size, connections are capped in number, and a request is
// admitted or refused from its header alone, before any of its body is read. A connection idle
// between requests is closed after a minute once it has presented the control key, and after a
// few seconds until then; at the cap, the oldest one that has not presented it makes way for a
// new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "api/http.h"
#include "base/error.h"

namespace orvane {

// What a connection may hold of the server. Tests make them small.
struct serverLimits {
  // Connections served at once. One past the cap takes the place of the oldest connection that
  // has not presented the control key, which is closed at once; when every one held has
  // presented it, the new one is closed as soon as it is accepted and the ones held go on. So
  // connections without the key, however many and however often reopened, never keep out one
  // that has it.
  size_t maxConnections = 256;
  // How long a connection that has not presented the control key may take, from its opening or
  // its last reply, to the end of its next request's header.
  std::chrono::milliseconds unkeyedIdle{5000};
};

class controlServer {
 public:
  // Listens on 127.0.0.1 and the port (0 lets the system choose).
  static Result<std::unique_ptr<controlServer>> listen(int64_t port, serverLimits limits = {});

  virtual ~controlServer() = default;

  // The actual port.
  virtual uint16_t port() const = 0;

  // Closes the listening socket and returns once it is closed, so that another program can
  // listen on the port; the connections being served go on. Once only, after serve.
  virtual void stopListening() = 0;

  // Serves with h on background threads and returns at once. Each request's header goes to admit
  // first, on the I/O thread, before anything else is read or sent (no "100 Continue" either);
  // the request has no body then, and bodyTooLarge says that its declared length is past the
  // limit. A refused request gets the reply admit recorded and its connection is closed. A
  // request admitted without the key is handled without its body (it reaches no route that reads
  // one), and a connection that has sent one is closed after the reply. Requests for which
  // runsInline (may be empty) returns true are handled on the I/O thread itself: they may wait
  // briefly for a lock, never for the network, a process or a timer. Every other request gets a
  // task of its own. onError is told when serving ends with an error.
  virtual void serve(headerCheck admit, handler h, std::function<bool(const request&)> runsInline,
                     std::function<void(const Error&)> onError) = 0;
};

// Request bodies are cut off past this size (the handler sees bodyTooLarge).
inline constexpr size_t kMaxRequestBody = 1 << 20;

}  // namespace orvane
