// The worker pool starts threads only for the work it is given: a run with nothing to hand
// out (an extraction without conversion) starts none, and never more than it may.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "src/work_queue.h"

using namespace unpack;

namespace {

#ifndef _WIN32
size_t threads_of_this_process() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(WorkQueue, StartsThreadsOnlyForTheJobsGiven) {
  // A thread started and ended first: a sanitizer's runtime starts its own helper thread with
  // the process's first one.
  std::thread([] {}).join();
  const size_t before = threads_of_this_process();
  {
    WorkQueue idle(8);
    EXPECT_EQ(threads_of_this_process(), before);
  }
  WorkQueue q(3);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, done{0};
  auto job = [&] {
    ++running;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    ++done;
  };
  q.submit(job);
  while (running < 1) std::this_thread::yield();
  EXPECT_EQ(threads_of_this_process(), before + 1);
  for (int i = 0; i < 5; ++i) q.submit(job);
  while (running < 3) std::this_thread::yield();
  EXPECT_EQ(threads_of_this_process(), before + 3);  // the three allowed, the rest waiting
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  q.wait();
  EXPECT_EQ(done, 6);
}
#endif

}  // namespace
