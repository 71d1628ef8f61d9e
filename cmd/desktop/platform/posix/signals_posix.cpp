#include <pthread.h>
#include <signal.h>

#include "platform/signals.h"

namespace orvane::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void prepareStopSignals() {
  // Blocked here, before other threads exist, so that every thread inherits the mask and only
  // waitForStopSignal takes the signals. Children get the default mask back when they start.
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
  sigset_t set = stopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace orvane::platform
