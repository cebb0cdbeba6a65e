// Commands of our own boot programs beyond the classic set: identification, the CRC of a range
// of the data space computed on the ECU, the streamed read, the pipelined write and the erase
// with notice. All go over the exchange of TFlashPro (BuildRequestFrame, SendRequest,
// ReadReply or CheckReplyFrame); each takes the bound of its replies as an argument.
//
//   0xB0 identify   request 0xB0
//                   reply   0xB0, version, served 0x90-0x97, served 0x98-0x9F, served 0xB0-0xB7,
//                           manufacturer code, device code, bank count          (M = 8)
//   0xB1 range CRC  request 0xB1, first address low, high, last address low, high (inclusive)
//                   reply   0xB1, CRC low, CRC high                               (M = 3)
//   0xB2 stream     request 0xB2, first address low, high, last address low, high (inclusive),
//                           bytes per frame n (1..128)
//                   replies frames one after the other, body 0xB2, address low, high, n data
//                           bytes (the last frame fewer); the host sends nothing until the last.
//                           Each frame ends in the CRC (Crc16Ccitt, low byte first) of the
//                           frame from "P" on, in place of the checksum byte
//   0xB3 pipelined  request 0xB3, first address low, high, byte count low, high (1 or more, the
//        write              range ending at 0xFFFF or below), and right behind it, with no wait,
//                           the batch's data frames (not framed with "F"):
//                   frame   address low, high, n data bytes, CRC low, CRC high
//                           n = 32, or what is left of the count for the last frame; frames
//                           follow each other from the first address without gaps; the CRC
//                           (Crc16Ccitt) is that of the address and data bytes: a lost or
//                           shifted byte does not pass, nor does any burst of up to 16 bits
//                   reply   once a batch: 0xB3, status, address low, high, value      (M = 5),
//                           the frame ending in the CRC of the frame from "P" on (low byte
//                           first) in place of the checksum byte
//                           1: all programmed, address = the one after the batch
//                           0: programming failed at address, value = the byte read back there
//                              (chip not recognised: the first address, value = device code)
//                           2: a frame was garbled, out of place or missing: every byte below
//                              address is programmed, the host sends again from there
//                           A status 1 that does not name the batch's end, or a status 2 that
//                           names no frame start within it, is refused as an unexpected reply
//                   The boot program programs a checked frame while the next arrives. After a
//                   bad frame or a failure it drops bytes until the line has been quiet for its
//                   byte time-out (10 ticks), then replies; so does it when the batch stops short.
//   0xB4 erase      request 0xB4
//        with       replies 0xB4, 0 (M = 2) at once: the notice that the erase has begun; then
//        notice             the chip erase of 0x91 and its reply, 0x91, erase count, 0, 0 (M = 5)
//   0xB7 self-     request 0xB7
//        check     reply   0xB7, CRC low, CRC high (M = 3), the frame ending in the CRC of the
//                          frame from "P" on (low byte first) in place of the checksum byte:
//                          the CRC (Crc16Ccitt) of the boot program's own bytes in the ECU's
//                          RAM, from the load address to its last byte
//
// A boot program without them drops the request; the host then sees status 40 (time-out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "flash/flash_protocol.h"
#include "link/status.h"

namespace ecu {

enum FastCommand : uint8_t {
  CmdIdentify = 0xB0,
  CmdRangeCrc = 0xB1,
  CmdStreamRead = 0xB2,
  CmdPipelinedWrite = 0xB3,
  CmdEraseWithNotice = 0xB4,
  CmdSelfCheck = 0xB7,
};

struct BootIdentity {
  uint8_t version = 0;
  uint16_t served9x = 0;  // bit i: command 0x90 + i is served
  uint8_t servedBx = 0;   // bit i: command 0xB0 + i is served
  uint8_t manufacturer = 0;
  uint8_t device = 0;
  uint8_t banks = 0;      // banks of 8 KiB; 0: the chip is not recognised (no erase, no write)
  // Version 5 on: whether an EEPROM acknowledged its select byte on this model's pins.
  bool eepromReported = false;
  bool eepromAcknowledged = false;

  bool Serves(uint8_t code) const;
};

// Asks the boot program who it is, the reply within `replyMs`. `identity` is written only on
// success.
Status Identify(TFlashPro& flash, uint32_t replyMs, BootIdentity& identity);

// The boot program's CRC (Crc16Ccitt) of its own bytes as they sit in the ECU's RAM, to compare
// with the CRC of the image uploaded: the loader checks each block by an 8-bit XOR only. The
// reply is waited for `replyMs` + RangeCrcExtraMs of `imageLength` bytes. `crc` is written only
// on success.
Status SelfCheckCrc(TFlashPro& flash, uint32_t imageLength, uint32_t replyMs, uint16_t& crc);

// The CRC (Crc16Ccitt) of the data space from `first` to `last` inclusive, computed by the boot
// program. `last` below `first` gives StatusNotProvided without a byte sent. The reply is waited
// for `replyMs` + RangeCrcExtraMs of the range. `crc` is written only on success.
Status RangeCrc(TFlashPro& flash, uint16_t first, uint16_t last, uint32_t replyMs,
                uint16_t& crc);
// A request for a check of the data space from `first` to `last` inclusive (the range CRCs):
// `code`, first low, high, last low, high; its reply, `code` and `replyLength` - 1 bytes of
// the check, waited for `boundMs`. `last` below `first` gives StatusNotProvided, nothing sent.
Status RangeCheckCommand(TFlashPro& flash, uint8_t code, uint16_t first, uint16_t last,
                         uint8_t replyLength, uint32_t boundMs, TFlashPro::Reply& reply);

// Reads `first`..`last` inclusive into `out` (last - first + 1 bytes) with streaming requests of
// `perFrame` bytes a frame (1..128). A frame that is missing, garbled or out of order ends that
// stream: the host waits until the line has been quiet (the boot program does not listen while
// it streams), then asks again from the first byte it does not have, for a shorter range while
// streams keep breaking; `attempts` requests in a row that bring no new byte end it with the
// last one's status. Bytes are written to `out` only from frames whose checksum and address are
// right. StatusNotProvided for an empty range or a bad frame size, without a byte sent.
// `progress` gets the count of bytes in so far after each good frame; `stop` is asked after
// each good frame and ends the read with StatusAborted (42). Each frame may take `replyMs`.
Status StreamRead(TFlashPro& flash, uint16_t first, uint16_t last, uint8_t perFrame,
                  uint8_t* out, uint8_t attempts, uint32_t replyMs,
                  const std::function<void(uint32_t)>& progress = {},
                  const std::function<bool()>& stop = {});

// Where a pipelined write found a byte it could not program.
struct ProgramFailure {
  uint16_t address = 0;
  uint8_t readBack = 0;
};

// The most bytes a streaming-read frame carries.
constexpr uint8_t kMaxStreamFrame = 128;

// The largest data frame and batch of PipelinedWrite.
constexpr uint8_t kPipelineFrame = 32;
constexpr uint32_t kPipelineBatchMax = 4096;
// Two frames: the boot program keeps a frame being programmed and one checked frame waiting,
// so that a batch of two frames never comes faster than any chip programs it.
constexpr uint32_t kPipelineBatchMin = 2 * kPipelineFrame;

// The bytes of one batch as they go on the line: the request frame, then its data frames.
std::vector<uint8_t> PipelineBatch(const char* requestPrefix, uint16_t first,
                                   const uint8_t* data, uint32_t count);

// Programs `count` bytes of `data` from `first` on (the range must end at 0xFFFF or below) in
// batches of pipelined frames. A batch that the boot program reports short, or whose reply is
// lost or garbled, is sent again from the first byte not known to be programmed, after the line
// has been quiet, the next batch half as long; after two batches in a row without a reply that
// makes sense the boot program must answer an identification (0xB0, asked up to 3 times) first,
// else the write ends with the last such exchange's status; `attempts` sends in a row without progress end it with the last
// status.
// A batch reported short is followed by smaller ones (no larger than what came through);
// when two batches in a row stop short at the same offset, the chip programs slower than the
// line brings the frames, and batches keep to that size for the rest of the write.
// `progress` gets the bytes programmed so far after each batch; `stop` is asked between
// batches and after each piece of 256 bytes sent within one (42). 192 when a byte does not program: `failure` tells where.
// StatusNotProvided for an empty or too long range, without a byte sent. A batch's reply may
// come `replyMs` after the line could have carried the batch and after the last byte back.
Status PipelinedWrite(TFlashPro& flash, uint16_t first, const uint8_t* data, uint32_t count,
                      uint8_t attempts, uint32_t replyMs, ProgramFailure& failure,
                      const std::function<void(uint32_t)>& progress = {},
                      const std::function<bool()>& stop = {});

// The chip erase by 0xB4: the boot program gives notice at once that it has begun, so that a
// request lost on its way is sent again after `noticeMs`, not after the erase's time-out. `begun`
// tells whether anything but the request's echo came back within `noticeMs`: when it is false
// the erase may not have begun and the request may go again at once. Once begun, the erase's
// reply must begin within `eraseMs` of the notice, and like any frame be whole within a second
// of its first byte (after the notice's burst, the next burst of bytes is taken as the reply).
// Its outcome is as for EraseFlash (StatusOk, StatusEraseFailed when the boot program ran out
// of its erase limit); StatusChecksumError when the reply came garbled; StatusTimeout when
// nothing came in time. At most wire time + `noticeMs` + `eraseMs` + 1.3 s.
Status EraseWithNotice(TFlashPro& flash, uint32_t noticeMs, uint32_t eraseMs, bool& begun);

// Sends nothing and listens up to `waitMs` for the erase's reply, for when requests with notice
// brought back nothing but their echo although an erase may be running (its notice lost; the
// boot program does not listen while it erases). `alive` tells whether any byte came. Outcomes as
// for EraseWithNotice; at most `waitMs` + 1.2 s.
Status AwaitEraseReply(TFlashPro& flash, uint32_t waitMs, bool& alive);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR
// ("123456789" gives 0x29B1). Pass the previous result as `crc` to continue over more bytes.
constexpr uint16_t kCrcInit = 0xFFFF;
uint16_t Crc16Ccitt(const uint8_t* data, size_t size, uint16_t crc = kCrcInit);

// Time the boot program may take for the CRC of `count` bytes, beyond the reply's bound: 50 us a
// byte holds a C509 down to a 6 MHz oscillator with room to spare.
uint32_t RangeCrcExtraMs(uint32_t count);

}  // namespace ecu
