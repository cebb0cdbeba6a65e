// An optional listener for every byte that crosses the serial line (the CLI's --trace).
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

// Installs the sink for the whole process (nullptr removes it). The sink must outlive its use.
void SetLineTraceSink(LineTraceSink* sink);
void TraceLine(LineDirection direction, const uint8_t* data, size_t count);

}  // namespace ecu
