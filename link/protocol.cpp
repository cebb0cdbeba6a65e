#include "link/protocol.h"

#include <cstring>
#include <new>
#include <vector>

namespace ecu {

Status TProtocol::Open(const std::string& device, uint32_t baudRate, Parity parity,
                       StopBits stopBits, uint8_t dataBits) {
  return link_.Open(device, baudRate, parity, stopBits, dataBits);
}

Status TProtocol::Reopen() {
  // Through Open, so that a protocol's own opening steps run again.
  const LineSettings s = link_.Settings();
  return Open(s.device, s.baudRate, s.parity, s.stopBits, s.dataBits);
}

Status TProtocol::WriteMemory(MemorySpace, uint32_t, const uint8_t*, uint8_t) {
  return StatusNotProvided;
}

Status TProtocol::ReadMemory(MemorySpace, uint32_t, uint8_t*, uint8_t) {
  return StatusNotProvided;
}

Status TProtocol::Execute(uint32_t) { return StatusNotProvided; }

Status TProtocol::Finish() { return StatusNotProvided; }

Status TProtocol::ReceiveByte(uint8_t& out, uint32_t timeoutMs) {
  if (!link_.Usable()) return StatusPortError;
  uint8_t byte = 0;
  bool aborted = false;
  const uint32_t got = link_.Read(&byte, 1, timeoutMs, aborted);
  if (aborted) return StatusAborted;
  out = byte;
  if (got != 1) return StatusTimeout;
  BytesReceived += 1;
  return StatusOk;
}

Status TProtocol::ReceiveBlock(uint8_t* buffer, uint32_t count) {
  if (!link_.Usable()) return StatusPortError;
  bool aborted = false;
  const uint32_t got = link_.Read(buffer, count, timeoutMs_, aborted);
  if (aborted) return StatusAborted;
  if (got != count) return StatusTimeout;
  BytesReceived += count;
  return StatusOk;
}

Status TProtocol::SendByte(uint8_t value, uint32_t timeoutMs) {
  if (const Status s = link_.Write(&value, 1, timeoutMs); s != StatusOk) return s;
  BytesSent += 1;
  if (!link_.echo) return StatusOk;
  uint8_t echo = 0;
  if (ReceiveByte(echo, timeoutMs) != StatusOk || echo != value) return StatusEchoError;
  return StatusOk;
}

Status TProtocol::SendBlockReadEcho(const uint8_t* data, uint32_t count, uint8_t* echo,
                                    uint32_t& got, uint32_t writeTimeoutMs) {
  got = 0;
  if (const Status s = link_.Write(data, count, writeTimeoutMs); s != StatusOk) return s;
  BytesSent += count;
  if (!link_.echo) {
    std::memcpy(echo, data, count);
    got = count;
    return StatusOk;
  }
  // The echo comes within the wire time of count characters of 10 bits, plus 4 ms.
  const uint32_t echoTimeout = LineTimeMs(count, link_.Settings().baudRate, 10) + 4;
  if (!link_.Usable()) return StatusPortError;
  bool aborted = false;
  got = link_.Read(echo, count, echoTimeout, aborted);
  BytesReceived += got;
  return aborted ? StatusAborted : StatusOk;
}

Status TProtocol::SendBlock(const uint8_t* data, uint32_t count, uint32_t writeTimeoutMs) {
  std::vector<uint8_t> echo;
  try {
    echo.resize(static_cast<size_t>(count) + 10);
  } catch (const std::bad_alloc&) {
    return StatusWriteFailed;
  }
  uint32_t got = 0;
  if (const Status s = SendBlockReadEcho(data, count, echo.data(), got, writeTimeoutMs); s != StatusOk) return s;
  if (got != count) return StatusTimeout;
  // Every byte must be the one sent: bytes of an earlier exchange that arrive late would
  // otherwise pass for the echo, and what follows them for the answer to this request.
  if (std::memcmp(echo.data(), data, count) != 0) return StatusEchoError;
  return StatusOk;
}

void TProtocol::DrainLine() { (void)link_.DrainUntilQuiet(kRetryQuietMs, kRetryDrainLimitMs); }

Status TProtocol::SendByteCheckReply(uint8_t value) {
  if (const Status s = SendByte(value); s != StatusOk) return s;
  uint8_t reply = 0;
  if (const Status s = ReceiveByte(reply); s != StatusOk) return s;
  return reply == value ? StatusOk : StatusReplyMismatch;
}

}  // namespace ecu
