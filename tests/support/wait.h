// Waiting in tests for something that happens on another thread or in another process.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Asks `done` every `step` until it holds or `limit` has passed; true when it held. The wait is
// bounded so that what never happens fails the test instead of hanging it.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace tarnwick::testing
