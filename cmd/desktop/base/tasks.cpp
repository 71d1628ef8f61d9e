#include "base/tasks.h"

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace orvane {
namespace {

// Threads that finish a task keep waiting for the next one this long before they end.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

class taskPool {
 public:
  void run(std::function<void()> fn) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    queue_.push_back(std::move(fn));
    // Every queued task gets a thread of its own: the one that went idle last, or a new one. The
    // others stay idle and end after kIdleLifetime, so the pool shrinks back after a burst even
    // while tasks keep coming one at a time (woken in turn, no idle thread would ever end).
    if (!idle_.empty()) {
      idler* next = idle_.back();
      idle_.pop_back();
      next->woken = true;
      next->cv.notifyOne();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  struct idler {
    CondVar cv;
    bool woken = false;
  };

  void work() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        idler self;
        idle_.push_back(&self);
        // Guarded by mu_, which the waker holds when it sets it.
        bool got =
            self.cv.waitFor(mu_, kIdleLifetime, [&self]() REQUIRES(mu_) { return self.woken; });
        if (!got) {
          // Not woken: still in the list.
          std::erase(idle_, &self);
          return;
        }
        // A thread that finished its task meanwhile may have taken the one this was woken for.
        if (queue_.empty()) continue;
      }
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }

  Mutex mu_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<idler*> idle_ GUARDED_BY(mu_);  // waiting threads, the last to go idle at the back
};

}  // namespace

void runTask(std::function<void()> fn) {
  static taskPool* pool = new taskPool;  // never destroyed: its threads may outlive main
  pool->run(std::move(fn));
}

}  // namespace orvane
