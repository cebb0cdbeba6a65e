// Reading the programmed bytes back after a write job and comparing them with the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ecu {

class TFlashPro;

struct VerifyReport {
  uint32_t bytesCompared = 0;
  uint32_t bytesDiffering = 0;
  uint32_t bitsDiffering = 0;
  uint16_t firstAddress = 0;  // the first differing address, when bytesDiffering > 0
  uint8_t expected = 0;
  uint8_t actual = 0;
};

// The bytes a file puts at each 16-bit target address (the bootstraps address 64 KiB; a later
// record at the same address replaces an earlier one). 0 or the file's status.
int32_t ExpectedImage(const std::string& fileName, uint8_t imageFormat,
                      std::map<uint16_t, uint8_t>& image);

// Reads back every address the file programs and compares. 0 when all match; 192 with the
// report filled when a byte differs; a transfer's status when a read fails.
int32_t VerifyProgrammedImage(TFlashPro& flash, const std::string& fileName, uint8_t imageFormat,
                              VerifyReport& report);

}  // namespace ecu
