// The abort token of a job: another thread (a Ctrl+C handler, a Cancel button) posts to it;
// the transfers and file operations of the job check it and remove the request they saw.
#pragma once

#include <atomic>

namespace ecu {

class AbortToken {
 public:
  // Posting is lock-free and safe from a signal handler.
  void Post() {
    posts_.fetch_add(1, std::memory_order_relaxed);
    pending_.fetch_add(1, std::memory_order_relaxed);
  }
  // Every request ever posted, taken or not: a job compares it with the count at its start to
  // know it was asked to stop even when a transfer took the request and retried.
  unsigned Posts() const { return posts_.load(std::memory_order_relaxed); }
  // Removes one pending request; true when there was one.
  bool Take();
  void Clear() { pending_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<int> pending_{0};
  std::atomic<unsigned> posts_{0};
};

}  // namespace ecu
