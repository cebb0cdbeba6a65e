#include "c509/loader_protocol.h"

#include <array>

#include "image/binary_image.h"

namespace ecu {
namespace {

constexpr uint8_t kSyncByte = 0x00;
constexpr uint8_t kAccepted = 0x55;
constexpr uint8_t kChecksumWrong = 0xFE;
constexpr uint8_t kRejected = 0xFF;
constexpr uint8_t kDataBlock = 0x01;
constexpr uint8_t kEndBlock = 0x02;

Status AnswerStatus(uint8_t answer) {
  switch (answer) {
    case kAccepted:
      return StatusOk;
    case kChecksumWrong:
      return StatusChecksumError;
    case kRejected:
      return StatusLoaderRejected;
    default:
      return StatusLoaderNoAck;
  }
}

}  // namespace

TC509Pro::TC509Pro(Link& link) : TProtocol(link) { Name = "C509      "; }

Status TC509Pro::SendHeaderByte(uint8_t value) {
  BlockChecksum ^= value;
  return SendByte(value);
}

Status TC509Pro::ReceiveAnswer() {
  uint8_t answer = 0;
  if (const Status s = ReceiveByte(answer); s != StatusOk) return s;
  return AnswerStatus(answer);
}

Status TC509Pro::SendHeader(const uint8_t (&bytes)[7]) {
  BlockChecksum = 0;
  for (uint8_t b : bytes) {
    if (const Status s = SendHeaderByte(b); s != StatusOk) return s;
  }
  if (const Status s = SendHeaderByte(BlockChecksum); s != StatusOk) return s;
  return ReceiveAnswer();
}

Status TC509Pro::Synchronize() {
  if (const Status s = SendByte(kSyncByte); s != StatusOk) return s;
  uint8_t answer = 0;
  if (const Status s = ReceiveByte(answer); s != StatusOk) return s;
  return answer == kAccepted ? StatusOk : StatusLoaderNoAck;
}

Status TC509Pro::BeginLoad(uint32_t address, int32_t blockSize) {
  const uint8_t header[7] = {0x00,
                             0x00,
                             static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address),
                             0xFF,
                             0xFF,
                             static_cast<uint8_t>(blockSize + 2)};
  if (const Status s = SendHeader(header); s != StatusOk) return s;
  LoadBlockSize = static_cast<uint8_t>(blockSize);
  return StatusOk;
}

Status TC509Pro::Execute(uint32_t address) {
  const uint8_t header[7] = {0x00,
                             0x01,
                             static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address),
                             0xFF,
                             0xFF,
                             0xFF};
  return SendHeader(header);
}

Status TC509Pro::SendLoadBlock(const uint8_t* data, uint8_t count) {
  BlockChecksum = 0;
  const uint8_t size = LoadBlockSize;
  if (count > size) return StatusBlockTooLong;

  // Kind byte, count byte, up to 255 data or fill bytes and the checksum.
  std::array<uint8_t, 258> frame{};
  size_t n = 0;
  if (count == size) {
    frame[n++] = kDataBlock;
    for (uint8_t i = 0; i < count; ++i) frame[n++] = data[i];
  } else {
    frame[n++] = kEndBlock;
    frame[n++] = count;
    for (uint8_t i = 0; i < count; ++i) frame[n++] = data[i];
    for (int i = 0; i < size - count - 1; ++i) frame[n++] = 0xFF;
  }
  for (size_t i = 0; i < n; ++i) BlockChecksum ^= frame[i];
  frame[n++] = BlockChecksum;

  if (const Status s = SendBlock(frame.data(), static_cast<uint32_t>(n)); s != StatusOk) return s;
  return ReceiveAnswer();
}

Status TC509Pro::WriteMemory(MemorySpace space, uint32_t, const uint8_t* data, uint8_t count) {
  if (space != MemorySpace::Ram) return StatusWriteNotSupported;
  return WithAttempts([&] { return SendLoadBlock(data, count); });
}

Status TC509Pro::ReadMemory(MemorySpace, uint32_t, uint8_t*, uint8_t) {
  return StatusReadNotSupported;
}

Status TC509Pro::ProgramBinaryFile(const std::string& fileName, uint32_t baseAddress,
                                   const ProgressFn& progress) {
  uint64_t length = 0;
  {
    FilePtr file = OpenInputFile(fileName, length);
    if (!file) return StatusFileOpenError;
  }
  // Refuse what the transfer would refuse before the loader has seen anything.
  if (length > kMaxBinaryImageBytes - (baseAddress & 0xFFFFu)) return StatusImageTooLarge;
  const uint8_t blockSize = LoadBlockSize;
  if (blockSize == 0 && length > 0) return StatusBlockTooLong;

  if (const Status s = Synchronize(); s != StatusOk) return s;
  if (const Status s = BeginLoad(baseAddress, blockSize); s != StatusOk) return s;
  if (const Status s = ecu::ProgramBinaryFile(*this, MemorySpace::Ram, fileName, baseAddress,
                                              progress, blockSize);
      s != StatusOk) {
    return s;
  }
  // A short last block has closed the load; after full blocks only an empty end block does.
  if (blockSize != 0 && length % blockSize != 0) return StatusOk;
  return WriteMemory(MemorySpace::Ram, 0, nullptr, 0);
}

}  // namespace ecu
