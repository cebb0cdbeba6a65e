// TProtocol: the base of both link protocols. Speaks over a Link given at construction and
// offers the byte and block primitives with echo read-back and the abort check, under the
// protocol's own time-out.
#pragma once

#include <cstdint>
#include <string>

#include "link/link.h"
#include "link/memory_space.h"
#include "link/status.h"

namespace ecu {

class TProtocol {
 public:
  // The link outlives the protocol; the port stays open when the protocol goes.
  explicit TProtocol(Link& link) : link_(link) {}
  virtual ~TProtocol() = default;

  TProtocol(const TProtocol&) = delete;
  TProtocol& operator=(const TProtocol&) = delete;

  virtual Status Open(const std::string& device, uint32_t baudRate, Parity parity,
                      StopBits stopBits, uint8_t dataBits);
  virtual Status Reopen();
  // `address` carries the page in bits 16..23 where the space has pages.
  virtual Status WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                             uint8_t count);
  virtual Status ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count);
  virtual Status Execute(uint32_t address);
  virtual Status Finish();

  // The most data bytes one WriteMemory call may carry in a memory space; the file operations
  // split longer records into writes of at most this size.
  virtual uint8_t MaxWriteCount(MemorySpace) const { return 255; }

  // The transfers below without a time-out argument run under Timeout().
  Status ReceiveByte(uint8_t& out) { return ReceiveByte(out, timeoutMs_); }
  Status ReceiveByte(uint8_t& out, uint32_t timeoutMs);
  Status ReceiveBlock(uint8_t* buffer, uint32_t count);
  Status SendByte(uint8_t value) { return SendByte(value, timeoutMs_); }
  Status SendByte(uint8_t value, uint32_t timeoutMs);
  // Writes the block and, with the echo on, reads its echo as one block and compares it byte
  // for byte: 40 when it is incomplete, 33 when it differs. The echo is waited for its wire
  // time (10 bits a character) + 4 ms.
  Status SendBlock(const uint8_t* data, uint32_t count) {
    return SendBlock(data, count, timeoutMs_);
  }
  Status SendBlock(const uint8_t* data, uint32_t count, uint32_t writeTimeoutMs);
  // Writes the block and reads up to count bytes of its echo into `echo` (room for count),
  // without judging them; `got` tells how many came. Without the echo, `echo` gets the block.
  // Only a failed write, a missing port or an abort give a status other than 0.
  Status SendBlockReadEcho(const uint8_t* data, uint32_t count, uint8_t* echo, uint32_t& got,
                           uint32_t writeTimeoutMs);
  Status SendByteCheckReply(uint8_t value);

  // The time-out of every transfer this protocol makes from now on.
  void SetTimeout(uint32_t ms) { timeoutMs_ = ms; }
  uint32_t Timeout() const { return timeoutMs_; }

  Link& GetLink() { return link_; }

  uint32_t BytesSent = 0;
  uint32_t BytesReceived = 0;
  std::string Name = "          ";

 protected:
  // Runs `transfer` up to the link's attempts. Between tries the line is reopened and then
  // left to fall quiet, so that no byte of the failed exchange is read in the next one.
  template <typename Transfer>
  Status WithAttempts(Transfer transfer) {
    uint8_t attempts = link_.transferAttempts;
    // No attempt at all would report a transfer that never happened: refuse it.
    if (attempts == 0) return StatusNotProvided;
    for (;;) {
      const Status status = transfer();
      if (status == StatusOk || status == StatusAborted || --attempts == 0) return status;
      Reopen();
      DrainLine();
    }
  }

  // Throws away what still arrives until the line is quiet (bounded in time).
  void DrainLine();

  // Quiet time that ends the drain before a retry (each read also waits the port's per-byte
  // allowance), and the bound of the whole drain.
  static constexpr uint32_t kRetryQuietMs = 50;
  static constexpr uint32_t kRetryDrainLimitMs = 2000;

 private:
  Link& link_;
  uint32_t timeoutMs_ = 300;
};

}  // namespace ecu
