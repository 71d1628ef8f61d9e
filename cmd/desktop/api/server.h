// The loopback HTTP server of headless mode. One task handles each request; the transport keeps
// slow or idle clients from pinning it: a request's header must arrive within 10 seconds, a
// connection idle between requests for a minute is closed, and headers are capped in size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "api/http.h"
#include "base/error.h"

namespace orvane {

class controlServer {
 public:
  // Listens on 127.0.0.1 and the port (0 lets the system choose).
  static Result<std::unique_ptr<controlServer>> listen(int64_t port);

  virtual ~controlServer() = default;

  // The actual port.
  virtual uint16_t port() const = 0;

  // Serves with h on background threads and returns at once. Requests for which runsInline
  // (may be empty) returns true are handled on the I/O thread itself: they may wait briefly for a
  // lock, never for the network, a process or a timer. Every other request gets a task of its own.
  // onError is told when serving ends with an error.
  virtual void serve(handler h, std::function<bool(const request&)> runsInline,
                     std::function<void(const Error&)> onError) = 0;
};

// Request bodies are cut off past this size (the handler sees bodyTooLarge).
inline constexpr size_t kMaxRequestBody = 1 << 20;

}  // namespace orvane
