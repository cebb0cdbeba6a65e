#include "image/binary_image.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "link/abort.h"
#include "link/console.h"
#include "link/protocol.h"

namespace ecu {
namespace {

constexpr uint32_t kReadChunk = 16;

}  // namespace

FilePtr OpenInputFile(const std::string& fileName, uint64_t& length) {
  std::error_code ec;
  const std::filesystem::path path(fileName);
  // A directory opens as a stream on some systems and then reads as empty: refuse it here.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return nullptr;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  FilePtr file(std::fopen(fileName.c_str(), "rb"));
  if (file) length = size;
  return file;
}

int32_t WriteInPieces(TProtocol& proto, uint32_t address, const uint8_t* data, uint32_t count) {
  const uint32_t limit = proto.MaxWriteCount();
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done;
    if (limit != 0 && n > limit) n = limit;
    if (n > 255) n = 255;
    const int32_t status = proto.WriteMemory(address + done, data + done, static_cast<uint8_t>(n));
    if (status != StatusOk) return status;
    done += n;
  }
  return StatusOk;
}

int32_t TProtocol::ProgramBinaryFile(const std::string& fileName, uint32_t baseAddress) {
  ProcessState& p = Process();
  const uint32_t chunkSize = p.LoadBlockSize;

  uint64_t length = 0;
  FilePtr file = OpenInputFile(fileName, length);
  if (!file) return SetStatus(StatusFileOpenError);
  // Only 16 address bits reach the target: bytes past the end of the page would wrap around
  // onto its start.
  if (length > kMaxBinaryImageBytes - (baseAddress & 0xFFFFu)) {
    return SetStatus(StatusImageTooLarge);
  }
  // A chunk size of 0 would read nothing and report an untouched target as programmed.
  if (chunkSize == 0 && length > 0) return SetStatus(StatusBlockTooLong);

  // The image goes to the page of its start address, not to whatever an earlier file left.
  p.AddressPage = static_cast<uint8_t>(baseAddress >> 16);
  const auto total = static_cast<float>(length);
  ShowProgressRatio(0, total);
  SetStatus(StatusOk);

  std::array<uint8_t, 256> chunk{};
  uint32_t address = baseAddress;
  uint64_t position = 0;
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunkSize, file.get());
    if (got == 0) {
      // A read error must not pass for the end of the file.
      if (std::ferror(file.get())) SetStatus(StatusFileOpenError);
      break;
    }
    if (WriteInPieces(*this, address, chunk.data(), static_cast<uint32_t>(got)) != StatusOk) {
      ShowProgressRatio(0, total);
      break;
    }
    address += static_cast<uint32_t>(got);
    position += got;
    ShowProgressRatio(static_cast<float>(position), total);
    if (TakeAbortRequest()) return SetStatus(StatusAborted);
  }
  if (p.ProtocolStatus == StatusOk) ShowProgressRatio(100, 100);
  return p.ProtocolStatus;
}

int32_t TProtocol::ReadToFile(const std::string& fileName, uint32_t address, uint32_t count) {
  ProcessState& p = Process();
  FilePtr file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return SetStatus(StatusFileOpenError);

  ShowProgressRatio(0, 100);
  p.AddressPage = 0;
  std::array<uint8_t, kReadChunk> buffer{};
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = remaining >= kReadChunk ? kReadChunk : remaining;
    if (ReadMemory(address, buffer.data(), static_cast<uint8_t>(n)) != StatusOk) {
      return p.ProtocolStatus;  // the file keeps what was read so far
    }
    if (std::fwrite(buffer.data(), n, 1, file.get()) != 1) return SetStatus(StatusFileWriteError);
    remaining -= n;
    address += n;
    ShowProgressRatio(static_cast<float>(count - remaining), static_cast<float>(count));
    if (TakeAbortRequest()) return SetStatus(StatusAborted);
  }
  // Buffered data reaches the disk only at the close: a full disk shows up there.
  if (std::fclose(file.release()) != 0) return SetStatus(StatusFileWriteError);
  ShowProgressRatio(100, 100);
  return SetStatus(StatusOk);
}

int32_t TProtocol::DumpToFile(const std::string& fileName, uint32_t address, uint32_t count) {
  return TProtocol::ReadToFile(fileName, address, count);
}

}  // namespace ecu
