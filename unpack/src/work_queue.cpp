/*
 * Runs submitted jobs on worker threads that loop in run(), and meters memory with a counter that
 * acquire() raises and release() lowers. Queue, counters and stop flag share one mutex; cv_ wakes
 * workers and idle_ wakes wait(). Jobs run with that mutex released, so a job may submit more
 * work.
 */
#include "work_queue.h"

#include <algorithm>

namespace unpack {

WorkQueue::WorkQueue(unsigned threads) : max_threads_(std::max(1u, threads)) {}

WorkQueue::~WorkQueue() {
  wait();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkQueue::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // Another thread only when every one started is busy with a job.
    if (jobs_.size() > waiting_ && threads_.size() < max_threads_)
      threads_.emplace_back([this] { run(); });
  }
  cv_.notify_one();
}

void WorkQueue::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

void WorkQueue::run() {
  std::unique_lock lock(mu_);
  while (true) {
    ++waiting_;
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    --waiting_;
    // Empty here means stop_ ended the wait, so queued jobs are run before a worker leaves.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();  // jobs catch their own errors
    lock.lock();
    --busy_;
    if (jobs_.empty() && busy_ == 0) idle_.notify_all();
  }
}

uint64_t MemoryBudget::acquire(uint64_t bytes) {
  // With a limit of 100, a request for 250 takes and returns 100 once used_ is 0; unclamped it
  // would wait forever.
  bytes = std::min(bytes, limit_);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return used_ + bytes <= limit_; });
  used_ += bytes;
  return bytes;
}

void MemoryBudget::release(uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  cv_.notify_all();
}

}  // namespace unpack
