// What the 64 KiB of the flash hold, as one CRC-32 per 8 KiB piece: computed by the boot
// program (0xB6) for the ECU, on the host for an image or a file, the same way, so that two
// contents compare without either being read. 32 bits a piece: two different pieces pass for
// equal once in 4 thousand million comparisons, not once in 65536 as with a CRC-16.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_load.h"
#include "link/status.h"

namespace ecu {

class TFlashPro;

constexpr uint32_t kContentBytes = 0x10000;
constexpr uint32_t kContentPiece = 0x2000;
constexpr size_t kContentPieces = kContentBytes / kContentPiece;

struct ContentChecks {
  std::array<uint32_t, kContentPieces> pieces{};

  bool operator==(const ContentChecks&) const = default;
  // The pieces' CRCs as 8 hex digits each, separated by spaces.
  std::string Text() const;
  // Reads what Text() wrote; false for anything else.
  static bool FromText(const std::string& text, ContentChecks& checks);
};

// The checks of 64 KiB of bytes (`bytes` holds kContentBytes).
ContentChecks ChecksOfContent(const uint8_t* bytes);
// What the flash holds after Write ECU has erased it and programmed `image`: erased bytes
// (0xFF) where the image has none, each byte at the low 16 bits of its address.
std::vector<uint8_t> ContentAfterWrite(const Image& image);

// Asks the boot program for the checks of its 64 KiB, piece by piece (0xB6), each reply within
// `replyMs` plus the time the boot program may take. A piece whose exchange fails on the line
// is asked again, up to `attempts` times in all, once the line has fallen quiet. `checks` is
// written only on success.
Status AskContentChecks(TFlashPro& flash, uint32_t replyMs, uint8_t attempts,
                        ContentChecks& checks);

}  // namespace ecu
