// Reading the programmed bytes back after a write job and comparing them with the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "job/job_request.h"
#include "link/status.h"

namespace ecu {

class TFlashPro;

// The bytes a file puts at each 16-bit target address (the bootstraps address 64 KiB; a later
// record at the same address replaces an earlier one), read the way programming reads the
// file. `lastPage` (optional) receives the page of the last data the file holds. 0 or the
// file's status.
Status ExpectedImage(const std::string& fileName, uint8_t imageFormat,
                     std::map<uint16_t, uint8_t>& image, uint8_t* lastPage = nullptr);

// Reads back every address the file programs (in the page programming ended in) and compares.
// 0 when all match; 192 with the report filled when a byte differs; a transfer's status when
// a read fails.
Status VerifyProgrammedImage(TFlashPro& flash, const std::string& fileName, uint8_t imageFormat,
                             VerifyReport& report, JobReporter& reporter);

}  // namespace ecu
