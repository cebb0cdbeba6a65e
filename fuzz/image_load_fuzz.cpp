// libFuzzer target for the image loader: any bytes, read as a hex file and as a binary image.
// Besides crashes and sanitizer reports it stops on a loaded image that breaks what the
// programming relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "image/image_load.h"
#include "image/image_format.h"
#include "link/status.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "image loader broke a rule: %s\n", what);
    std::abort();
  }
}

void CheckLoad(const ecu::ImageLoad& load, size_t maxWrite) {
  Require(!load.message.empty(), "every load has a message");
  Require(load.message.rfind("input", 0) == 0, "the message names the file");
  if (load.status != ecu::StatusOk) {
    Require(load.image.Empty(), "a refused file gives no image");
    return;
  }
  Require(!load.image.Empty(), "an accepted image has a byte to program");
  Require(load.image.Size() <= 0x10000, "at most one byte per 16-bit address");
  const auto& bytes = load.image.Bytes();
  bool seen[0x10000] = {};
  for (size_t i = 0; i < bytes.size(); ++i) {
    Require(bytes[i].address < 0x1000000, "addresses fit 24 bits");
    Require(i == 0 || bytes[i - 1].address < bytes[i].address, "addresses rise");
    Require(!seen[bytes[i].address & 0xFFFF], "one byte per 16-bit address");
    seen[bytes[i].address & 0xFFFF] = true;
  }
  const auto writes = ecu::ImageAsWrites(load.image, maxWrite);
  size_t k = 0;
  for (const auto& w : writes) {
    Require(!w.bytes.empty() && w.bytes.size() <= maxWrite, "write sizes");
    Require(uint32_t{w.Address16()} + w.bytes.size() <= 0x10000, "no write across a page end");
    for (size_t j = 0; j < w.bytes.size(); ++j, ++k) {
      Require(k < bytes.size(), "writes hold no extra byte");
      Require(bytes[k].address == w.address + j && bytes[k].value == w.bytes[j],
              "writes are the image in order");
    }
  }
  Require(k == bytes.size(), "writes cover the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const size_t maxWrite = size == 0 ? 32 : 1 + data[size - 1] % 64;
  const auto range = ecu::AddressRange{0x0000, 0xDFFF};
  CheckLoad(ecu::ParseImage("input.hex", contents, ecu::kImageFormatHex, range), maxWrite);
  CheckLoad(ecu::ParseImage("input.bin", contents, ecu::kImageFormatBinary), maxWrite);
  return 0;
}
