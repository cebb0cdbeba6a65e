// The flash jobs' transfers with the commands our boot programs serve beyond the classic set:
// what the boot program serves, Read ECU with a streaming read and a CRC check of every piece,
// programming in pipelined batches without the erased runs, and verification by CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_load.h"
#include "job/image_transfer.h"
#include "job/job_request.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

class TFlashPro;

// Which of the fast commands the boot program serves; all false for a classic job.
struct FastCommands {
  bool rangeCrc = false;
  bool streamRead = false;
  bool pipelinedWrite = false;
  bool eraseWithNotice = false;
  bool lineRate = false;
  // The boot program answered its identification, with the flash chip's codes.
  bool identified = false;
  uint8_t manufacturer = 0;
  uint8_t device = 0;
};

// Asks the boot program (identification, tried up to three times). Nothing is served when it
// does not answer: the job then keeps to the classic commands.
FastCommands AskFastCommands(TFlashPro& flash);

// Read ECU: `count` bytes from address 0 into `target` (as ReadIntoFile). Pieces of 16 KiB come
// by streaming read when served, else by 16-byte reads; when the boot program serves the range
// CRC each piece is checked against it before it goes into the file, and read again when they
// differ (three reads at most; then 32).
Status ReadFlashIntoFile(TFlashPro& flash, const FastCommands& fast, const std::string& target,
                         uint32_t count, const ProgressFn& progress, const StopCheck& stop,
                         std::string& partialName, std::string& fileError,
                         FileFinding* fileFinding = nullptr);

// `n` bytes of the flash from `address` into `out` as Read ECU reads a piece: by streaming read
// when served, else by 16-byte reads, checked against the boot program's CRC when served and
// read again when they differ (three reads at most; then 32). `partial` is told how many bytes
// are in so far; on a failure `kept` says how many at the start of `out` came in good.
Status ReadFlashPiece(TFlashPro& flash, const FastCommands& fast, uint32_t address, uint8_t* out,
                      uint32_t n, const StopCheck& stop,
                      const std::function<void(uint32_t)>& partial, uint32_t& kept);

// `count` bytes from address 0 into `out`, in Read ECU's pieces, each checked as above.
Status ReadFlashChecked(TFlashPro& flash, const FastCommands& fast, uint8_t* out, uint32_t count,
                        const ProgressFn& progress, const StopCheck& stop);

// The boot program's CRC of the whole 64 KiB data space (tried as every exchange is).
Status WholeFlashCrc(TFlashPro& flash, uint16_t& crc);

// Erased runs at least this long are not sent after the chip erase.
constexpr size_t kBlankRunMin = 64;

// True when every write lies in the 64 KiB data space (page 0), where the fast commands reach.
bool WithinDataSpace(const std::vector<ImageWrite>& writes);
// True when the writes give every byte of the 64 KiB data space and nothing beyond it.
bool CoversDataSpace(const std::vector<ImageWrite>& writes);

// The writes merged into runs of adjacent bytes, each cut where `minBlank` or more bytes in a
// row are 0xFF (those are left out; 0 keeps them). Nothing when a write lies above 0xFFFF
// (a page other than 0): such an image goes the classic way.
std::vector<ImageWrite> ProgramRuns(const std::vector<ImageWrite>& writes, size_t minBlank);

// Programs `runs` by pipelined writes; the progress counts the bytes sent. `beforeFirst` runs
// just before the first byte goes out. 192 with `failure` filled when a byte does not program;
// 42 when `stop` says so between batches.
Status ProgramRunsPipelined(TFlashPro& flash, const std::vector<ImageWrite>& runs,
                            const ProgressFn& progress, const StopCheck& stop,
                            const std::function<void()>& beforeFirst, WriteFailure& failure);

// Compares the flash with the writes by the boot program's CRC of each range. A range whose
// CRC differs is halved until the differing bytes are found and read back, so that the report
// is the one a read-back verification gives (first differing address, expected and actual
// byte, bytes and bits differing). A range whose CRC differs but whose differing bytes cannot be
// found (the flash reads differently from read to read) is checked again and reported as reading
// unstably (report.unstable and its range), never as matching. 0 when all match; 192 with the
// report filled when a byte differs; else StatusFlashUnstable when a range reads unstably; 42 on
// a stop request; a transfer's status when an exchange fails.
Status VerifyWritesByCrc(TFlashPro& flash, const FastCommands& fast,
                         const std::vector<ImageWrite>& writes, VerifyReport& report,
                         const ProgressFn& progress, const StopCheck& stop);

}  // namespace ecu
