#pragma once
// A bounded list of human-readable events of the virtual ECU, stamped with emulated time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class EventLog {
 public:
  explicit EventLog(size_t capacity = 200000) : capacity_(capacity) {}

  // Adds one event; once the log is full, further events are only counted.
  void Add(uint64_t nowNs, const std::string& text);
  const std::vector<std::string>& Entries() const { return entries_; }
  uint64_t Dropped() const { return dropped_; }
  void Clear();

 private:
  size_t capacity_;
  std::vector<std::string> entries_;
  uint64_t dropped_ = 0;
};

}  // namespace sim
