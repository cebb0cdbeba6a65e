#include "flash/release_timer.h"

namespace ecu {

// Lock order: the line lock before `mutex_`. The timer thread never holds `mutex_` while it
// waits for the line lock.

ReleaseTimer::~ReleaseTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = 0;
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

uint32_t ReleaseTimer::Id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return id_;
}

void ReleaseTimer::Start(uint32_t delayMs, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
  delay_ = std::chrono::milliseconds(delayMs);
  deadline_ = Clock::now() + delay_;
  if (++lastId_ == 0) ++lastId_;
  id_ = lastId_;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
}

void ReleaseTimer::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  id_ = 0;
  changed_.notify_all();
}

void ReleaseTimer::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id_ == 0) return;
  deadline_ = Clock::now() + delay_;
  changed_.notify_all();
}

void ReleaseTimer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (id_ == 0) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < deadline_) {
      changed_.wait_until(lock, deadline_);
      continue;
    }
    // Expired: wait for a running exchange to end before touching the line. The exchange may
    // have re-armed, restarted or stopped the timer meanwhile.
    const uint32_t armed = id_;
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> lineLock(line_);
      std::unique_lock<std::mutex> again(mutex_);
      if (!stop_ && id_ == armed && Clock::now() >= deadline_) {
        id_ = 0;
        const std::function<void()> callback = callback_;
        again.unlock();
        if (callback) callback();
      }
    }
    lock.lock();
  }
}

}  // namespace ecu
