// What a front end asks of a job, how the job reports back, and what it ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash/rate_switch.h"
#include "image/image_coverage.h"
#include "image/image_load.h"
#include "job/backup_outcome.h"
#include "job/ecu_models.h"
#include "link/os_error.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

enum class JobKind : uint8_t {
  ReadFlash,      // Read ECU: 64 KiB of ECU memory into the file
  WriteFlash,     // Write ECU: erase the flash and program the file
  ReadEeprom,     // the serial EEPROM into the file
  WriteEeprom,    // the file into the serial EEPROM
  FlashTest,      // erase and test every byte of the flash
  WriteChecksum,  // program the byte that makes the flash sum 0
  VerifyFlash,    // compare the flash with the file, writing nothing
  Identify,       // what the ECU carries: flash chip, EEPROM, boot program; writing nothing
};

// The stages a job goes through, in the order they can come.
enum class JobStage : uint8_t {
  None,                // between jobs
  Connecting,
  UploadingBootstrap,
  StartingBootstrap,
  Identifying,
  Erasing,
  Programming,
  Reading,
  Verifying,
  ReadingEeprom,
  WritingEeprom,
  TestingFlash,
  WritingChecksum,
  UploadingProbe,
  Measuring,
};

// How Write ECU checks what it programmed.
enum class VerifyMethod : uint8_t {
  Crc,       // the boot program's CRC of each range against the image's (read back when not served)
  ReadBack,  // every byte read back and compared
};

// What Write ECU does with a file that leaves part of the 64 KiB it programs uncovered.
enum class PartialImage : uint8_t {
  FillErased,  // the rest stays erased (0xFF)
  Merge,       // the rest keeps what the ECU holds: read before the erase and programmed again
  Refuse,      // nothing is sent: status 263
};

// What a write or verify job does when the file check warns (a record with a wrong checksum,
// characters after it, data for a page the ECU ignores).
enum class FileWarnings : uint8_t {
  Ask,     // a write asks the reporter's ConfirmWarnings; a verify goes on
  Refuse,  // the file is refused with its file and line, nothing sent
  Accept,  // the job goes on, the warnings shown
};

struct JobRequest {
  EcuModel model = EcuModel::January;
  JobKind kind = JobKind::ReadFlash;
  std::string file;
  // The serial device; when empty, comPort (1..4) names the port.
  std::string device;
  int comPort = 0;
  uint32_t baud = 38400;
  // Check the programmed bytes against the image (Write ECU), by `verifyMethod`.
  bool verify = false;
  VerifyMethod verifyMethod = VerifyMethod::Crc;
  // Only the classic commands move the data: no streaming read, pipelined write or CRC
  // verification, even when the boot program serves them.
  bool classic = false;
  uint16_t checksumAddress = 0;  // WriteChecksum
  // The line rate for Read ECU and Write ECU once the boot program runs: 0 stays at `baud`;
  // kLineRateAuto the fastest that both ends carry; another value that rate, when the ECU's
  // clock gives it.
  uint32_t lineRate = 0;
  PartialImage partialImage = PartialImage::FillErased;  // Write ECU
  FileWarnings fileWarnings = FileWarnings::Ask;         // Write ECU, verify
  // The file's format (an ImageFormat value) where the user named it; 0: by the file's name.
  uint8_t imageFormat = 0;
  // Write ECU and the EEPROM write: the folder that keeps the backups of the flash and the
  // EEPROM (and the index of the images this tool wrote); empty: no backup. `force`: write even when the flash holds the image.
  std::string backupFolder;
  bool force = false;
};
constexpr uint32_t kLineRateAuto = 0xFFFFFFFFu;

// The device the request names: its device, else the default device of its COM port; empty
// when it names none.
std::string RequestedDevice(const JobRequest& request);

struct VerifyReport {
  uint32_t bytesCompared = 0;
  uint32_t bytesDiffering = 0;
  uint32_t bitsDiffering = 0;
  uint16_t firstAddress = 0;  // the first differing address, when bytesDiffering > 0
  uint8_t expected = 0;
  uint8_t actual = 0;
  // A range whose CRC differed while no differing byte could be read back there: the flash
  // reads differently from one read to the next (first and last address of the range).
  bool unstable = false;
  uint16_t unstableFirst = 0;
  uint16_t unstableLast = 0;
  // The differing bytes as ranges of adjacent addresses: the first kKeptRanges of them, and how
  // many there are in all. Differences are noted in rising address order.
  static constexpr size_t kKeptRanges = 10;
  struct Range {
    uint16_t first = 0;
    uint16_t last = 0;
  };
  std::vector<Range> ranges{};
  uint32_t rangeCount = 0;
  uint32_t lastDiffering = 0x10000;  // none yet

  void NoteDifference(uint32_t address) {
    if (rangeCount > 0 && address == lastDiffering + 1) {
      if (rangeCount <= kKeptRanges) ranges.back().last = static_cast<uint16_t>(address);
    } else {
      ++rangeCount;
      if (ranges.size() < kKeptRanges) {
        ranges.push_back({static_cast<uint16_t>(address), static_cast<uint16_t>(address)});
      }
    }
    lastDiffering = address;
  }
};

// What an Identify job found on the ECU.
struct EcuIdentity {
  uint8_t bootVersion = 0;       // 0: the boot program does not identify itself
  uint8_t manufacturer = 0;      // flash manufacturer code
  uint8_t device = 0;            // flash device code
  std::string chipName;          // "" when the code is not one the tool knows
  uint32_t flashBytes = 0;       // 0 when unknown
  bool polled = false;           // data polling (true) or timed programming (false)
  // The boot program answered a read of the EEPROM's first byte. It does not look at the
  // EEPROM's acknowledges: a bus without an EEPROM reads 0xFF, like an empty one.
  bool eepromAnswers = false;
  uint8_t eepromFirstByte = 0xFF;
  // Boot programs from version 5 tell whether an EEPROM acknowledged on this model's pins.
  bool eepromAckReported = false;
  bool eepromAcknowledged = false;
};

// A byte of the flash that did not take the value programmed.
struct WriteFailure {
  uint16_t address = 0;
  uint8_t expected = 0;
  uint8_t actual = 0;  // read back after programming
};

// What the flash holds when a job ends, so that an operator who stopped it, or whose job failed,
// knows whether the ECU can still start.
enum class FlashState : uint8_t {
  Untouched,              // nothing was erased or programmed
  Erased,                 // erased, nothing programmed yet
  PartlyProgrammed,       // erased and programmed in part
  ProgrammedNotVerified,  // every byte programmed, the read-back did not finish
  Programmed,             // every byte programmed (and verified when asked)
};

// What WriteChecksum found and left at its address.
struct ChecksumReport {
  uint16_t address = 0;
  uint8_t before = 0xFF;  // the byte there before the job
  uint8_t written = 0;    // read back after the write
  uint8_t sum = 0;        // the chip's 8-bit sum afterwards
};

// The flash chip's identification, as the boot program gives it.
struct ChipCode {
  uint8_t manufacturer = 0;
  uint8_t device = 0;
};

struct JobResult {
  Status status = StatusOk;
  FlashState flashState = FlashState::Untouched;
  // The operating system's reason when the line failed ("/dev/ttyUSB0: Permission denied — …"),
  // in the log's English; `osFailure` holds it as facts.
  std::string osReason;
  OsFailure osFailure;
  // A port error because the request named no device at all.
  bool portNotChosen = false;
  // What a write job's file check found wrong ("image.hex, line 7: …"), or what failed on the
  // disk while a read job wrote its file ("cannot create dump.bin.partial: Permission denied").
  std::string fileProblem;
  // The same as facts, for the user's text; empty when the job found none as facts.
  FileFinding fileFinding;
  // A read job that failed after some data came in: the file that keeps them (the target
  // itself is left as it was). Empty when there is none.
  std::string partialFile;
  // A read job's target existed before the job began (and, when the job failed, is unchanged).
  bool targetExisted = false;
  // Filled when the job compared the flash with the image.
  std::optional<VerifyReport> verification;
  // Filled by an Identify job that reached the boot program.
  std::optional<EcuIdentity> identity;
  // Filled when Write ECU ended with 192 and the boot program named the byte.
  std::optional<WriteFailure> writeFailure;
  // Filled when the job asked the boot program for another line rate: the rates tried and the
  // one in use.
  std::optional<RateOutcome> lineRate;
  // Filled by WriteChecksum once it has read the byte at its address.
  std::optional<ChecksumReport> checksum;
  // The boot program's CRC-16 of the 64 KiB data space before the job changed it and after:
  // filled where the job asked for it (or read every byte), empty otherwise.
  std::optional<uint16_t> flashCrcBefore;
  std::optional<uint16_t> flashCrcAfter;
  // Filled when the boot program identified the flash chip.
  std::optional<ChipCode> chip;
  // The choice Write ECU made for a file that does not cover the 64 KiB, when it had one.
  std::optional<PartialImage> partialImage;
  // Write ECU: what the backup before the erase did (when the job got that far), and whether
  // the job ended without writing because the flash already held the image.
  std::optional<BackupOutcome> backup;
  bool alreadyWritten = false;
  // An EEPROM job ended with StatusNoEeprom: no EEPROM acknowledged on this model's pins.
  std::optional<EcuModel> eepromSilentOn;
};

// How a job reports to its front end; every report may come from the job's own thread.
class JobReporter {
 public:
  virtual ~JobReporter() = default;
  // A new stage begins; `bytes` is how many bytes of the image or file it moves (0 when it
  // moves none). Progress reports then go from 0 to 100 over those bytes.
  virtual void Stage(JobStage stage, uint32_t bytes) {
    (void)stage;
    (void)bytes;
  }
  virtual void Progress(int percent) { (void)percent; }
  // What the file check found that does not stop the job but that the operator should see.
  virtual void Warning(const ImageWarning& warning) { (void)warning; }
  virtual void JobButtons(bool enabled) { (void)enabled; }
  // Before anything is sent to the ECU: the file check's warnings; false stops the job with
  // status 42 and nothing changed on the ECU. Called only when there are warnings.
  virtual bool ConfirmWarnings(const std::vector<ImageWarning>& warnings) {
    (void)warnings;
    return true;
  }
  // Before anything is sent, when Write ECU's file does not cover the whole 64 KiB: what it
  // covers and what the request chose; the answer is what the job does.
  virtual PartialImage ChoosePartialImage(const ImageCoverage& coverage, PartialImage requested) {
    (void)coverage;
    return requested;
  }
  // Write ECU found the flash holding the image already: true writes it all the same.
  virtual bool ConfirmRewrite() { return false; }
  // Shows the result and returns when the operator has taken note of it.
  virtual void Result(const JobResult& result) { (void)result; }
};

// Progress callback of the lower layers that reports to the job's reporter.
inline ProgressFn ProgressTo(JobReporter& reporter) {
  return [&reporter](int percent) { reporter.Progress(percent); };
}

}  // namespace ecu
