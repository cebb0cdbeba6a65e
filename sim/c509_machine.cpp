#include "sim/c509_machine.h"

#include <fmt/core.h>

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
  return c;
}

}  // namespace

C509Machine::C509Machine(const EcuOptions& options, EventLog* log)
    : options_(options),
      log_(log),
      cpu_(*this),
      chip_(ChipConfig(options), log),
      eeprom_(options.eepromPresent, static_cast<uint64_t>(options.eepromWriteTimeUs) * 1000, log),
      loader_(codeRam_, log) {
  codeRam_.fill(0xFF);
  if (options.model == EcuModel::January) {
    sdaPort_ = 1, sdaBit_ = 5, sclPort_ = 3, sclBit_ = 3;
  } else {
    sdaPort_ = 3, sdaBit_ = 3, sclPort_ = 1, sclBit_ = 7;
  }
  Reset();
}

void C509Machine::Reset() {
  cpu_.Reset();
  latches_.fill(0xFF);
  loader_.Reset();
  eeprom_.ResetBus();
  chip_.ResetCommands(nowNs_);
  inLoader_ = true;
  romReadLogged_ = false;
  SetLineBaud(baud_);
  if (log_ != nullptr) log_->Add(nowNs_, "reset: ROM loader");
}

void C509Machine::SetLineBaud(uint32_t baud) {
  if (baud == 0) return;
  baud_ = baud;
  // Serial mode 1: start bit, 8 data bits, stop bit.
  const uint64_t byteNs = 10ull * 1'000'000'000ull / baud;
  cpu_.SetSerialByteCycles(static_cast<uint32_t>(byteNs / options_.machineCycleNs));
}

void C509Machine::RunUntil(uint64_t untilNs) {
  if (inLoader_) {
    if (untilNs > nowNs_) nowNs_ = untilNs;
    return;
  }
  while (nowNs_ < untilNs) {
    const int cycles = cpu_.Step();
    nowNs_ += static_cast<uint64_t>(cycles > 0 ? cycles : 1) * options_.machineCycleNs;
  }
}

void C509Machine::Receive(uint8_t byte) {
  if (!inLoader_) {
    if (!cpu_.SerialReceiveReady() && log_ != nullptr) {
      log_->Add(nowNs_, fmt::format("serial: byte 0x{:02X} lost (receiver off or previous byte not taken)", byte));
    }
    cpu_.SerialReceive(byte);
    return;
  }
  const RomLoader::Outcome outcome = loader_.Receive(byte, nowNs_);
  if (outcome.answer && transmit) transmit(*outcome.answer, nowNs_);
  if (outcome.executeAt) {
    inLoader_ = false;
    // As the loader leaves the chip: serial mode 1 with the receiver on and the transmitter idle,
    // timer 1 running as the baud-rate generator.
    cpu_.SetSfr(Cpu8051::kScon, 0x52);
    cpu_.SetSfr(Cpu8051::kTmod, 0x20);
    cpu_.SetSfr(Cpu8051::kTcon, 0x40);
    cpu_.SetPc(*outcome.executeAt);
  }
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
  }
  return 0xFF;
}

uint8_t C509Machine::ReadXdata(uint16_t address) { return chip_.Read(ChipOffset(address), nowNs_); }

void C509Machine::WriteXdata(uint16_t address, uint8_t value) { chip_.Write(ChipOffset(address), value, nowNs_); }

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
  if (transmit) transmit(byte, nowNs_);
}

uint16_t C509Machine::InterruptVector(int source) {
  if (source == 1) {
    ++timerInterrupts_;
    return kTimer0Entry;
  }
  return Cpu8051Host::InterruptVector(source);
}

}  // namespace sim
