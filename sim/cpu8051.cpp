#include "sim/cpu8051.h"

namespace sim {

namespace {

// Machine cycles of each opcode on the classic 12-clock 8051.
constexpr uint8_t kOpcodeCycles[256] = {
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x20
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x30
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60
    2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x70
    2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90
    2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xA0
    2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xB0
    2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0
    2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xF0
};

constexpr uint8_t kPswCy = 0x80, kPswAc = 0x40, kPswOv = 0x04, kPswP = 0x01;
constexpr uint8_t kTconIt0 = 0x01, kTconIe0 = 0x02, kTconIt1 = 0x04, kTconIe1 = 0x08;
constexpr uint8_t kTconTr0 = 0x10, kTconTf0 = 0x20, kTconTr1 = 0x40, kTconTf1 = 0x80;
constexpr uint8_t kSconRi = 0x01, kSconTi = 0x02, kSconRb8 = 0x04, kSconRen = 0x10;
constexpr uint8_t kPconIdl = 0x01, kPconPd = 0x02;

uint8_t Parity(uint8_t v) { return static_cast<uint8_t>(__builtin_parity(v)); }

}  // namespace

uint16_t Cpu8051Host::InterruptVector(int source) { return static_cast<uint16_t>(0x03 + 8 * source); }

Cpu8051::Cpu8051(Cpu8051Host& host) : host_(host) { Reset(); }

void Cpu8051::Reset() {
  sfr_.fill(0);
  Sf(kP0) = Sf(kP1) = Sf(kP2) = Sf(kP3) = 0xFF;
  Sf(kSp) = 0x07;
  pc_ = 0;
  cycles_ = 0;
  inService_ = 0;
  holdInterrupts_ = false;
  idle_ = false;
  powerDown_ = false;
  txBusy_ = false;
  txCyclesLeft_ = 0;
  lastP3Pins_ = 0xFF;
  prescaleLeft_[0] = prescaleLeft_[1] = 0;
  pagedSfr_.fill(0);
}

void Cpu8051::SetSfr(uint8_t address, uint8_t value) {
  Sf(address) = value;
  if (address == kAcc || address == kPsw) SetAcc(Acc());
}

void Cpu8051::SerialReceive(uint8_t byte, bool stopBit) {
  if (!SerialReceiveReady()) return;
  Sf(kSbuf) = byte;
  Sf(kScon) = static_cast<uint8_t>((Sf(kScon) & ~kSconRb8) | (stopBit ? kSconRb8 : 0) | kSconRi);
}

bool Cpu8051::SerialReceiveReady() const {
  uint8_t scon = sfr_[kScon & 0x7F];
  return (scon & kSconRen) && !(scon & kSconRi);
}

void Cpu8051::SetSerialByteCycles(uint32_t cycles) { serialByteCycles_ = cycles; }

void Cpu8051::SetTimerPrescale(int timer, uint32_t machineCycles) {
  prescale_[timer & 1] = machineCycles == 0 ? 1 : machineCycles;
  if (prescaleLeft_[timer & 1] >= prescale_[timer & 1]) prescaleLeft_[timer & 1] = 0;
}

void Cpu8051::SetSfrPage(uint8_t selectSfr, uint8_t selectMask, const std::vector<uint8_t>& paged) {
  pageSelectSfr_ = selectSfr;
  pageSelectMask_ = selectMask;
  paged_.fill(false);
  for (uint8_t a : paged) paged_[a & 0x7F] = true;
}

unsigned Cpu8051::TimerSteps(int timer, int cycles) {
  const uint32_t total = prescaleLeft_[timer] + static_cast<uint32_t>(cycles);
  prescaleLeft_[timer] = total % prescale_[timer];
  return total / prescale_[timer];
}

void Cpu8051::SetAcc(uint8_t value) {
  Sf(kAcc) = value;
  Sf(kPsw) = static_cast<uint8_t>((Sf(kPsw) & ~kPswP) | Parity(value));
}

void Cpu8051::SetCarry(bool c) {
  Sf(kPsw) = static_cast<uint8_t>((Sf(kPsw) & ~kPswCy) | (c ? kPswCy : 0));
}

uint16_t Cpu8051::Dptr() const {
  return static_cast<uint16_t>(sfr_[kDph & 0x7F] << 8 | sfr_[kDpl & 0x7F]);
}

void Cpu8051::SetDptr(uint16_t value) {
  Sf(kDpl) = static_cast<uint8_t>(value);
  Sf(kDph) = static_cast<uint8_t>(value >> 8);
}

uint8_t Cpu8051::ReadDirect(uint8_t address, bool latch) {
  if (address < 0x80) return iram_[address];
  return ReadSfr(address, latch);
}

void Cpu8051::WriteDirect(uint8_t address, uint8_t value) {
  if (address < 0x80) {
    iram_[address] = value;
  } else {
    WriteSfr(address, value);
  }
}

// `latch`: read-modify-write instructions see the port latch; every other read sees the pins,
// which an outside driver can pull low.
uint8_t Cpu8051::ReadSfr(uint8_t address, bool latch) {
  if (Paged(address)) return pagedSfr_[address & 0x7F];
  switch (address) {
    case kP0:
    case kP1:
    case kP2:
    case kP3: {
      uint8_t value = Sf(address);
      if (latch) return value;
      return static_cast<uint8_t>(value & host_.ExternalPins((address >> 4) & 3));
    }
    default:
      return Sf(address);
  }
}

void Cpu8051::WriteSfr(uint8_t address, uint8_t value) {
  if (Paged(address)) {
    pagedSfr_[address & 0x7F] = value;
    host_.SfrWritten(address, value);
    return;
  }
  if (address == prioritySfr_) holdInterrupts_ = true;
  switch (address) {
    case kAcc:
      SetAcc(value);
      break;
    case kPsw:
      Sf(kPsw) = static_cast<uint8_t>((value & ~kPswP) | Parity(Acc()));
      break;
    case kP0:
    case kP1:
    case kP2:
    case kP3:
      Sf(address) = value;
      host_.PortLatchWritten((address >> 4) & 3, value);
      break;
    case kSbuf:
      // The transmit buffer is write-only; reads of SBUF give the receive buffer.
      host_.SerialTransmit(value);
      // The writing instruction's own cycles have already been counted.
      txCyclesLeft_ = static_cast<int64_t>(serialByteCycles_) - instructionCycles_;
      txBusy_ = txCyclesLeft_ > 0;
      if (!txBusy_) Sf(kScon) |= kSconTi;
      break;
    case kIe:
      Sf(address) = value;
      holdInterrupts_ = true;
      break;
    case kPcon:
      Sf(address) = value;
      if (value & kPconPd) {
        powerDown_ = true;
      } else if (value & kPconIdl) {
        idle_ = true;
      }
      break;
    default:
      Sf(address) = value;
      break;
  }
  host_.SfrWritten(address, value);
}

bool Cpu8051::ReadBit(uint8_t bit, bool latch) {
  uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (bit < 0x80) return (iram_[0x20 + (bit >> 3)] & mask) != 0;
  return (ReadSfr(bit & 0xF8, latch) & mask) != 0;
}

void Cpu8051::WriteBit(uint8_t bit, bool value) {
  uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (bit < 0x80) {
    uint8_t& b = iram_[0x20 + (bit >> 3)];
    b = static_cast<uint8_t>(value ? (b | mask) : (b & ~mask));
    return;
  }
  uint8_t address = bit & 0xF8;
  uint8_t old = ReadSfr(address, true);
  WriteSfr(address, static_cast<uint8_t>(value ? (old | mask) : (old & ~mask)));
}

void Cpu8051::Push(uint8_t value) {
  uint8_t sp = static_cast<uint8_t>(Sf(kSp) + 1);
  Sf(kSp) = sp;
  iram_[sp] = value;
}

uint8_t Cpu8051::Pop() {
  uint8_t sp = Sf(kSp);
  Sf(kSp) = static_cast<uint8_t>(sp - 1);
  return iram_[sp];
}

void Cpu8051::Add(uint8_t operand, bool withCarry) {
  unsigned a = Acc();
  unsigned c = (withCarry && Carry()) ? 1 : 0;
  unsigned r = a + operand + c;
  bool cy = r > 0xFF;
  bool ac = ((a & 0x0F) + (operand & 0x0F) + c) > 0x0F;
  bool c6 = ((a & 0x7F) + (operand & 0x7F) + c) > 0x7F;
  uint8_t psw = static_cast<uint8_t>(Sf(kPsw) & ~(kPswCy | kPswAc | kPswOv));
  if (cy) psw |= kPswCy;
  if (ac) psw |= kPswAc;
  if (c6 != cy) psw |= kPswOv;
  Sf(kPsw) = psw;
  SetAcc(static_cast<uint8_t>(r));
}

void Cpu8051::Subb(uint8_t operand) {
  int a = Acc();
  int c = Carry() ? 1 : 0;
  int r = a - operand - c;
  uint8_t psw = static_cast<uint8_t>(Sf(kPsw) & ~(kPswCy | kPswAc | kPswOv));
  if (r < 0) psw |= kPswCy;
  if ((a & 0x0F) < (operand & 0x0F) + c) psw |= kPswAc;
  if ((a ^ operand) & (a ^ r) & 0x80) psw |= kPswOv;
  Sf(kPsw) = psw;
  SetAcc(static_cast<uint8_t>(r));
}

void Cpu8051::RelJump(bool condition, int8_t rel) {
  if (condition) pc_ = static_cast<uint16_t>(pc_ + rel);
}

int Cpu8051::Step() {
  if (powerDown_) {
    // The oscillator is stopped: nothing runs until a reset.
    cycles_ += 1;
    return 1;
  }
  int cycles;
  if (!holdInterrupts_ && TryInterrupt()) {
    cycles = 2;
    Advance(cycles);
  } else if (idle_) {
    holdInterrupts_ = false;
    cycles = 1;
    Advance(cycles);
  } else {
    holdInterrupts_ = false;
    cycles = Execute();  // advances the timers itself
  }
  // The port-3 pins as they are at the end of the step: the external interrupt flags, and the
  // gate and counter inputs of the timers for the next step.
  SamplePins();
  return cycles;
}

bool Cpu8051::TryInterrupt() {
  uint8_t ie = Sf(kIe);
  if (!(ie & 0x80) || inService_ & 2) return false;
  uint8_t tcon = Sf(kTcon);
  int requests = ((tcon & kTconIe0) ? 0x01 : 0) | ((tcon & kTconTf0) ? 0x02 : 0) |
                 ((tcon & kTconIe1) ? 0x04 : 0) | ((tcon & kTconTf1) ? 0x08 : 0) |
                 ((Sf(kScon) & (kSconRi | kSconTi)) ? 0x10 : 0);
  requests &= ie;
  if (!requests) return false;
  int high = requests & Sf(prioritySfr_);
  int source;
  int level;
  if (high) {
    source = __builtin_ctz(static_cast<unsigned>(high));
    level = 2;
  } else if (inService_ == 0) {
    source = __builtin_ctz(static_cast<unsigned>(requests));
    level = 1;
  } else {
    return false;
  }
  Push(static_cast<uint8_t>(pc_));
  Push(static_cast<uint8_t>(pc_ >> 8));
  pc_ = host_.InterruptVector(source);
  inService_ |= level;
  if (idle_) {
    idle_ = false;
    Sf(kPcon) &= static_cast<uint8_t>(~kPconIdl);
  }
  switch (source) {
    case 0:
      if (tcon & kTconIt0) Sf(kTcon) &= static_cast<uint8_t>(~kTconIe0);
      break;
    case 1:
      Sf(kTcon) &= static_cast<uint8_t>(~kTconTf0);
      break;
    case 2:
      if (tcon & kTconIt1) Sf(kTcon) &= static_cast<uint8_t>(~kTconIe1);
      break;
    case 3:
      Sf(kTcon) &= static_cast<uint8_t>(~kTconTf1);
      break;
    default:
      break;  // RI and TI are cleared by the program
  }
  return true;
}

void Cpu8051::Advance(int cycles) {
  cycles_ += static_cast<uint64_t>(cycles);
  uint8_t tcon = Sf(kTcon);
  uint8_t tmod = Sf(kTmod);
  bool t0Mode3 = (tmod & 0x03) == 0x03;
  if (tcon & kTconTr0 || t0Mode3) AdvanceTimer0(cycles);
  if ((tmod & 0x30) != 0x30 && (t0Mode3 || (tcon & kTconTr1))) AdvanceTimer1(cycles, !t0Mode3);
  if (txBusy_) {
    txCyclesLeft_ -= cycles;
    if (txCyclesLeft_ <= 0) {
      txBusy_ = false;
      Sf(kScon) |= kSconTi;
    }
  }
}

void Cpu8051::SamplePins() {
  uint8_t pins = static_cast<uint8_t>(Sf(kP3) & host_.ExternalPins(3));
  uint8_t falling = static_cast<uint8_t>(lastP3Pins_ & ~pins);
  uint8_t& tcon = Sf(kTcon);
  // INT0 is P3.2, INT1 is P3.3: edge-triggered (ITx) on a falling edge, else while low.
  if (tcon & kTconIt0) {
    if (falling & 0x04) tcon |= kTconIe0;
  } else {
    tcon = static_cast<uint8_t>((pins & 0x04) ? (tcon & ~kTconIe0) : (tcon | kTconIe0));
  }
  if (tcon & kTconIt1) {
    if (falling & 0x08) tcon |= kTconIe1;
  } else {
    tcon = static_cast<uint8_t>((pins & 0x08) ? (tcon & ~kTconIe1) : (tcon | kTconIe1));
  }
  lastP3Pins_ = pins;
  counterEdges_ = falling;
}

namespace {

// Adds `count` to a timer in mode 0, 1 or 2; returns true on overflow.
bool CountTimer(uint8_t& tl, uint8_t& th, int mode, unsigned count) {
  switch (mode) {
    case 0: {  // 13 bits: TH and the low 5 bits of TL
      unsigned v = (static_cast<unsigned>(th) << 5 | (tl & 0x1F)) + count;
      tl = static_cast<uint8_t>((tl & 0xE0) | (v & 0x1F));
      th = static_cast<uint8_t>(v >> 5);
      return v > 0x1FFF;
    }
    case 1: {  // 16 bits
      unsigned v = (static_cast<unsigned>(th) << 8 | tl) + count;
      tl = static_cast<uint8_t>(v);
      th = static_cast<uint8_t>(v >> 8);
      return v > 0xFFFF;
    }
    default: {  // 8 bits with reload of TL from TH
      bool overflow = false;
      unsigned v = tl + count;
      while (v > 0xFF) {
        overflow = true;
        v = th + (v - 0x100);
      }
      tl = static_cast<uint8_t>(v);
      return overflow;
    }
  }
}

}  // namespace

void Cpu8051::AdvanceTimer0(int cycles) {
  uint8_t tmod = Sf(kTmod);
  uint8_t& tcon = Sf(kTcon);
  int mode = tmod & 0x03;
  const unsigned steps = TimerSteps(0, cycles);
  if (mode == 3) {
    // TH0 becomes an 8-bit timer of its own, run by TR1 and flagging TF1.
    if (tcon & kTconTr1) {
      unsigned v = Sf(kTh0) + steps;
      Sf(kTh0) = static_cast<uint8_t>(v);
      if (v > 0xFF) tcon |= kTconTf1;
    }
    if (!(tcon & kTconTr0)) return;
  }
  if ((tmod & 0x08) && !(lastP3Pins_ & 0x04)) return;  // gated by INT0 low
  unsigned count = (tmod & 0x04) ? ((counterEdges_ & 0x10) ? 1u : 0u) : steps;
  if (!count) return;
  bool overflow;
  if (mode == 3) {
    unsigned v = Sf(kTl0) + count;
    Sf(kTl0) = static_cast<uint8_t>(v);
    overflow = v > 0xFF;
  } else {
    overflow = CountTimer(Sf(kTl0), Sf(kTh0), mode, count);
  }
  if (overflow) tcon |= kTconTf0;
}

void Cpu8051::AdvanceTimer1(int cycles, bool setFlag) {
  uint8_t tmod = Sf(kTmod);
  if ((tmod & 0x80) && !(lastP3Pins_ & 0x08)) return;  // gated by INT1 low
  unsigned count = (tmod & 0x40) ? ((counterEdges_ & 0x20) ? 1u : 0u) : TimerSteps(1, cycles);
  if (!count) return;
  bool overflow = CountTimer(Sf(kTl1), Sf(kTh1), (tmod >> 4) & 0x03, count);
  if (overflow && setFlag) Sf(kTcon) |= kTconTf1;
}

int Cpu8051::Execute() {
  const uint8_t op = Fetch();
  const int cycles = kOpcodeCycles[op];
  // The timers count through the instruction's cycles before its result lands, so that a
  // value the instruction writes to a timer register (or TCON) stands at its end, and the
  // instruction that sets TRx is not counted.
  instructionCycles_ = cycles;
  Advance(cycles);

  // Second operand of the arithmetic and logic rows: #data, direct, @Ri or Rn.
  auto source = [&]() -> uint8_t {
    switch (op & 0x0F) {
      case 0x4:
        return Fetch();
      case 0x5:
        return ReadDirect(Fetch());
      case 0x6:
      case 0x7:
        return iram_[Reg(op & 1)];
      default:
        return Reg(op & 7);
    }
  };
  // Destination of INC, DEC, XCH, MOV rows by the low nibble: @Ri or Rn.
  auto indirectOrReg = [&]() -> uint8_t& {
    if ((op & 0x0F) < 8) return iram_[Reg(op & 1)];
    return Reg(op & 7);
  };

  switch (op) {
    case 0x00:  // NOP
    case 0xA5:  // reserved: executes as a one-byte no-op
      break;

    case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1: {  // AJMP
      uint8_t low = Fetch();
      pc_ = static_cast<uint16_t>((pc_ & 0xF800) | (op & 0xE0) << 3 | low);
      break;
    }
    case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1: {  // ACALL
      uint8_t low = Fetch();
      Push(static_cast<uint8_t>(pc_));
      Push(static_cast<uint8_t>(pc_ >> 8));
      pc_ = static_cast<uint16_t>((pc_ & 0xF800) | (op & 0xE0) << 3 | low);
      break;
    }
    case 0x02: {  // LJMP
      uint8_t high = Fetch();
      uint8_t low = Fetch();
      pc_ = static_cast<uint16_t>(high << 8 | low);
      break;
    }
    case 0x12: {  // LCALL
      uint8_t high = Fetch();
      uint8_t low = Fetch();
      Push(static_cast<uint8_t>(pc_));
      Push(static_cast<uint8_t>(pc_ >> 8));
      pc_ = static_cast<uint16_t>(high << 8 | low);
      break;
    }
    case 0x22:    // RET
    case 0x32: {  // RETI
      uint8_t high = Pop();
      uint8_t low = Pop();
      pc_ = static_cast<uint16_t>(high << 8 | low);
      if (op == 0x32) {
        inService_ &= (inService_ & 2) ? 1 : 0;
        holdInterrupts_ = true;
      }
      break;
    }
    case 0x80: {  // SJMP
      int8_t rel = static_cast<int8_t>(Fetch());
      RelJump(true, rel);
      break;
    }
    case 0x73:  // JMP @A+DPTR
      pc_ = static_cast<uint16_t>(Acc() + Dptr());
      break;

    case 0x03: {  // RR A
      uint8_t a = Acc();
      SetAcc(static_cast<uint8_t>(a >> 1 | a << 7));
      break;
    }
    case 0x13: {  // RRC A
      uint8_t a = Acc();
      bool c = Carry();
      SetCarry(a & 1);
      SetAcc(static_cast<uint8_t>(a >> 1 | (c ? 0x80 : 0)));
      break;
    }
    case 0x23: {  // RL A
      uint8_t a = Acc();
      SetAcc(static_cast<uint8_t>(a << 1 | a >> 7));
      break;
    }
    case 0x33: {  // RLC A
      uint8_t a = Acc();
      bool c = Carry();
      SetCarry(a & 0x80);
      SetAcc(static_cast<uint8_t>(a << 1 | (c ? 1 : 0)));
      break;
    }

    case 0x04:  // INC A
      SetAcc(static_cast<uint8_t>(Acc() + 1));
      break;
    case 0x05: {  // INC direct
      uint8_t address = Fetch();
      WriteDirect(address, static_cast<uint8_t>(ReadDirect(address, true) + 1));
      break;
    }
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      ++indirectOrReg();
      break;
    case 0x14:  // DEC A
      SetAcc(static_cast<uint8_t>(Acc() - 1));
      break;
    case 0x15: {  // DEC direct
      uint8_t address = Fetch();
      WriteDirect(address, static_cast<uint8_t>(ReadDirect(address, true) - 1));
      break;
    }
    case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
      --indirectOrReg();
      break;

    case 0x10: {  // JBC bit, rel
      uint8_t bit = Fetch();
      int8_t rel = static_cast<int8_t>(Fetch());
      if (ReadBit(bit, true)) {
        WriteBit(bit, false);
        RelJump(true, rel);
      }
      break;
    }
    case 0x20:    // JB bit, rel
    case 0x30: {  // JNB bit, rel
      uint8_t bit = Fetch();
      int8_t rel = static_cast<int8_t>(Fetch());
      RelJump(ReadBit(bit) == (op == 0x20), rel);
      break;
    }
    case 0x40:    // JC
    case 0x50:    // JNC
    case 0x60:    // JZ
    case 0x70: {  // JNZ
      int8_t rel = static_cast<int8_t>(Fetch());
      bool condition = op == 0x40 ? Carry() : op == 0x50 ? !Carry() : op == 0x60 ? Acc() == 0 : Acc() != 0;
      RelJump(condition, rel);
      break;
    }

    case 0x24: case 0x25: case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B:
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      Add(source(), false);
      break;
    case 0x34: case 0x35: case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B:
    case 0x3C: case 0x3D: case 0x3E: case 0x3F:
      Add(source(), true);
      break;
    case 0x94: case 0x95: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9A: case 0x9B:
    case 0x9C: case 0x9D: case 0x9E: case 0x9F:
      Subb(source());
      break;
    case 0x44: case 0x45: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x4B:
    case 0x4C: case 0x4D: case 0x4E: case 0x4F:
      SetAcc(Acc() | source());
      break;
    case 0x54: case 0x55: case 0x56: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x5B:
    case 0x5C: case 0x5D: case 0x5E: case 0x5F:
      SetAcc(Acc() & source());
      break;
    case 0x64: case 0x65: case 0x66: case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B:
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:
      SetAcc(Acc() ^ source());
      break;
    case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB:
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
      SetAcc(source());
      break;

    case 0x42:    // ORL direct, A
    case 0x52:    // ANL direct, A
    case 0x62:    // XRL direct, A
    case 0x43:    // ORL direct, #data
    case 0x53:    // ANL direct, #data
    case 0x63: {  // XRL direct, #data
      uint8_t address = Fetch();
      uint8_t operand = (op & 1) ? Fetch() : Acc();
      uint8_t value = ReadDirect(address, true);
      switch (op & 0xF0) {
        case 0x40: value |= operand; break;
        case 0x50: value &= operand; break;
        default: value ^= operand; break;
      }
      WriteDirect(address, value);
      break;
    }

    case 0x72:    // ORL C, bit
    case 0xA0:    // ORL C, /bit
    case 0x82:    // ANL C, bit
    case 0xB0: {  // ANL C, /bit
      bool b = ReadBit(Fetch());
      if (op == 0xA0 || op == 0xB0) b = !b;
      SetCarry((op == 0x72 || op == 0xA0) ? (Carry() || b) : (Carry() && b));
      break;
    }
    case 0x92:  // MOV bit, C
      WriteBit(Fetch(), Carry());
      break;
    case 0xA2:  // MOV C, bit
      SetCarry(ReadBit(Fetch()));
      break;
    case 0xB2: {  // CPL bit
      uint8_t bit = Fetch();
      WriteBit(bit, !ReadBit(bit, true));
      break;
    }
    case 0xB3:  // CPL C
      SetCarry(!Carry());
      break;
    case 0xC2:  // CLR bit
      WriteBit(Fetch(), false);
      break;
    case 0xC3:  // CLR C
      SetCarry(false);
      break;
    case 0xD2:  // SETB bit
      WriteBit(Fetch(), true);
      break;
    case 0xD3:  // SETB C
      SetCarry(true);
      break;

    case 0x74:  // MOV A, #data
      SetAcc(Fetch());
      break;
    case 0x75: {  // MOV direct, #data
      uint8_t address = Fetch();
      WriteDirect(address, Fetch());
      break;
    }
    case 0x76: case 0x77: case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
      indirectOrReg() = Fetch();  // MOV @Ri / Rn, #data
      break;
    case 0x85: {  // MOV direct, direct (source first)
      uint8_t from = Fetch();
      uint8_t to = Fetch();
      WriteDirect(to, ReadDirect(from));
      break;
    }
    case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F: {
      uint8_t address = Fetch();  // MOV direct, @Ri / Rn
      WriteDirect(address, indirectOrReg());
      break;
    }
    case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
      indirectOrReg() = ReadDirect(Fetch());  // MOV @Ri / Rn, direct
      break;
    case 0xF5:  // MOV direct, A
      WriteDirect(Fetch(), Acc());
      break;
    case 0xF6: case 0xF7: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF:
      indirectOrReg() = Acc();  // MOV @Ri / Rn, A
      break;
    case 0x90: {  // MOV DPTR, #data16
      uint8_t high = Fetch();
      uint8_t low = Fetch();
      SetDptr(static_cast<uint16_t>(high << 8 | low));
      break;
    }
    case 0xA3:  // INC DPTR
      SetDptr(static_cast<uint16_t>(Dptr() + 1));
      break;

    case 0x83:  // MOVC A, @A+PC
      SetAcc(host_.ReadCode(static_cast<uint16_t>(pc_ + Acc())));
      break;
    case 0x93:  // MOVC A, @A+DPTR
      SetAcc(host_.ReadCode(static_cast<uint16_t>(Dptr() + Acc())));
      break;
    case 0xE0:  // MOVX A, @DPTR
      SetAcc(host_.ReadXdata(Dptr()));
      break;
    case 0xE2:
    case 0xE3:  // MOVX A, @Ri: P2 gives the high address byte
      SetAcc(host_.ReadXdata(static_cast<uint16_t>(Sf(kP2) << 8 | Reg(op & 1))));
      break;
    case 0xF0:  // MOVX @DPTR, A
      host_.WriteXdata(Dptr(), Acc());
      break;
    case 0xF2:
    case 0xF3:  // MOVX @Ri, A
      host_.WriteXdata(static_cast<uint16_t>(Sf(kP2) << 8 | Reg(op & 1)), Acc());
      break;

    case 0x84: {  // DIV AB
      uint8_t a = Acc();
      uint8_t b = Sf(kB);
      uint8_t psw = static_cast<uint8_t>(Sf(kPsw) & ~(kPswCy | kPswOv));
      if (b == 0) {
        psw |= kPswOv;  // A and B are left as they were
        Sf(kPsw) = psw;
      } else {
        Sf(kPsw) = psw;
        Sf(kB) = static_cast<uint8_t>(a % b);
        SetAcc(static_cast<uint8_t>(a / b));
      }
      break;
    }
    case 0xA4: {  // MUL AB
      unsigned product = static_cast<unsigned>(Acc()) * Sf(kB);
      uint8_t psw = static_cast<uint8_t>(Sf(kPsw) & ~(kPswCy | kPswOv));
      if (product > 0xFF) psw |= kPswOv;
      Sf(kPsw) = psw;
      Sf(kB) = static_cast<uint8_t>(product >> 8);
      SetAcc(static_cast<uint8_t>(product));
      break;
    }
    case 0xD4: {  // DA A
      unsigned a = Acc();
      bool cy = Carry();
      if ((a & 0x0F) > 9 || (Sf(kPsw) & kPswAc)) {
        a += 0x06;
        if (a > 0xFF) cy = true;
        a &= 0xFF;
      }
      if ((a >> 4) > 9 || cy) {
        a += 0x60;
        if (a > 0xFF) cy = true;
        a &= 0xFF;
      }
      SetCarry(cy);
      SetAcc(static_cast<uint8_t>(a));
      break;
    }
    case 0xC4: {  // SWAP A
      uint8_t a = Acc();
      SetAcc(static_cast<uint8_t>(a << 4 | a >> 4));
      break;
    }
    case 0xE4:  // CLR A
      SetAcc(0);
      break;
    case 0xF4:  // CPL A
      SetAcc(static_cast<uint8_t>(~Acc()));
      break;

    case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB:
    case 0xBC: case 0xBD: case 0xBE: case 0xBF: {  // CJNE
      uint8_t left;
      uint8_t right;
      if (op == 0xB4 || op == 0xB5) {
        left = Acc();
        right = op == 0xB4 ? Fetch() : ReadDirect(Fetch());
      } else {
        left = indirectOrReg();
        right = Fetch();
      }
      int8_t rel = static_cast<int8_t>(Fetch());
      SetCarry(left < right);
      RelJump(left != right, rel);
      break;
    }
    case 0xD5: {  // DJNZ direct, rel
      uint8_t address = Fetch();
      int8_t rel = static_cast<int8_t>(Fetch());
      uint8_t value = static_cast<uint8_t>(ReadDirect(address, true) - 1);
      WriteDirect(address, value);
      RelJump(value != 0, rel);
      break;
    }
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {  // DJNZ Rn
      int8_t rel = static_cast<int8_t>(Fetch());
      uint8_t& r = Reg(op & 7);
      --r;
      RelJump(r != 0, rel);
      break;
    }

    case 0xC0: {  // PUSH direct: SP is incremented before the operand is read
      uint8_t address = Fetch();
      uint8_t sp = static_cast<uint8_t>(Sf(kSp) + 1);
      Sf(kSp) = sp;
      iram_[sp] = ReadDirect(address);
      break;
    }
    case 0xD0: {  // POP direct: SP is decremented before the operand is written (POP SP
                  // leaves SP at the popped value)
      uint8_t address = Fetch();
      WriteDirect(address, Pop());
      break;
    }

    case 0xC5: {  // XCH A, direct
      uint8_t address = Fetch();
      uint8_t value = ReadDirect(address);
      WriteDirect(address, Acc());
      SetAcc(value);
      break;
    }
    case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
      uint8_t& r = indirectOrReg();  // XCH A, @Ri / Rn
      uint8_t value = r;
      r = Acc();
      SetAcc(value);
      break;
    }
    case 0xD6:
    case 0xD7: {  // XCHD A, @Ri
      uint8_t& m = iram_[Reg(op & 1)];
      uint8_t a = Acc();
      uint8_t value = m;
      m = static_cast<uint8_t>((value & 0xF0) | (a & 0x0F));
      SetAcc(static_cast<uint8_t>((a & 0xF0) | (value & 0x0F)));
      break;
    }
  }
  return cycles;
}

}  // namespace sim
