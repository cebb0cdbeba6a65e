// The 32-bit check of a range that boot programs from version 5 compute on the ECU (0xB6), and
// the same check computed on the host, so that an image or a file can be compared with the
// flash without reading it.
//
//   0xB6 range CRC-32  request 0xB6, first address low, high, last address low, high (inclusive)
//                      reply   0xB6, CRC bits 0-7, 8-15, 16-23, 24-31              (M = 5)
//
// A boot program without it drops the request (status 40); BootIdentity::Serves tells first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/status.h"

namespace ecu {

class TFlashPro;

constexpr uint8_t CmdRangeCrc32 = 0xB6;

// CRC-32 as zlib's crc32 (ISO-HDLC): reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF ("123456789" gives 0xCBF43926). Pass the previous result as `crc` to continue
// over more bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The time the boot program may take for the CRC-32 of `count` bytes beyond the usual reply
// time: 70 us a byte holds a C509 down to a 6 MHz oscillator (62 us a byte there).
uint32_t RangeCrc32ExtraMs(uint32_t count);

// The CRC-32 of the data space from `first` to `last` inclusive, computed by the boot program,
// waited for `replyMs` + RangeCrc32ExtraMs of the range. `last` below `first` gives
// StatusNotProvided without a byte sent. `crc` is written only on success.
Status RangeCrc32(TFlashPro& flash, uint16_t first, uint16_t last, uint32_t replyMs,
                  uint32_t& crc);

}  // namespace ecu
