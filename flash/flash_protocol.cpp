#include "flash/flash_protocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "flash/fast_commands.h"

namespace ecu {

namespace {

// The boot program sends a reply frame in one go, so once its first byte is in, the rest
// follows at the line's pace: a long bound (the erase's minutes) is for the first byte only,
// and a frame that lost a byte on the way is given up after this instead.
constexpr uint32_t kInFrameTimeoutMs = 1000;

}  // namespace

TFlashPro::TFlashPro(Link& link) : TProtocol(link), releaseTimer_(link.Lock()) {
  Name = "Flash     ";
}

TFlashPro::~TFlashPro() { ReleaseDtr(); }

Status TFlashPro::Open(const std::string& device, uint32_t baudRate, Parity parity,
                       StopBits stopBits, uint8_t dataBits) {
  std::lock_guard<std::recursive_mutex> lock(GetLink().Lock());
  const Status status = TProtocol::Open(device, baudRate, parity, stopBits, dataBits);
  dtrSwitching_ = true;
  return status;
}

uint8_t TFlashPro::MaxWriteCount(MemorySpace space) const {
  return space == MemorySpace::Eeprom ? kMaxEepromWrite : kMaxFlashWrite;
}

// ---- DTR hold ----

void TFlashPro::HoldDtr(uint16_t holdMs) {
  Link& link = GetLink();
  std::lock_guard<std::recursive_mutex> lock(link.Lock());
  const bool idle = releaseTimer_.Id() == 0 && dtrSwitching_;
  releaseTimer_.Stop();
  if (holdMs == 0) dtrSwitching_ = false;
  if (idle) {
    (void)link.SetDtr();
    link.Pause(kDtrSettleMs);
    if (link.IsOpen() && !link.DiscardInput()) link.MarkFailed(link.LastOsFailure().code);
  }
  if (dtrSwitching_) {
    releaseTimer_.Start(holdMs, [&link] { (void)link.ClearDtr(); });
  }
}

void TFlashPro::ReleaseDtr() {
  std::lock_guard<std::recursive_mutex> lock(GetLink().Lock());
  (void)GetLink().ClearDtr();
  releaseTimer_.Stop();
}

// ---- The exchange ----

std::vector<uint8_t> BuildRequestFrame(const char* prefix, const uint8_t* body, uint8_t size) {
  std::vector<uint8_t> frame;
  frame.reserve(std::strlen(prefix) + size + 2u);
  frame.assign(prefix, prefix + std::strlen(prefix));
  frame.push_back(static_cast<uint8_t>(size + LengthOffset));
  for (uint8_t i = 0; i < size; ++i) frame.push_back(body[i]);
  uint8_t sum = 0;
  for (const uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(static_cast<uint8_t>(0 - sum));
  return frame;
}

void TFlashPro::BeginCommand(uint32_t boundMs) {
  HoldDtr(static_cast<uint16_t>((boundMs + DtrHoldExtra) & 0xFFFF));
}

Status TFlashPro::SendRequest(const uint8_t* body, uint8_t size, uint32_t boundMs,
                              const uint8_t* trailer, size_t trailerSize) {
  BeginCommand(boundMs);
  std::vector<uint8_t> frame = BuildRequestFrame(RequestPrefix, body, size);
  frame.reserve(frame.size() + trailerSize);
  for (size_t i = 0; i < trailerSize; ++i) frame.push_back(trailer[i]);
  return SendBlock(frame.data(), static_cast<uint32_t>(frame.size()), boundMs);
}

Status TFlashPro::ReceiveReplyByte(uint8_t* frame, size_t& got, uint32_t timeoutMs) {
  const Status status = ReceiveByte(frame[got], timeoutMs);
  if (status == StatusOk) ++got;
  return status;
}

Status TFlashPro::ReadReply(uint8_t code, ReplyLengths lengths, ReplyCheck check,
                            uint32_t boundMs, Reply& reply) {
  uint8_t frame[kReplyBufferSize + sizeof ReplyPrefix] = {};
  size_t got = 0;
  const size_t prefix = std::strlen(ReplyPrefix);
  for (size_t i = 0; i < prefix; ++i) {
    if (const Status s = ReceiveReplyByte(frame, got, boundMs); s != StatusOk) return s;
  }
  if (std::memcmp(frame, ReplyPrefix, prefix) != 0) return StatusBadPrefix;
  const uint32_t inFrameMs = std::min(boundMs, kInFrameTimeoutMs);
  if (const Status s = ReceiveReplyByte(frame, got, inFrameMs); s != StatusOk) return s;
  if (frame[prefix] < LengthOffset) return StatusBadLength;
  const uint8_t m = static_cast<uint8_t>(frame[prefix] - LengthOffset);
  if (!lengths.Accepts(m)) return StatusBadLength;
  const size_t checkBytes = check == ReplyCheck::Sum ? 1 : 2;
  for (size_t i = 0; i < m + checkBytes; ++i) {
    if (const Status s = ReceiveReplyByte(frame, got, inFrameMs); s != StatusOk) return s;
  }
  if (const Status s = CheckReplyFrame(frame, got, code, check); s != StatusOk) return s;
  reply.size = m;
  std::memcpy(reply.body, frame + prefix + 1, m);
  return StatusOk;
}

Status TFlashPro::CheckReplyFrame(const uint8_t* frame, size_t size, uint8_t code,
                                  ReplyCheck check) const {
  const size_t prefix = std::strlen(ReplyPrefix);
  const size_t checkBytes = check == ReplyCheck::Sum ? 1 : 2;
  if (size < prefix + 1 + checkBytes || std::memcmp(frame, ReplyPrefix, prefix) != 0) {
    return StatusBadPrefix;
  }
  const size_t m = size - prefix - 1 - checkBytes;
  if (frame[prefix] != LengthOffset + m) return StatusBadLength;
  if (check == ReplyCheck::Sum) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    if (sum != 0) return StatusChecksumError;
  } else {
    const uint16_t crc = Crc16Ccitt(frame, size - 2);
    if (frame[size - 2] != static_cast<uint8_t>(crc) ||
        frame[size - 1] != static_cast<uint8_t>(crc >> 8)) {
      return StatusChecksumError;
    }
  }
  if (m == 0) return StatusBadLength;  // no code: no reply to any command
  if (frame[prefix + 1] != code) return StatusUnexpectedReply;
  return StatusOk;
}

Status TFlashPro::Command(const uint8_t* body, uint8_t size, ReplyLengths lengths,
                          uint32_t boundMs, Reply& reply) {
  const Exchange exchange(*this);
  if (const Status s = SendRequest(body, size, boundMs); s != StatusOk) return s;
  return ReadReply(body[0], lengths, ReplyCheck::Sum, boundMs, reply);
}

Status TFlashPro::CommandDecidedByReply(const uint8_t* body, uint8_t size, ReplyLengths lengths,
                                        Reply& reply) {
  const Exchange exchange(*this);
  if (const Status s = SendRequest(body, size, Timeout()); s != StatusOk && s != StatusEchoError) {
    return s;
  }
  return ReadReply(body[0], lengths, ReplyCheck::Sum, Timeout(), reply);
}

Status TFlashPro::CommandWithoutReply(uint8_t code) {
  const Exchange exchange(*this);
  const uint8_t body[] = {code};
  if (const Status s = SendRequest(body, 1, Timeout()); s != StatusOk && s != StatusEchoError) {
    return s;
  }
  return StatusOk;
}

// ---- Commands used by the job ----

// 90 erase limit lo, hi, program limit  ->  90 erase limit lo, hi, program limit
Status TFlashPro::SetLimits(uint16_t eraseLimit, uint8_t programLimit) {
  EraseLimit = eraseLimit;
  ProgramLimit = programLimit;
  const uint8_t body[] = {CmdSetLimits, static_cast<uint8_t>(eraseLimit),
                          static_cast<uint8_t>(eraseLimit >> 8), programLimit};
  Reply reply;
  // Sent once per job and not tried again.
  if (const Status s = CommandDecidedByReply(body, sizeof body, ReplyLengths::Is(4), reply);
      s != StatusOk) {
    return s;
  }
  const uint16_t keptErase = static_cast<uint16_t>(reply.body[1] | (reply.body[2] << 8));
  if (keptErase != eraseLimit) return StatusEraseLimitMismatch;
  if (reply.body[3] != programLimit) return StatusProgramLimitMismatch;
  return StatusOk;
}

// 91  ->  91 erase count lo, hi, 0, 0 (the count equal to the limit: the erase failed)
Status TFlashPro::EraseFlash(MemorySpace space) {
  if (space != MemorySpace::Flash) return StatusNotFlashSpace;
  const uint8_t body[] = {CmdEraseFlash};
  Reply reply;
  // The device may be erasing even when the echo came back garbled.
  if (const Status s = CommandDecidedByReply(body, 1, ReplyLengths::Is(5), reply);
      s != StatusOk) {
    return s;
  }
  const uint16_t eraseCount = static_cast<uint16_t>(reply.body[1] | (reply.body[2] << 8));
  return eraseCount == EraseLimit ? StatusEraseFailed : StatusOk;
}

// 95 (RAM), 92 (flash) page, address, count, data; 97 (EEPROM) address, count, data
//   ->  code, result (0: failed) [, page, address, count]
Status TFlashPro::WriteBlock(MemorySpace space, uint32_t address, const uint8_t* data,
                             uint8_t count) {
  uint8_t code = 0;
  Status failure = StatusOk;
  switch (space) {
    case MemorySpace::Ram: code = CmdWriteRam; failure = StatusDeviceFailure; break;
    case MemorySpace::Flash: code = CmdWriteFlash; failure = StatusFlashFailure; break;
    case MemorySpace::Eeprom: code = CmdWriteEeprom; failure = StatusDeviceFailure; break;
    default: return StatusWriteNotSupported;
  }
  std::vector<uint8_t> body;
  body.reserve(5u + AddressSize + count);
  body.push_back(code);
  if (space != MemorySpace::Eeprom) body.push_back(PageOf(address));
  for (uint8_t i = 0; i < AddressSize; ++i) {
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  body.push_back(count);
  for (uint8_t i = 0; i < count; ++i) body.push_back(data[i]);
  Reply reply;
  const auto lengths = ReplyLengths::Either(2, static_cast<uint16_t>(AddressSize + 4));
  if (const Status s = Command(body.data(), static_cast<uint8_t>(body.size()), lengths,
                               Timeout(), reply);
      s != StatusOk) {
    return s;
  }
  return reply.body[1] == 0 ? failure : StatusOk;
}

// 9F (code), 9E (RAM) and 93 (flash) page, address, count; 98 (EEPROM) address, count
//   ->  code, count data bytes
Status TFlashPro::ReadBlock(MemorySpace space, uint32_t address, uint8_t* buffer,
                            uint8_t count) {
  uint8_t code = 0;
  switch (space) {
    case MemorySpace::Code: code = CmdReadCode; break;
    case MemorySpace::Ram: code = CmdReadRam; break;
    case MemorySpace::Flash: code = CmdReadFlash; break;
    case MemorySpace::Eeprom: code = CmdReadEeprom; break;
    default: return StatusReadNotSupported;
  }
  std::vector<uint8_t> body;
  body.reserve(3u + AddressSize);
  body.push_back(code);
  if (space == MemorySpace::Ram || space == MemorySpace::Flash) body.push_back(PageOf(address));
  for (uint8_t i = 0; i < AddressSize; ++i) {
    body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  body.push_back(count);
  Reply reply;
  // A count of 255 asks for a body of 256 bytes, which no frame carries: no reply matches.
  if (const Status s = Command(body.data(), static_cast<uint8_t>(body.size()),
                               ReplyLengths::Is(uint16_t{count} + 1u), Timeout(), reply);
      s != StatusOk) {
    return s;
  }
  std::memcpy(buffer, reply.body + 1, count);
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

// 9A  ->  no reply
Status TFlashPro::Finish() { return CommandWithoutReply(CmdFinish); }

// ---- Further commands ----

// 94  ->  no reply
Status TFlashPro::FlashReset() { return CommandWithoutReply(CmdFlashReset); }

// 99 sub-code, value  ->  99 result (0: accepted)
Status TFlashPro::Configure(uint8_t subCode, uint8_t value) {
  const uint8_t body[] = {CmdConfigure, subCode, value};
  Reply reply;
  if (const Status s = Command(body, 3, ReplyLengths::Is(2), Timeout(), reply); s != StatusOk) {
    return s;
  }
  return reply.body[1] != 0 ? StatusUnexpectedReply : StatusOk;
}

// 9B  ->  9B 0 (passed), or 9B result, address, count, expected byte (failed)
Status TFlashPro::TestFlash(uint8_t& expected) {
  const uint8_t body[] = {CmdTestFlash};
  Reply reply;
  const auto lengths = ReplyLengths::Either(2, static_cast<uint16_t>(AddressSize + 5));
  if (const Status s = Command(body, 1, lengths, Timeout(), reply); s != StatusOk) return s;
  if (reply.body[1] == 0) return StatusOk;
  // A failure report of 2 bytes carries no details.
  if (reply.size > 5) expected = reply.body[5];
  return StatusFlashFailure;
}

// 9C address lo, hi  ->  9C 0 (written), or 9C result [, chip code] (failed)
Status TFlashPro::WriteChecksum(uint16_t address, uint8_t& chipId) {
  const uint8_t body[] = {CmdWriteChecksum, static_cast<uint8_t>(address),
                          static_cast<uint8_t>(address >> 8)};
  Reply reply;
  if (const Status s = Command(body, 3, ReplyLengths::Either(2, 3), Timeout(), reply);
      s != StatusOk) {
    return s;
  }
  if (reply.body[1] == 0) return StatusOk;
  // A failure report of 2 bytes carries no chip code: it counts as code 0.
  chipId = reply.size >= 3 ? reply.body[2] : 0;
  return chipId != 0 ? StatusUnknownFlashChip : StatusFlashFailure;
}

// A1  ->  A1 code, 4 characters
Status TFlashPro::GetShortText(uint8_t& code, char (&text)[5]) {
  const uint8_t body[] = {CmdGetShortText};
  Reply reply;
  if (const Status s = Command(body, 1, ReplyLengths::Is(6), Timeout(), reply); s != StatusOk) {
    return s;
  }
  code = reply.body[1];
  std::memcpy(text, reply.body + 2, 4);
  text[4] = '\0';
  return StatusOk;
}

// A2  ->  A2 code, 16 characters
Status TFlashPro::GetLongText(uint8_t& code, char (&text)[17]) {
  const uint8_t body[] = {CmdGetLongText};
  Reply reply;
  if (const Status s = Command(body, 1, ReplyLengths::Is(18), Timeout(), reply); s != StatusOk) {
    return s;
  }
  code = reply.body[1];
  std::memcpy(text, reply.body + 2, 16);
  text[16] = '\0';
  return StatusOk;
}

// A3  ->  A3 second, first
Status TFlashPro::GetTwoBytes(uint8_t& first, uint8_t& second) {
  const uint8_t body[] = {CmdGetTwoBytes};
  Reply reply;
  if (const Status s = Command(body, 1, ReplyLengths::Is(3), Timeout(), reply); s != StatusOk) {
    return s;
  }
  first = reply.body[2];
  second = reply.body[1];
  return StatusOk;
}

// A6 value  ->  A6 result (0: set)
Status TFlashPro::SetByte(uint8_t value) {
  const uint8_t body[] = {CmdSetByte, value};
  Reply reply;
  if (const Status s = Command(body, 2, ReplyLengths::Is(2), Timeout(), reply); s != StatusOk) {
    return s;
  }
  return reply.body[1] != 0 ? StatusDeviceFailure : StatusOk;
}

// A4 first, second  ->  A4 0, done, total (progress, until done = total) or A4 result [, chip]
Status TFlashPro::RunTask(uint8_t first, uint8_t second, uint8_t& chipId,
                          const ProgressFn& progress) {
  const Exchange exchange(*this);
  const uint8_t body[] = {CmdRunTask, first, second};
  if (const Status s = SendRequest(body, 3, Timeout()); s != StatusOk) return s;
  for (;;) {
    Reply reply;
    if (const Status s = ReadReply(CmdRunTask, ReplyLengths::Any(), ReplyCheck::Sum, Timeout(),
                                   reply);
        s != StatusOk) {
      return s;
    }
    const uint8_t m = reply.size;
    if (m < 2) return StatusBadLength;
    switch (reply.body[1]) {
      case 0: {
        if (m < 4) return StatusBadLength;
        const uint8_t done = reply.body[2];
        const uint8_t total = reply.body[3];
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
        chipId = reply.body[2];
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
