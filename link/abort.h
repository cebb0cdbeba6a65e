// The abort request of a job: another thread (a Ctrl+C handler, a Cancel button) posts it to
// the thread that runs the job; the transfers and file operations check for it and remove it.
#pragma once

#include <atomic>

namespace ecu {

// One thread's pending abort requests. Lives as long as its thread.
class AbortTarget {
 public:
  // Posting is lock-free and safe from a signal handler.
  void Post() { pending_.fetch_add(1, std::memory_order_relaxed); }
  // Removes one pending request; true when there was one.
  bool Take();
  void Clear() { pending_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<int> pending_{0};
};

// The calling thread's own target: hand it to whoever may abort this thread.
AbortTarget& CurrentThreadAbortTarget();

// The check made after each block and each one-second slice of a wait.
bool TakeAbortRequest();

}  // namespace ecu
