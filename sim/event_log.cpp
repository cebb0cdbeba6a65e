#include "sim/event_log.h"

#include <fmt/core.h>

namespace sim {

void EventLog::Add(uint64_t nowNs, const std::string& text) {
  std::string entry = fmt::format("{:.3f} ms: {}", static_cast<double>(nowNs) / 1e6, text);
  if (head_.size() < headCapacity_) {
    head_.push_back(std::move(entry));
    return;
  }
  tail_.push_back(std::move(entry));
  if (tail_.size() > tailCapacity_) {
    tail_.pop_front();
    ++dropped_;
  }
}

std::vector<std::string> EventLog::Entries() const {
  std::vector<std::string> all(head_.begin(), head_.end());
  if (dropped_ > 0) all.push_back(fmt::format("... {} events not kept ...", dropped_));
  all.insert(all.end(), tail_.begin(), tail_.end());
  return all;
}

void EventLog::Clear() {
  head_.clear();
  tail_.clear();
  dropped_ = 0;
}

}  // namespace sim
