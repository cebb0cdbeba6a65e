// A host for the boot programs on the virtual ECU that speaks raw bytes over the pseudo-terminal:
// it loads the model's image through the C509 loader as the programming job does, then sends
// request frames and reads reply frames. The adapter's echo of every byte sent is read back and
// checked before anything else is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/virtual_ecu.h"
#include "support/bytes.h"

namespace ecu::test {

using std::chrono::milliseconds;

// The C509 loader's frames that load `image` at 0xF400 in 16-byte blocks and start it at 0xF420,
// as the programming job sends them: the synchronisation byte, then the load header, the data
// blocks and the execute header, each with its XOR byte. The loader answers each with 0x55.
// How long a boot program takes from its start to its first request, at the slowest oscillator
// the tests use (6 MHz): it checks its image in the code RAM first (111 ms there).
constexpr uint64_t kBootStartNs = 200'000'000;

struct LoaderFrame {
  Bytes bytes;
  const char* what;
};
std::vector<LoaderFrame> LoaderFrames(const uint8_t* image, size_t length);

class BootSession {
 public:
  explicit BootSession(const sim::EcuOptions& options);
  ~BootSession();
  BootSession(const BootSession&) = delete;
  BootSession& operator=(const BootSession&) = delete;

  sim::VirtualEcu& Ecu() { return ecu_; }

  // Starts the virtual ECU, opens the line, loads the model's boot program at 0xF400 in 16-byte
  // blocks and starts it at 0xF420. Load the flash and EEPROM before. Throws on any failure.
  void Boot();
  // As Boot, with another program in place of the model's boot program.
  void Boot(const uint8_t* image, size_t length);

  // Writes the bytes in one go and reads back their echo.
  void Send(const Bytes& bytes);
  // The next byte from the ECU, or nothing within the time-out.
  std::optional<uint8_t> Receive(milliseconds timeout);

  // Sends a request and reads the whole reply frame (prefix, length, body, checksum); nothing when
  // no byte comes within `timeout`. Throws on an incomplete frame or a bad checksum.
  std::optional<Bytes> ExchangeFrame(const Bytes& body, milliseconds timeout = milliseconds(1000));
  std::optional<Bytes> ReadReplyFrame(milliseconds timeout);
  // A frame that ends in a two-byte CRC in place of the checksum (stream frames, the pipelined
  // write's reply), read whole and unchecked.
  std::optional<Bytes> ReadCrcFrame(milliseconds timeout);
  // As ExchangeFrame, giving the reply body only.
  std::optional<Bytes> Command(const Bytes& body, milliseconds timeout = milliseconds(1000));

  // True when nothing arrives from the ECU within `wait`.
  bool Silent(milliseconds wait = milliseconds(300));

 private:
  sim::EcuOptions options_;
  sim::VirtualEcu ecu_;
  int fd_ = -1;
};

}  // namespace ecu::test
