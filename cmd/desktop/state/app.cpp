/*
 * Creates the application object, hands out copies of its guarded settings and ends the process.
 * newApp finishes the directory, key and start times before anyone else can see the object, so it
 * takes no lock. exitNow flushes by hand because _Exit does not.
 */
#include "state/app.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "platform/random.h"

namespace orvane {

Result<std::unique_ptr<app>> newApp(std::string dir, std::optional<std::string> key) {
  auto a = std::make_unique<app>();
  a->dir = std::move(dir);
  if (key) {
    a->key = std::move(*key);
  } else {
    // 24 random bytes become 48 hexadecimal digits.
    char bytes[24];
    if (Status s = platform::randomBytes(bytes, sizeof bytes); !s.ok()) return s.error();
    a->key = hexEncode(std::string_view(bytes, sizeof bytes));
  }
  a->startedAt = Timestamp::now();
  a->startedClock = std::chrono::steady_clock::now();
  a->exitProcess = [](int status) { exitNow(status); };
  return a;
}

std::string app::currentServer() {
  MutexLock lock(mu);
  return cfg.Server;
}

std::string app::currentWebBase() {
  MutexLock lock(mu);
  return cfg.WebBase;
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads may still be serving; skip static destructors rather than race them.
  std::_Exit(status);
}

}  // namespace orvane
