#include "image/binary_image.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "link/file_path.h"
#include "link/protocol.h"

namespace ecu {
namespace {

constexpr uint32_t kReadChunk = 16;

}  // namespace

FilePtr OpenInputFile(const std::string& fileName, uint64_t& length) {
  std::error_code ec;
  const std::filesystem::path path = FilePath(fileName);
  // A directory opens as a stream on some systems and then reads as empty: refuse it here.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return nullptr;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  FilePtr file(std::fopen(fileName.c_str(), "rb"));
  if (file) length = size;
  return file;
}

Status WriteInPieces(TProtocol& proto, MemorySpace space, uint32_t address, const uint8_t* data,
                     uint32_t count) {
  const uint32_t limit = proto.MaxWriteCount(space);
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done;
    if (limit != 0 && n > limit) n = limit;
    if (n > 255) n = 255;
    const Status status =
        proto.WriteMemory(space, address + done, data + done, static_cast<uint8_t>(n));
    if (status != StatusOk) return status;
    done += n;
  }
  return StatusOk;
}

Status ProgramBinaryFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                         uint32_t baseAddress, const ProgressFn& progress, uint8_t chunkSize) {
  uint64_t length = 0;
  FilePtr file = OpenInputFile(fileName, length);
  if (!file) return StatusFileOpenError;
  // Only 16 address bits reach the target: bytes past the end of the page would wrap around
  // onto its start.
  if (length > kMaxBinaryImageBytes - (baseAddress & 0xFFFFu)) return StatusImageTooLarge;
  // A chunk size of 0 would read nothing and report an untouched target as programmed.
  if (chunkSize == 0 && length > 0) return StatusBlockTooLong;

  const auto total = static_cast<float>(length);
  ReportProgressRatio(progress, 0, total);

  std::array<uint8_t, 256> chunk{};
  uint32_t address = baseAddress;
  uint64_t position = 0;
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunkSize, file.get());
    if (got == 0) {
      // A read error must not pass for the end of the file.
      if (std::ferror(file.get())) return StatusFileOpenError;
      break;
    }
    if (const Status s =
            WriteInPieces(proto, space, address, chunk.data(), static_cast<uint32_t>(got));
        s != StatusOk) {
      ReportProgressRatio(progress, 0, total);
      return s;
    }
    address += static_cast<uint32_t>(got);
    position += got;
    ReportProgressRatio(progress, static_cast<float>(position), total);
    if (proto.GetLink().TakeAbortRequest()) return StatusAborted;
  }
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

Status ReadToFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                  uint32_t address, uint32_t count, const ProgressFn& progress) {
  FilePtr file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return StatusFileOpenError;

  ReportProgressRatio(progress, 0, 100);
  // Every read addresses page 0.
  std::array<uint8_t, kReadChunk> buffer{};
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = remaining >= kReadChunk ? kReadChunk : remaining;
    if (const Status s = proto.ReadMemory(space, address & 0xFFFFu, buffer.data(),
                                              static_cast<uint8_t>(n));
        s != StatusOk) {
      return s;  // the file keeps what was read so far
    }
    if (std::fwrite(buffer.data(), n, 1, file.get()) != 1) return StatusFileWriteError;
    remaining -= n;
    address += n;
    ReportProgressRatio(progress, static_cast<float>(count - remaining),
                        static_cast<float>(count));
    if (proto.GetLink().TakeAbortRequest()) return StatusAborted;
  }
  // Buffered data reaches the disk only at the close: a full disk shows up there.
  if (std::fclose(file.release()) != 0) return StatusFileWriteError;
  ReportProgressRatio(progress, 100, 100);
  return StatusOk;
}

Status DumpToFile(TProtocol& proto, MemorySpace space, const std::string& fileName,
                  uint32_t address, uint32_t count, const ProgressFn& progress) {
  return ReadToFile(proto, space, fileName, address, count, progress);
}

}  // namespace ecu
