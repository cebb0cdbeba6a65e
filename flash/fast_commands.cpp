#include "flash/fast_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace ecu {

// One exchange of a command defined here: the same steps as the classic commands (line lock,
// running sums, DTR hold, request sent byte by byte, reply checked for prefix, length, sum and
// code), and the release timer restarted at the end.
class FastCommandExchange {
 public:
  static Status Run(TFlashPro& flash, const uint8_t* body, uint8_t bodyLength,
                    uint8_t replyLength, uint8_t* reply) {
    std::lock_guard<std::recursive_mutex> lock(flash.GetLink().Lock());
    struct Restart {
      TFlashPro& f;
      ~Restart() { f.releaseTimer_.Restart(); }
    } restart{flash};
    flash.BeginCommand();
    if (const Status s = flash.SendRequest(body, bodyLength); s != StatusOk) return s;
    if (const Status s = flash.ReceivePrefix(flash.ReceivedPrefix); s != StatusOk) return s;
    if (std::strcmp(flash.ReceivedPrefix, flash.ReplyPrefix) != 0) return StatusBadPrefix;
    uint8_t m = 0;
    if (const Status s = flash.ReceiveLength(m); s != StatusOk) return s;
    if (m != replyLength) return StatusBadLength;
    for (uint32_t i = 0; i <= m; ++i) {
      if (const Status s = flash.ReceiveFrameByte(reply[i]); s != StatusOk) return s;
    }
    if (flash.RxSum != 0) return StatusChecksumError;
    if (reply[0] != body[0]) return StatusUnexpectedReply;
    return StatusOk;
  }

  // One streaming request from `next` to `last`; keeps every good frame and moves `next` past
  // it. Returns at the first bad or missing frame, with that frame's status.
  static Status Stream(TFlashPro& flash, uint32_t& next, uint16_t last, uint8_t perFrame,
                       uint16_t first, uint8_t* out) {
    std::lock_guard<std::recursive_mutex> lock(flash.GetLink().Lock());
    struct Restart {
      TFlashPro& f;
      ~Restart() { f.releaseTimer_.Restart(); }
    } restart{flash};
    const uint8_t body[] = {CmdStreamRead, static_cast<uint8_t>(next),
                            static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(last),
                            static_cast<uint8_t>(last >> 8), perFrame};
    flash.BeginCommand();
    if (const Status s = flash.SendRequest(body, sizeof body); s != StatusOk) return s;
    while (next <= last) {
      const uint32_t count = std::min<uint32_t>(perFrame, last - next + 1u);
      flash.RxSum = 0;
      if (const Status s = flash.ReceivePrefix(flash.ReceivedPrefix); s != StatusOk) return s;
      if (std::strcmp(flash.ReceivedPrefix, flash.ReplyPrefix) != 0) return StatusBadPrefix;
      uint8_t m = 0;
      if (const Status s = flash.ReceiveLength(m); s != StatusOk) return s;
      if (m != count + 3) return StatusBadLength;
      uint8_t frame[3 + 64 + 1];
      for (uint32_t i = 0; i <= m; ++i) {
        if (const Status s = flash.ReceiveFrameByte(frame[i]); s != StatusOk) return s;
      }
      if (flash.RxSum != 0) return StatusChecksumError;
      if (frame[0] != CmdStreamRead || static_cast<uint32_t>(frame[1] | (frame[2] << 8)) != next) {
        return StatusUnexpectedReply;
      }
      std::memcpy(out + (next - first), frame + 3, count);
      next += count;
    }
    return StatusOk;
  }

  // Reads and drops bytes until none has come for `quietMs`, at most `boundMs` in all.
  static void WaitForQuiet(TFlashPro& flash, uint32_t quietMs, uint32_t boundMs) {
    const uint32_t kept = flash.Timeout();
    flash.SetTimeout(quietMs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    uint8_t byte = 0;
    while (std::chrono::steady_clock::now() < end && flash.ReceiveByte(byte) == StatusOk) {
    }
    flash.SetTimeout(kept);
  }
};

bool BootIdentity::Serves(uint8_t code) const {
  if (code >= 0x90 && code <= 0x9F) return (served9x >> (code - 0x90)) & 1;
  if (code >= 0xB0 && code <= 0xB7) return (servedBx >> (code - 0xB0)) & 1;
  return false;
}

Status Identify(TFlashPro& flash, BootIdentity& identity) {
  const uint8_t body[] = {CmdIdentify};
  uint8_t reply[9] = {};
  if (const Status s = FastCommandExchange::Run(flash, body, 1, 8, reply); s != StatusOk) return s;
  identity.version = reply[1];
  identity.served9x = static_cast<uint16_t>(reply[2] | (reply[3] << 8));
  identity.servedBx = reply[4];
  identity.manufacturer = reply[5];
  identity.device = reply[6];
  identity.banks = reply[7];
  return StatusOk;
}

uint32_t RangeCrcExtraMs(uint32_t count) { return (count * 50u + 999u) / 1000u; }

Status RangeCrc(TFlashPro& flash, uint16_t first, uint16_t last, uint16_t& crc) {
  if (last < first) return StatusNotProvided;
  const uint8_t body[] = {CmdRangeCrc, static_cast<uint8_t>(first),
                          static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(last),
                          static_cast<uint8_t>(last >> 8)};
  uint8_t reply[4] = {};
  const uint32_t kept = flash.Timeout();
  flash.SetTimeout(kept + RangeCrcExtraMs(uint32_t{last} - first + 1));
  const Status s = FastCommandExchange::Run(flash, body, sizeof body, 3, reply);
  flash.SetTimeout(kept);
  if (s != StatusOk) return s;
  crc = static_cast<uint16_t>(reply[1] | (reply[2] << 8));
  return StatusOk;
}

Status StreamRead(TFlashPro& flash, uint16_t first, uint16_t last, uint8_t perFrame,
                  uint8_t* out, uint8_t attempts) {
  if (last < first || perFrame == 0 || perFrame > 64) return StatusNotProvided;
  uint32_t next = first;
  Status status = StatusOk;
  for (uint8_t attempt = 0; attempt < std::max<uint8_t>(attempts, 1); ++attempt) {
    status = FastCommandExchange::Stream(flash, next, last, perFrame, first, out);
    if (status == StatusOk || status == StatusAborted) return status;
    // The rest of the stream is still coming: at most its wire time (frames of n + 6 bytes,
    // 10 bits a byte at the slowest line speed of 9600 baud) and the usual time-out.
    const uint32_t left = last - next + 1u;
    const uint32_t frames = (left + perFrame - 1u) / perFrame;
    const uint32_t wireMs = (left + frames * 6u) * 10u * 1000u / 9600u;
    FastCommandExchange::WaitForQuiet(flash, 50, wireMs + flash.Timeout());
  }
  return status;
}

uint16_t Crc16Ccitt(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

}  // namespace ecu
