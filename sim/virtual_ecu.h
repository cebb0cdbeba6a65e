#pragma once
// The virtual ECU: a C509 (8051 core, ROM serial loader, code RAM at 0xF400..0xFFFF), its external
// flash chip, the two-wire EEPROM and the echoing adapter, reachable by the host through a
// pseudo-terminal, where emulated time follows wall-clock time; or by a host in the same process
// on emulated time (the Host* calls), where the host's own waits let emulated time pass.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

enum class EcuModel { January, Mikas };

struct EcuOptions {
  EcuModel model = EcuModel::January;
  uint8_t chipCode = 0x20;                 // 0x20, 0xB0, 0x34 polled; 0x13, 0x0B timed; else unrecognised
  std::string linkPath;                    // when set, a symlink to the pty slave
  uint32_t baud = 38400;                   // for pacing when the host's line speed cannot be read
  bool pace = false;                       // bytes take their wire time at the line's baud rate
  uint32_t latencyMs = 0;                  // bytes to the host delivered in packets every N ms
  double noiseRate = 0.0;                  // probability per byte of a bit flip or a dropped byte
  uint32_t noiseSeed = 1;
  double dropoutRate = 0.0;                // probability per byte of a dropout: 0x00, stop bit low
  double splitRate = 0.0;                  // probability per byte of a glitch read as two bytes
  uint32_t adapterMaxBaud = 0;             // above this host rate every byte is garbled (0: none)
  bool echo = true;                        // the adapter returns every byte the host sends
  bool failErase = false;
  std::optional<uint32_t> failProgramAt;   // chip offset with a stuck bit
  uint8_t failProgramMask = 0x01;          // the bits stuck at 1 there
  std::optional<uint32_t> unstableCell;    // chip offset whose bit 0 reads inverted every other read
  bool lateDq7 = false;                    // bit 7 of the chip's status settles one read late
  // A change in an uploaded block that its XOR cannot show: the loader writes the block over
  // this RAM address with that byte and its neighbour XORed with uploadChangeMask, the first
  // uploadChangeTimes times (0: every time).
  std::optional<uint16_t> uploadChangeAt;
  uint8_t uploadChangeMask = 0x01;
  uint32_t uploadChangeTimes = 0;
  // Part timings, by default the datasheet typicals: Am29LV040B byte program 9 us and chip erase
  // 11 s; 24LC16B page write cycle 2 ms.
  uint32_t programTimeUs = 9;              // chip byte-program time
  uint32_t eraseTimeMs = 11000;            // chip erase time
  uint32_t eepromWriteTimeUs = 2000;       // EEPROM write cycle
  bool eepromPresent = true;
  bool resetOnClose = true;                // host closes the line -> ECU back into its ROM loader

  // The C509 board. Defaults follow the C509-L user manual (10.97) unless said otherwise.
  uint32_t oscillatorHz = 12'000'000;      // a machine cycle is 6 oscillator periods; timers 0 and
                                           // 1 count at oscillator/12 with PRSC's reset value
  uint8_t loaderSmod = 1;                  // SMOD the ROM loader leaves; it sets the baud-rate
                                           // generator (S0REL) for the measured rate with it
  bool programBaud = true;                 // the ECU's bit rate follows SMOD, BD, S0REL, PRSC and
                                           // timer 1 (false: always the host's rate)
  bool loaderMeasuresSyncByte = true;      // the loader takes its rate from the low time of the
                                           // first byte, right only for 0x00 (false: any byte
                                           // other than 0x00 is ignored before it)
  bool hearOwnTransmission = true;         // one-wire line: the receiver, when on, takes the
                                           // ECU's own bytes
  bool sfrPaging = true;                   // bit 4 of SFR 0xB1 switches 0xD2..0xDF, 0xF6 to a
                                           // second register set
  bool watchdog = true;                    // SWDT (bit 6 of IEN1, SFR 0xB8) starts the watchdog,
                                           // which resets the chip when not refreshed in time
                                           // (false: SWDT does nothing)
  bool xdataCodeRam = false;               // data accesses to 0xF400..0xFFFF reach the code RAM
                                           // (false: the flash chip's bank window)
  bool logSerial = false;                  // debugging: the event log records every byte the
                                           // receiver takes and each byte sent, with the PC
};

class C509Machine;
class PtyLink;
class HostLine;
class EventLog;

class VirtualEcu {
 public:
  explicit VirtualEcu(const EcuOptions& options);
  ~VirtualEcu();  // stops
  VirtualEcu(const VirtualEcu&) = delete;
  VirtualEcu& operator=(const VirtualEcu&) = delete;

  // Raw whole chip, or 65536 bytes as the bus shows them with P1 = 0xFF (0x0000..0xDFFF at chip
  // offset 0, 0xE000..0xFFFF in the bank P1 = 0xFF selects). Throws std::invalid_argument on
  // another size.
  void LoadFlash(const std::vector<uint8_t>& image);
  void LoadEeprom(const std::vector<uint8_t>& image);  // 2048 bytes

  std::string Start();  // creates the pty, starts the machine thread, returns the slave path
  void Stop();

  std::vector<uint8_t> Flash() const;  // the whole chip
  std::vector<uint8_t> Eeprom() const; // 2048 bytes
  std::vector<std::string> EventLog() const;  // loader frames, chip commands, EEPROM writes, resets
  uint64_t ChipIdentifications() const;
  uint64_t ChipErases() const;
  uint8_t Port1Latch() const;
  uint64_t TimerInterrupts() const;
  bool InLoader() const;

  // Further views for tests and tools.
  uint64_t HostCloses() const;           // times the host closed the line
  uint64_t EmulatedNs() const;           // emulated time since Start
  uint32_t LineBaud() const;             // the line speed in use

  // A host in this process on emulated time, without the pseudo-terminal and the machine's
  // thread (not together with Start). Nothing moves but by these calls: a job that takes minutes
  // on the ECU runs as fast as the emulation goes, and a busy computer cannot make the ECU late.
  // Times are emulated nanoseconds (EmulatedNs).
  void HostSetLine(uint32_t baud, bool twoStopBits);  // the host's line speed and stop bits
  void HostWrite(const uint8_t* data, size_t size);    // bytes the host sends now
  // Runs the machine until `untilNs`; with `stopAtByte`, also until a byte for the host has come.
  void HostWait(uint64_t untilNs, bool stopAtByte);
  // When the next byte for the host comes (it may have come already).
  std::optional<uint64_t> HostNextByteNs() const;
  // Takes the bytes for the host that have come by `nowNs`.
  void HostTake(uint64_t nowNs, std::vector<uint8_t>& out);
  void HostClose();                 // as when the host closes the pseudo-terminal
  // For tests: while set, the host's bytes do not reach the ECU (their echo still comes), or the
  // ECU's bytes do not reach the host.
  void HostLose(bool toEcu, bool fromEcu);

 private:
  void Run();
  void ResetIntoLoader(const char* why);
  void HostClosed();
  void UpdateLineSpeed();
  void ApplyLineSpeed(uint32_t baud, bool twoStopBits);
  // Runs the machine until emulated time `target`, delivering the host's bytes when they are due.
  void Advance(uint64_t target);
  uint64_t WallNs() const;

  EcuOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<sim::EventLog> log_;
  std::unique_ptr<C509Machine> machine_;
  std::unique_ptr<PtyLink> pty_;
  std::unique_ptr<HostLine> line_;
  std::thread thread_;
  bool stop_ = false;
  int wakeFds_[2] = {-1, -1};
  uint64_t hostCloses_ = 0;
  uint32_t lineBaud_ = 38400;
  std::vector<uint8_t> pendingOut_;
  bool started_ = false;
  std::chrono::steady_clock::time_point epoch_;
  uint64_t slipNs_ = 0;  // wall-clock time the machine could not keep up with
};


}  // namespace sim
