// Behaviour of the CPU core that the comparison with s51 does not show: interrupts, timers,
// port pins, the serial channel, idle mode and address wrap-around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim_cpu/cpu_test_host.h"

namespace {

using sim::Cpu8051;
using sim_cpu_test::TestHost;

constexpr uint8_t kNop = 0x00;
constexpr uint8_t kReti = 0x32;
constexpr uint8_t kTconIe0 = 0x02, kTconIt0 = 0x01, kTconTr0 = 0x10, kTconTf0 = 0x20, kTconTr1 = 0x40,
                  kTconTf1 = 0x80;

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() : cpu(host) {
    std::fill(host.code.begin(), host.code.end(), kNop);
  }

  // Runs whole steps until at least `cycles` machine cycles have passed.
  void RunCycles(uint64_t cycles) {
    uint64_t end = cpu.Cycles() + cycles;
    while (cpu.Cycles() < end) cpu.Step();
  }

  TestHost host;
  Cpu8051 cpu;
};

TEST_F(CpuTest, ResetGivesTheDocumentedRegisters) {
  cpu.SetSfr(Cpu8051::kAcc, 0x55);
  cpu.SetPc(0x1234);
  cpu.Step();
  cpu.Reset();
  EXPECT_EQ(cpu.Pc(), 0);
  EXPECT_EQ(cpu.Cycles(), 0u);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSp), 0x07);
  for (int port = 0; port < 4; ++port) EXPECT_EQ(cpu.PortLatch(port), 0xFF);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kPsw), 0);
}

// A high-priority request interrupts a low-priority routine; a request of the level in service
// waits; RETI ends the routine of the higher level only; after RETI one more instruction runs
// before a pending interrupt is taken.
TEST_F(CpuTest, InterruptLevelsNestAndRetiDelaysTheNextEntry) {
  host.code[0x0005] = kReti;  // INT0 routine: NOP, NOP, RETI
  host.code[0x000C] = kReti;  // timer-0 routine: NOP, RETI
  host.Load(0x0100, {0x80, 0xFE});  // SJMP .
  cpu.SetPc(0x0100);
  cpu.SetSfr(Cpu8051::kIe, 0x83);   // EA, ET0, EX0
  cpu.SetSfr(Cpu8051::kIp, 0x02);   // timer 0 high
  cpu.SetSfr(Cpu8051::kTcon, kTconIt0 | kTconIe0);  // edge-triggered INT0, request pending

  EXPECT_EQ(cpu.Step(), 2);  // INT0 entry: a hardware LCALL
  EXPECT_EQ(cpu.Pc(), 0x0003);
  EXPECT_EQ(cpu.InterruptsInService(), 1);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & kTconIe0, 0) << "edge-triggered INT0 clears its flag on entry";
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSp), 0x09);
  EXPECT_EQ(cpu.Iram(0x08), 0x00);  // return address 0x0100, low byte first
  EXPECT_EQ(cpu.Iram(0x09), 0x01);

  cpu.SetSfr(Cpu8051::kTcon, kTconIt0 | kTconTf0);
  cpu.Step();  // the high-priority timer interrupts the low-priority routine at once
  EXPECT_EQ(cpu.Pc(), 0x000B);
  EXPECT_EQ(cpu.InterruptsInService(), 3);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & kTconTf0, 0) << "TF0 is cleared on entry";

  cpu.SetSfr(Cpu8051::kTcon, kTconIt0 | kTconIe0);  // a low request while the high routine runs
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x000C);
  cpu.Step();  // RETI back into the low routine
  EXPECT_EQ(cpu.Pc(), 0x0003);
  EXPECT_EQ(cpu.InterruptsInService(), 1);
  cpu.Step();
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0005) << "a request of the level in service does not nest";
  cpu.Step();  // RETI back to the main loop
  EXPECT_EQ(cpu.Pc(), 0x0100);
  EXPECT_EQ(cpu.InterruptsInService(), 0);
  EXPECT_EQ(cpu.Step(), 2);  // the SJMP after RETI runs although INT0 is pending
  EXPECT_EQ(cpu.Pc(), 0x0100);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0003);
}

TEST_F(CpuTest, WritingIeOrIpDelaysAnInterruptByOneInstruction) {
  struct Case {
    const char* name;
    uint8_t ie;
    std::vector<uint8_t> code;  // at 0x0100, followed by NOPs
  };
  const Case cases[] = {
      {"MOV IE,#82h", 0x00, {0x75, 0xA8, 0x82}},
      {"SETB EA", 0x02, {0xD2, 0xAF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cpu.Reset();
    std::fill(host.code.begin(), host.code.end(), kNop);
    host.Load(0x0100, c.code);
    cpu.SetPc(0x0100);
    cpu.SetSfr(Cpu8051::kIe, c.ie);
    cpu.SetSfr(Cpu8051::kTcon, kTconTf0);
    cpu.Step();  // the write enables the pending timer-0 interrupt
    const uint16_t next = static_cast<uint16_t>(0x0100 + c.code.size());
    EXPECT_EQ(cpu.Pc(), next);
    cpu.Step();  // one more instruction
    EXPECT_EQ(cpu.Pc(), next + 1);
    cpu.Step();  // now the entry
    EXPECT_EQ(cpu.Pc(), 0x000B);
    EXPECT_EQ(cpu.Iram(0x08), static_cast<uint8_t>(next + 1));
  }

  // Inside a low-level routine, raising the pending timer 0 to the high level takes effect
  // one instruction after the write to IP.
  cpu.Reset();
  host.Load(0x0003, {0x75, 0xB8, 0x02});  // MOV IP,#02h, then NOPs
  cpu.SetPc(0x0100);
  cpu.SetSfr(Cpu8051::kIe, 0x83);
  cpu.SetSfr(Cpu8051::kTcon, kTconIt0 | kTconIe0);
  cpu.Step();
  ASSERT_EQ(cpu.Pc(), 0x0003);
  cpu.SetSfr(Cpu8051::kTcon, kTconIt0 | kTconTf0);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0006);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0007);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x000B);
  EXPECT_EQ(cpu.InterruptsInService(), 3);
}

// Among simultaneous requests the high level goes first, then the fixed order INT0, T0, INT1,
// T1, serial.
TEST_F(CpuTest, SimultaneousRequestsFollowLevelThenSourceOrder) {
  struct Case {
    uint8_t ip;
    uint8_t tcon;
    uint8_t scon;
    uint16_t vector;
  };
  const Case cases[] = {
      {0x00, 0xAA, 0x00, 0x0003},  // all four timer/external flags: INT0 first
      {0x00, 0xA8, 0x01, 0x000B},  // T0 before INT1, T1, serial
      {0x08, 0xAA, 0x00, 0x001B},  // T1 high beats INT0 low
      {0x10, 0xAA, 0x02, 0x0023},  // serial (TI) high beats everything low
      {0x0A, 0xA0, 0x00, 0x000B},  // T0 and T1 both high: T0 first
      {0x00, 0x08, 0x00, 0x0013},  // INT1 alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IP " << int(c.ip) << " TCON " << int(c.tcon));
    cpu.Reset();
    cpu.SetSfr(Cpu8051::kIe, 0x9F);
    cpu.SetSfr(Cpu8051::kIp, c.ip);
    cpu.SetSfr(Cpu8051::kTcon, static_cast<uint8_t>(c.tcon | 0x05));  // both external inputs edge-triggered
    cpu.SetSfr(Cpu8051::kScon, c.scon);
    cpu.Step();
    EXPECT_EQ(cpu.Pc(), c.vector);
  }
}

TEST_F(CpuTest, Timer0Mode1OverflowsAfterTheExactCycleCount) {
  cpu.SetSfr(Cpu8051::kTmod, 0x01);
  cpu.SetSfr(Cpu8051::kTh0, 0xFF);
  cpu.SetSfr(Cpu8051::kTl0, 0xF0);
  cpu.SetSfr(Cpu8051::kTcon, kTconTr0);
  RunCycles(15);  // NOPs: one cycle each
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0xFF);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & kTconTf0, 0);
  RunCycles(1);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0x00);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTh0), 0x00);
  EXPECT_NE(cpu.Sfr(Cpu8051::kTcon) & kTconTf0, 0);

  // A tick of the boot programs: reloaded to 0xEE01, it overflows 4607 cycles later; with
  // ET0 and EA the entry follows at the next step and clears TF0.
  cpu.SetSfr(Cpu8051::kTcon, kTconTr0);
  cpu.SetSfr(Cpu8051::kTh0, 0xEE);
  cpu.SetSfr(Cpu8051::kTl0, 0x01);
  cpu.SetSfr(Cpu8051::kIe, 0x82);
  host.Load(0x0200, {0x80, 0xFE});  // SJMP .: two cycles a step
  cpu.SetPc(0x0200);
  uint64_t start = cpu.Cycles();
  while (cpu.Pc() != 0x000B) cpu.Step();
  // 4607 counts to the overflow, reached within the SJMP that ends at an even count (4608),
  // then two cycles of entry.
  EXPECT_EQ(cpu.Cycles() - start, 4610u);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & kTconTf0, 0);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0x03);  // counting went on: 4610 - 4607 = 3
}

// The timer counts through an instruction's cycles before the instruction's result lands: a
// reload written by the program stands at the end of the writing instruction, and the
// instruction that starts the timer is not counted.
TEST_F(CpuTest, ProgramWritesToTheTimerStandAtTheEndOfTheInstruction) {
  host.Load(0x0000, {
                        0x75, 0x89, 0x01,  // MOV TMOD,#01h
                        0x75, 0x8A, 0xF0,  // MOV TL0,#0F0h
                        0xD2, 0x8C,        // SETB TR0
                        0x00,              // NOP
                        0x75, 0x8A, 0xFE,  // MOV TL0,#0FEh (two cycles)
                        0x00,              // NOP
                        0xC2, 0x8C,        // CLR TR0
                        0x00,              // NOP
                    });
  cpu.Step();
  cpu.Step();
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0xF0) << "SETB TR0 itself is not counted";
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0xF1);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0xFE);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0xFF);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0x00) << "CLR TR0 is counted: the timer ran through it";
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTh0), 0x01);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 0x00);
}

TEST_F(CpuTest, TimerModesCountAndFlagAsDocumented) {
  struct Case {
    const char* name;
    uint8_t tmod, tcon, tl0, th0, tl1, th1, pins3;
    int cycles;
    uint8_t wantTl0, wantTh0, wantTl1, wantTh1, wantFlags;  // flags: TF0 | TF1 bits of TCON
  };
  const Case cases[] = {
      {"mode 0: 13 bits, TL0 low 5 bits", 0x00, kTconTr0, 0x1E, 0xFF, 0, 0, 0xFF, 1, 0x1F, 0xFF, 0, 0, 0},
      {"mode 0 overflow", 0x00, kTconTr0, 0x1F, 0xFF, 0, 0, 0xFF, 1, 0x00, 0x00, 0, 0, kTconTf0},
      {"mode 0 carries from TL0 bit 4 into TH0", 0x00, kTconTr0, 0x1F, 0x12, 0, 0, 0xFF, 1, 0x00, 0x13, 0, 0, 0},
      {"mode 2 reloads TL0 from TH0", 0x02, kTconTr0, 0xFE, 0x80, 0, 0, 0xFF, 3, 0x81, 0x80, 0, 0, kTconTf0},
      // Timer 1 keeps counting while timer 0 is in mode 3, without a flag of its own.
      {"mode 3: TL0 on TR0, TH0 on TR1 with TF1", 0x03, kTconTr0 | kTconTr1, 0xFF, 0xFF, 0, 0, 0xFF, 1, 0x00,
       0x00, 0x01, 0, kTconTf0 | kTconTf1},
      {"timer 1 mode 1", 0x10, kTconTr1, 0, 0, 0xFE, 0xFF, 0xFF, 2, 0, 0, 0x00, 0x00, kTconTf1},
      {"timer 1 mode 2 reload", 0x20, kTconTr1, 0, 0, 0xFF, 0xF3, 0xFF, 1, 0, 0, 0xF3, 0xF3, kTconTf1},
      {"stopped: TR0 clear", 0x01, 0x00, 0xFF, 0xFF, 0, 0, 0xFF, 4, 0xFF, 0xFF, 0, 0, 0},
      {"gate: INT0 low holds timer 0", 0x09, kTconTr0, 0x10, 0x00, 0, 0, 0xFB, 4, 0x10, 0x00, 0, 0, 0},
      {"gate: INT0 high lets it run", 0x09, kTconTr0, 0x10, 0x00, 0, 0, 0xFF, 4, 0x14, 0x00, 0, 0, 0},
      {"timer 1 in mode 3 holds", 0x30, kTconTr1, 0, 0, 0x50, 0x00, 0xFF, 4, 0, 0, 0x50, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cpu.Reset();
    host.pins[3] = c.pins3;
    cpu.Step();  // the pins are sampled at the end of every step
    cpu.SetSfr(Cpu8051::kTmod, c.tmod);
    cpu.SetSfr(Cpu8051::kTl0, c.tl0);
    cpu.SetSfr(Cpu8051::kTh0, c.th0);
    cpu.SetSfr(Cpu8051::kTl1, c.tl1);
    cpu.SetSfr(Cpu8051::kTh1, c.th1);
    cpu.SetSfr(Cpu8051::kTcon, c.tcon);
    RunCycles(static_cast<uint64_t>(c.cycles));
    EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), c.wantTl0);
    EXPECT_EQ(cpu.Sfr(Cpu8051::kTh0), c.wantTh0);
    EXPECT_EQ(cpu.Sfr(Cpu8051::kTl1), c.wantTl1);
    EXPECT_EQ(cpu.Sfr(Cpu8051::kTh1), c.wantTh1);
    EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & (kTconTf0 | kTconTf1), c.wantFlags);
  }
  host.pins[3] = 0xFF;
}

TEST_F(CpuTest, TimerCounterModeCountsFallingEdgesOnT0) {
  cpu.SetSfr(Cpu8051::kTmod, 0x05);  // counter, mode 1
  cpu.SetSfr(Cpu8051::kTcon, kTconTr0);
  for (int i = 0; i < 3; ++i) {
    host.pins[3] = 0xEF;  // T0 (P3.4) low
    cpu.Step();
    host.pins[3] = 0xFF;
    cpu.Step();
  }
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTl0), 3);
}

// Port pins are latch AND outside level; read-modify-write instructions work on the latch.
TEST_F(CpuTest, PortReadsSeePinsAndReadModifyWriteSeesTheLatch) {
  host.pins[1] = 0x0F;  // something outside pulls P1.4..P1.7 low
  host.Load(0x0000, {
                        0xE5, 0x90,        // MOV A,P1          pins
                        0x85, 0x90, 0x30,  // MOV 30h,P1        pins
                        0x53, 0x90, 0xFE,  // ANL P1,#0FEh      latch
                        0xA2, 0x97,        // MOV C,P1.7        pin
                        0xB2, 0x96,        // CPL P1.6          latch
                        0x92, 0x95,        // MOV P1.5,C        latch
                        0x05, 0x90,        // INC P1            latch
                        0xE5, 0x90,        // MOV A,P1          pins
                    });
  cpu.SetSfr(Cpu8051::kPsw, 0x80);  // CY set before MOV C,P1.7
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x0F);
  cpu.Step();
  EXPECT_EQ(cpu.Iram(0x30), 0x0F);
  cpu.Step();
  EXPECT_EQ(cpu.PortLatch(1), 0xFE) << "ANL read the latch, not the pins";
  ASSERT_FALSE(host.latchWrites.empty());
  EXPECT_EQ(host.latchWrites.back(), std::make_pair(1, uint8_t{0xFE}));
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kPsw) & 0x80, 0) << "MOV C,bit reads the pin";
  cpu.Step();
  EXPECT_EQ(cpu.PortLatch(1), 0xBE) << "CPL of a port bit works on the latch";
  cpu.Step();
  EXPECT_EQ(cpu.PortLatch(1), 0x9E);
  cpu.Step();
  EXPECT_EQ(cpu.PortLatch(1), 0x9F);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x0F);

  // A latch bit at 0 reads 0 whatever the outside does.
  host.pins[1] = 0xFF;
  cpu.SetSfr(Cpu8051::kP1, 0xF0);
  host.Load(0x0020, {0xE5, 0x90});
  cpu.SetPc(0x0020);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0xF0);
}

TEST_F(CpuTest, SerialTransmitSetsTiAfterTheByteTime) {
  cpu.SetSerialByteCycles(260);
  cpu.SetSfr(Cpu8051::kScon, 0x50);  // mode 1, receiver on
  cpu.SetSfr(Cpu8051::kAcc, 0x46);
  host.Load(0x0000, {0xF5, 0x99});  // MOV SBUF,A (one cycle), then NOPs
  cpu.Step();
  ASSERT_EQ(host.sent, std::vector<uint8_t>{0x46});
  RunCycles(258);  // 259 cycles since the write began
  EXPECT_EQ(cpu.Sfr(Cpu8051::kScon) & 0x02, 0);
  cpu.Step();
  EXPECT_NE(cpu.Sfr(Cpu8051::kScon) & 0x02, 0);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSbuf), 0) << "the transmitted byte does not show in SBUF";

  // TI with ES and EA enters the serial vector and stays set.
  cpu.SetSfr(Cpu8051::kIe, 0x90);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0023);
  EXPECT_NE(cpu.Sfr(Cpu8051::kScon) & 0x02, 0);
}

TEST_F(CpuTest, SerialReceiveNeedsRenAndLosesBytesWhileRiIsSet) {
  cpu.SerialReceive(0x11);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kScon) & 0x01, 0) << "no reception without REN";
  EXPECT_FALSE(cpu.SerialReceiveReady());

  cpu.SetSfr(Cpu8051::kScon, 0x50);
  EXPECT_TRUE(cpu.SerialReceiveReady());
  cpu.SerialReceive(0x22);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSbuf), 0x22);
  EXPECT_NE(cpu.Sfr(Cpu8051::kScon) & 0x01, 0);
  EXPECT_FALSE(cpu.SerialReceiveReady());
  cpu.SerialReceive(0x33);  // overrun: RI still set
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSbuf), 0x22);

  host.Load(0x0000, {0xE5, 0x99, 0xC2, 0x98});  // MOV A,SBUF; CLR RI
  cpu.Step();
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x22);
  EXPECT_TRUE(cpu.SerialReceiveReady());
}

TEST_F(CpuTest, ExternalInterruptInputsAreEdgeOrLevelTriggered) {
  cpu.SetSfr(Cpu8051::kTcon, kTconIt0);  // INT0 edge, INT1 level
  host.pins[3] = 0xF3;                   // both pins low
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & 0x0A, 0x0A) << "falling edge on INT0 and low level on INT1";
  cpu.Step();
  host.pins[3] = 0xFF;
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kTcon) & 0x0A, 0x02) << "the edge flag stays, the level flag follows the pin";
}

TEST_F(CpuTest, IdleModeRunsTimersUntilAnInterrupt) {
  host.Load(0x0000, {0x43, 0x87, 0x01});  // ORL PCON,#1
  cpu.SetSfr(Cpu8051::kTmod, 0x02);
  cpu.SetSfr(Cpu8051::kTh0, 0xF0);
  cpu.SetSfr(Cpu8051::kTl0, 0xF0);
  cpu.SetSfr(Cpu8051::kTcon, kTconTr0);
  cpu.SetSfr(Cpu8051::kIe, 0x82);
  cpu.Step();  // two cycles: TL0 0xF2
  EXPECT_TRUE(cpu.Idle());
  for (int i = 0; i < 14; ++i) EXPECT_EQ(cpu.Step(), 1);  // the 14th overflows timer 0
  EXPECT_EQ(cpu.Pc(), 0x0003) << "the CPU does not run in idle mode";
  EXPECT_NE(cpu.Sfr(Cpu8051::kTcon) & kTconTf0, 0);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x000B);
  EXPECT_FALSE(cpu.Idle());
  EXPECT_EQ(cpu.Sfr(Cpu8051::kPcon) & 0x01, 0) << "the interrupt clears IDL";
  EXPECT_EQ(cpu.Iram(0x08), 0x03) << "the routine returns after the instruction that set IDL";
}

// Code addresses built from a sum wrap at 64 KiB.
TEST_F(CpuTest, CodeAddressSumsWrapAt64K) {
  host.code[0x0010] = 0xA7;
  host.Load(0xFFF0, {0x93});  // MOVC A,@A+DPTR
  cpu.SetPc(0xFFF0);
  cpu.SetSfr(Cpu8051::kDph, 0xFF);
  cpu.SetSfr(Cpu8051::kDpl, 0xF0);
  cpu.SetSfr(Cpu8051::kAcc, 0x20);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0xA7);

  host.code[0x0005] = 0x5C;
  host.Load(0xFFF8, {0x83});  // MOVC A,@A+PC with PC 0xFFF9
  cpu.SetPc(0xFFF8);
  cpu.SetSfr(Cpu8051::kAcc, 0x0C);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x5C);

  host.Load(0xFFFA, {0x73});  // JMP @A+DPTR
  cpu.SetPc(0xFFFA);
  cpu.SetSfr(Cpu8051::kAcc, 0x30);
  cpu.Step();
  EXPECT_EQ(cpu.Pc(), 0x0020);
}

TEST_F(CpuTest, StackPointerWrapsAroundInternalRam) {
  host.Load(0x0000, {
                        0x75, 0x81, 0xFF,  // MOV SP,#0FFh
                        0xC0, 0xF0,        // PUSH B
                        0xD0, 0xE0,        // POP ACC
                        0xD0, 0xE0,        // POP ACC
                    });
  cpu.SetSfr(Cpu8051::kB, 0x3C);
  cpu.SetIram(0xFF, 0x77);
  cpu.Step();
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSp), 0x00);
  EXPECT_EQ(cpu.Iram(0x00), 0x3C);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x3C);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSp), 0xFF);
  cpu.Step();
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x77);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kSp), 0xFE);
}

TEST_F(CpuTest, UnmodelledSfrsKeepWhatIsWrittenAndMovxUsesP2ForRi) {
  host.Load(0x0000, {
                        0x75, 0xB1, 0x5A,  // MOV 0B1h,#5Ah
                        0x63, 0xB1, 0xFF,  // XRL 0B1h,#0FFh
                        0xD2, 0xF9,        // SETB 0F8h.1
                        0x75, 0xA0, 0x12,  // MOV P2,#12h
                        0x78, 0x34,        // MOV R0,#34h
                        0xE2,              // MOVX A,@R0
                    });
  host.xdata[0x1234] = 0x99;
  for (int i = 0; i < 6; ++i) cpu.Step();
  EXPECT_EQ(cpu.Sfr(0xB1), 0xA5);
  EXPECT_EQ(cpu.Sfr(0xF8), 0x02);
  EXPECT_EQ(cpu.Sfr(Cpu8051::kAcc), 0x99);
}

}  // namespace
