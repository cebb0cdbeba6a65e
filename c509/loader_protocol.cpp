#include "c509/loader_protocol.h"

#include <algorithm>
#include <array>
#include <cstring>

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

bool TC509Pro::IsAnswer(uint8_t byte) {
  return byte == kAccepted || byte == kChecksumWrong || byte == kRejected;
}

Status TC509Pro::SendFrameOnce(const uint8_t* frame, size_t n, bool byteByByte, int& answer,
                               bool& garbled) {
  answer = kNoAnswer;
  garbled = false;
  if (byteByByte) {
    for (size_t i = 0; i < n; ++i) {
      const Status s = SendByte(frame[i]);
      // The whole frame goes out even when an echo byte is wrong or missing, so that the
      // loader sees a complete frame and answers it.
      if (s == StatusEchoError) {
        garbled = true;
      } else if (s != StatusOk) {
        return s;
      }
    }
  } else {
    std::array<uint8_t, kMaxFrame> echo{};
    uint32_t got = 0;
    const auto count = static_cast<uint32_t>(n);
    if (const Status s = SendBlockReadEcho(frame, count, echo.data(), got, Timeout()); s != StatusOk) {
      return s;
    }
    if (got != count) return got == 0 ? StatusTimeout : StatusEchoError;
    if (std::memcmp(echo.data(), frame, n) != 0) {
      garbled = true;
      // One echo byte lost on the way back: the loader's answer has taken its place at the
      // end. It counts only when nothing else follows it.
      if (IsAnswer(echo[n - 1]) && IsFrameWithOneByteLess(echo.data(), frame, n)) {
        if (GetLink().DrainUntilQuiet(kRetryQuietMs, kRetryDrainLimitMs) != 0) {
          return StatusEchoError;
        }
        answer = echo[n - 1];
        return StatusOk;
      }
    }
  }
  uint8_t byte = 0;
  const Status s = ReceiveByte(byte);
  if (s == StatusOk) {
    answer = byte;
    // After a garbled echo the byte counts as the answer only when nothing follows it: bytes
    // of the loader's own (it answered a frame it took to end early, then each byte after
    // it) push the end of the echo past the frame, and a 0x55 of the frame's own would pass
    // for "accepted".
    if (garbled && GetLink().DrainUntilQuiet(kRetryQuietMs, kRetryDrainLimitMs) != 0) {
      return StatusEchoError;
    }
  } else if (s != StatusTimeout) {
    return s;
  }
  return StatusOk;
}

bool TC509Pro::IsFrameWithOneByteLess(const uint8_t* echo, const uint8_t* frame, size_t n) {
  // echo[0 .. n-1) must be the frame with one of its bytes left out.
  size_t skip = 0;
  while (skip + 1 < n && echo[skip] == frame[skip]) ++skip;
  for (size_t i = skip; i + 1 < n; ++i) {
    if (echo[i] != frame[i + 1]) return false;
  }
  return true;
}

Status TC509Pro::SendFrame(const uint8_t* frame, size_t n, bool byteByByte) {
  Status status = StatusOk;
  for (int send = 0; send < kFrameSends; ++send) {
    int answer = kNoAnswer;
    bool garbled = false;
    if (const Status s = SendFrameOnce(frame, n, byteByByte, answer, garbled); s != StatusOk) {
      return s;
    }
    if (answer == kNoAnswer) {
      // Nothing to go by after a garbled echo: no guess.
      if (garbled) return StatusEchoError;
      // The loader counts the bytes of a frame, so one lost on the way leaves it waiting for
      // one more. A byte that occurs nowhere in the frame completes it with a checksum that
      // cannot match (it would have to equal the lost byte), so the loader answers 0xFE, drops
      // the frame and keeps its state; then the frame goes again. Any other outcome leaves it
      // open what the loader took: the send fails.
      uint8_t filler = 0x03;
      while (std::memchr(frame, filler, n) != nullptr) ++filler;
      if (SendByte(filler) != StatusOk) return StatusTimeout;
      uint8_t reply = 0;
      if (ReceiveByte(reply) != StatusOk || reply != kChecksumWrong) return StatusTimeout;
      status = StatusChecksumError;
      continue;
    }
    status = AnswerStatus(static_cast<uint8_t>(answer));
    // Accepted: the loader's own check passed, so a garbled echo was garbled on its way back.
    if (status == StatusOk) return StatusOk;
    // 0xFE: the loader threw the frame away and kept its state, so the same frame can go again.
    if (status != StatusChecksumError) return garbled ? StatusEchoError : status;
  }
  return status;
}

Status TC509Pro::SendHeader(const uint8_t (&bytes)[7]) {
  BlockChecksum = 0;
  uint8_t frame[8] = {};
  for (size_t i = 0; i < 7; ++i) {
    frame[i] = bytes[i];
    BlockChecksum ^= bytes[i];
  }
  frame[7] = BlockChecksum;
  return SendFrame(frame, sizeof frame, true);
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

  return SendFrame(frame.data(), n, false);
}

void TC509Pro::FlushPartialFrame() {
  Link& link = GetLink();
  (void)link.DrainUntilQuiet(kRetryQuietMs, kRetryDrainLimitMs);
  // 0x03 is a frame type the loader does not know: it never starts a frame the loader takes.
  constexpr uint8_t kFiller = 0x03;
  constexpr uint32_t kAnswerWaitMs = 50;
  const int most = (LoadBlockSize < 6 ? 8 : LoadBlockSize + 2);
  for (int i = 0; i < most; ++i) {
    if (SendByte(kFiller, kAnswerWaitMs) != StatusOk) break;
    uint8_t answer = 0;
    if (ReceiveByte(answer, kAnswerWaitMs) == StatusOk) break;
  }
  (void)link.DrainUntilQuiet(kRetryQuietMs, kRetryDrainLimitMs);
}

void TC509Pro::CloseOpenLoad() {
  FlushPartialFrame();
  // Inside a load the loader accepts the end block (0x55); outside one it refuses it (0xFF),
  // perhaps after reading only a header's length of it: the flush that follows takes what is
  // left. A garbled answer leaves it to the next header to tell.
  (void)SendLoadBlock(nullptr, 0);
  FlushPartialFrame();
}

Status TC509Pro::LoadFrom(uint32_t address, const uint8_t* image, uint32_t length,
                          uint32_t& sent, const ProgressFn& progress,
                          const std::function<bool()>& stop) {
  if (const Status s = BeginLoad(address + sent, LoadBlockSize); s != StatusOk) return s;
  const uint8_t block = LoadBlockSize;
  if (block == 0) return StatusBlockTooLong;
  while (sent < length) {
    const uint32_t n = std::min<uint32_t>(block, length - sent);
    if (const Status s = SendLoadBlock(image + sent, static_cast<uint8_t>(n)); s != StatusOk) {
      return s;
    }
    sent += n;
    if (progress) progress(static_cast<int>(uint64_t{sent} * 100 / length));
    if (stop && stop()) return StatusAborted;
  }
  // A short last block has closed the load; after full blocks only an empty end block does.
  if (length % block != 0) return StatusOk;
  return SendLoadBlock(nullptr, 0);
}

Status TC509Pro::LoadImage(uint32_t address, const uint8_t* image, uint32_t length,
                           const ProgressFn& progress, const std::function<bool()>& stop) {
  if (length > kMaxBinaryImageBytes - (address & 0xFFFFu)) return StatusImageTooLarge;
  // The synchronisation byte. Its echo may be garbled on the way back while the loader heard
  // it, so the loader's answer is read either way. No answer: the byte may have been lost on
  // the line, so it goes again, kSyncSends in all; none answered: nothing listens (no power,
  // no cable, not in its loader). An answer other than 0x55 may be 0x55 garbled on its way
  // back, and the loader may have taken an earlier byte whose answer was lost: the header
  // tells, as after any unclear answer.
  Status sync = StatusTimeout;
  for (int send = 0; send < kSyncSends; ++send) {
    const Status sentSync = SendByte(kSyncByte);
    if (sentSync != StatusOk && sentSync != StatusEchoError) return sentSync;
    uint8_t answer = 0;
    const Status got = ReceiveByte(answer);
    if (got == StatusOk) {
      sync = answer == kAccepted && send == 0 ? StatusOk : StatusLoaderNoAck;
      break;
    }
    if (got != StatusTimeout) return got;
    sync = sentSync == StatusOk ? got : sentSync;
  }
  if (sync != StatusOk && sync != StatusLoaderNoAck) return sync;
  if (progress) progress(0);
  bool unclear = sync != StatusOk;
  uint32_t sent = 0;
  uint32_t stuckAt = 0;
  int restartsHere = 0;
  for (;;) {
    if (unclear) {
      CloseOpenLoad();
      if (stop && stop()) return StatusAborted;
      // Every byte went out and was taken; only the end of the load was unclear, and the close
      // has ended it. A load still open would make the loader refuse the start header.
      if (sent == length && length % LoadBlockSize == 0 && length != 0) return StatusOk;
    }
    const Status s = LoadFrom(address, image, length, sent, progress, stop);
    if (s == StatusOk || EndsTheAttempts(s)) return s;
    if (sent != stuckAt) {
      stuckAt = sent;
      restartsHere = 0;
    }
    if (++restartsHere > kLoadRestarts) return s;
    unclear = true;
  }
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
