#pragma once
// The C509 and what is wired to it, in emulated time without threads or I/O: the 8051 core, the ROM
// loader (run as C++ while the machine is in its loader state), code RAM 0xF400..0xFFFF, the flash
// chip on the external data bus with its bank window, the two-wire EEPROM on port pins and serial
// channel 0 with its bit rate, the timer prescalers, the SFR page of SFR 0xB1 and the watchdog.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/cpu8051.h"
#include "sim/eeprom.h"
#include "sim/event_log.h"
#include "sim/flash_chip.h"
#include "sim/rom_loader.h"
#include "sim/virtual_ecu.h"

namespace sim {

class C509Machine : public Cpu8051Host {
 public:
  static constexpr uint16_t kRamStart = RomLoader::kRamStart;
  static constexpr uint16_t kWindowStart = 0xE000;
  static constexpr uint16_t kTimer0Entry = 0xF400;
  // C509 SFRs beyond the 8051's.
  static constexpr uint8_t kWdtrel = 0x86, kS0rell = 0xAA, kIp0 = 0xA9, kSyscon = 0xB1, kPrsc = 0xB4,
                           kIen1 = 0xB8, kIp1 = 0xB9, kS0relh = 0xBA, kAdcon0 = 0xD8;

  C509Machine(const EcuOptions& options, EventLog* log);

  // System reset: the CPU stops, the ROM loader waits for its synchronisation byte, P1 = 0xFF.
  void Reset();
  bool InLoader() const { return inLoader_; }

  uint64_t Now() const { return nowNs_; }
  // Runs loaded code (or lets time pass in the loader) until emulated time `untilNs`.
  void RunUntil(uint64_t untilNs);
  // A byte sent by the host has arrived on RXD now; the receiver reads it at its own bit rate.
  // `framingError`: the line was low where the stop bit belongs (a dropout).
  void Receive(uint8_t byte, bool framingError = false);
  // The host's bit rate.
  void SetLineBaud(uint32_t baud);

  // Called with every byte the ECU starts to send on TXD, as a receiver at the host's bit rate
  // reads it, and the emulated time. A byte the host cannot read at all is not passed on.
  std::function<void(uint8_t, uint64_t)> transmit;

  // The ECU's serial bit time now (what the program and the loader have set), 0 when the
  // selected baud source does not run.
  double EcuBitNs() const;
  uint64_t WatchdogResets() const { return watchdogResets_; }
  bool WatchdogRunning() const { return watchdogRunning_; }

  Cpu8051& Cpu() { return cpu_; }
  FlashChip& Chip() { return chip_; }
  const FlashChip& Chip() const { return chip_; }
  TwoWireEeprom& Eeprom() { return eeprom_; }
  const TwoWireEeprom& Eeprom() const { return eeprom_; }
  RomLoader& Loader() { return loader_; }
  std::array<uint8_t, 0x10000 - kRamStart>& CodeRam() { return codeRam_; }
  uint64_t TimerInterrupts() const { return timerInterrupts_; }
  uint8_t Port1Latch() const { return latches_[1]; }
  // The chip offset that a data address reaches with the current P1.
  uint32_t ChipOffset(uint16_t address) const;

  // Cpu8051Host
  uint8_t ReadCode(uint16_t address) override;
  uint8_t ReadXdata(uint16_t address) override;
  void WriteXdata(uint16_t address, uint8_t value) override;
  uint8_t ExternalPins(int port) override;
  void PortLatchWritten(int port, uint8_t latch) override;
  void SerialTransmit(uint8_t byte) override;
  uint16_t InterruptVector(int source) override;
  void SfrWritten(uint8_t address, uint8_t value) override;

 private:
  void DriveEeprom();
  void AddClocks(uint64_t clocks);
  void LeaveLoader(uint16_t entry);
  void SendToHost(uint8_t byte, double ecuBitNs);
  void SetPrescalers();
  void UpdateSerialByteCycles();
  void StepWatchdog(uint64_t clocks);
  void Log(const std::string& text);
  double RegisterBitNs() const;  // the bit time that serial channel 0's registers give

  EcuOptions options_;
  EventLog* log_;
  Cpu8051 cpu_;
  FlashChip chip_;
  TwoWireEeprom eeprom_;
  std::array<uint8_t, 0x10000 - kRamStart> codeRam_{};
  RomLoader loader_;
  bool inLoader_ = true;
  uint64_t nowNs_ = 0;
  uint64_t timerInterrupts_ = 0;
  std::array<uint8_t, 4> latches_{0xFF, 0xFF, 0xFF, 0xFF};
  int sdaPort_, sdaBit_, sclPort_, sclBit_;
  bool romReadLogged_ = false;
  std::array<uint16_t, 64> recentPcs_{};  // with logSerial: the PCs of the latest instructions
  size_t recentPcAt_ = 0;
  uint32_t baud_ = 38400;
  uint64_t clockRemainder_ = 0;   // oscillator clocks times 1e9 not yet a whole nanosecond
  double loaderBitNs_ = 0;        // the loader's bit time after its synchronisation byte
  uint64_t txFreeNs_ = 0;         // when the ECU's last byte has left TXD
  struct OwnByte {
    uint64_t dueNs;
    uint8_t byte;
  };
  std::vector<OwnByte> ownBytes_;  // the ECU's bytes coming back into its receiver
  bool watchdogRunning_ = false;
  uint32_t watchdogCount_ = 0;
  uint64_t watchdogClocks_ = 0;   // oscillator clocks not yet a watchdog step
  uint64_t wdtSetCycle_ = 0;      // machine cycle at which WDT (bit 6 of IEN0) was last set
  uint64_t watchdogResets_ = 0;
};

}  // namespace sim
