#include "base/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

// Threads that finish a task keep waiting for the next one this long before they end.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

class taskPool {
 public:
  void run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    queue_.push_back(std::move(fn));
    // Every queued task needs a waiting thread of its own; otherwise start one more.
    if (waiting_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++waiting_;
        bool got = cv_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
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

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t waiting_ = 0;
};

}  // namespace

void runTask(std::function<void()> fn) {
  static taskPool* pool = new taskPool;  // never destroyed: its threads may outlive main
  pool->run(std::move(fn));
}

}  // namespace orvane
