#include "flash/release_timer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "link/process_state.h"

namespace ecu {
namespace {

using Clock = std::chrono::steady_clock;

// Lock order: the line lock before `mutex`. The timer thread never holds `mutex` while it
// waits for the line lock.
class ReleaseTimer {
 public:
  ReleaseTimer() { RegisterResetHook(&ResetHook); }
  ~ReleaseTimer() { StopThread(); }

  std::recursive_mutex& line = PortLock();

  uint32_t Id() {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }

  ReleaseCallbackFn Callback() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
  }

  void Start(uint32_t delayMs, ReleaseCallbackFn callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    delay_ = std::chrono::milliseconds(delayMs);
    deadline_ = Clock::now() + delay_;
    if (++lastId_ == 0) ++lastId_;
    id_ = lastId_;
    if (!thread_.joinable()) {
      stop_ = false;
      thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = 0;
    changed_.notify_all();
  }

  void Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id_ == 0) return;
    deadline_ = Clock::now() + delay_;
    changed_.notify_all();
  }

  // Cancels a pending timer and ends the thread; the next Start begins a new one.
  void StopThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id_ = 0;
      stop_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
    stop_ = false;
  }

 private:
  static void ResetHook();

  void Run() {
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
      // Expired: wait for a running exchange to end before touching the line. The exchange
      // may have re-armed, restarted or stopped the timer meanwhile.
      const uint32_t armed = id_;
      lock.unlock();
      {
        std::lock_guard<std::recursive_mutex> lineLock(line);
        std::unique_lock<std::mutex> again(mutex_);
        if (!stop_ && id_ == armed && Clock::now() >= deadline_) {
          id_ = 0;
          const ReleaseCallbackFn callback = callback_;
          again.unlock();
          if (callback) callback();
        }
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t id_ = 0;
  uint32_t lastId_ = 0;
  ReleaseCallbackFn callback_ = nullptr;
  std::chrono::milliseconds delay_{0};
  Clock::time_point deadline_{};
  bool stop_ = false;
  std::thread thread_;
};

ReleaseTimer& Timer() {
  // The process state is built first, so it outlives the timer thread that reaches into it.
  (void)Process();
  static ReleaseTimer timer;
  return timer;
}

void ReleaseTimer::ResetHook() { Timer().StopThread(); }

}  // namespace

std::recursive_mutex& LineLock() { return PortLock(); }

uint32_t ReleaseTimerId() { return Timer().Id(); }

ReleaseCallbackFn ReleaseCallback() { return Timer().Callback(); }

void StartReleaseTimer(uint32_t delayMs, ReleaseCallbackFn callback) {
  Timer().Start(delayMs, callback);
}

void StopReleaseTimer() { Timer().Stop(); }

void RestartReleaseTimer() { Timer().Restart(); }

void DropDtr() {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  if (TSerialPort32* port = Process().ActivePort.get()) port->ClearDtr();
}

}  // namespace ecu
