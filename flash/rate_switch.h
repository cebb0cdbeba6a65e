// The line rate past the loader's: the boot program's command 0xB5 measures the ECU's clock
// against the host's bytes and switches its baud-rate generator; the host works out from the
// measurement the exact rate the ECU will run, sets its port to it and confirms the switch with
// an exchange at the new rate. A switch that is not confirmed falls back by itself on both
// sides.
//
//   0xB5 line rate  request 0xB5, divisor n (1..255; 0: measure only), and right behind it 18
//                           timing bytes back to back; timer 0 runs from the arrival of the
//                           second to that of the eighteenth (16 byte times)
//                   reply   0xB5, status, count low, high, n set, S0RELL, S0RELH      (M = 7)
//                           at the old rate, ending in the CRC (Crc16Ccitt, low byte first) of
//                           the frame from "P" on; status 0 measured, 1 switching to 1024 - n,
//                           2 the timing bytes stopped (nothing changed)
//                   confirm "F", 0x56, 0xB5, checksum at the new rate within the window
//                   reply   0xB5, 3, 0, 0, 0, S0RELL, S0RELH (the reload in use), CRC as above
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/status.h"

namespace ecu {

class TFlashPro;

constexpr uint8_t CmdLineRate = 0xB5;
constexpr uint32_t kRateTimingBytes = 18;
constexpr uint32_t kRateTimedBytes = 16;
// The rates tried, fastest first: those a C509 at 6, 12 or 16 MHz gives exactly with SMOD 1,
// and that common USB adapters set exactly (an FTDI chip divides 3 MHz in eighths).
const std::vector<uint32_t>& RateCandidates();
// The rate the loader speaks and every job starts at.
constexpr uint32_t kLoaderRate = 38400;
// How close the ECU's rate must come to a candidate.
constexpr double kRateTolerance = 0.01;

enum class RateStatus : uint8_t { Measured = 0, Switching = 1, Stopped = 2, Held = 3 };

struct RateReply {
  RateStatus status = RateStatus::Measured;
  uint16_t count = 0;      // timer-0 counts over kRateTimedBytes byte times
  uint8_t divisor = 0;     // the divisor being set (0: none)
  uint16_t reload = 0;     // S0REL as it was (status 0..2) or is (3)
};

// The body of a checked reply (the code first, 7 bytes) read as a line-rate reply; nothing when
// it is not one (another length or code, a status this host does not know).
std::optional<RateReply> RateReplyOf(const uint8_t* body, size_t size);

// Timer 0's rate from a count over kRateTimedBytes bytes of `hostByteNs` each.
double Timer0Hz(uint16_t count, double hostByteNs);
// The rate of the baud-rate generator with divisor n (SMOD 1): 3 x timer-0 rate / (8 n).
double GeneratorRate(double timer0Hz, uint32_t divisor);
// The divisor that gives `rate` within kRateTolerance at `timer0Hz`; nothing when none does.
std::optional<uint8_t> DivisorFor(double timer0Hz, uint32_t rate);

// ---- The host's side ----

// One rate tried: what the ECU's clock gives for it, and what came of it.
enum class RateResult : uint8_t {
  Held,          // confirmed at the new rate: in use
  PortRefused,   // the host's port does not take the rate
  NoSwitch,      // the switch request brought no reply fit to act on
  NotConfirmed,  // no confirmation at the new rate: both sides went back
};
struct RateAttempt {
  uint32_t rate = 0;    // the candidate
  uint32_t actual = 0;  // the rate the ECU runs for it, which the port is set to
  RateResult result = RateResult::NoSwitch;
};

struct RateOutcome {
  double timer0Hz = 0;          // measured; 0 when the measurement failed
  uint32_t ecuRate = 0;         // the ECU's rate before, from its reload and the measurement
  uint32_t rateInUse = 0;       // the port's rate at the end
  std::vector<RateAttempt> tried;
  bool Switched() const { return !tried.empty() && tried.back().result == RateResult::Held; }
};

// The rates to try for a measured clock, fastest first: `wanted` alone (0: every candidate up to
// `most`, 0: any) where the clock gives it within kRateTolerance.
std::vector<uint32_t> RatesToTry(double timer0Hz, uint32_t wanted, uint32_t most = 0);

// The fastest rate at which the boot program's pipelined write keeps up with the frames coming
// in: it takes about kPipelineCyclesPerByte machine cycles (6 oscillator periods, 2 timer-0
// counts) to take in a byte, check it and program it (a 9 us chip). On the virtual board at
// 12 MHz, 117 cycles a byte (187500 baud, 11 bits a byte) drop frames and resume again and
// again, 176 (125000 baud) keep up.
constexpr uint32_t kPipelineCyclesPerByte = 160;
uint32_t PipelinedWriteRateLimit(double timer0Hz);

// How long the boot program waits for the confirmation at most: 4 byte time-outs of 10 ticks.
uint32_t RateWindowMs(double timer0Hz);

// Measures the ECU's clock and switches the line to the fastest of RatesToTry(.., wanted) that
// holds, stepping down after each failure. A failed switch leaves both sides at the rate they
// had; only when the ECU cannot be reached at either rate afterwards does it end with
// StatusTimeout. StatusOk otherwise, switched or not (see `outcome`). Call it only with a boot
// program that serves 0xB5, and before anything is erased. `programming`: the job programs
// the flash, so that with `wanted` 0 no rate above PipelinedWriteRateLimit is tried. The whole
// switch is one exchange of `flash` (the line lock held throughout, so DTR stays up).
Status SwitchLineRate(TFlashPro& flash, uint32_t wanted, bool programming, RateOutcome& outcome);

}  // namespace ecu
