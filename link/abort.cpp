#include "link/abort.h"

namespace ecu {

bool AbortToken::Take() {
  int n = pending_.load(std::memory_order_relaxed);
  while (n > 0) {
    if (pending_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace ecu
