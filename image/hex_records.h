// Hex record images: text files of Motorola S1/S2 records or Intel HEX records, one record a
// line. ProgramHexFile writes their data through a protocol; the walker below reads such a
// file the same way for the programming and for the check before it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/memory_space.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

class TProtocol;

// Lines are read into a buffer of this many characters: up to 158 characters and the newline
// come whole; a longer line comes in pieces.
constexpr size_t kHexLineBuffer = 160;

// Two hexadecimal digits (either case) at position, both before the end of the line: 0 (valid)
// or 258; value is set only when valid.
Status ParseHexByte(std::string_view line, size_t position, uint8_t& value);
// The same for four digits.
Status ParseHexWord(std::string_view line, size_t position, uint16_t& value);

// Reads a stream opened in binary mode line by line as a text stream would give it (CR LF
// arrives as one newline) with a kHexLineBuffer-character buffer. Each piece comes without
// its newline.
class HexLineReader {
 public:
  explicit HexLineReader(std::FILE* file) : file_(file) {}
  // False at the end of the file or on a read error (see ReadError).
  bool Next(std::string& piece);
  bool ReadError() const { return std::ferror(file_) != 0; }
  // Bytes of the file consumed so far.
  uint64_t Position() const { return position_; }
  // The 1-based line of the file that the last piece came from.
  size_t LineNumber() const { return line_; }
  // The last piece is the rest of a line too long for the buffer.
  bool Continued() const { return continued_; }

 private:
  std::FILE* file_;
  uint64_t position_ = 0;
  size_t line_ = 0;
  bool continued_ = false;
  bool lastEndedLine_ = true;
};

// The data of one record, ready to be written: 16 address bits and the page (bits 16..23).
struct HexData {
  size_t line = 0;
  uint8_t page = 0;
  uint16_t address = 0;
  uint8_t count = 0;  // never 0: records without data are skipped
  std::array<uint8_t, 256> bytes{};
};

// Walks a hex record file in file order. S1 and S2 records and Intel HEX data records give
// data; other S-records and Intel start-address records are skipped; Intel extended segment
// and linear address records set the upper address bits of the records after them; the
// Intel end-of-file record and Intel records of unknown types end the reading.
class HexRecordWalker {
 public:
  enum class Step { Data, Done, Failed };
  enum class End { EndOfFile, EndRecord, UnknownType };

  explicit HexRecordWalker(std::FILE* file) : reader_(file) {}

  // Data: out holds the next record's data. Done: the reading ended without a fault
  // (EndReason says how). Failed: Status() and Error() say what is wrong.
  Step Next(HexData& out);

  ecu::Status Status() const { return status_; }
  // "line 7: ..." for a failure.
  const std::string& Error() const { return error_; }
  End EndReason() const { return end_; }
  uint8_t EndType() const { return endType_; }
  // The line of the last piece read.
  size_t Line() const { return reader_.LineNumber(); }
  uint64_t Position() const { return reader_.Position(); }
  // Records read so far whose checksum field is missing or does not match.
  size_t BadChecksums() const { return badChecksums_; }

 private:
  Step Fail(ecu::Status status, const std::string& what);

  HexLineReader reader_;
  std::string piece_;
  ecu::Status status_ = StatusOk;
  std::string error_;
  End end_ = End::EndOfFile;
  uint8_t endType_ = 0;
  size_t badChecksums_ = 0;
  uint8_t page_ = 0;          // page of S1 records: the last S2 page, else 0
  uint32_t intelBase_ = 0;    // upper address of Intel HEX data records
};

// Programs the data of a hex record file, each record into its page (bits 16..23 of the
// address given to the protocol). Each record reports progress by file position and looks at
// the link's abort token (42).
Status ProgramHexFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                      const ProgressFn& progress = {});

}  // namespace ecu
