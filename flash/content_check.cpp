#include "flash/content_check.h"

#include <array>

#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"

namespace ecu {
namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t RangeCrc32ExtraMs(uint32_t count) { return (count * 70u + 999u) / 1000u; }

// B6 first lo, hi, last lo, hi  ->  B6 CRC bits 0-7, 8-15, 16-23, 24-31
Status RangeCrc32(TFlashPro& flash, uint16_t first, uint16_t last, uint32_t replyMs,
                  uint32_t& crc) {
  TFlashPro::Reply reply;
  const uint32_t boundMs = replyMs + RangeCrc32ExtraMs(uint32_t{last} - first + 1);
  if (const Status s = RangeCheckCommand(flash, CmdRangeCrc32, first, last, 5, boundMs, reply);
      s != StatusOk) {
    return s;
  }
  crc = static_cast<uint32_t>(reply.body[1]) | (static_cast<uint32_t>(reply.body[2]) << 8) |
        (static_cast<uint32_t>(reply.body[3]) << 16) | (static_cast<uint32_t>(reply.body[4]) << 24);
  return StatusOk;
}

}  // namespace ecu
