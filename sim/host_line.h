#pragma once
// The cable and adapter between the host and the ECU: the echo of every byte the host sends, the
// time bytes take on the wire, noise, and the packet latency of a USB serial adapter.
// All times are emulated nanoseconds.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace sim {

struct LineOptions {
  bool echo = true;
  bool pace = false;           // bytes to the host arrive when they have crossed the wire
  uint32_t latencyMs = 0;      // bytes to the host are handed over at multiples of this period
  double noiseRate = 0.0;      // per byte and direction: a flipped bit or a lost byte
  uint32_t noiseSeed = 1;
  // Per byte and direction: the line held low for the byte's time, read as 0x00 with its stop
  // bit low (a framing error the ECU's receiver sees; the host's reads as 0x00).
  double dropoutRate = 0.0;
  // Per byte and direction: a glitch inside the byte that a receiver takes as two bytes: the
  // byte with one bit changed, then an extra byte half a byte time later.
  double splitRate = 0.0;
  // The highest rate the adapter's transceiver follows (0: any). Above it every byte comes
  // garbled both ways: the ECU's receiver sees another value with its stop bit low, the host's
  // reads a framing error (0x00), also in the echo.
  uint32_t maxBaud = 0;
};

struct EcuOptions;
// The line settings among the virtual ECU's options.
LineOptions LineOptionsOf(const EcuOptions& options);

class HostLine {
 public:
  explicit HostLine(const LineOptions& options);

  // Wire time of one byte from the host (with its stop bits) and from the ECU.
  void SetByteTimes(uint64_t hostByteNs, uint64_t ecuByteNs);
  uint64_t HostByteNs() const { return hostByteNs_; }
  uint64_t EcuByteNs() const { return ecuByteNs_; }
  // The rate the host's port is set to, for the adapter's limit.
  void SetHostBaud(uint32_t baud) { hostBaud_ = baud; }
  bool BeyondAdapter() const { return options_.maxBaud != 0 && hostBaud_ > options_.maxBaud; }

  // Bytes written by the host, seen at `nowNs`.
  void FromHost(const uint8_t* data, size_t size, uint64_t nowNs);
  // A byte the ECU has started to send at `nowNs`.
  void FromEcu(uint8_t byte, uint64_t nowNs);

  // The ECU's receive side: each byte becomes due once it has crossed the wire.
  // `framingError`: the byte came with its stop bit low.
  std::optional<uint64_t> NextEcuDue() const;
  bool PopEcuByte(uint64_t nowNs, uint8_t& byte);
  bool PopEcuByte(uint64_t nowNs, uint8_t& byte, bool& framingError);

  // The host's receive side.
  std::optional<uint64_t> NextHostDue() const;
  void TakeHostBytes(uint64_t nowNs, std::vector<uint8_t>& out);

  void Clear();  // forget everything in flight

  // For tests: while set, the host's bytes do not reach the ECU (their echo still comes), or
  // the ECU's bytes do not reach the host.
  bool loseToEcu = false;
  bool loseFromEcu = false;
  uint64_t Corrupted() const { return corrupted_; }
  uint64_t Dropped() const { return dropped_; }
  uint64_t Dropouts() const { return dropouts_; }
  uint64_t Splits() const { return splits_; }

 private:
  // Applies noise; false when the byte is lost.
  bool Disturb(uint8_t& byte);
  // The line's other faults: a dropout (the byte 0x00 with a framing error) or a split (the
  // byte changed, and `extra` after it).
  void LineFault(uint8_t& byte, bool& framingError, std::optional<uint8_t>& extra);
  void ToHost(uint8_t byte, uint64_t dueNs);

  LineOptions options_;
  uint64_t hostByteNs_ = 286'458;  // 11 bits at 38400 baud
  uint64_t ecuByteNs_ = 260'417;   // 10 bits at 38400 baud
  uint32_t hostBaud_ = 38400;
  uint64_t hostWireFreeNs_ = 0;    // when the host's last byte has crossed the wire
  struct EcuByte {
    uint64_t dueNs;
    uint8_t byte;
    bool framingError;
  };
  std::deque<EcuByte> toEcu_;
  std::multimap<uint64_t, uint8_t> toHost_;
  std::mt19937 rng_;
  std::mt19937 faultRng_;  // apart from rng_, so that a noise seed gives the same noise with them
  uint64_t dropouts_ = 0;
  uint64_t splits_ = 0;
  uint64_t corrupted_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace sim
