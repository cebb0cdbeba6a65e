// What a check of a file found, as facts: which issue, in which file and line, and the numbers
// it names. The text catalogue words them in the user's language; the loader's own `message`
// strings are the English of the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ecu {

enum class FileIssue : uint8_t {
  None,
  // The file itself. `text`: the system's reason where there is one.
  NotFound,               // the file does not exist
  NotRegularFile,         // a folder or a device
  CannotOpen,             // text
  CannotRead,             // text
  UnknownFormat,          // the name says no format
  BinaryTooLarge,         // values: bytes
  HexFileTooLarge,        // values: bytes, the most that is read
  EepromFileTooLarge,     // values: bytes, the EEPROM's size
  EepromBeyondEnd,        // values: the first address past the EEPROM, the EEPROM's size
  EepromGap,              // values: the first address the records leave out
  BinaryEmpty,
  NoDataRecords,
  // A line of a hex file (`line`).
  EmptyLineBetweenRecords,
  NotARecord,
  RecordAfterEnd,         // values: the end record's line
  DataCutShort,           // values: bytes found, bytes the count gives
  Beyond24Bits,           // values: address, bytes
  UnknownSRecordKind,     // text: the kind ("S4")
  CountMissing,
  CountTooSmall,          // values: count, address bytes; text: the kind's digit
  AddressMissing,
  TypeMissing,
  UnknownIntelType,       // values: type
  PastAddressFFFF,        // values: address, bytes (an S1 record)
  PastOffsetFFFF,         // values: offset, bytes (an Intel HEX data record)
  ExtendedAddressLength,  // values: count
  StartAddressLength,     // values: count
  // `line` is the later byte's; values: 16-bit address, the value here, the value at the
  // first line, the first line, the first byte's 24-bit address, the later byte's.
  Conflict,
  // Warnings: the file is programmed anyway.
  BadChecksums,           // values: records; lines: the first few
  TrailingCharacters,     // values: records; lines: the first few
  PageIgnored,            // values: page, the first address of the page
  OutsideRange,           // values: bytes, the range's first and last, the first byte's address
  // A refusal of what BadChecksums warns about: values and lines as there.
  BadChecksumsRefused,
  // A refusal: the image leaves part of the 64 KiB uncovered. values: bytes covered; text:
  // the ranges covered.
  PartialImage,
  // An output file. `file` is the name the operation failed on; text: the system's reason.
  CannotCreate,
  CannotWrite,
  CannotReplace,          // values: none; `other` names the partial file
};

struct FileFinding {
  FileIssue issue = FileIssue::None;
  std::string file;
  uint32_t line = 0;               // 0: the file as a whole
  std::vector<uint64_t> values;    // as the issue says
  std::vector<uint32_t> lines;     // as the issue says
  std::string text;                // as the issue says
  std::string other;               // as the issue says

  bool Empty() const { return issue == FileIssue::None; }
  uint64_t Value(size_t i) const { return i < values.size() ? values[i] : 0; }
};

}  // namespace ecu
