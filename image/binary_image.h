// Binary images: the plain memory content of the target, byte k of the file at address
// start + k. The file operations over a protocol: programming a binary image, reading memory
// into a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "link/memory_space.h"
#include "link/progress.h"
#include "link/status.h"

namespace ecu {

class TProtocol;

// Bytes of a binary image read from the file per step, unless the caller says otherwise.
constexpr uint8_t kBinaryChunkSize = 16;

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
// proto.MaxWriteCount(space) bytes each (a limit of 0 passes the whole count to WriteMemory and
// lets the protocol refuse it). Returns 0 or the status of the failing write.
Status WriteInPieces(TProtocol& proto, MemorySpace space, uint32_t address, const uint8_t* data,
                     uint32_t count);

// Programs a binary image from baseAddress (page in bits 16..23), reading chunkSize bytes of
// the file per step. The whole image must fit the page of baseAddress (else 259). Each step
// reports progress and looks at the link's abort token (42).
Status ProgramBinaryFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                         uint32_t baseAddress, const ProgressFn& progress = {},
                         uint8_t chunkSize = kBinaryChunkSize);

// Reads count bytes from address (page 0) into a new file, 16 bytes per read. On a failed read
// the file keeps what was read so far.
Status ReadToFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                  uint32_t address, uint32_t count, const ProgressFn& progress = {});
// The same as ReadToFile.
Status DumpToFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                  uint32_t address, uint32_t count, const ProgressFn& progress = {});

}  // namespace ecu
