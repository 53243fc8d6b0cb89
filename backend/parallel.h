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

// Calls work(i) for every i below n, spread over up to the machine's cores; small jobs run on
// the calling thread. The first exception that a call throws is rethrown here.
template <typename Work>
void parallel_for(size_t n, Work&& work, size_t min_per_thread = 32) {
  size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 16);
  threads = std::min(threads, n / std::max<size_t>(min_per_thread, 1));
  if (threads <= 1) {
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
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // fewer threads than hoped: the ones started and this one share the work
  }
  run();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tarnwick
