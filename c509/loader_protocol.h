// TC509Pro: the serial loader of the C509. Synchronises with it, announces a load (start
// address and block size), sends the data as fixed-size blocks closed by an XOR checksum and
// asks the loader to start code at an address. The loader can only be written to, and only
// into the data RAM.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/progress.h"
#include "link/protocol.h"

namespace ecu {

class TC509Pro : public TProtocol {
 public:
  explicit TC509Pro(Link& link);

  // Sends 0x00; the loader answers 0x55 (else 161).
  Status Synchronize();
  // Load header: 00 00 addr-hi addr-lo FF FF (blockSize+2) X. On acceptance LoadBlockSize
  // takes blockSize (its low 8 bits).
  Status BeginLoad(uint32_t address, int32_t blockSize);
  // One block: a data block when count equals LoadBlockSize, else the end block carrying count
  // bytes filled up with 0xFF. Every block is LoadBlockSize + 2 bytes long.
  Status SendLoadBlock(const uint8_t* data, uint8_t count);

  // One block into the RAM with the link's transfer attempts and Reopen between them. The
  // address is not sent: blocks follow one another from the start of the load.
  Status WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                     uint8_t count) override;
  // The loader offers no read: always 37.
  Status ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count) override;
  // Execute header: 00 01 addr-hi addr-lo FF FF FF X.
  Status Execute(uint32_t address) override;
  // A whole binary file as one load from baseAddress: synchronisation, load header, the blocks,
  // and the end block. The code is not started.
  Status ProgramBinaryFile(const std::string& fileName, uint32_t baseAddress,
                           const ProgressFn& progress = {});
  // The whole load of an image from memory at `address`: synchronisation, load header, the
  // blocks and the end block (the code is not started). When the loader's answer to a frame is
  // lost or garbled, nobody knows whether it took the frame, so the load is closed with an empty
  // end block (inside a load the loader accepts it, outside one it refuses it: either way no load
  // is open afterwards) and a new load starts at the address of that frame's block: the blocks
  // answered 0x55 stay, the unclear one is written again. A header answered 0x55 after the line
  // fell quiet is the proof that a new load began. At most kLoadRestarts restarts at one block;
  // no answer to kSyncSends synchronisation bytes, a port fault and an abort end it at once. `progress` gets 0..100 over the image;
  // `stop` is asked after each block (42 when it says so).
  Status LoadImage(uint32_t address, const uint8_t* image, uint32_t length,
                   const ProgressFn& progress, const std::function<bool()>& stop);
  static constexpr int kLoadRestarts = 4;
  // Synchronisation bytes sent while none is answered.
  static constexpr int kSyncSends = 3;

  // One write carries one block.
  uint8_t MaxWriteCount(MemorySpace) const override { return LoadBlockSize; }

  // How many times one header or block is sent in all while the loader refuses it with 0xFE
  // (checksum wrong; the loader drops the frame and keeps its state).
  static constexpr int kFrameSends = 5;

  // The block size of the current load.
  uint8_t LoadBlockSize = 16;
  // Running XOR of the frame being sent.
  uint8_t BlockChecksum = 0;

 private:
  static constexpr int kNoAnswer = -1;
  // Kind byte, count byte, up to 255 data or fill bytes and the checksum.
  static constexpr size_t kMaxFrame = 258;

  // Sends the seven header bytes and their checksum, then maps the loader's answer.
  Status SendHeader(const uint8_t (&bytes)[7]);
  // Sends a header (byte by byte) or a block (one write) and reads the loader's answer. After
  // 0xFE the loader has dropped the frame and kept its state, so the same frame goes again, up
  // to kFrameSends times in all; a frame the loader did not answer because a byte of it was
  // lost is completed and so turned into one it refuses with 0xFE.
  Status SendFrame(const uint8_t* frame, size_t n, bool byteByByte);
  // One send: `answer` is the loader's answer byte or kNoAnswer; `garbled` tells that the echo
  // differed from the frame.
  Status SendFrameOnce(const uint8_t* frame, size_t n, bool byteByByte, int& answer,
                       bool& garbled);
  static bool IsAnswer(uint8_t byte);
  // One load of the image from byte `sent` on, at its address: header, blocks, end block.
  // `sent` grows by each block the loader accepted.
  Status LoadFrom(uint32_t address, const uint8_t* image, uint32_t length, uint32_t& sent,
                  const ProgressFn& progress, const std::function<bool()>& stop);
  // Ends whatever load may be open (an empty end block) and leaves the loader holding no part of
  // a frame.
  void CloseOpenLoad();
  // Sends filler bytes one at a time until the loader answers, which it does once a frame is
  // complete: then it holds no part of one. At most one block's length of bytes.
  void FlushPartialFrame();
  // echo[0 .. n-1) is the frame with one byte left out.
  static bool IsFrameWithOneByteLess(const uint8_t* echo, const uint8_t* frame, size_t n);
};

}  // namespace ecu
