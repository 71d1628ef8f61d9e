#include <algorithm>
#include <atomic>
#include <utility>

#include "window/win32/host_window.h"
#include "window/window.h"

namespace orvane {

namespace {

// The process's one reference to the running window, for callOnWindowThread, which has only the
// window's handle and comes from another thread. Set by openAppWindow once the window object
// exists and cleared on every way out of it; the object itself is never freed, so a caller that
// loaded it before the clearing still reaches a live queue.
std::atomic<hostWindow*> runningWindow{nullptr};

// The running window's handle, for closeAppWindow from any thread; set at WM_CREATE.
std::atomic<HWND> runningHandle{nullptr};

// What a test set, before any window exists (the shipped program never sets it).
std::atomic<windowTestHooks*> registeredHooks{nullptr};

}  // namespace

void setRunningWindow(hostWindow* w) { runningWindow.store(w); }

void setRunningHandle(HWND window) { runningHandle.store(window); }

void closeAppWindow() {
  if (HWND window = runningHandle.load(); window != nullptr)
    (void)::PostMessageW(window, kEndWindowMessage, 0, 0);
}

windowTestHooks* testHooks() { return registeredHooks.load(); }

void setWindowTestHooks(windowTestHooks* hooks) { registeredHooks.store(hooks); }

bool callOnWindowThread(HWND window, std::function<void(nativeDesktop&, controlSurface&)> fn) {
  if (!::IsWindow(window)) return false;
  hostWindow* w = runningWindow.load();
  if (w == nullptr) return false;
  return w->calls.callAndWait(window, std::move(fn));
}

bool windowCallQueue::callAndWait(HWND window, call fn) {
  unsigned long long number = 0;
  {
    MutexLock lock(mu_);
    number = ++queuedCount_;
    queue_.push_back(queued{number, std::move(fn)});
  }
  DWORD_PTR ignored = 0;
  (void)::SendMessageTimeoutW(window, kRunQueuedMessage, 0, 0, SMTO_NORMAL, 30000, &ignored);
  MutexLock lock(mu_);
  if (auto it = std::find_if(queue_.begin(), queue_.end(),
                             [number](const queued& q) { return q.number == number; });
      it != queue_.end()) {
    queue_.erase(it);  // the window never took it: it must not run later
    return false;
  }
  ran_.wait(mu_, [&]() REQUIRES(mu_) { return lastRun_ >= number; });
  return true;
}

void windowCallQueue::runAll(nativeDesktop& desktop, controlSurface& surface) {
  for (;;) {
    queued next{};
    {
      MutexLock lock(mu_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next.fn(desktop, surface);
    {
      MutexLock lock(mu_);
      lastRun_ = next.number;
    }
    ran_.notifyAll();
  }
}

}  // namespace orvane
