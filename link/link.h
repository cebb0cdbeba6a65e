// Link: one serial line to the ECU. Owns the open port and its lock, the adapter's echo flag,
// the transfer attempts of the protocols over it, and the last error the operating system
// reported on it. Every transfer takes its time-out as an argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link/serial_device.h"
#include "link/serial_port.h"
#include "link/os_error.h"
#include "link/status.h"

namespace ecu {

class AbortToken;
class LineTraceSink;

// The time `chars` characters of `bitsPerChar` bits take on a line at `baud` (0 counts as 1),
// rounded down. Every wire time reckoned above the port comes from here.
constexpr std::chrono::microseconds LineTime(uint64_t chars, uint32_t baud, uint32_t bitsPerChar) {
  return std::chrono::microseconds(chars * bitsPerChar * 1000000u / (baud == 0 ? 1u : baud));
}
constexpr uint32_t LineTimeMs(uint64_t chars, uint32_t baud, uint32_t bitsPerChar) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(LineTime(chars, baud, bitsPerChar))
          .count());
}
// The characters the tool sends: a start bit, 8 data bits, no parity and 2 stop bits.
constexpr uint32_t kBitsPerChar = 11;

// Where a link gets the OS layer of a port it opens; an empty function means the native back
// end. Tests hand out fakes.
using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;


// The character format of a line, as the layers above the port name it (the port has its own
// codes, which Link::Open maps these to).
enum class Parity : uint8_t { None, Odd, Mark };
enum class StopBits : uint8_t { One, Two };

// The settings of the latest Open, as the caller gave them.
struct LineSettings {
  std::string device;
  uint32_t baudRate = 0;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  uint8_t dataBits = 8;
};

class Link {
 public:
  explicit Link(SerialDeviceFactory factory = {});
  ~Link();

  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens `device` (or re-applies the settings when that device is open already), then
  // discards pending input. StatusPortError when the device cannot be opened or configured;
  // the OS's reason is kept in LastOsFailure().
  Status Open(const std::string& device, uint32_t baudRate, Parity parity, StopBits stopBits,
              uint8_t dataBits);
  // Another bit rate on the open port, every other setting kept (and kept by Reopen). When the
  // device refuses it the previous rate stays and the port stays usable: StatusPortError, the
  // OS's reason in LastOsFailure().
  Status SetRate(uint32_t baudRate);
  // Open again with the settings of the latest Open.
  Status Reopen();
  void Close();

  bool IsOpen() const;
  // False once the port has failed (no port, or an OS failure in a DTR step) until an Open
  // succeeds.
  bool Usable() const;
  // Marks the port as failed after an OS error of an operation outside this class.
  void MarkFailed(uint32_t osError);

  // Writes count bytes; StatusPortError without a usable port, StatusWriteFailed when fewer
  // bytes went out.
  Status Write(const uint8_t* data, uint32_t count, uint32_t timeoutMs);
  // Reads up to count bytes and returns how many came. A wait under a second is one read of the
  // port: it ends when the bytes are in, timeoutMs plus the port's 100 ms a byte after it began,
  // or when the line pauses after a byte. A wait of a second or more gathers the bytes until
  // they are in or timeoutMs has passed on the port's clock (no per-byte allowance), in slices
  // of at most 250 ms, each followed by a look at the abort token; `aborted` tells whether a
  // request was taken (the read then ends at once with what it has).
  uint32_t Read(uint8_t* buffer, uint32_t count, uint32_t timeoutMs, bool& aborted);

  // Modem line and input queue, for the DTR hold of the flash protocol. False without a port
  // or when the system call fails.
  bool SetDtr();
  bool ClearDtr();
  bool DiscardInput();
  // The time on the clock of the open port's device (the system's steady clock without a port):
  // every deadline measured around transfers over this link is measured on it.
  std::chrono::steady_clock::time_point Now() const;
  // Lets `ms` pass on that clock.
  void Pause(uint32_t ms);

  // Reads and throws away whatever arrives until the line has been quiet for quietMs, for at
  // most limitMs in all: bytes of an earlier exchange still in flight cannot then be taken
  // for the answer to the next one. Returns how many bytes were thrown away.
  uint32_t DrainUntilQuiet(uint32_t quietMs, uint32_t limitMs);

  // Held while the port is opened, replaced or closed, and by whoever needs the line for a
  // sequence of transfers (a whole flash exchange, the DTR release).
  std::recursive_mutex& Lock() { return lock_; }

  // The adapter returns every byte sent; protocols read the echo back.
  bool echo = false;
  // Tries per block for the block transfers of the protocols.
  uint8_t transferAttempts = 1;

  const LineSettings& Settings() const { return settings_; }
  const OsFailure& LastOsFailure() const { return osFailure_; }
  void ClearOsFailure() { osFailure_ = OsFailure{}; }

  void SetAbortToken(AbortToken* token) { abort_ = token; }
  // True (and removes the request) when an abort has been posted to this link's token.
  bool TakeAbortRequest();
  void SetTrace(LineTraceSink* trace) { trace_ = trace; }

  // The port itself, for tests and diagnostics; nullptr when none is open.
  TSerialPort32* Port() { return port_.get(); }

 private:
  // The port's read total multiplier (ms a byte) for waits under a second.
  static constexpr uint32_t kReadTotalMultiplier = 100;
  void ApplyTimeout(uint32_t timeoutMs, uint32_t readMultiplier = kReadTotalMultiplier);
  // One read of the port; `failed` (when given) tells whether the system call failed.
  uint32_t ReadOnce(uint8_t* buffer, uint32_t count, bool* failed = nullptr);
  void RecordOsFailure(uint32_t code);

  SerialDeviceFactory factory_;
  std::recursive_mutex lock_;
  std::unique_ptr<TSerialPort32> port_;
  bool failed_ = false;
  uint32_t appliedTimeout_ = 0;
  uint32_t appliedMultiplier_ = 0;
  bool timeoutApplied_ = false;
  LineSettings settings_;
  OsFailure osFailure_;
  AbortToken* abort_ = nullptr;
  LineTraceSink* trace_ = nullptr;
};

}  // namespace ecu
