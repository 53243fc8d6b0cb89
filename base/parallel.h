// Runs independent pieces of work on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

// Helper threads that all parallel_for calls of the process share: many scans at once then
// still start no more helpers together than the machine has cores.
class ThreadBudget {
 public:
  static ThreadBudget& instance() {
    static ThreadBudget budget(std::min(std::max(1u, std::thread::hardware_concurrency()), 16u));
    return budget;
  }
  // Takes up to `want` threads; fewer, or none, when others hold them.
  size_t take(size_t want) {
    size_t free = free_.load();
    while (free > 0) {
      size_t got = std::min(free, want);
      if (free_.compare_exchange_weak(free, free - got)) return got;
    }
    return 0;
  }
  void give_back(size_t count) { free_ += count; }

 private:
  explicit ThreadBudget(size_t count) : free_(count) {}
  std::atomic<size_t> free_;
};

// Calls work(i) for every i below n, on the calling thread and the helper threads it can get
// from the budget; small jobs run on the calling thread alone. The first exception that a call
// throws is rethrown here.
template <typename Work>
void parallel_for(size_t n, Work&& work, size_t min_per_thread = 32) {
  size_t wanted = n / std::max<size_t>(min_per_thread, 1);
  size_t helpers = wanted > 1 ? ThreadBudget::instance().take(wanted - 1) : 0;
  if (helpers == 0) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t t = 0; t < helpers; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // fewer threads than hoped: the ones started and this one share the work
  }
  run();
  for (auto& t : pool) t.join();
  ThreadBudget::instance().give_back(helpers);
  if (error) std::rethrow_exception(error);
}

}  // namespace tarnwick
