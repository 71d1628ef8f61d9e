#include "base/tasks.h"

#include <chrono>
#include <deque>
#include <thread>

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
    // Every queued task needs a waiting thread of its own; otherwise start one more.
    if (waiting_ >= queue_.size()) {
      cv_.notifyOne();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++waiting_;
        bool got =
            cv_.waitFor(mu_, kIdleLifetime, [this]() REQUIRES(mu_) { return !queue_.empty(); });
        --waiting_;
        if (!got) return;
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
  CondVar cv_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  size_t waiting_ GUARDED_BY(mu_) = 0;  // threads inside cv_.waitFor
};

}  // namespace

void runTask(std::function<void()> fn) {
  static taskPool* pool = new taskPool;  // never destroyed: its threads may outlive main
  pool->run(std::move(fn));
}

}  // namespace orvane
