// The boot programs on the virtual ECU's machine alone, without a line or threads: emulated time
// runs as fast as the host can step the CPU, so waits of minutes on the ECU take seconds here.
// Bytes to the ECU arrive one line byte time apart; the reply is gathered from its transmitter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/c509_machine.h"
#include "sim/event_log.h"
#include "sim/virtual_ecu.h"
#include "support/bytes.h"

namespace ecu::test {

class MachineSession {
 public:
  using Bytes = std::vector<uint8_t>;
  static constexpr uint64_t kSecond = 1'000'000'000;

  explicit MachineSession(const sim::EcuOptions& options);

  sim::C509Machine& Machine() { return machine_; }
  uint64_t Now() const { return machine_.Now(); }

  // Loads the model's boot program at 0xF400 through the ROM loader and starts it at 0xF420.
  // Throws when the loader does not answer a frame with 0x55.
  void Boot();
  // As Boot, with another program in place of the model's boot program.
  void Boot(const uint8_t* image, size_t length);

  // Sends the request frame for `body` and runs until a whole reply frame has come or `limitNs`
  // of emulated time have passed since the request was sent. The reply body, or nothing. Throws
  // on a reply with a bad length or checksum.
  std::optional<Bytes> Command(const Bytes& body, uint64_t limitNs);
  // Emulated time from the end of the request to the last byte of the latest reply.
  uint64_t LastReplyNs() const { return lastReplyNs_; }

  // Hands the bytes to the ECU one line byte time apart, as they are (no frame is added); the
  // byte at `framingErrorAt`, if any, comes with its stop bit low.
  void Deliver(const Bytes& bytes, std::optional<size_t> framingErrorAt = std::nullopt);
  // Lets `ns` of emulated time pass with the line quiet; what the ECU sent meanwhile.
  Bytes Idle(uint64_t ns);

  // When set, called before every instruction while a request is being answered.
  std::function<void(sim::C509Machine&)> beforeStep;

 private:
  void RunFor(uint64_t ns);

  sim::EcuModel model_;
  sim::EventLog log_;
  sim::C509Machine machine_;
  Bytes sent_;
  uint64_t lastReplyNs_ = 0;
};

}  // namespace ecu::test
