/*
 * Counts the live OpenPage objects and keeps the time of the latest close, both under one mutex so
 * that readers on other threads see them in step.
 */
#include "backend/http/open_pages.h"

#include <mutex>

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex pages_mutex;
int open_count = 0;                            // guarded by pages_mutex
Clock::time_point last_closed = Clock::now();  // guarded by pages_mutex

}  // namespace

OpenPage::OpenPage() {
  std::lock_guard lock(pages_mutex);
  ++open_count;
}

OpenPage::~OpenPage() {
  std::lock_guard lock(pages_mutex);
  --open_count;
  last_closed = Clock::now();
}

int open_page_count() {
  std::lock_guard lock(pages_mutex);
  return open_count;
}

Clock::duration time_without_pages() {
  std::lock_guard lock(pages_mutex);
  // With two pages open, closing one updates last_closed, yet the result stays zero until the
  // second closes.
  if (open_count > 0) return Clock::duration::zero();
  return Clock::now() - last_closed;
}

}  // namespace tarnwick
