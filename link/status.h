// Status codes carried by every protocol and file operation.
#pragma once

#include <cstdint>
#include <string>

namespace ecu {

enum Status : int32_t {
  StatusOk = 0,
  StatusPortError = 6,
  StatusChecksumError = 32,
  StatusEchoError = 33,
  StatusUnexpectedReply = 34,
  StatusReadNotSupported = 37,
  StatusWriteNotSupported = 38,
  StatusNotProvided = 39,
  StatusTimeout = 40,
  StatusWriteFailed = 41,
  StatusAborted = 42,
  StatusUnknownResult = 44,
  StatusReplyMismatch = 64,
  StatusBadPrefix = 96,
  StatusBadLength = 97,
  StatusDeviceFailure = 98,
  StatusNoEeprom = 99,
  StatusLoaderRejected = 160,
  StatusLoaderNoAck = 161,
  StatusBlockTooLong = 162,
  StatusBootProgramChanged = 163,
  StatusFlashFailure = 192,
  StatusFlashUnstable = 193,
  StatusEraseLimitMismatch = 194,
  StatusProgramLimitMismatch = 195,
  StatusEraseFailed = 196,
  StatusNotFlashSpace = 197,
  StatusUnknownFlashChip = 198,
  StatusTaskResult2 = 199,
  StatusTaskResult3 = 200,
  StatusTaskResult5 = 201,
  StatusTaskResult6 = 202,
  StatusTaskResult7 = 203,
  StatusTaskResult8 = 204,
  StatusTaskResult9 = 205,
  StatusTaskResult10 = 206,
  StatusFileOpenError = 256,
  StatusFileWriteError = 257,
  StatusBadHexRecord = 258,
  StatusImageTooLarge = 259,
  StatusUnknownImageFormat = 260,
  StatusImageEmpty = 261,
  StatusImageConflict = 262,
  StatusImagePartial = 263,
  StatusChecksumByteUsed = 264,
  StatusBackupFailed = 265,
};

struct StatusInfo {
  int32_t value;
  const char* name;  // "StatusTimeout": for logs and tests; the words are the catalogue's
};

// The entry for a value, or nullptr for a value that no operation sets.
const StatusInfo* FindStatus(int32_t value);

// "StatusTimeout", or "unknown status" for a value outside the table.
std::string StatusName(int32_t value);

// Faults that another attempt cannot mend: the port's, and the operator's stop.
inline bool EndsTheAttempts(int32_t s) {
  return s == StatusAborted || s == StatusPortError || s == StatusWriteFailed;
}

// "Error 0x%02X": at least two upper-case hex digits (42 -> "Error 0x2A", 256 -> "Error 0x100").
std::string StatusTitle(int32_t value);

}  // namespace ecu
