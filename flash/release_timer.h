// The DTR release timer of one flash protocol object.
//
// A one-shot timer served by a thread of its own. When it expires it takes the line lock,
// which every flash exchange holds from its DTR step to its end, so its callback never runs in
// the middle of an exchange. An exchange that ends while the timer is pending starts the
// countdown again, so DTR drops only once the line has been idle for the whole hold time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ecu {

class ReleaseTimer {
 public:
  // `lineLock` is taken around every run of the callback.
  explicit ReleaseTimer(std::recursive_mutex& lineLock) : line_(lineLock) {}
  // Cancels a pending timer and ends the thread.
  ~ReleaseTimer();

  ReleaseTimer(const ReleaseTimer&) = delete;
  ReleaseTimer& operator=(const ReleaseTimer&) = delete;

  // The id of the pending timer; 0 when none is pending.
  uint32_t Id();
  // Stores the callback and starts a one-shot timer of delayMs; a pending timer is replaced.
  void Start(uint32_t delayMs, std::function<void()> callback);
  // Stops a pending timer without running its callback.
  void Stop();
  // Starts the countdown of a pending timer again from now, with its own delay.
  void Restart();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::recursive_mutex& line_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t id_ = 0;
  uint32_t lastId_ = 0;
  std::function<void()> callback_;
  std::chrono::milliseconds delay_{0};
  Clock::time_point deadline_{};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ecu
