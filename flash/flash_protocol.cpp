#include "flash/flash_protocol.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/console.h"
#include "link/process_state.h"

namespace ecu {

// Holds the line lock for one command, from its DTR step to its end, so that the release
// timer cannot drop DTR in between. At the end a pending release starts counting again.
class TFlashPro::Exchange {
 public:
  Exchange() : lock_(LineLock()) {}
  ~Exchange() { RestartReleaseTimer(); }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

namespace {

// Accepted reply body lengths.
struct LengthIs {
  uint8_t value;
  bool operator()(uint8_t m) const { return m == value; }
};
struct LengthIsEither {
  uint8_t a, b;
  bool operator()(uint8_t m) const { return m == a || m == b; }
};

}  // namespace

TFlashPro::TFlashPro() { Name = "Flash     "; }

TFlashPro::~TFlashPro() { ReleaseDtr(); }

int32_t TFlashPro::Open(uint8_t portIndex, uint32_t baudRate, uint8_t parity, uint8_t stopBits,
                        uint8_t dataBits) {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  const int32_t status = TProtocol::Open(portIndex, baudRate, parity, stopBits, dataBits);
  DtrSwitching = 1;
  return status;
}

uint8_t TFlashPro::MaxWriteCount() const {
  return Process().MemorySpace == 3 ? kMaxEepromWrite : kMaxFlashWrite;
}

// ---- DTR hold ----

void TFlashPro::HoldDtr(uint16_t holdMs) {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  ProcessState& p = Process();
  const bool idle = ReleaseTimerId() == 0 && DtrSwitching != 0;
  StopReleaseTimer();
  if (holdMs == 0) DtrSwitching = 0;
  if (idle) {
    const auto start = std::chrono::steady_clock::now();
    if (p.ActivePort) p.ActivePort->SetDtr();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kDtrSettleMs));
    if (p.ActivePort) {
      uint32_t error = 0;
      if (!p.ActivePort->PurgeRxClear(error)) SetStatus(StatusPortError);
    }
  }
  if (DtrSwitching == 1) StartReleaseTimer(holdMs, &DropDtr);
}

void TFlashPro::ReleaseDtr() {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  if (TSerialPort32* port = Process().ActivePort.get()) port->ClearDtr();
  StopReleaseTimer();
}

void TFlashPro::BeginCommand() {
  TxSum = 0;
  RxSum = 0;
  HoldDtr(static_cast<uint16_t>((Process().LinkTimeout + DtrHoldExtra) & 0xFFFF));
}

// ---- Frame primitives ----

int32_t TFlashPro::SendFrameByte(uint8_t byte) {
  TxSum = static_cast<uint8_t>(TxSum + byte);
  return SendByte(byte);
}

int32_t TFlashPro::ReceiveFrameByte(uint8_t& byte) {
  const int32_t status = ReceiveByte(byte);
  if (status == StatusOk) RxSum = static_cast<uint8_t>(RxSum + byte);
  return status;
}

int32_t TFlashPro::SendPrefix(const char* text) {
  // A status already in force (6 from the DTR step) is left for the first send to report.
  int32_t status = StatusOk;
  for (const char* c = text; *c != '\0' && status == StatusOk; ++c) {
    status = SendFrameByte(static_cast<uint8_t>(*c));
  }
  return status;
}

int32_t TFlashPro::ReceivePrefix(char* text) {
  const size_t length = std::strlen(ReplyPrefix);
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = 0;
    if (const int32_t status = ReceiveFrameByte(byte); status != StatusOk) {
      text[i] = '\0';
      return status;
    }
    text[i] = static_cast<char>(byte);
  }
  text[length] = '\0';
  return StatusOk;
}

int32_t TFlashPro::SendLength(uint8_t bodyLength) {
  return SendFrameByte(static_cast<uint8_t>(bodyLength + LengthOffset));
}

int32_t TFlashPro::ReceiveLength(uint8_t& bodyLength) {
  uint8_t byte = 0;
  if (const int32_t status = ReceiveFrameByte(byte); status != StatusOk) return status;
  if (byte < LengthOffset) return SetStatus(StatusBadLength);
  bodyLength = static_cast<uint8_t>(byte - LengthOffset);
  return SetStatus(StatusOk);
}

int32_t TFlashPro::SendAddress(uint32_t address) {
  int32_t status = StatusOk;
  for (uint8_t i = 0; i < AddressSize && status == StatusOk; ++i) {
    status = SendFrameByte(static_cast<uint8_t>(address >> (8 * i)));
  }
  return status;
}

int32_t TFlashPro::SendWord(uint16_t value) {
  if (const int32_t status = SendFrameByte(static_cast<uint8_t>(value)); status != StatusOk) {
    return status;
  }
  return SendFrameByte(static_cast<uint8_t>(value >> 8));
}

int32_t TFlashPro::ReceiveWord(uint16_t& value) {
  uint8_t low = 0;
  uint8_t high = 0;
  if (const int32_t status = ReceiveFrameByte(low); status != StatusOk) return status;
  if (const int32_t status = ReceiveFrameByte(high); status != StatusOk) return status;
  value = static_cast<uint16_t>(low | (high << 8));
  return StatusOk;
}

int32_t TFlashPro::SendChecksum() { return SendFrameByte(static_cast<uint8_t>(0 - TxSum)); }

int32_t TFlashPro::ReceiveReply(uint8_t* buffer, uint8_t& bodyLength) {
  if (const int32_t status = ReceivePrefix(ReceivedPrefix); status != StatusOk) return status;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return SetStatus(StatusBadPrefix);
  uint8_t m = 0;
  if (const int32_t status = ReceiveLength(m); status != StatusOk) return status;
  for (uint32_t i = 0; i <= m; ++i) {
    if (const int32_t status = ReceiveFrameByte(buffer[i]); status != StatusOk) return status;
  }
  bodyLength = m;
  if (RxSum != 0) return SetStatus(StatusChecksumError);
  return SetStatus(StatusOk);
}

// ---- Command helpers ----

int32_t TFlashPro::SendRequest(const uint8_t* body, uint8_t bodyLength) {
  if (const int32_t s = SendPrefix(RequestPrefix); s != StatusOk) return s;
  if (const int32_t s = SendLength(bodyLength); s != StatusOk) return s;
  for (uint8_t i = 0; i < bodyLength; ++i) {
    if (const int32_t s = SendFrameByte(body[i]); s != StatusOk) return s;
  }
  return SendChecksum();
}

template <typename Accepts>
int32_t TFlashPro::ReceiveCheckedReply(uint8_t code, Accepts accepted, uint8_t* buffer,
                                       uint8_t& bodyLength) {
  if (const int32_t status = ReceivePrefix(ReceivedPrefix); status != StatusOk) return status;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return SetStatus(StatusBadPrefix);
  uint8_t m = 0;
  if (const int32_t status = ReceiveLength(m); status != StatusOk) return status;
  if (!accepted(m)) return SetStatus(StatusBadLength);
  for (uint32_t i = 0; i <= m; ++i) {
    if (const int32_t status = ReceiveFrameByte(buffer[i]); status != StatusOk) return status;
  }
  if (RxSum != 0) return SetStatus(StatusChecksumError);
  if (buffer[0] != code) return SetStatus(StatusUnexpectedReply);
  bodyLength = m;
  return SetStatus(StatusOk);
}

template <typename Accepts>
int32_t TFlashPro::SimpleExchange(const uint8_t* body, uint8_t bodyLength, Accepts accepted,
                                  uint8_t* reply, uint8_t& replyLength) {
  Exchange exchange;
  BeginCommand();
  if (const int32_t s = SendRequest(body, bodyLength); s != StatusOk) return s;
  return ReceiveCheckedReply(body[0], accepted, reply, replyLength);
}

// ---- Commands used by the job ----

int32_t TFlashPro::SetLimits(uint16_t eraseLimit, uint8_t programLimit) {
  Exchange exchange;
  BeginCommand();
  if (const int32_t s = SendPrefix(RequestPrefix); s != StatusOk) return s;
  if (const int32_t s = SendLength(4); s != StatusOk) return s;
  if (const int32_t s = SendFrameByte(CmdSetLimits); s != StatusOk) return s;
  EraseLimit = eraseLimit;
  if (const int32_t s = SendWord(eraseLimit); s != StatusOk) return s;
  ProgramLimit = programLimit;
  if (const int32_t s = SendFrameByte(programLimit); s != StatusOk) return s;
  if (const int32_t s = SendChecksum(); s != StatusOk) return s;

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = ReceiveCheckedReply(CmdSetLimits, LengthIs{4}, reply, m); s != StatusOk) {
    return s;
  }
  const uint16_t keptErase = static_cast<uint16_t>(reply[1] | (reply[2] << 8));
  if (keptErase != eraseLimit) return SetStatus(StatusEraseLimitMismatch);
  if (reply[3] != programLimit) return SetStatus(StatusProgramLimitMismatch);
  return SetStatus(StatusOk);
}

int32_t TFlashPro::EraseFlash() {
  TxSum = 0;
  RxSum = 0;
  if (Process().MemorySpace != 2) return SetStatus(StatusNotFlashSpace);
  Exchange exchange;
  BeginCommand();

  std::vector<uint8_t> frame(RequestPrefix, RequestPrefix + std::strlen(RequestPrefix));
  frame.push_back(LengthOffset + 1);
  frame.push_back(CmdEraseFlash);
  for (uint8_t b : frame) TxSum = static_cast<uint8_t>(TxSum + b);
  frame.push_back(static_cast<uint8_t>(0 - TxSum));
  if (const int32_t s = SendBlock(frame.data(), static_cast<uint32_t>(frame.size()));
      s != StatusOk) {
    return s;
  }

  if (const int32_t s = ReceivePrefix(ReceivedPrefix); s != StatusOk) return s;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return SetStatus(StatusBadPrefix);
  uint8_t m = 0;
  if (const int32_t s = ReceiveLength(m); s != StatusOk) return s;
  if (m != 5) return SetStatus(StatusBadLength);
  uint8_t code = 0;
  uint16_t eraseCount = 0;
  uint16_t unused = 0;
  uint8_t checksum = 0;
  if (const int32_t s = ReceiveFrameByte(code); s != StatusOk) return s;
  if (const int32_t s = ReceiveWord(eraseCount); s != StatusOk) return s;
  if (const int32_t s = ReceiveWord(unused); s != StatusOk) return s;
  if (const int32_t s = ReceiveFrameByte(checksum); s != StatusOk) return s;
  if (RxSum != 0) return SetStatus(StatusChecksumError);
  if (code != CmdEraseFlash) return SetStatus(StatusUnexpectedReply);
  if (eraseCount == EraseLimit) return SetStatus(StatusEraseFailed);
  return SetStatus(StatusOk);
}

int32_t TFlashPro::WriteBlock(uint32_t address, const uint8_t* data, uint8_t count) {
  TxSum = 0;
  RxSum = 0;
  ProcessState& p = Process();
  const uint8_t space = p.MemorySpace;
  uint8_t code = 0;
  int32_t failure = StatusOk;
  switch (space) {
    case 1: code = CmdWriteRam; failure = StatusDeviceFailure; break;
    case 2: code = CmdWriteFlash; failure = StatusFlashFailure; break;
    case 3: code = CmdWriteEeprom; failure = StatusDeviceFailure; break;
    default: return SetStatus(StatusWriteNotSupported);
  }
  Exchange exchange;
  BeginCommand();

  const bool paged = space != 3;
  std::vector<uint8_t> frame(RequestPrefix, RequestPrefix + std::strlen(RequestPrefix));
  frame.push_back(static_cast<uint8_t>(AddressSize + count + (paged ? 0x58 : 0x57)));
  frame.push_back(code);
  if (paged) frame.push_back(p.AddressPage);
  for (uint8_t i = 0; i < AddressSize; ++i) {
    frame.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  frame.push_back(count);
  frame.insert(frame.end(), data, data + count);
  for (uint8_t b : frame) TxSum = static_cast<uint8_t>(TxSum + b);
  frame.push_back(static_cast<uint8_t>(0 - TxSum));
  if (const int32_t s = SendBlock(frame.data(), static_cast<uint32_t>(frame.size()));
      s != StatusOk) {
    return s;
  }

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIsEither accepted{2, static_cast<uint8_t>(AddressSize + 4)};
  if (const int32_t s = ReceiveCheckedReply(code, accepted, reply, m); s != StatusOk) return s;
  return SetStatus(reply[1] == 0 ? failure : StatusOk);
}

int32_t TFlashPro::ReadBlock(uint32_t address, uint8_t* buffer, uint8_t count) {
  TxSum = 0;
  RxSum = 0;
  ProcessState& p = Process();
  const uint8_t space = p.MemorySpace;
  uint8_t code = 0;
  switch (space) {
    case 0: code = CmdReadCode; break;
    case 1: code = CmdReadRam; break;
    case 2: code = CmdReadFlash; break;
    case 3: code = CmdReadEeprom; break;
    default: return SetStatus(StatusReadNotSupported);
  }
  Exchange exchange;
  BeginCommand();

  const bool paged = space == 1 || space == 2;
  if (const int32_t s = SendPrefix(RequestPrefix); s != StatusOk) return s;
  if (const int32_t s = SendLength(static_cast<uint8_t>(AddressSize + (paged ? 3 : 2)));
      s != StatusOk) {
    return s;
  }
  if (const int32_t s = SendFrameByte(code); s != StatusOk) return s;
  if (paged) {
    if (const int32_t s = SendFrameByte(p.AddressPage); s != StatusOk) return s;
  }
  if (const int32_t s = SendAddress(address); s != StatusOk) return s;
  if (const int32_t s = SendFrameByte(count); s != StatusOk) return s;
  if (const int32_t s = SendChecksum(); s != StatusOk) return s;

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIs accepted{static_cast<uint8_t>(count + 1)};
  if (count == 0xFF) {
    // A body of 256 bytes cannot be framed: no reply can match.
    if (const int32_t s = ReceiveCheckedReply(code, [](uint8_t) { return false; }, reply, m);
        s != StatusOk) {
      return s;
    }
  } else if (const int32_t s = ReceiveCheckedReply(code, accepted, reply, m); s != StatusOk) {
    return s;
  }
  std::memcpy(buffer, reply + 1, count);
  return SetStatus(StatusOk);
}

int32_t TFlashPro::WriteMemory(uint32_t address, const uint8_t* data, uint8_t count) {
  // Larger blocks do not fit the bootstraps' request buffer; a count of 0 would make them
  // run past it. Such a block is refused before anything is sent.
  if (count == 0 || count > MaxWriteCount()) return SetStatus(StatusWriteNotSupported);
  uint8_t attempts = Process().TransferAttempts;
  if (attempts == 0) return Process().ProtocolStatus;
  for (;;) {
    const int32_t status = WriteBlock(address, data, count);
    if (status == StatusOk) return status;
    if (--attempts == 0) return status;
    Reopen();
  }
}

int32_t TFlashPro::ReadMemory(uint32_t address, uint8_t* buffer, uint8_t count) {
  // A read reply of more bytes does not fit the bootstraps' RAM; a count of 0 would make them
  // run past their buffer.
  if (count == 0 || count > kMaxRead) return SetStatus(StatusReadNotSupported);
  uint8_t attempts = Process().TransferAttempts;
  if (attempts == 0) return Process().ProtocolStatus;
  for (;;) {
    const int32_t status = ReadBlock(address, buffer, count);
    if (status == StatusOk) return status;
    if (--attempts == 0) return status;
    Reopen();
  }
}

int32_t TFlashPro::Finish() {
  Exchange exchange;
  BeginCommand();
  const uint8_t body[] = {CmdFinish};
  if (const int32_t s = SendRequest(body, 1); s != StatusOk) return s;
  return SetStatus(StatusOk);
}

// ---- Further commands ----

int32_t TFlashPro::FlashReset() {
  Exchange exchange;
  BeginCommand();
  const uint8_t body[] = {CmdFlashReset};
  if (const int32_t s = SendRequest(body, 1); s != StatusOk) return s;
  return SetStatus(StatusOk);
}

int32_t TFlashPro::Configure(uint8_t subCode, uint8_t value) {
  const uint8_t body[] = {CmdConfigure, subCode, value};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 3, LengthIs{2}, reply, m); s != StatusOk) return s;
  return SetStatus(reply[1] != 0 ? StatusUnexpectedReply : StatusOk);
}

int32_t TFlashPro::TestFlash() {
  const uint8_t body[] = {CmdTestFlash};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIsEither accepted{2, static_cast<uint8_t>(AddressSize + 5)};
  if (const int32_t s = SimpleExchange(body, 1, accepted, reply, m); s != StatusOk) return s;
  if (reply[1] == 0) return SetStatus(StatusOk);
  // A failure report of 2 bytes carries no details.
  if (m > 5) TestExpected = reply[5];
  return SetStatus(StatusFlashFailure);
}

int32_t TFlashPro::WriteChecksum(uint16_t address) {
  const uint8_t body[] = {CmdWriteChecksum, static_cast<uint8_t>(address),
                          static_cast<uint8_t>(address >> 8)};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 3, LengthIsEither{2, 3}, reply, m); s != StatusOk) {
    return s;
  }
  if (reply[1] == 0) return SetStatus(StatusOk);
  // A failure report of 2 bytes carries no chip code: it counts as code 0.
  FlashChipId = m >= 3 ? reply[2] : 0;
  return SetStatus(FlashChipId != 0 ? StatusUnknownFlashChip : StatusFlashFailure);
}

int32_t TFlashPro::GetShortText(uint8_t& code, char (&text)[5]) {
  const uint8_t body[] = {CmdGetShortText};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 1, LengthIs{6}, reply, m); s != StatusOk) return s;
  code = reply[1];
  std::memcpy(text, reply + 2, 4);
  text[4] = '\0';
  return SetStatus(StatusOk);
}

int32_t TFlashPro::GetLongText(uint8_t& code, char (&text)[17]) {
  const uint8_t body[] = {CmdGetLongText};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 1, LengthIs{18}, reply, m); s != StatusOk) return s;
  code = reply[1];
  std::memcpy(text, reply + 2, 16);
  text[16] = '\0';
  return SetStatus(StatusOk);
}

int32_t TFlashPro::GetTwoBytes(uint8_t& first, uint8_t& second) {
  const uint8_t body[] = {CmdGetTwoBytes};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 1, LengthIs{3}, reply, m); s != StatusOk) return s;
  first = reply[2];
  second = reply[1];
  return SetStatus(StatusOk);
}

int32_t TFlashPro::SetByte(uint8_t value) {
  const uint8_t body[] = {CmdSetByte, value};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const int32_t s = SimpleExchange(body, 2, LengthIs{2}, reply, m); s != StatusOk) return s;
  return SetStatus(reply[1] != 0 ? StatusDeviceFailure : StatusOk);
}

int32_t TFlashPro::RunTask(uint8_t first, uint8_t second) {
  Exchange exchange;
  BeginCommand();
  const uint8_t body[] = {CmdRunTask, first, second};
  if (const int32_t s = SendRequest(body, 3); s != StatusOk) return s;

  uint8_t reply[kReplyBufferSize] = {};
  for (;;) {
    uint8_t m = 0;
    if (const int32_t s = ReceiveReply(reply, m); s != StatusOk) return s;
    // Byte 0 of an empty body would be the checksum.
    if (m == 0) return SetStatus(StatusBadLength);
    if (reply[0] != CmdRunTask) return SetStatus(StatusUnexpectedReply);
    if (m < 2) return SetStatus(StatusBadLength);
    const uint8_t subCode = reply[1];
    switch (subCode) {
      case 0: {
        if (m < 4) return SetStatus(StatusBadLength);
        const uint8_t done = reply[2];
        const uint8_t total = reply[3];
        if (total == 0) {
          ShowProgress(done == total ? 100 : 0);
        } else {
          ShowProgress(done * 100 / total);
        }
        if (done == total) return SetStatus(StatusOk);
        break;
      }
      case 1:
        if (m < 3) return SetStatus(StatusBadLength);
        FlashChipId = reply[2];
        return SetStatus(StatusUnknownFlashChip);
      case 2: return SetStatus(StatusTaskResult2);
      case 3: return SetStatus(StatusTaskResult3);
      case 4: return SetStatus(StatusDeviceFailure);
      case 5: return SetStatus(StatusTaskResult5);
      case 6: return SetStatus(StatusTaskResult6);
      case 7: return SetStatus(StatusTaskResult7);
      case 8: return SetStatus(StatusTaskResult8);
      case 9: return SetStatus(StatusTaskResult9);
      case 10: return SetStatus(StatusTaskResult10);
      default: return SetStatus(StatusUnknownResult);
    }
  }
}

}  // namespace ecu
