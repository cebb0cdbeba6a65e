// Binary images: the plain memory content of the target, byte k of the file at address
// start + k. The file operations of TProtocol are defined in binary_image.cpp and
// hex_records.cpp; this header holds the helpers that both use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ecu {

class TProtocol;

// The most bytes a binary image may hold: the target address carries 16 bits within a page.
constexpr uint64_t kMaxBinaryImageBytes = 0x10000;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing regular file for reading in binary mode and gives its length.
// Returns nullptr (length untouched) when the name is missing, not a regular file or unreadable.
FilePtr OpenInputFile(const std::string& fileName, uint64_t& length);

// Writes count bytes to consecutive addresses from address, in writes of at most
// proto.MaxWriteCount() bytes each (a limit of 0 passes the whole count to WriteMemory and
// lets the protocol refuse it). Returns 0 or the status of the failing write.
int32_t WriteInPieces(TProtocol& proto, uint32_t address, const uint8_t* data, uint32_t count);

}  // namespace ecu
