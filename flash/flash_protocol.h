// TFlashPro: the framed command protocol spoken with the bootstrap once it runs in the ECU's
// RAM. Every request is "F", a length byte, a body that starts with the command code, and a
// checksum that makes the 8-bit sum of the frame 0; every reply is framed the same way with
// "P". Before a command DTR is raised and held; a release timer drops it again once the line
// has been idle for the hold time; the object owns the timer that does it.
#pragma once

#include <cstdint>
#include <mutex>

#include "flash/release_timer.h"
#include "link/progress.h"
#include "link/protocol.h"

namespace ecu {

// Command codes: the first byte of every request body and of the matching reply body.
enum FlashCommand : uint8_t {
  CmdSetLimits = 0x90,
  CmdEraseFlash = 0x91,
  CmdWriteFlash = 0x92,
  CmdReadFlash = 0x93,
  CmdFlashReset = 0x94,
  CmdWriteRam = 0x95,
  CmdWriteEeprom = 0x97,
  CmdReadEeprom = 0x98,
  CmdConfigure = 0x99,
  CmdFinish = 0x9A,
  CmdTestFlash = 0x9B,
  CmdWriteChecksum = 0x9C,
  CmdReadRam = 0x9E,
  CmdReadCode = 0x9F,
  CmdGetShortText = 0xA1,
  CmdGetLongText = 0xA2,
  CmdGetTwoBytes = 0xA3,
  CmdRunTask = 0xA4,
  CmdSetByte = 0xA6,
};

// The length byte of a frame is this offset plus the body length.
constexpr uint8_t LengthOffset = 0x55;

// The largest block that one WriteMemory or ReadMemory carries: what one request body of the
// carried bootstraps holds (37 bytes) and what a read reply may fill in their RAM.
constexpr uint8_t kMaxFlashWrite = 32;   // spaces 1 and 2: code, page, 2 address bytes, count
constexpr uint8_t kMaxEepromWrite = 33;  // space 3: code, 2 address bytes, count
constexpr uint8_t kMaxRead = 70;

// The wait between raising DTR on a released line and the first byte of a command.
constexpr uint32_t kDtrSettleMs = 50;

class TFlashPro : public TProtocol {
 public:
  explicit TFlashPro(Link& link);
  ~TFlashPro() override;

  Status Open(const std::string& device, uint32_t baudRate, uint8_t parity, uint8_t stopBits,
              uint8_t dataBits) override;
  // Addresses carry the page in bits 16..23 (RAM and flash); the EEPROM has none.
  Status WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                     uint8_t count) override;
  Status ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count) override;
  Status Finish() override;
  // 32 in data RAM and flash, 33 in the serial EEPROM.
  uint8_t MaxWriteCount(MemorySpace space) const override;

  // ---- Commands used by the job ----
  Status SetLimits(uint16_t eraseLimit, uint8_t programLimit);
  // Only the flash can be erased: any other space gives 197 without a byte sent.
  Status EraseFlash(MemorySpace space = MemorySpace::Flash);
  Status WriteBlock(MemorySpace space, uint32_t address, const uint8_t* data, uint8_t count);
  // Writes the destination only on success.
  Status ReadBlock(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count);

  // ---- Further commands ----
  Status FlashReset();
  Status Configure(uint8_t subCode, uint8_t value);
  Status TestFlash();
  Status WriteChecksum(uint16_t address);
  // The out values are written only on success.
  Status GetShortText(uint8_t& code, char (&text)[5]);
  Status GetLongText(uint8_t& code, char (&text)[17]);
  Status GetTwoBytes(uint8_t& first, uint8_t& second);
  Status SetByte(uint8_t value);
  // Follows the task's progress reports (to `progress`) until it ends.
  Status RunTask(uint8_t first, uint8_t second, const ProgressFn& progress = {});

  // ---- Frame primitives ----
  Status SendFrameByte(uint8_t byte);
  Status ReceiveFrameByte(uint8_t& byte);
  Status SendPrefix(const char* text);
  Status ReceivePrefix(char* text);
  Status SendLength(uint8_t bodyLength);
  Status ReceiveLength(uint8_t& bodyLength);
  Status SendAddress(uint32_t address);
  Status SendWord(uint16_t value);
  Status ReceiveWord(uint16_t& value);
  Status SendChecksum();
  // One whole reply into buffer (at least kReplyBufferSize bytes): prefix (96), length (97),
  // the body and the checksum (32). Accepts any body length and does not reset RxSum.
  Status ReceiveReply(uint8_t* buffer, uint8_t& bodyLength);

  // The DTR step at the start of every command: on a released line raise DTR, wait, discard
  // pending input (a failure there makes the line unusable until the next Open); then
  // (re)arm the release timer. A hold time of 0 switches DTR handling off until the next Open.
  void HoldDtr(uint16_t holdMs);
  // Drops DTR and cancels the release timer.
  void ReleaseDtr();
  // The id of the pending DTR release; 0 when none is pending.
  uint32_t ReleaseTimerId() { return releaseTimer_.Id(); }

  static constexpr size_t kReplyBufferSize = 260;

  uint8_t AddressSize = 2;
  char RequestPrefix[11] = "F";
  char ReplyPrefix[11] = "P";
  uint16_t EraseLimit = 256;
  uint8_t ProgramLimit = 16;
  uint8_t TxSum = 0;
  uint8_t RxSum = 0;
  char ReceivedPrefix[11] = {};
  uint8_t TestExpected = 0;
  uint8_t FlashChipId = 0;
  uint8_t DtrSwitching = 1;
  uint16_t DtrHoldExtra = 1000;

 private:
  friend class FastCommandExchange;  // flash/fast_commands.cpp
  class Exchange;

  // Steps 1 and 2 of every command: running sums to 0, DTR held for the time-out + DtrHoldExtra.
  void BeginCommand();
  // The whole request frame (prefix, length, body, checksum) as one block; its echo is read
  // back as one block and compared.
  Status SendRequest(const uint8_t* body, uint8_t bodyLength);
  // Reads a reply whose body length must satisfy `accepted`, then checks the sum and that the
  // body starts with `code`. The body and checksum land in buffer.
  template <typename Accepts>
  Status ReceiveCheckedReply(uint8_t code, Accepts accepted, uint8_t* buffer,
                              uint8_t& bodyLength);
  // A command with one request and one reply whose length is in `accepted`.
  template <typename Accepts>
  Status SimpleExchange(const uint8_t* body, uint8_t bodyLength, Accepts accepted,
                        uint8_t* reply, uint8_t& replyLength);

  ReleaseTimer releaseTimer_;
};

// Holds the line lock for one command, from its DTR step to its end, so that the release
// timer cannot drop DTR in between. At the end a pending release starts counting again.
class TFlashPro::Exchange {
 public:
  explicit Exchange(TFlashPro& flash) : flash_(flash), lock_(flash.GetLink().Lock()) {}
  ~Exchange() { flash_.releaseTimer_.Restart(); }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

 private:
  TFlashPro& flash_;
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace ecu
