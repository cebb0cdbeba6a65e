#include "link/status.h"

#include <array>
#include <cstdio>

namespace ecu {
namespace {

constexpr std::array<StatusInfo, 46> kStatusTable{{
    {StatusOk, "StatusOk"},
    {StatusPortError, "StatusPortError"},
    {StatusChecksumError, "StatusChecksumError"},
    {StatusEchoError, "StatusEchoError"},
    {StatusUnexpectedReply, "StatusUnexpectedReply"},
    {StatusReadNotSupported, "StatusReadNotSupported"},
    {StatusWriteNotSupported, "StatusWriteNotSupported"},
    {StatusNotProvided, "StatusNotProvided"},
    {StatusTimeout, "StatusTimeout"},
    {StatusWriteFailed, "StatusWriteFailed"},
    {StatusAborted, "StatusAborted"},
    {StatusUnknownResult, "StatusUnknownResult"},
    {StatusReplyMismatch, "StatusReplyMismatch"},
    {StatusBadPrefix, "StatusBadPrefix"},
    {StatusBadLength, "StatusBadLength"},
    {StatusDeviceFailure, "StatusDeviceFailure"},
    {StatusNoEeprom, "StatusNoEeprom"},
    {StatusLoaderRejected, "StatusLoaderRejected"},
    {StatusLoaderNoAck, "StatusLoaderNoAck"},
    {StatusBlockTooLong, "StatusBlockTooLong"},
    {StatusBootProgramChanged, "StatusBootProgramChanged"},
    {StatusFlashFailure, "StatusFlashFailure"},
    {StatusFlashUnstable, "StatusFlashUnstable"},
    {StatusEraseLimitMismatch, "StatusEraseLimitMismatch"},
    {StatusProgramLimitMismatch, "StatusProgramLimitMismatch"},
    {StatusEraseFailed, "StatusEraseFailed"},
    {StatusNotFlashSpace, "StatusNotFlashSpace"},
    {StatusUnknownFlashChip, "StatusUnknownFlashChip"},
    {StatusTaskResult2, "StatusTaskResult2"},
    {StatusTaskResult3, "StatusTaskResult3"},
    {StatusTaskResult5, "StatusTaskResult5"},
    {StatusTaskResult6, "StatusTaskResult6"},
    {StatusTaskResult7, "StatusTaskResult7"},
    {StatusTaskResult8, "StatusTaskResult8"},
    {StatusTaskResult9, "StatusTaskResult9"},
    {StatusTaskResult10, "StatusTaskResult10"},
    {StatusFileOpenError, "StatusFileOpenError"},
    {StatusFileWriteError, "StatusFileWriteError"},
    {StatusBadHexRecord, "StatusBadHexRecord"},
    {StatusImageTooLarge, "StatusImageTooLarge"},
    {StatusUnknownImageFormat, "StatusUnknownImageFormat"},
    {StatusImageEmpty, "StatusImageEmpty"},
    {StatusImageConflict, "StatusImageConflict"},
    {StatusImagePartial, "StatusImagePartial"},
    {StatusChecksumByteUsed, "StatusChecksumByteUsed"},
    {StatusBackupFailed, "StatusBackupFailed"},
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

std::string StatusTitle(int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%02X", static_cast<unsigned>(value));
  return text;
}

}  // namespace ecu
