// TC509Pro: the serial loader of the C509. Synchronises with it, announces a load (start
// address and block size), sends the data as fixed-size blocks closed by an XOR checksum and
// asks the loader to start code at an address. The loader can only be written to, and only
// into the data RAM.
#pragma once

#include <cstdint>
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
  // One write carries one block.
  uint8_t MaxWriteCount(MemorySpace) const override { return LoadBlockSize; }

  // The block size of the current load.
  uint8_t LoadBlockSize = 16;
  // Running XOR of the frame being sent.
  uint8_t BlockChecksum = 0;

 private:
  Status SendHeaderByte(uint8_t value);
  // Sends the seven header bytes and their checksum, then maps the loader's answer.
  Status SendHeader(const uint8_t (&bytes)[7]);
  Status ReceiveAnswer();
};

}  // namespace ecu
