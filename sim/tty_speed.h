#pragma once
// The output speed a terminal is set to, in bits per second, also when the host set a rate that
// has no Bxxx code (Linux termios2 with BOTHER). Nothing when it cannot be read.

#include <cstdint>
#include <optional>

namespace sim {

std::optional<uint32_t> TtyOutputSpeed(int fd);

}  // namespace sim
