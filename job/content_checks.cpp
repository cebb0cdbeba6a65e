#include "job/content_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "flash/content_check.h"
#include "flash/flash_protocol.h"

namespace ecu {

std::string ContentChecks::Text() const {
  std::string text;
  for (const uint32_t crc : pieces) text += fmt::format("{}{:08x}", text.empty() ? "" : " ", crc);
  return text;
}

bool ContentChecks::FromText(const std::string& text, ContentChecks& checks) {
  ContentChecks read;
  size_t at = 0;
  for (uint32_t& crc : read.pieces) {
    if (at != 0) {
      if (at >= text.size() || text[at] != ' ') return false;
      ++at;
    }
    if (text.size() < at + 8) return false;
    crc = 0;
    for (size_t i = 0; i < 8; ++i) {
      const char c = text[at + i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : -1;
      if (digit < 0) return false;
      crc = (crc << 4) | static_cast<uint32_t>(digit);
    }
    at += 8;
  }
  if (at != text.size()) return false;
  checks = read;
  return true;
}

ContentChecks ChecksOfContent(const uint8_t* bytes) {
  ContentChecks checks;
  for (size_t i = 0; i < kContentPieces; ++i) {
    checks.pieces[i] = Crc32(bytes + i * kContentPiece, kContentPiece);
  }
  return checks;
}

std::vector<uint8_t> ContentAfterWrite(const Image& image) {
  std::vector<uint8_t> content(kContentBytes, 0xFF);
  for (const ImageByte& b : image.Bytes()) content[b.address & 0xFFFF] = b.value;
  return content;
}

Status AskContentChecks(TFlashPro& flash, uint32_t replyMs, uint8_t attempts,
                        ContentChecks& checks) {
  // Before a piece is asked again the line must have been quiet for longer than the boot
  // program takes for it: a request whose echo came back garbled may still have reached it,
  // and its reply must not meet the next request's echo.
  const uint32_t quietMs = 150 + RangeCrc32ExtraMs(kContentPiece);
  const uint32_t drainLimitMs = 2 * quietMs + replyMs;
  ContentChecks asked;
  for (size_t i = 0; i < kContentPieces; ++i) {
    const auto first = static_cast<uint16_t>(i * kContentPiece);
    const auto last = static_cast<uint16_t>(first + kContentPiece - 1);
    Status s = StatusOk;
    for (uint8_t attempt = 0; attempt < std::max<uint8_t>(attempts, 1); ++attempt) {
      s = RangeCrc32(flash, first, last, replyMs, asked.pieces[i]);
      if (s == StatusOk || EndsTheAttempts(s)) {
        break;
      }
      (void)flash.GetLink().DrainUntilQuiet(quietMs, drainLimitMs);
    }
    if (s != StatusOk) return s;
  }
  checks = asked;
  return StatusOk;
}

}  // namespace ecu
