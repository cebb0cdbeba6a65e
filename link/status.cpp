#include "link/status.h"

#include <array>
#include <cstdio>

namespace ecu {
namespace {

constexpr std::array<StatusInfo, 43> kStatusTable{{
    {StatusOk, "StatusOk", "success", ""},
    {StatusPortError, "StatusPortError",
     "no usable serial port: it cannot be opened or configured, or it is not open",
     "check the port name, that no other program holds the port, and the adapter"},
    {StatusChecksumError, "StatusChecksumError",
     "a checksum failed: a reply frame did not sum to 0, or the loader reported a bad block checksum",
     "check the cable and the line speed; electrical noise corrupts bytes"},
    {StatusEchoError, "StatusEchoError",
     "the echo of a byte sent did not come back, or came back different",
     "check that the adapter is connected and returns every byte sent (K-line adapters do)"},
    {StatusUnexpectedReply, "StatusUnexpectedReply",
     "a reply did not answer the request that was sent",
     "check that the right ECU model is selected"},
    {StatusReadNotSupported, "StatusReadNotSupported",
     "reading is not possible in the selected memory", "this is a program fault; report it"},
    {StatusWriteNotSupported, "StatusWriteNotSupported",
     "writing is not possible in the selected memory", "this is a program fault; report it"},
    {StatusNotProvided, "StatusNotProvided", "the protocol does not provide this operation",
     "this is a program fault; report it"},
    {StatusTimeout, "StatusTimeout", "a byte or block did not arrive in time",
     "check that the ECU is powered and connected, and press the reset button on the connector"},
    {StatusWriteFailed, "StatusWriteFailed", "the port did not send all the bytes",
     "check the adapter and its driver"},
    {StatusAborted, "StatusAborted", "the operation was aborted",
     "a write job that was aborted leaves the flash partly programmed: program it again"},
    {StatusUnknownResult, "StatusUnknownResult", "the device reported an unknown result code",
     "check that the right ECU model is selected"},
    {StatusReplyMismatch, "StatusReplyMismatch", "a reply byte differs from the byte sent",
     "check the cable and the line speed"},
    {StatusBadPrefix, "StatusBadPrefix", "a reply frame did not begin with the reply prefix",
     "check the line speed and the ECU model; noise on the line corrupts frames"},
    {StatusBadLength, "StatusBadLength", "a reply frame had a length the command does not expect",
     "check the ECU model; noise on the line corrupts frames"},
    {StatusDeviceFailure, "StatusDeviceFailure",
     "the ECU reported a failed RAM or EEPROM write, or refused a request",
     "check that the EEPROM is fitted and not write-protected"},
    {StatusNoEeprom, "StatusNoEeprom",
     "no EEPROM acknowledged on this ECU model's pins",
     "check that the right ECU model is selected"},
    {StatusLoaderRejected, "StatusLoaderRejected", "the C509 loader rejected a frame",
     "press the red reset button on the connector and start again"},
    {StatusLoaderNoAck, "StatusLoaderNoAck", "the C509 loader did not acknowledge",
     "press the red reset button on the connector so that the ECU starts its loader, and check the line speed"},
    {StatusBlockTooLong, "StatusBlockTooLong", "a load block is longer than the agreed block size",
     "this is a program fault; report it"},
    {StatusFlashFailure, "StatusFlashFailure",
     "the flash chip did not take a byte (write, test or checksum write failed)",
     "the flash was not erased, or the chip is worn or faulty"},
    {StatusFlashUnstable, "StatusFlashUnstable",
     "the flash reads differently from one read to the next: what it holds cannot be verified",
     "program the flash again; if it recurs, the flash chip is worn or faulty and must be replaced"},
    {StatusEraseLimitMismatch, "StatusEraseLimitMismatch", "the ECU did not accept the erase limit",
     "check that the right ECU model is selected"},
    {StatusProgramLimitMismatch, "StatusProgramLimitMismatch",
     "the ECU did not accept the program limit", "check that the right ECU model is selected"},
    {StatusEraseFailed, "StatusEraseFailed", "the flash erase did not complete",
     "the flash chip may be faulty or write-protected; check the programming voltage"},
    {StatusNotFlashSpace, "StatusNotFlashSpace", "an erase was asked outside the flash memory",
     "this is a program fault; report it"},
    {StatusUnknownFlashChip, "StatusUnknownFlashChip", "the ECU did not recognise its flash chip",
     "the flash chip type is not supported by this ECU's loader program"},
    {StatusTaskResult2, "StatusTaskResult2", "the device task failed with result 2", ""},
    {StatusTaskResult3, "StatusTaskResult3", "the device task failed with result 3", ""},
    {StatusTaskResult5, "StatusTaskResult5", "the device task failed with result 5", ""},
    {StatusTaskResult6, "StatusTaskResult6", "the device task failed with result 6", ""},
    {StatusTaskResult7, "StatusTaskResult7", "the device task failed with result 7", ""},
    {StatusTaskResult8, "StatusTaskResult8", "the device task failed with result 8", ""},
    {StatusTaskResult9, "StatusTaskResult9", "the device task failed with result 9", ""},
    {StatusTaskResult10, "StatusTaskResult10", "the device task failed with result 10", ""},
    {StatusFileOpenError, "StatusFileOpenError",
     "the image file cannot be opened, or the output file cannot be created",
     "check the file name, that the file exists and that the folder is writable"},
    {StatusFileWriteError, "StatusFileWriteError", "writing to the output file failed",
     "check the free disk space"},
    {StatusBadHexRecord, "StatusBadHexRecord",
     "a line of the hex file is not a valid record",
     "check that the file is a Motorola S-record or Intel HEX file"},
    {StatusImageTooLarge, "StatusImageTooLarge",
     "the image does not fit the 64 KiB address space of the ECU",
     "check that the file is an image for this ECU"},
    {StatusUnknownImageFormat, "StatusUnknownImageFormat",
     "the file name has none of the extensions .abs, .bin, .hex",
     "rename the file to .bin/.abs (binary image) or .hex (hex records)"},
    {StatusImageEmpty, "StatusImageEmpty", "the image file holds no byte to program",
     "check that the file is the firmware image and not empty or cut short"},
    {StatusImageConflict, "StatusImageConflict",
     "the image file gives two different values for one flash address",
     "check the file: records overlap, or pages that the ECU does not tell apart meet"},
    {StatusBackupFailed, "StatusBackupFailed",
     "the backup of the ECU's flash could not be read or saved: nothing was erased",
     "check that the backup folder is writable and has free space, or turn the backup off"},
}};

}  // namespace

const StatusInfo* FindStatus(int32_t value) {
  for (const auto& info : kStatusTable) {
    if (info.value == value) return &info;
  }
  return nullptr;
}

std::string StatusName(int32_t value) {
  const StatusInfo* info = FindStatus(value);
  return info ? info->name : "unknown status";
}

std::string StatusExplanation(int32_t value) {
  const StatusInfo* info = FindStatus(value);
  return info ? info->explanation : "an unknown failure";
}

std::string StatusHint(int32_t value) {
  const StatusInfo* info = FindStatus(value);
  return info ? info->hint : "";
}

std::string StatusTitle(int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%02X", static_cast<unsigned>(value));
  return text;
}

}  // namespace ecu
