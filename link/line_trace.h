// An optional listener for every byte that crosses one link's serial line (the CLI's --trace).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ecu {

enum class LineDirection { Sent, Received };

class LineTraceSink {
 public:
  virtual ~LineTraceSink() = default;
  virtual void OnBytes(LineDirection direction, const uint8_t* data, size_t count) = 0;
};

}  // namespace ecu
