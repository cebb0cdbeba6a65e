// An MCS-51 (8051) CPU core with timers 0 and 1, the serial channel, the four ports and the
// two-level interrupt system, counted in machine cycles. The timers count one step per machine
// cycle unless a prescaler is set; derivatives with another register map move the priority
// register and page some SFRs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

// What the CPU asks of the machine around it.
class Cpu8051Host {
 public:
  virtual ~Cpu8051Host() = default;
  virtual uint8_t ReadCode(uint16_t address) = 0;                // MOVC and instruction fetch
  virtual uint8_t ReadXdata(uint16_t address) = 0;               // MOVX read
  virtual void WriteXdata(uint16_t address, uint8_t value) = 0;  // MOVX write
  // Pin levels of port 0..3 as driven from outside (1 = released/high). The CPU reads a port
  // pin as latch AND external level (quasi-bidirectional). Default: all high.
  virtual uint8_t ExternalPins(int port) {
    (void)port;
    return 0xFF;
  }
  virtual void PortLatchWritten(int port, uint8_t latch) {
    (void)port;
    (void)latch;
  }
  // A byte was written to SBUF: the machine sends it on TXD. The CPU sets TI by itself
  // after the byte time given by SetSerialByteCycles.
  virtual void SerialTransmit(uint8_t byte) { (void)byte; }
  // Address where interrupt `source` (0 INT0, 1 T0, 2 INT1, 3 T1, 4 serial) enters.
  // Default: the standard vectors 0x03, 0x0B, 0x13, 0x1B, 0x23.
  virtual uint16_t InterruptVector(int source);
  // Every SFR write by the program (after it has taken effect), with the value written.
  virtual void SfrWritten(uint8_t address, uint8_t value) {
    (void)address;
    (void)value;
  }
  // Any other SFR (one the core does not model) stores what is written and reads it back.
};

class Cpu8051 {
 public:
  // SFR addresses the core gives a meaning to.
  enum SfrAddress : uint8_t {
    kP0 = 0x80, kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPcon = 0x87,
    kTcon = 0x88, kTmod = 0x89, kTl0 = 0x8A, kTl1 = 0x8B, kTh0 = 0x8C, kTh1 = 0x8D,
    kP1 = 0x90, kScon = 0x98, kSbuf = 0x99, kP2 = 0xA0, kIe = 0xA8, kP3 = 0xB0, kIp = 0xB8,
    kPsw = 0xD0, kAcc = 0xE0, kB = 0xF0,
  };

  explicit Cpu8051(Cpu8051Host& host);

  // Registers as after a hardware reset: PC 0, SP 7, P0..P3 0xFF, every other SFR 0,
  // no interrupt in service, the cycle count 0. Internal RAM keeps its contents.
  void Reset();

  // One instruction or one interrupt entry (a hardware LCALL of 2 cycles); returns its machine
  // cycles. Timers 0/1 and the serial transmit timer advance by those cycles before the
  // instruction's own writes land (a value written to TL0 stands at the end of the
  // instruction); then the pins of port 3 are sampled (INT0/INT1 flags, gate and counter
  // inputs for the next step). Pending interrupts are taken at the
  // start of the next step, except right after RETI or a write to IE or IP, when one more
  // instruction runs first. In idle mode (PCON.0) a step is one cycle in which only the
  // timers run; in power-down mode (PCON.1) nothing runs until Reset.
  int Step();

  // A byte arrived on RXD: it goes into SBUF and sets RI when the receiver is enabled (REN)
  // and RI is clear; otherwise it is lost, as on the chip (overrun). The level of its stop bit
  // (low: a framing error) goes into RB8, as in mode 1 with SM2 clear and as the ninth bit in
  // modes 2 and 3 for a sender of one stop bit.
  void SerialReceive(uint8_t byte, bool stopBit = true);
  // True when SerialReceive would take a byte now (REN set and RI clear).
  bool SerialReceiveReady() const;
  // TI is set at the end of the step in which this many machine cycles have passed since the
  // start of the instruction that wrote SBUF (0 or 1: at the end of that instruction). Default 0.
  void SetSerialByteCycles(uint32_t cycles);

  // Timer `timer` (0 or 1) counts one step every `machineCycles` machine cycles (at least 1;
  // default 1) when it counts the internal clock.
  void SetTimerPrescale(int timer, uint32_t machineCycles);
  // The SFR whose bits 0..4 give the interrupt sources their high priority (default 0xB8, IP).
  void SetPrioritySfr(uint8_t address) { prioritySfr_ = address; }
  // While bit `selectMask` of SFR `selectSfr` is set, the program's accesses to the SFR addresses
  // in `paged` reach a second set of registers (0 from reset) instead of the usual ones.
  void SetSfrPage(uint8_t selectSfr, uint8_t selectMask, const std::vector<uint8_t>& paged);
  uint8_t PagedSfr(uint8_t address) const { return pagedSfr_[address & 0x7F]; }

  uint64_t Cycles() const { return cycles_; }  // machine cycles since Reset
  uint16_t Pc() const { return pc_; }
  void SetPc(uint16_t pc) { pc_ = pc; }

  // Internal RAM, all 256 bytes (0x80..0xFF is the upper RAM that only indirect addressing
  // and the stack reach).
  uint8_t Iram(uint8_t address) const { return iram_[address]; }
  void SetIram(uint8_t address, uint8_t value) { iram_[address] = value; }

  // SFRs 0x80..0xFF as stored: ports give their latch, SBUF the receive buffer. SetSfr stores
  // the value without side effects (no port callback, no transmission); PSW.P keeps following
  // ACC.
  uint8_t Sfr(uint8_t address) const { return sfr_[address & 0x7F]; }
  void SetSfr(uint8_t address, uint8_t value);

  uint8_t PortLatch(int port) const { return sfr_[(kP0 & 0x7F) + 0x10 * (port & 3)]; }

  // Interrupt levels in service: bit 0 low priority, bit 1 high priority.
  int InterruptsInService() const { return inService_; }
  bool Idle() const { return idle_; }
  bool PoweredDown() const { return powerDown_; }

 private:
  uint8_t Fetch() { return host_.ReadCode(pc_++); }
  uint8_t& Sf(uint8_t address) { return sfr_[address & 0x7F]; }
  uint8_t Acc() const { return sfr_[kAcc & 0x7F]; }
  void SetAcc(uint8_t value);
  uint8_t Psw() const { return sfr_[kPsw & 0x7F]; }
  bool Carry() const { return (sfr_[kPsw & 0x7F] & 0x80) != 0; }
  void SetCarry(bool c);
  uint8_t& Reg(int n) { return iram_[(sfr_[kPsw & 0x7F] & 0x18) + n]; }
  uint16_t Dptr() const;
  void SetDptr(uint16_t value);

  uint8_t ReadDirect(uint8_t address, bool latch = false);
  void WriteDirect(uint8_t address, uint8_t value);
  uint8_t ReadSfr(uint8_t address, bool latch);
  void WriteSfr(uint8_t address, uint8_t value);
  bool ReadBit(uint8_t bit, bool latch = false);
  void WriteBit(uint8_t bit, bool value);

  void Push(uint8_t value);
  uint8_t Pop();
  void Add(uint8_t operand, bool withCarry);
  void Subb(uint8_t operand);
  void RelJump(bool condition, int8_t rel);

  int Execute();
  bool TryInterrupt();
  void Advance(int cycles);
  void AdvanceTimer0(int cycles);
  void AdvanceTimer1(int cycles, bool setFlag);
  void SamplePins();

  Cpu8051Host& host_;
  std::array<uint8_t, 256> iram_{};
  std::array<uint8_t, 128> sfr_{};
  uint16_t pc_ = 0;
  uint64_t cycles_ = 0;
  int inService_ = 0;          // bit 0: low level in service, bit 1: high level in service
  bool holdInterrupts_ = false;  // the last instruction was RETI or wrote IE/IP
  bool idle_ = false;
  bool powerDown_ = false;
  bool txBusy_ = false;
  int64_t txCyclesLeft_ = 0;
  uint32_t serialByteCycles_ = 0;
  int instructionCycles_ = 0;  // machine cycles of the instruction being executed
  uint8_t lastP3Pins_ = 0xFF;  // for edge detection of INT0/INT1 and counter inputs T0/T1
  uint8_t counterEdges_ = 0;   // falling edges on port 3 seen by the latest sample
  uint32_t prescale_[2] = {1, 1};  // machine cycles per timer step
  uint32_t prescaleLeft_[2] = {0, 0};  // machine cycles not yet counted
  uint8_t prioritySfr_ = kIp;
  uint8_t pageSelectSfr_ = 0;
  uint8_t pageSelectMask_ = 0;
  std::array<bool, 128> paged_{};
  std::array<uint8_t, 128> pagedSfr_{};
  bool Paged(uint8_t address) const {
    return pageSelectMask_ != 0 && paged_[address & 0x7F] && (sfr_[pageSelectSfr_ & 0x7F] & pageSelectMask_);
  }
  unsigned TimerSteps(int timer, int cycles);
};

}  // namespace sim
