#pragma once
// A bounded list of human-readable events of the virtual ECU, stamped with emulated time. When it
// is full it keeps the first and the latest events and counts the ones in between.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

class EventLog {
 public:
  explicit EventLog(size_t capacity = 200000) : headCapacity_(capacity / 2), tailCapacity_(capacity - capacity / 2) {}

  void Add(uint64_t nowNs, const std::string& text);
  // The kept events in order; where events were left out, a line says how many.
  std::vector<std::string> Entries() const;
  uint64_t Dropped() const { return dropped_; }
  void Clear();

 private:
  size_t headCapacity_;
  size_t tailCapacity_;
  std::vector<std::string> head_;
  std::deque<std::string> tail_;
  uint64_t dropped_ = 0;
};

}  // namespace sim
