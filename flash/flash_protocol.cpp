#include "flash/flash_protocol.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace ecu {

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

// The boot program sends a reply frame in one go, so once its first byte is in, the rest
// follows at the line's pace: a long time-out (the erase's minutes) is for the first byte only,
// and a frame that lost a byte on the way is given up after this instead.
constexpr uint32_t kInFrameTimeoutMs = 1000;

class InFrameTimeout {
 public:
  explicit InFrameTimeout(TProtocol& protocol) : protocol_(protocol), kept_(protocol.Timeout()) {
    if (kept_ > kInFrameTimeoutMs) protocol_.SetTimeout(kInFrameTimeoutMs);
  }
  ~InFrameTimeout() { protocol_.SetTimeout(kept_); }
  InFrameTimeout(const InFrameTimeout&) = delete;
  InFrameTimeout& operator=(const InFrameTimeout&) = delete;

 private:
  TProtocol& protocol_;
  uint32_t kept_;
};

}  // namespace

TFlashPro::TFlashPro(Link& link) : TProtocol(link), releaseTimer_(link.Lock()) {
  Name = "Flash     ";
}

TFlashPro::~TFlashPro() { ReleaseDtr(); }

Status TFlashPro::Open(const std::string& device, uint32_t baudRate, uint8_t parity,
                       uint8_t stopBits, uint8_t dataBits) {
  std::lock_guard<std::recursive_mutex> lock(GetLink().Lock());
  const Status status = TProtocol::Open(device, baudRate, parity, stopBits, dataBits);
  DtrSwitching = 1;
  return status;
}

uint8_t TFlashPro::MaxWriteCount(MemorySpace space) const {
  return space == MemorySpace::Eeprom ? kMaxEepromWrite : kMaxFlashWrite;
}

// ---- DTR hold ----

void TFlashPro::HoldDtr(uint16_t holdMs) {
  Link& link = GetLink();
  std::lock_guard<std::recursive_mutex> lock(link.Lock());
  const bool idle = releaseTimer_.Id() == 0 && DtrSwitching != 0;
  releaseTimer_.Stop();
  if (holdMs == 0) DtrSwitching = 0;
  if (idle) {
    (void)link.SetDtr();
    link.Pause(kDtrSettleMs);
    if (link.IsOpen() && !link.DiscardInput()) link.MarkFailed(link.LastOsFailure().code);
  }
  if (DtrSwitching == 1) {
    releaseTimer_.Start(holdMs, [&link] { (void)link.ClearDtr(); });
  }
}

void TFlashPro::ReleaseDtr() {
  std::lock_guard<std::recursive_mutex> lock(GetLink().Lock());
  (void)GetLink().ClearDtr();
  releaseTimer_.Stop();
}

void TFlashPro::BeginCommand() {
  TxSum = 0;
  RxSum = 0;
  HoldDtr(static_cast<uint16_t>((Timeout() + DtrHoldExtra) & 0xFFFF));
}

// ---- Frame primitives ----

Status TFlashPro::SendFrameByte(uint8_t byte) {
  TxSum = static_cast<uint8_t>(TxSum + byte);
  return SendByte(byte);
}

Status TFlashPro::ReceiveFrameByte(uint8_t& byte) {
  const Status status = ReceiveByte(byte);
  if (status == StatusOk) RxSum = static_cast<uint8_t>(RxSum + byte);
  return status;
}

Status TFlashPro::SendPrefix(const char* text) {
  // A status already in force (6 from the DTR step) is left for the first send to report.
  Status status = StatusOk;
  for (const char* c = text; *c != '\0' && status == StatusOk; ++c) {
    status = SendFrameByte(static_cast<uint8_t>(*c));
  }
  return status;
}

Status TFlashPro::ReceivePrefix(char* text) {
  const size_t length = std::strlen(ReplyPrefix);
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = 0;
    if (const Status status = ReceiveFrameByte(byte); status != StatusOk) {
      text[i] = '\0';
      return status;
    }
    text[i] = static_cast<char>(byte);
  }
  text[length] = '\0';
  return StatusOk;
}

Status TFlashPro::SendLength(uint8_t bodyLength) {
  return SendFrameByte(static_cast<uint8_t>(bodyLength + LengthOffset));
}

Status TFlashPro::ReceiveLength(uint8_t& bodyLength) {
  uint8_t byte = 0;
  if (const Status status = ReceiveFrameByte(byte); status != StatusOk) return status;
  if (byte < LengthOffset) return StatusBadLength;
  bodyLength = static_cast<uint8_t>(byte - LengthOffset);
  return StatusOk;
}

Status TFlashPro::SendAddress(uint32_t address) {
  Status status = StatusOk;
  for (uint8_t i = 0; i < AddressSize && status == StatusOk; ++i) {
    status = SendFrameByte(static_cast<uint8_t>(address >> (8 * i)));
  }
  return status;
}

Status TFlashPro::SendWord(uint16_t value) {
  if (const Status status = SendFrameByte(static_cast<uint8_t>(value)); status != StatusOk) {
    return status;
  }
  return SendFrameByte(static_cast<uint8_t>(value >> 8));
}

Status TFlashPro::ReceiveWord(uint16_t& value) {
  uint8_t low = 0;
  uint8_t high = 0;
  if (const Status status = ReceiveFrameByte(low); status != StatusOk) return status;
  if (const Status status = ReceiveFrameByte(high); status != StatusOk) return status;
  value = static_cast<uint16_t>(low | (high << 8));
  return StatusOk;
}

Status TFlashPro::SendChecksum() { return SendFrameByte(static_cast<uint8_t>(0 - TxSum)); }

Status TFlashPro::ReceiveReply(uint8_t* buffer, uint8_t& bodyLength) {
  if (const Status status = ReceivePrefix(ReceivedPrefix); status != StatusOk) return status;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return StatusBadPrefix;
  const InFrameTimeout inFrame(*this);
  uint8_t m = 0;
  if (const Status status = ReceiveLength(m); status != StatusOk) return status;
  for (uint32_t i = 0; i <= m; ++i) {
    if (const Status status = ReceiveFrameByte(buffer[i]); status != StatusOk) return status;
  }
  bodyLength = m;
  if (RxSum != 0) return StatusChecksumError;
  return StatusOk;
}

// ---- Command helpers ----

Status TFlashPro::SendRequest(const uint8_t* body, uint8_t bodyLength) {
  std::vector<uint8_t> frame(RequestPrefix, RequestPrefix + std::strlen(RequestPrefix));
  frame.push_back(static_cast<uint8_t>(bodyLength + LengthOffset));
  frame.insert(frame.end(), body, body + bodyLength);
  for (uint8_t b : frame) TxSum = static_cast<uint8_t>(TxSum + b);
  frame.push_back(static_cast<uint8_t>(0 - TxSum));
  TxSum = 0;
  return SendBlock(frame.data(), static_cast<uint32_t>(frame.size()));
}

template <typename Accepts>
Status TFlashPro::ReceiveCheckedReply(uint8_t code, Accepts accepted, uint8_t* buffer,
                                       uint8_t& bodyLength) {
  if (const Status status = ReceivePrefix(ReceivedPrefix); status != StatusOk) return status;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return StatusBadPrefix;
  const InFrameTimeout inFrame(*this);
  uint8_t m = 0;
  if (const Status status = ReceiveLength(m); status != StatusOk) return status;
  if (!accepted(m)) return StatusBadLength;
  for (uint32_t i = 0; i <= m; ++i) {
    if (const Status status = ReceiveFrameByte(buffer[i]); status != StatusOk) return status;
  }
  if (RxSum != 0) return StatusChecksumError;
  if (buffer[0] != code) return StatusUnexpectedReply;
  bodyLength = m;
  return StatusOk;
}

template <typename Accepts>
Status TFlashPro::SimpleExchange(const uint8_t* body, uint8_t bodyLength, Accepts accepted,
                                  uint8_t* reply, uint8_t& replyLength) {
  Exchange exchange(*this);
  BeginCommand();
  if (const Status s = SendRequest(body, bodyLength); s != StatusOk) return s;
  return ReceiveCheckedReply(body[0], accepted, reply, replyLength);
}

// ---- Commands used by the job ----

Status TFlashPro::SetLimits(uint16_t eraseLimit, uint8_t programLimit) {
  Exchange exchange(*this);
  BeginCommand();
  EraseLimit = eraseLimit;
  ProgramLimit = programLimit;
  const uint8_t body[] = {CmdSetLimits, static_cast<uint8_t>(eraseLimit),
                          static_cast<uint8_t>(eraseLimit >> 8), programLimit};
  // Sent once per job and not tried again: after an echo garbled on its way back the reply
  // still decides, as no earlier request can have left one of this kind on the line.
  if (const Status s = SendRequest(body, sizeof body); s != StatusOk && s != StatusEchoError) {
    return s;
  }

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = ReceiveCheckedReply(CmdSetLimits, LengthIs{4}, reply, m); s != StatusOk) {
    return s;
  }
  const uint16_t keptErase = static_cast<uint16_t>(reply[1] | (reply[2] << 8));
  if (keptErase != eraseLimit) return StatusEraseLimitMismatch;
  if (reply[3] != programLimit) return StatusProgramLimitMismatch;
  return StatusOk;
}

Status TFlashPro::EraseFlash(MemorySpace space) {
  TxSum = 0;
  RxSum = 0;
  if (space != MemorySpace::Flash) return StatusNotFlashSpace;
  Exchange exchange(*this);
  BeginCommand();

  const uint8_t body[] = {CmdEraseFlash};
  // The device may be erasing even when the echo came back garbled: the reply decides. No
  // earlier request can have left an erase reply on the line.
  if (const Status s = SendRequest(body, 1); s != StatusOk && s != StatusEchoError) return s;

  if (const Status s = ReceivePrefix(ReceivedPrefix); s != StatusOk) return s;
  if (std::strcmp(ReceivedPrefix, ReplyPrefix) != 0) return StatusBadPrefix;
  const InFrameTimeout inFrame(*this);
  uint8_t m = 0;
  if (const Status s = ReceiveLength(m); s != StatusOk) return s;
  if (m != 5) return StatusBadLength;
  uint8_t code = 0;
  uint16_t eraseCount = 0;
  uint16_t unused = 0;
  uint8_t checksum = 0;
  if (const Status s = ReceiveFrameByte(code); s != StatusOk) return s;
  if (const Status s = ReceiveWord(eraseCount); s != StatusOk) return s;
  if (const Status s = ReceiveWord(unused); s != StatusOk) return s;
  if (const Status s = ReceiveFrameByte(checksum); s != StatusOk) return s;
  if (RxSum != 0) return StatusChecksumError;
  if (code != CmdEraseFlash) return StatusUnexpectedReply;
  if (eraseCount == EraseLimit) return StatusEraseFailed;
  return StatusOk;
}

Status TFlashPro::WriteBlock(MemorySpace space, uint32_t address, const uint8_t* data,
                             uint8_t count) {
  TxSum = 0;
  RxSum = 0;
  uint8_t code = 0;
  Status failure = StatusOk;
  switch (space) {
    case MemorySpace::Ram: code = CmdWriteRam; failure = StatusDeviceFailure; break;
    case MemorySpace::Flash: code = CmdWriteFlash; failure = StatusFlashFailure; break;
    case MemorySpace::Eeprom: code = CmdWriteEeprom; failure = StatusDeviceFailure; break;
    default: return StatusWriteNotSupported;
  }
  Exchange exchange(*this);
  BeginCommand();

  const bool paged = space != MemorySpace::Eeprom;
  std::vector<uint8_t> body;
  body.push_back(code);
  if (paged) body.push_back(PageOf(address));
  for (uint8_t i = 0; i < AddressSize; ++i) {
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  body.push_back(count);
  body.insert(body.end(), data, data + count);
  if (const Status s = SendRequest(body.data(), static_cast<uint8_t>(body.size()));
      s != StatusOk) {
    return s;
  }

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIsEither accepted{2, static_cast<uint8_t>(AddressSize + 4)};
  if (const Status s = ReceiveCheckedReply(code, accepted, reply, m); s != StatusOk) return s;
  return reply[1] == 0 ? failure : StatusOk;
}

Status TFlashPro::ReadBlock(MemorySpace space, uint32_t address, uint8_t* buffer,
                            uint8_t count) {
  TxSum = 0;
  RxSum = 0;
  uint8_t code = 0;
  switch (space) {
    case MemorySpace::Code: code = CmdReadCode; break;
    case MemorySpace::Ram: code = CmdReadRam; break;
    case MemorySpace::Flash: code = CmdReadFlash; break;
    case MemorySpace::Eeprom: code = CmdReadEeprom; break;
    default: return StatusReadNotSupported;
  }
  Exchange exchange(*this);
  BeginCommand();

  const bool paged = space == MemorySpace::Ram || space == MemorySpace::Flash;
  std::vector<uint8_t> body;
  body.push_back(code);
  if (paged) body.push_back(PageOf(address));
  for (uint8_t i = 0; i < AddressSize; ++i) {
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  body.push_back(count);
  if (const Status s = SendRequest(body.data(), static_cast<uint8_t>(body.size()));
      s != StatusOk) {
    return s;
  }

  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIs accepted{static_cast<uint8_t>(count + 1)};
  if (count == 0xFF) {
    // A body of 256 bytes cannot be framed: no reply can match.
    if (const Status s = ReceiveCheckedReply(code, [](uint8_t) { return false; }, reply, m);
        s != StatusOk) {
      return s;
    }
  } else if (const Status s = ReceiveCheckedReply(code, accepted, reply, m); s != StatusOk) {
    return s;
  }
  std::memcpy(buffer, reply + 1, count);
  return StatusOk;
}

Status TFlashPro::WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                              uint8_t count) {
  // Larger blocks do not fit the bootstraps' request buffer; a count of 0 would make them
  // run past it. Such a block is refused before anything is sent.
  if (count == 0 || count > MaxWriteCount(space)) return StatusWriteNotSupported;
  // A space without a write command is refused at once, not tried again.
  if (space != MemorySpace::Ram && space != MemorySpace::Flash && space != MemorySpace::Eeprom) {
    return StatusWriteNotSupported;
  }
  return WithAttempts([&] { return WriteBlock(space, address, data, count); });
}

Status TFlashPro::ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer,
                             uint8_t count) {
  // A read reply of more bytes does not fit the bootstraps' RAM; a count of 0 would make them
  // run past their buffer.
  if (count == 0 || count > kMaxRead) return StatusReadNotSupported;
  // A space without a read command is refused at once, not tried again.
  if (static_cast<uint8_t>(space) > static_cast<uint8_t>(MemorySpace::Eeprom)) {
    return StatusReadNotSupported;
  }
  return WithAttempts([&] { return ReadBlock(space, address, buffer, count); });
}

Status TFlashPro::Finish() {
  Exchange exchange(*this);
  BeginCommand();
  const uint8_t body[] = {CmdFinish};
  // No reply follows: an echo garbled on its way back changes nothing of what was done.
  if (const Status s = SendRequest(body, 1); s != StatusOk && s != StatusEchoError) return s;
  return StatusOk;
}

// ---- Further commands ----

Status TFlashPro::FlashReset() {
  Exchange exchange(*this);
  BeginCommand();
  const uint8_t body[] = {CmdFlashReset};
  // No reply follows, as for Finish.
  if (const Status s = SendRequest(body, 1); s != StatusOk && s != StatusEchoError) return s;
  return StatusOk;
}

Status TFlashPro::Configure(uint8_t subCode, uint8_t value) {
  const uint8_t body[] = {CmdConfigure, subCode, value};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 3, LengthIs{2}, reply, m); s != StatusOk) return s;
  return reply[1] != 0 ? StatusUnexpectedReply : StatusOk;
}

Status TFlashPro::TestFlash() {
  const uint8_t body[] = {CmdTestFlash};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  const LengthIsEither accepted{2, static_cast<uint8_t>(AddressSize + 5)};
  if (const Status s = SimpleExchange(body, 1, accepted, reply, m); s != StatusOk) return s;
  if (reply[1] == 0) return StatusOk;
  // A failure report of 2 bytes carries no details.
  if (m > 5) TestExpected = reply[5];
  return StatusFlashFailure;
}

Status TFlashPro::WriteChecksum(uint16_t address) {
  const uint8_t body[] = {CmdWriteChecksum, static_cast<uint8_t>(address),
                          static_cast<uint8_t>(address >> 8)};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 3, LengthIsEither{2, 3}, reply, m); s != StatusOk) {
    return s;
  }
  if (reply[1] == 0) return StatusOk;
  // A failure report of 2 bytes carries no chip code: it counts as code 0.
  FlashChipId = m >= 3 ? reply[2] : 0;
  return FlashChipId != 0 ? StatusUnknownFlashChip : StatusFlashFailure;
}

Status TFlashPro::GetShortText(uint8_t& code, char (&text)[5]) {
  const uint8_t body[] = {CmdGetShortText};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 1, LengthIs{6}, reply, m); s != StatusOk) return s;
  code = reply[1];
  std::memcpy(text, reply + 2, 4);
  text[4] = '\0';
  return StatusOk;
}

Status TFlashPro::GetLongText(uint8_t& code, char (&text)[17]) {
  const uint8_t body[] = {CmdGetLongText};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 1, LengthIs{18}, reply, m); s != StatusOk) return s;
  code = reply[1];
  std::memcpy(text, reply + 2, 16);
  text[16] = '\0';
  return StatusOk;
}

Status TFlashPro::GetTwoBytes(uint8_t& first, uint8_t& second) {
  const uint8_t body[] = {CmdGetTwoBytes};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 1, LengthIs{3}, reply, m); s != StatusOk) return s;
  first = reply[2];
  second = reply[1];
  return StatusOk;
}

Status TFlashPro::SetByte(uint8_t value) {
  const uint8_t body[] = {CmdSetByte, value};
  uint8_t reply[kReplyBufferSize] = {};
  uint8_t m = 0;
  if (const Status s = SimpleExchange(body, 2, LengthIs{2}, reply, m); s != StatusOk) return s;
  return reply[1] != 0 ? StatusDeviceFailure : StatusOk;
}

Status TFlashPro::RunTask(uint8_t first, uint8_t second, const ProgressFn& progress) {
  Exchange exchange(*this);
  BeginCommand();
  const uint8_t body[] = {CmdRunTask, first, second};
  if (const Status s = SendRequest(body, 3); s != StatusOk) return s;

  uint8_t reply[kReplyBufferSize] = {};
  for (;;) {
    uint8_t m = 0;
    if (const Status s = ReceiveReply(reply, m); s != StatusOk) return s;
    // Byte 0 of an empty body would be the checksum.
    if (m == 0) return StatusBadLength;
    if (reply[0] != CmdRunTask) return StatusUnexpectedReply;
    if (m < 2) return StatusBadLength;
    const uint8_t subCode = reply[1];
    switch (subCode) {
      case 0: {
        if (m < 4) return StatusBadLength;
        const uint8_t done = reply[2];
        const uint8_t total = reply[3];
        if (total == 0) {
          ReportProgress(progress, done == total ? 100 : 0);
        } else {
          ReportProgress(progress, done * 100 / total);
        }
        if (done == total) return StatusOk;
        break;
      }
      case 1:
        if (m < 3) return StatusBadLength;
        FlashChipId = reply[2];
        return StatusUnknownFlashChip;
      case 2: return StatusTaskResult2;
      case 3: return StatusTaskResult3;
      case 4: return StatusDeviceFailure;
      case 5: return StatusTaskResult5;
      case 6: return StatusTaskResult6;
      case 7: return StatusTaskResult7;
      case 8: return StatusTaskResult8;
      case 9: return StatusTaskResult9;
      case 10: return StatusTaskResult10;
      default: return StatusUnknownResult;
    }
  }
}

}  // namespace ecu
