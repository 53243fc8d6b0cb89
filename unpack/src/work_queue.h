// A set of at most a given number of worker threads, started as work arrives (a run
// with nothing to hand out starts none), and a memory budget that bounds how much work may
// be held at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace unpack {

class WorkQueue {
 public:
  explicit WorkQueue(unsigned threads);
  ~WorkQueue();  // waits for all work
  void submit(std::function<void()> job);
  void wait();

 private:
  void run();
  const unsigned max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  size_t busy_ = 0;
  size_t waiting_ = 0;  // threads waiting for a job
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Bytes of memory in use by queued and running work. acquire() waits until the
// request fits; a single request larger than the whole budget waits for an empty
// budget and then runs alone.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  uint64_t acquire(uint64_t bytes);  // returns what must be released
  void release(uint64_t bytes);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t limit_;
  uint64_t used_ = 0;
};

}  // namespace unpack
