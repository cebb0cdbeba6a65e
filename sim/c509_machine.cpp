#include "sim/c509_machine.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "sim/uart_frame.h"

namespace sim {

namespace {

FlashChipConfig ChipConfig(const EcuOptions& o) {
  FlashChipConfig c;
  c.deviceCode = o.chipCode;
  c.programTimeNs = static_cast<uint64_t>(o.programTimeUs) * 1000;
  c.eraseTimeNs = static_cast<uint64_t>(o.eraseTimeMs) * 1'000'000;
  c.failErase = o.failErase;
  c.stuckOffset = o.failProgramAt;
  c.stuckMask = o.failProgramMask;
  c.unstableOffset = o.unstableCell;
  c.lateDq7 = o.lateDq7;
  return c;
}

constexpr uint64_t kClocksPerMachineCycle = 6;
// Reset values of the C509 SFRs that set clocks and bit rates.
constexpr uint8_t kPrscReset = 0xD5;
constexpr uint8_t kS0rellReset = 0xD9;
constexpr uint8_t kS0relhReset = 0x03;
constexpr uint8_t kSconLoaderExit = 0xDA;  // mode 3 (8 data bits, 9th bit TB8 = 1 as a second stop bit), REN, TI
constexpr uint32_t kWatchdogResetCount = 0x7FFC;
constexpr uint8_t kIenWatchdogBit = 0x40;  // WDT in IEN0, SWDT in IEN1
// The SFRs that bit 4 of SFR 0xB1 switches to their second set: those the boot programs use.
const std::vector<uint8_t> kPagedSfrs = {0xD2, 0xD3, 0xD6, 0xD7, 0xDE, 0xDF, 0xF6};

// Machine cycles per timer step for a prescaler field of PRSC: oscillator/6, /12 (reset), /24, /48.
uint32_t TimerPrescale(uint8_t field) { return 1u << (field & 3); }

}  // namespace

C509Machine::C509Machine(const EcuOptions& options, EventLog* log)
    : options_(options),
      log_(log),
      cpu_(*this),
      chip_(ChipConfig(options), log),
      eeprom_(options.eepromPresent, static_cast<uint64_t>(options.eepromWriteTimeUs) * 1000, log),
      loader_(codeRam_, log) {
  if (options_.oscillatorHz == 0) options_.oscillatorHz = 12'000'000;
  codeRam_.fill(0xFF);
  if (options.model == EcuModel::January) {
    sdaPort_ = 1, sdaBit_ = 5, sclPort_ = 3, sclBit_ = 3;
  } else {
    sdaPort_ = 3, sdaBit_ = 3, sclPort_ = 1, sclBit_ = 7;
  }
  cpu_.SetPrioritySfr(kIp1);
  if (options_.sfrPaging) cpu_.SetSfrPage(kSyscon, 0x10, kPagedSfrs);
  if (options_.uploadChangeAt) {
    loader_.SetUnseenChange(*options_.uploadChangeAt, options_.uploadChangeMask, options_.uploadChangeTimes);
  }
  Reset();
}

void C509Machine::Log(const std::string& text) {
  if (log_ != nullptr) log_->Add(nowNs_, text);
}

void C509Machine::Reset() {
  cpu_.Reset();
  cpu_.SetSfr(kPrsc, kPrscReset);
  cpu_.SetSfr(kS0rell, kS0rellReset);
  cpu_.SetSfr(kS0relh, kS0relhReset);
  SetPrescalers();
  latches_.fill(0xFF);
  loader_.Reset();
  eeprom_.ResetBus();
  chip_.ResetCommands(nowNs_);
  inLoader_ = true;
  romReadLogged_ = false;
  loaderBitNs_ = 0;
  ownBytes_.clear();
  watchdogRunning_ = false;
  txFreeNs_ = nowNs_;
  SetLineBaud(baud_);
  Log("reset: ROM loader");
}

void C509Machine::SetLineBaud(uint32_t baud) {
  if (baud == 0) return;
  baud_ = baud;
  UpdateSerialByteCycles();
}

double C509Machine::EcuBitNs() const {
  if (!options_.programBaud) return 1e9 / baud_;
  if (inLoader_) return loaderBitNs_;
  return RegisterBitNs();
}

double C509Machine::RegisterBitNs() const {
  const double fosc = options_.oscillatorHz;
  const uint8_t scon = cpu_.Sfr(Cpu8051::kScon);
  const int smodFactor = (cpu_.Sfr(Cpu8051::kPcon) & 0x80) ? 2 : 1;
  double baud = 0;
  switch (scon >> 6) {
    case 0:
      baud = fosc / 12;
      break;
    case 2:
      baud = smodFactor * fosc / 64;
      break;
    default:
      if (cpu_.Sfr(kAdcon0) & 0x80) {
        // The baud-rate generator: a 10-bit timer reloaded from S0RELH:S0RELL. PRSC bit 6 (S0P)
        // clear halves its input.
        const unsigned reload = ((cpu_.Sfr(kS0relh) & 3u) << 8) | cpu_.Sfr(kS0rell);
        const double overflow = 1024.0 - reload;
        const double s0p = (cpu_.Sfr(kPrsc) & 0x40) ? 1.0 : 2.0;
        baud = smodFactor * fosc / (64.0 * overflow * s0p);
      } else {
        // Timer 1 overflows, in its 8-bit auto-reload mode only.
        const uint8_t tmod = cpu_.Sfr(Cpu8051::kTmod);
        if (!(cpu_.Sfr(Cpu8051::kTcon) & 0x40) || ((tmod >> 4) & 0x07) != 0x02) return 0;
        const double timerHz = fosc / (kClocksPerMachineCycle * TimerPrescale(cpu_.Sfr(kPrsc) >> 2));
        baud = smodFactor * timerHz / (256.0 - cpu_.Sfr(Cpu8051::kTh1)) / 32.0;
      }
      break;
  }
  return baud > 0 ? 1e9 / baud : 0;
}

void C509Machine::UpdateSerialByteCycles() {
  // TI rises at the start of the stop bit: after 9 bit times in mode 1, 10 in modes 2 and 3.
  const double bitNs = inLoader_ ? 1e9 / baud_ : EcuBitNs();
  const int bits = (cpu_.Sfr(Cpu8051::kScon) & 0x80) ? 10 : 9;
  const double cycleNs = 1e9 * kClocksPerMachineCycle / options_.oscillatorHz;
  cpu_.SetSerialByteCycles(static_cast<uint32_t>(std::lround(bits * bitNs / cycleNs)));
}

void C509Machine::SetPrescalers() {
  const uint8_t prsc = cpu_.Sfr(kPrsc);
  cpu_.SetTimerPrescale(0, TimerPrescale(prsc));
  cpu_.SetTimerPrescale(1, TimerPrescale(prsc >> 2));
}

void C509Machine::AddClocks(uint64_t clocks) {
  const uint64_t total = clockRemainder_ + clocks * 1'000'000'000ull;
  nowNs_ += total / options_.oscillatorHz;
  clockRemainder_ = total % options_.oscillatorHz;
}

void C509Machine::RunUntil(uint64_t untilNs) {
  if (inLoader_) {
    if (untilNs > nowNs_) nowNs_ = untilNs;
    return;
  }
  while (nowNs_ < untilNs && !inLoader_) {
    if (options_.logSerial) recentPcs_[recentPcAt_++ % recentPcs_.size()] = cpu_.Pc();
    const int cycles = cpu_.Step();
    const uint64_t clocks = static_cast<uint64_t>(cycles > 0 ? cycles : 1) * kClocksPerMachineCycle;
    AddClocks(clocks);
    if (watchdogRunning_) StepWatchdog(clocks);
    while (!ownBytes_.empty() && ownBytes_.front().dueNs <= nowNs_) {
      const uint8_t b = ownBytes_.front().byte;
      ownBytes_.erase(ownBytes_.begin());
      if (!cpu_.SerialReceiveReady()) {
        Log(fmt::format("serial: own byte 0x{:02X} heard back but lost (previous byte not taken)", b));
      } else if (options_.logSerial) {
        Log(fmt::format("serial: own byte 0x{:02X} heard back at PC 0x{:04X}", b, cpu_.Pc()));
      }
      cpu_.SerialReceive(b);
    }
  }
  if (inLoader_ && untilNs > nowNs_) nowNs_ = untilNs;
}

void C509Machine::StepWatchdog(uint64_t clocks) {
  const uint64_t divider = ((cpu_.Sfr(kPrsc) & 0x80) ? 24u : 12u) * ((cpu_.Sfr(kWdtrel) & 0x80) ? 16u : 1u);
  watchdogClocks_ += clocks;
  watchdogCount_ += static_cast<uint32_t>(watchdogClocks_ / divider);
  watchdogClocks_ %= divider;
  if (watchdogCount_ < kWatchdogResetCount) return;
  ++watchdogResets_;
  Log(fmt::format("watchdog: not refreshed, reset at PC 0x{:04X}", cpu_.Pc()));
  Reset();
  cpu_.SetSfr(kIp0, 0x40);  // WDTS: the last reset came from the watchdog
}

void C509Machine::SfrWritten(uint8_t address, uint8_t value) {
  switch (address) {
    case kPrsc:
      SetPrescalers();
      break;
    case Cpu8051::kIe:
      if (value & kIenWatchdogBit) wdtSetCycle_ = cpu_.Cycles();
      break;
    case kIen1:
      if (!options_.watchdog || !(value & kIenWatchdogBit)) break;
      if (!watchdogRunning_) {
        watchdogRunning_ = true;
        Log(fmt::format("watchdog: started by SWDT at PC 0x{:04X}", cpu_.Pc()));
      } else if (!(cpu_.Sfr(Cpu8051::kIe) & kIenWatchdogBit) || cpu_.Cycles() - wdtSetCycle_ > 3) {
        break;  // SWDT alone does not refresh a running watchdog
      }
      watchdogCount_ = (cpu_.Sfr(kWdtrel) & 0x7Fu) << 8;
      watchdogClocks_ = 0;
      // Both bits clear themselves.
      cpu_.SetSfr(Cpu8051::kIe, cpu_.Sfr(Cpu8051::kIe) & static_cast<uint8_t>(~kIenWatchdogBit));
      cpu_.SetSfr(kIen1, value & static_cast<uint8_t>(~kIenWatchdogBit));
      break;
    default:
      break;
  }
}

void C509Machine::SendToHost(uint8_t byte, double ecuBitNs) {
  const uint64_t start = std::max(nowNs_, txFreeNs_);
  const int bits = (inLoader_ || (cpu_.Sfr(Cpu8051::kScon) & 0x80)) ? 11 : 10;
  txFreeNs_ = start + static_cast<uint64_t>(bits * ecuBitNs);
  if (!options_.programBaud) {
    if (transmit) transmit(byte, start);
    return;
  }
  const std::optional<FrameRead> read = ResampleFrame(byte, ecuBitNs, 1e9 / baud_);
  if (!read) {
    Log(fmt::format("serial: byte 0x{:02X} sent at {:.0f} baud, not seen by the host at {} baud", byte,
                    ecuBitNs > 0 ? 1e9 / ecuBitNs : 0.0, baud_));
    return;
  }
  // The host's raw serial port reads a byte with a framing error as 0x00.
  const uint8_t seen = read->stopBitLow ? 0x00 : read->value;
  if (seen != byte) {
    Log(fmt::format("serial: byte 0x{:02X} sent at {:.0f} baud, read by the host at {} baud as 0x{:02X}{}", byte,
                    ecuBitNs > 0 ? 1e9 / ecuBitNs : 0.0, baud_, seen,
                    read->stopBitLow ? " (framing error)" : ""));
  }
  if (transmit) transmit(seen, start);
}

void C509Machine::LeaveLoader(uint16_t entry) {
  inLoader_ = false;
  if (options_.programBaud) {
    // As the loader leaves the chip: timer 0 stopped after the measurement, serial channel 0 in
    // mode 3 on the baud-rate generator that the synchronisation set.
    cpu_.SetSfr(Cpu8051::kScon, kSconLoaderExit);
    cpu_.SetSfr(Cpu8051::kTmod, 0x01);
    cpu_.SetSfr(Cpu8051::kTcon, 0x00);
  } else {
    // Serial mode 1 with the receiver on and the transmitter idle, timer 1 as the baud-rate generator.
    cpu_.SetSfr(Cpu8051::kScon, 0x52);
    cpu_.SetSfr(Cpu8051::kTmod, 0x20);
    cpu_.SetSfr(Cpu8051::kTcon, 0x40);
  }
  UpdateSerialByteCycles();
  cpu_.SetPc(entry);
}

void C509Machine::Receive(uint8_t byte, bool framingError) {
  const double hostBitNs = 1e9 / baud_;
  if (inLoader_ && !loader_.Synchronised()) {
    if (byte != 0x00 && !options_.loaderMeasuresSyncByte) {
      Log(fmt::format("loader: byte 0x{:02X} ignored before synchronisation", byte));
      return;
    }
    // The loader times the low part of the first byte (start bit and the zero bits up to the first
    // one) with timer 0 at oscillator/12, as if it were the nine low bits of 0x00, and sets the
    // baud-rate generator from it: S0REL = 1024 - round(T0 * 12 / (32 * 9)) for SMOD 1.
    int lowBits = 1;
    while (lowBits < 9 && !((byte >> (lowBits - 1)) & 1)) ++lowBits;
    const uint64_t t0 = static_cast<uint64_t>(lowBits * hostBitNs * options_.oscillatorHz / 12.0 / 1e9);
    const int shift = options_.loaderSmod ? 12 : 13;
    const uint64_t steps = (171 * t0 + (1ull << (shift - 1))) >> shift;
    const unsigned reload = static_cast<unsigned>(1024 - std::min<uint64_t>(steps, 1024)) & 0x3FF;
    cpu_.SetSfr(kS0rell, static_cast<uint8_t>(reload));
    cpu_.SetSfr(kS0relh, static_cast<uint8_t>(reload >> 8));
    cpu_.SetSfr(kAdcon0, static_cast<uint8_t>(cpu_.Sfr(kAdcon0) | 0x80));
    cpu_.SetSfr(Cpu8051::kPcon, options_.loaderSmod ? 0x80 : 0x00);
    cpu_.SetSfr(Cpu8051::kScon, kSconLoaderExit);
    loaderBitNs_ = options_.programBaud ? RegisterBitNs() : hostBitNs;
    if (byte != 0x00) {
      Log(fmt::format("loader: first byte 0x{:02X} is not 0x00: rate measured as {:.0f} baud", byte,
                      loaderBitNs_ > 0 ? 1e9 / loaderBitNs_ : 0.0));
    }
    const RomLoader::Outcome outcome = loader_.Receive(0x00, nowNs_);
    if (outcome.answer) SendToHost(*outcome.answer, loaderBitNs_);
    return;
  }

  const double ecuBitNs = EcuBitNs();
  std::optional<uint8_t> seen = byte;
  if (options_.programBaud) {
    const std::optional<FrameRead> read = ecuBitNs > 0 ? ResampleFrame(byte, hostBitNs, ecuBitNs) : std::nullopt;
    if (!read) {
      Log(fmt::format("serial: byte 0x{:02X} from the host not seen by the ECU at {:.0f} baud", byte,
                      ecuBitNs > 0 ? 1e9 / ecuBitNs : 0.0));
      return;
    }
    seen = read->value;
    if (read->stopBitLow) framingError = true;
    if (*seen != byte || read->stopBitLow) {
      Log(fmt::format("serial: byte 0x{:02X} from the host at {} baud read by the ECU at {:.0f} baud as 0x{:02X}{}",
                      byte, baud_, 1e9 / ecuBitNs, *seen, read->stopBitLow ? " (framing error)" : ""));
    }
  }
  if (inLoader_) {
    const RomLoader::Outcome outcome = loader_.Receive(*seen, nowNs_);
    if (outcome.answer) SendToHost(*outcome.answer, loaderBitNs_);
    if (outcome.executeAt) LeaveLoader(*outcome.executeAt);
    return;
  }
  if (!cpu_.SerialReceiveReady()) {
    Log(fmt::format("serial: byte 0x{:02X} lost (receiver off or previous byte not taken)", *seen));
  } else if (framingError) {
    Log(fmt::format("serial: byte 0x{:02X} received with its stop bit low", *seen));
  } else if (options_.logSerial) {
    Log(fmt::format("serial: byte 0x{:02X} received at PC 0x{:04X} SP 0x{:02X}", *seen, cpu_.Pc(), cpu_.Sfr(Cpu8051::kSp)));
  }
  cpu_.SerialReceive(*seen, !framingError);
}

uint32_t C509Machine::ChipOffset(uint16_t address) const {
  if (address < kWindowStart) return address;
  const uint32_t bank = latches_[1] & 0x3F;
  return (bank * 0x2000u + (address - kWindowStart)) % chip_.Size();
}

uint8_t C509Machine::ReadCode(uint16_t address) {
  if (address >= kRamStart) return codeRam_[address - kRamStart];
  if (!romReadLogged_ && log_ != nullptr) {
    romReadLogged_ = true;
    log_->Add(nowNs_, fmt::format("cpu: code read at 0x{:04X} (ROM area, reads 0xFF) from PC 0x{:04X}", address,
                                  cpu_.Pc()));
    if (options_.logSerial) {
      std::string pcs;
      for (size_t i = 0; i < recentPcs_.size(); ++i) {
        pcs += fmt::format(" {:04X}", recentPcs_[(recentPcAt_ + i) % recentPcs_.size()]);
      }
      log_->Add(nowNs_, "cpu: the latest instructions at" + pcs);
      std::string ram;
      for (uint8_t b : codeRam_) ram += fmt::format("{:02X}", b);
      log_->Add(nowNs_, "cpu: code RAM " + ram);
    }
  }
  return 0xFF;
}

uint8_t C509Machine::ReadXdata(uint16_t address) {
  if (options_.xdataCodeRam && address >= kRamStart) return codeRam_[address - kRamStart];
  return chip_.Read(ChipOffset(address), nowNs_);
}

void C509Machine::WriteXdata(uint16_t address, uint8_t value) {
  if (options_.xdataCodeRam && address >= kRamStart) {
    codeRam_[address - kRamStart] = value;
    return;
  }
  chip_.Write(ChipOffset(address), value, nowNs_);
}

uint8_t C509Machine::ExternalPins(int port) {
  if (port == sdaPort_ && eeprom_.PullsSdaLow()) return static_cast<uint8_t>(~(1u << sdaBit_));
  return 0xFF;
}

void C509Machine::PortLatchWritten(int port, uint8_t latch) {
  latches_[port & 3] = latch;
  if (port == sdaPort_ || port == sclPort_) DriveEeprom();
}

void C509Machine::DriveEeprom() {
  const bool scl = (latches_[sclPort_] >> sclBit_) & 1;
  const bool sda = (latches_[sdaPort_] >> sdaBit_) & 1;
  eeprom_.Drive(scl, sda, nowNs_);
}

void C509Machine::SerialTransmit(uint8_t byte) {
  UpdateSerialByteCycles();
  const double bitNs = EcuBitNs();
  const uint64_t start = std::max(nowNs_, txFreeNs_);
  if (options_.logSerial) Log(fmt::format("serial: byte 0x{:02X} sent at PC 0x{:04X}", byte, cpu_.Pc()));
  // On the one-wire line the receiver, when it is on as the start bit goes out, reads the byte back.
  if (options_.hearOwnTransmission && (cpu_.Sfr(Cpu8051::kScon) & 0x10) && bitNs > 0) {
    ownBytes_.push_back({start + static_cast<uint64_t>(9.5 * bitNs), byte});
  }
  if (bitNs <= 0) {
    Log(fmt::format("serial: byte 0x{:02X} not sent: the selected baud source does not run", byte));
    return;
  }
  SendToHost(byte, bitNs);
}

uint16_t C509Machine::InterruptVector(int source) {
  if (source == 1) {
    ++timerInterrupts_;
    return kTimer0Entry;
  }
  return Cpu8051Host::InterruptVector(source);
}

}  // namespace sim
