// Prints how fast the CPU core runs: emulated machine cycles per second of host time, and the
// share of one host core that real-time emulation (one machine cycle per microsecond) needs.
//
// The program imitates an idle boot program: timer 0 in mode 1 interrupts every 4607 cycles
// (the routine saves A and PSW, switches register bank, reloads the timer and counts down),
// while the main loop polls RI with a byte time-out counter, plus a little arithmetic.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim_cpu/cpu_test_host.h"

int main(int argc, char** argv) {
  const uint64_t cycles = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 200'000'000ull;
  sim_cpu_test::TestHost host;
  host.Load(0x0000, {0x02, 0x01, 0x00});  // LJMP 0100h
  host.Load(0x000B, {
                        0xC0, 0xE0,        // PUSH ACC
                        0xC0, 0xD0,        // PUSH PSW
                        0x75, 0xD0, 0x10,  // MOV PSW,#10h (bank 2)
                        0x75, 0x8C, 0xEE,  // MOV TH0,#0EEh
                        0x75, 0x8A, 0x01,  // MOV TL0,#01h
                        0xE5, 0x30,        // MOV A,30h
                        0x60, 0x02,        // JZ +2
                        0x15, 0x30,        // DEC 30h
                        0xD0, 0xD0,        // POP PSW
                        0xD0, 0xE0,        // POP ACC
                        0x32,              // RETI
                    });
  host.Load(0x0100, {
                        0x75, 0x89, 0x01,  // MOV TMOD,#01h
                        0x75, 0x8C, 0xEE,  // MOV TH0,#0EEh
                        0x75, 0x8A, 0x01,  // MOV TL0,#01h
                        0x75, 0xA8, 0x82,  // MOV IE,#82h
                        0xD2, 0x8C,        // SETB TR0
                        0x75, 0x98, 0x50,  // MOV SCON,#50h
                        // wait: 0x0111
                        0x75, 0x30, 0x0A,  // MOV 30h,#10
                        // poll: 0x0114
                        0x20, 0x98, 0x0A,  // JB RI,got (0x0121)
                        0xE5, 0x30,        // MOV A,30h
                        0x24, 0x03,        // ADD A,#3
                        0xE5, 0x30,        // MOV A,30h
                        0x70, 0xF5,        // JNZ poll (0x0114)
                        0x80, 0xF0,        // SJMP wait (0x0111)
                        // got: 0x0121
                        0xC2, 0x98,        // CLR RI
                        0x80, 0xEC,        // SJMP wait
                    });
  sim::Cpu8051 cpu(host);
  auto start = std::chrono::steady_clock::now();
  uint64_t steps = 0;
  while (cpu.Cycles() < cycles) {
    cpu.Step();
    ++steps;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double rate = static_cast<double>(cpu.Cycles()) / seconds;
  std::printf("machine cycles: %llu in %.3f s (%llu steps)\n", static_cast<unsigned long long>(cpu.Cycles()),
              seconds, static_cast<unsigned long long>(steps));
  // The virtual ECU's C509 runs 6 oscillator periods a machine cycle: 2 million cycles/s at 12 MHz.
  std::printf("emulated speed: %.1f million machine cycles/s = %.1f x a 12 MHz C509\n", rate / 1e6, rate / 2e6);
  std::printf("host core share at real time (12 MHz, 1 cycle = 0.5 us): %.2f %%\n", 100.0 * 2e6 / rate);
  std::printf("time-out counter at the end: %u (PC %04X)\n", cpu.Iram(0x30), cpu.Pc());
  return 0;
}
