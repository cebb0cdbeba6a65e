#include "link/line_trace.h"

#include <atomic>

namespace ecu {
namespace {
std::atomic<LineTraceSink*> g_sink{nullptr};
}

void SetLineTraceSink(LineTraceSink* sink) { g_sink.store(sink); }

void TraceLine(LineDirection direction, const uint8_t* data, size_t count) {
  if (LineTraceSink* sink = g_sink.load()) sink->OnBytes(direction, data, count);
}

}  // namespace ecu
