// TFlashPro: the framed command protocol spoken with the bootstrap once it runs in the ECU's
// RAM. Every request is "F", a length byte, a body that starts with the command code, and a
// checksum that makes the 8-bit sum of the frame 0; every reply is framed the same way with
// "P". One exchange serves every command: RequestFrame builds a request, SendRequest sends
// it, ReadReply reads a reply and checks it under a bound the caller gives. Before a command DTR is raised and held; a release timer drops it again once the line
// has been idle for the hold time; the object owns the timer that does it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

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

// A request frame as it goes on the line: the prefix, the length byte (LengthOffset + size),
// the body, and the checksum that makes the frame's 8-bit sum 0.
std::vector<uint8_t> BuildRequestFrame(const char* prefix, const uint8_t* body, uint8_t size);

// The body lengths a reply may have.
class ReplyLengths {
 public:
  static constexpr ReplyLengths Is(uint16_t m) { return {m, m, false}; }
  static constexpr ReplyLengths Either(uint16_t a, uint16_t b) { return {a, b, false}; }
  static constexpr ReplyLengths Any() { return {0, 0, true}; }
  constexpr bool Accepts(uint8_t m) const { return any_ || m == a_ || m == b_; }

 private:
  constexpr ReplyLengths(uint16_t a, uint16_t b, bool any) : a_(a), b_(b), any_(any) {}
  uint16_t a_;  // 16 bits: a length no frame can carry (256) accepts nothing
  uint16_t b_;
  bool any_;
};

// How a reply frame ends: a checksum byte that makes the 8-bit sum of the frame 0, or the CRC
// (Crc16Ccitt, low byte first) of the frame from the prefix on.
enum class ReplyCheck : uint8_t { Sum, Crc };

class TFlashPro : public TProtocol {
 public:
  class Exchange;

  explicit TFlashPro(Link& link);
  ~TFlashPro() override;

  Status Open(const std::string& device, uint32_t baudRate, Parity parity, StopBits stopBits,
              uint8_t dataBits) override;
  // Addresses carry the page in bits 16..23 (RAM and flash); the EEPROM has none.
  Status WriteMemory(MemorySpace space, uint32_t address, const uint8_t* data,
                     uint8_t count) override;
  Status ReadMemory(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count) override;
  Status Finish() override;
  // 32 in data RAM and flash, 33 in the serial EEPROM.
  uint8_t MaxWriteCount(MemorySpace space) const override;

  // ---- Commands used by the job (each under Timeout()) ----
  Status SetLimits(uint16_t eraseLimit, uint8_t programLimit);
  // Only the flash can be erased: any other space gives 197 without a byte sent.
  Status EraseFlash(MemorySpace space = MemorySpace::Flash);
  Status WriteBlock(MemorySpace space, uint32_t address, const uint8_t* data, uint8_t count);
  // Writes the destination only on success.
  Status ReadBlock(MemorySpace space, uint32_t address, uint8_t* buffer, uint8_t count);

  // ---- Further commands (each under Timeout()) ----
  Status FlashReset();
  Status Configure(uint8_t subCode, uint8_t value);
  // `expected`: the byte a failed test reports (written only by a failure reply that has it).
  Status TestFlash(uint8_t& expected);
  // `chipId`: the chip code of a failure reply (0 when the reply carries none; written only on
  // a failure).
  Status WriteChecksum(uint16_t address, uint8_t& chipId);
  // The out values are written only on success.
  Status GetShortText(uint8_t& code, char (&text)[5]);
  Status GetLongText(uint8_t& code, char (&text)[17]);
  Status GetTwoBytes(uint8_t& first, uint8_t& second);
  Status SetByte(uint8_t value);
  // Follows the task's progress reports (to `progress`) until it ends. `chipId` is written
  // when the task reports a flash chip it does not know (198).
  Status RunTask(uint8_t first, uint8_t second, uint8_t& chipId,
                 const ProgressFn& progress = {});

  // ---- The exchange: every command of this protocol and of fast_commands goes through it ----
  static constexpr size_t kReplyBufferSize = 260;
  // A reply's body: the command code first, `size` bytes in all.
  struct Reply {
    uint8_t size = 0;
    uint8_t body[kReplyBufferSize] = {};
  };
  // The start of every command (the caller holds an Exchange): the DTR step with a hold of
  // `boundMs` + DtrHoldExtra.
  void BeginCommand(uint32_t boundMs);
  // BeginCommand, then the request frame (BuildRequestFrame with RequestPrefix) and right
  // behind it the `trailerSize` bytes at `trailer` (a command's raw bytes after its frame; none
  // for most) as one block, written within `boundMs`, its echo read back and compared.
  Status SendRequest(const uint8_t* body, uint8_t size, uint32_t boundMs,
                     const uint8_t* trailer = nullptr, size_t trailerSize = 0);
  // Reads one reply frame and checks it: prefix (96), length byte and body length (97), sum
  // or CRC (32), a body that holds a code (97) and that code (34). The first byte may take
  // `boundMs`; once it is in, each further byte no more than a second (a frame that lost a
  // byte is not waited for as long as an erase). `reply` is written only on success.
  Status ReadReply(uint8_t code, ReplyLengths lengths, ReplyCheck check, uint32_t boundMs,
                   Reply& reply);
  // The checks of ReadReply after the length, on a whole frame in memory (prefix through sum
  // or CRC): for replies found at the end of a stream of bytes.
  Status CheckReplyFrame(const uint8_t* frame, size_t size, uint8_t code,
                         ReplyCheck check) const;
  // A command of one request and one reply, both under `boundMs`.
  Status Command(const uint8_t* body, uint8_t size, ReplyLengths lengths, uint32_t boundMs,
                 Reply& reply);

  // The DTR step at the start of every command: on a released line raise DTR, wait, discard
  // pending input (a failure there makes the line unusable until the next Open); then
  // (re)arm the release timer. A hold time of 0 switches DTR handling off until the next Open.
  void HoldDtr(uint16_t holdMs);
  // Drops DTR and cancels the release timer.
  void ReleaseDtr();
  // The id of the pending DTR release; 0 when none is pending.
  uint32_t ReleaseTimerId() { return releaseTimer_.Id(); }
  // Whether commands raise DTR and arm the release timer (on after every Open).
  bool DtrSwitching() const { return dtrSwitching_; }
  // Commands leave DTR alone until the next Open.
  void StopDtrSwitching() { dtrSwitching_ = false; }

  uint8_t AddressSize = 2;
  char RequestPrefix[11] = "F";
  char ReplyPrefix[11] = "P";
  uint16_t EraseLimit = 256;
  uint8_t ProgramLimit = 16;
  uint16_t DtrHoldExtra = 1000;

 private:
  // Reads one byte of a reply frame into frame[got++].
  Status ReceiveReplyByte(uint8_t* frame, size_t& got, uint32_t timeoutMs);
  // The request and reply of a command whose reply decides even when its echo came back
  // garbled (no earlier request can have left a reply of its kind on the line).
  Status CommandDecidedByReply(const uint8_t* body, uint8_t size, ReplyLengths lengths,
                               Reply& reply);
  // A request that no reply follows: an echo garbled on its way back changes nothing.
  Status CommandWithoutReply(uint8_t code);

  bool dtrSwitching_ = true;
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
