#include "sim/event_log.h"

#include <fmt/core.h>

namespace sim {

void EventLog::Add(uint64_t nowNs, const std::string& text) {
  if (entries_.size() >= capacity_) {
    ++dropped_;
    return;
  }
  entries_.push_back(fmt::format("{:.3f} ms: {}", static_cast<double>(nowNs) / 1e6, text));
}

void EventLog::Clear() {
  entries_.clear();
  dropped_ = 0;
}

}  // namespace sim
