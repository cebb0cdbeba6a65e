// Runs generated 8051 programs on the CPU core and on SDCC's simulator s51 and compares, after
// every instruction, the program counter, the machine cycles and the registers, and every few
// instructions (and at the end) all of internal RAM, the SFRs and external RAM.
//
// Each program walks through all 256 opcodes in a shuffled order. Every tested instruction is
// preceded by a few instructions that give PSW (flags and register bank) and A random values,
// and operands (registers, direct addresses, bits, pointers) are picked at random from a fixed
// seed, so the same programs are generated on every run.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim_cpu/cpu_test_host.h"

namespace {

namespace fs = std::filesystem;
using sim_cpu_test::TestHost;

constexpr int kPrograms = 8;
constexpr int kDumpEvery = 16;  // full memory comparison every this many steps

bool HaveTool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// Direct addresses that programs may read and write: internal RAM below 0x80 and SFRs whose
// behaviour both simulators define the same way. IE, IP, TCON, TMOD, the timer registers,
// SCON, SBUF and PCON stay out: writing them at random would start timers, serial transfers,
// interrupts or idle mode, which the focused unit tests cover.
constexpr uint8_t kSfrOperands[] = {0xE0, 0xF0, 0xD0, 0x82, 0x83, 0x81, 0x80, 0x90,
                                    0xA0, 0xB0, 0x91, 0x9A, 0xB1, 0xD2, 0xF6, 0xF9};
// Bit-addressable SFRs used as bit operands.
constexpr uint8_t kBitSfrs[] = {0xE0, 0xF0, 0xD0, 0x80, 0x90, 0xA0, 0xB0};

// Instruction templates for every opcode but the ones built by hand (AJMP/ACALL, LCALL, RET,
// RETI, JMP @A+DPTR, MOVC, DJNZ). Placeholders: {I} #data, {D} direct read, {W} direct
// written, {B} bit, {L} a forward branch target, {X} 16-bit immediate, {n} register number.
std::string Template(uint8_t op) {
  const int lo = op & 0x0F;
  const int hi = op >> 4;
  auto operand = [&](const char* immForm) -> std::string {
    if (lo == 4) return immForm;
    if (lo == 5) return "{D}";
    if (lo == 6 || lo == 7) return lo == 6 ? "@r0" : "@r1";
    return "r{n}";
  };
  if (lo >= 4) {
    std::string src = operand("{I}");
    switch (hi) {
      case 0x0: return lo == 4 ? "inc a" : lo == 5 ? "inc {W}" : "inc " + src;
      case 0x1: return lo == 4 ? "dec a" : lo == 5 ? "dec {W}" : "dec " + src;
      case 0x2: return "add a," + src;
      case 0x3: return "addc a," + src;
      case 0x4: return "orl a," + src;
      case 0x5: return "anl a," + src;
      case 0x6: return "xrl a," + src;
      case 0x7: return lo == 4 ? "mov a,{I}" : lo == 5 ? "mov {W},{I}" : "mov " + src + ",{I}";
      case 0x8: return lo == 4 ? "div ab" : lo == 5 ? "mov {W},{D}" : "mov {W}," + src;
      case 0x9: return "subb a," + src;
      case 0xA:
        if (lo == 4) return "mul ab";
        if (lo == 5) return ".db 0xA5";
        return "mov " + src + ",{D}";
      case 0xB:
        if (lo == 4) return "cjne a,{I},{L}";
        if (lo == 5) return "cjne a,{D},{L}";
        return "cjne " + src + ",{I},{L}";
      case 0xC: return lo == 4 ? "swap a" : lo == 5 ? "xch a,{W}" : "xch a," + src;
      case 0xD:
        if (lo == 4) return "da a";
        if (lo == 6 || lo == 7) return "xchd a," + src;
        return "";  // DJNZ, built by hand
      case 0xE: return lo == 4 ? "clr a" : "mov a," + src;
      default: return lo == 4 ? "cpl a" : lo == 5 ? "mov {W},a" : "mov " + src + ",a";
    }
  }
  switch (op) {
    case 0x00: return "nop";
    case 0x02: return "ljmp {L}";
    case 0x03: return "rr a";
    case 0x10: return "jbc {B},{L}";
    case 0x13: return "rrc a";
    case 0x20: return "jb {B},{L}";
    case 0x23: return "rl a";
    case 0x30: return "jnb {B},{L}";
    case 0x33: return "rlc a";
    case 0x40: return "jc {L}";
    case 0x42: return "orl {W},a";
    case 0x43: return "orl {W},{I}";
    case 0x50: return "jnc {L}";
    case 0x52: return "anl {W},a";
    case 0x53: return "anl {W},{I}";
    case 0x60: return "jz {L}";
    case 0x62: return "xrl {W},a";
    case 0x63: return "xrl {W},{I}";
    case 0x70: return "jnz {L}";
    case 0x72: return "orl c,{B}";
    case 0x80: return "sjmp {L}";
    case 0x82: return "anl c,{B}";
    case 0x84: return "div ab";
    case 0x90: return "mov dptr,{X}";
    case 0x92: return "mov {B},c";
    case 0xA0: return "orl c,/{B}";
    case 0xA2: return "mov c,{B}";
    case 0xA3: return "inc dptr";
    case 0xB0: return "anl c,/{B}";
    case 0xB2: return "cpl {B}";
    case 0xB3: return "cpl c";
    case 0xC0: return "push {D}";
    case 0xC2: return "clr {B}";
    case 0xC3: return "clr c";
    case 0xD0: return "pop {W}";
    case 0xD2: return "setb {B}";
    case 0xD3: return "setb c";
    case 0xE0: return "movx a,@dptr";
    case 0xE2: return "movx a,@r0";
    case 0xE3: return "movx a,@r1";
    case 0xF0: return "movx @dptr,a";
    case 0xF2: return "movx @r0,a";
    case 0xF3: return "movx @r1,a";
    default: return "";  // built by hand
  }
}

class ProgramGenerator {
 public:
  // `pages`: the 256-byte pages of external RAM that MOVX may reach.
  ProgramGenerator(uint32_t seed, std::vector<int> pages) : rng_(seed), pages_(std::move(pages)) {}

  // Returns the assembly text; `done` receives the address of the final `sjmp .`.
  std::string Generate(uint16_t start, uint16_t* done) {
    text_ = "\t.area CODE (ABS)\n\t.org 0\n\tljmp start\n";
    text_ += fmt::format("\t.org 0x{:04X}\nstart:\n", start);
    pc_ = start;
    Emit(fmt::format("mov sp,#0x{:02X}", Rand(0x30, 0xC0)), 3);
    std::vector<int> ops(256);
    for (int i = 0; i < 256; ++i) ops[i] = i;
    std::shuffle(ops.begin(), ops.end(), rng_);
    for (int op : ops) Block(static_cast<uint8_t>(op));
    // PUSH and POP of SP itself. (SP wrapping past 0xFF is left to the unit tests: s51 stops
    // with "Stack overflow" there instead of wrapping as the chip does.)
    Emit(fmt::format("mov sp,#{}", Hex(Rand(0x30, 0xF0))), 3);
    Emit("push 0x81", 2);
    Emit("pop 0x81", 2);
    *done = static_cast<uint16_t>(pc_);
    text_ += "done:\tsjmp done\n";
    return text_;
  }

 private:
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Rand(0, 99) < percent; }
  std::string Hex(int v) { return fmt::format("0x{:02X}", v); }

  void Emit(const std::string& line, int length) {
    text_ += "\t" + line + "\n";
    pc_ += length;
  }
  std::string NewLabel() { return fmt::format("L{}", label_++); }
  void Place(const std::string& label) { text_ += label + ":\n"; }

  std::string Direct() {
    if (Chance(70)) return Hex(Rand(0x00, 0x7F));
    return Hex(kSfrOperands[Rand(0, sizeof(kSfrOperands) - 1)]);
  }
  std::string Bit() {
    if (Chance(65)) return Hex(Rand(0x00, 0x7F));
    return Hex(kBitSfrs[Rand(0, sizeof(kBitSfrs) - 1)] + Rand(0, 7));
  }
  // One to three instructions that run only when a branch is not taken.
  void Filler() {
    static const char* const kFill[] = {"inc a", "cpl c", "inc r7", "dec a"};
    for (int i = Rand(1, 3); i > 0; --i) Emit(kFill[Rand(0, 3)], 1);
  }
  // Keeps the next `span` bytes inside one 2 KiB page (for AJMP and ACALL).
  void StayInPage(int span) {
    while ((pc_ >> 11) != ((pc_ + span) >> 11)) Emit("nop", 1);
  }

  void Block(uint8_t op) {
    // Random flags and register bank, a random accumulator (often zero for JZ/JNZ), B.
    Emit(fmt::format("mov psw,#{}", Hex(Rand(0, 255))), 3);
    int a = (op == 0x60 || op == 0x70) && Chance(40) ? 0 : Rand(0, 255);
    Emit(fmt::format("mov a,#{}", Hex(a)), 2);
    if (op == 0x84 || op == 0xA4 || Chance(20)) {
      int b = op == 0x84 && Chance(20) ? 0 : Rand(0, 255);
      Emit(fmt::format("mov b,#{}", Hex(b)), 3);
    }
    const int lo = op & 0x0F;
    if (lo == 6 || lo == 7 || op == 0xE2 || op == 0xE3 || op == 0xF2 || op == 0xF3) {
      Emit(fmt::format("mov r{},#{}", lo & 1, Hex(Rand(0, 255))), 2);
    }
    if (op == 0xE0 || op == 0xF0) {
      Emit(fmt::format("mov dptr,#0x{:02X}{:02X}", Page(), Rand(0, 255)), 3);
    }
    if (op == 0xE2 || op == 0xE3 || op == 0xF2 || op == 0xF3) {
      Emit(fmt::format("mov 0xA0,#{}", Hex(Page())), 3);  // P2 gives the high address byte
    }
    if (op == 0xA3) {
      int dptr = Chance(20) ? 0xFFFF : Chance(20) ? Rand(0, 255) << 8 | 0xFF : Rand(0, 0xFFFF);
      Emit(fmt::format("mov dptr,#0x{:04X}", dptr), 3);
    }
    int reg = Rand(0, 7);
    if (lo >= 8) reg = lo - 8;
    int regValue = Rand(0, 255);
    const bool cjneReg = op >= 0xB8 && op <= 0xBF;
    if (cjneReg) Emit(fmt::format("mov r{},#{}", reg, Hex(regValue)), 2);

    switch (op) {
      case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1: {
        StayInPage(5);
        std::string l = NewLabel();
        Emit("ajmp " + l, 2);
        Filler();
        Place(l);
        return;
      }
      case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1:
      case 0x12: {
        std::string sub = NewLabel();
        std::string end = NewLabel();
        if (op == 0x12) {
          Emit("lcall " + sub, 3);
        } else {
          StayInPage(6);
          Emit("acall " + sub, 2);
        }
        Emit("sjmp " + end, 2);
        Place(sub);
        Filler();
        Emit("ret", 1);
        Place(end);
        return;
      }
      case 0x22:
      case 0x32: {  // RET / RETI to an address pushed by hand
        std::string l = NewLabel();
        Emit("mov dptr,#" + l, 3);
        Emit("push 0x82", 2);
        Emit("push 0x83", 2);
        Emit(op == 0x22 ? "ret" : "reti", 1);
        Filler();
        Place(l);
        return;
      }
      case 0x73: {  // JMP @A+DPTR into a run of NOPs
        std::string table = NewLabel();
        Emit("mov dptr,#" + table, 3);
        Emit(fmt::format("mov a,#{}", Rand(0, 4)), 2);
        Emit("jmp @a+dptr", 1);
        Place(table);
        for (int i = 0; i < 4; ++i) Emit("nop", 1);
        return;
      }
      case 0x83: {  // MOVC A,@A+PC reading the SJMP after it or the table behind that
        std::string l = NewLabel();
        Emit(fmt::format("mov a,#{}", Rand(0, 5)), 2);
        Emit("movc a,@a+pc", 1);
        Emit("sjmp " + l, 2);
        Emit(fmt::format(".db {},{},{},{}", Hex(Rand(0, 255)), Hex(Rand(0, 255)), Hex(Rand(0, 255)),
                         Hex(Rand(0, 255))),
             4);
        Place(l);
        return;
      }
      case 0x93: {  // MOVC A,@A+DPTR: program bytes and unprogrammed space. s51 does not wrap
                    // A+DPTR past 0xFFFF as the chip does (a unit test covers that), so the
                    // sum stays below 0x10000 here.
        int base = Chance(50) ? Rand(0, 0xFF) : Rand(0, 0xFFFF - a);
        Emit(fmt::format("mov dptr,#0x{:04X}", base), 3);
        Emit("movc a,@a+dptr", 1);
        return;
      }
      case 0xD5: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
        std::string target = op == 0xD5 ? Direct() : fmt::format("r{}", reg);
        if (Chance(50)) {  // a short loop
          Emit(fmt::format("mov {},#{}", target, Rand(1, 4)), op == 0xD5 ? 3 : 2);
          std::string l = NewLabel();
          Place(l);
          Emit(fmt::format("djnz {},{}", target, l), op == 0xD5 ? 3 : 2);
        } else {  // one decrement of a random value
          std::string l = NewLabel();
          Emit(fmt::format("djnz {},{}", target, l), op == 0xD5 ? 3 : 2);
          Filler();
          Place(l);
        }
        return;
      }
      default:
        break;
    }

    std::string t = Template(op);
    std::string label;
    std::string line;
    int length = 1;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '{') {
        line += t[i];
        continue;
      }
      char kind = t[i + 1];
      i += 2;  // skip "{k" ; the loop skips "}"
      switch (kind) {
        case 'I': {
          int v = Rand(0, 255);
          // CJNE: make the operands equal now and then.
          if (op == 0xB4 && Chance(30)) v = a;
          if (cjneReg && Chance(30)) v = regValue;
          line += "#" + Hex(v);
          length += 1;
          break;
        }
        case 'D': line += Direct(); length += 1; break;
        case 'W': line += Direct(); length += 1; break;
        case 'B': line += Bit(); length += 1; break;
        case 'X': line += fmt::format("#0x{:04X}", Rand(0, 0xFFFF)); length += 2; break;
        case 'n': line += std::to_string(reg); break;
        case 'L':
          label = NewLabel();
          line += label;
          length += op == 0x02 ? 2 : 1;
          break;
        default: break;
      }
    }
    if (line == ".db 0xA5") {
      Emit(line, 1);
      return;
    }
    Emit(line, length);
    if (!label.empty()) {
      Filler();
      Place(label);
    }
  }

  int Page() { return pages_[Rand(0, static_cast<int>(pages_.size()) - 1)]; }

  std::mt19937 rng_;
  std::vector<int> pages_;
  std::string text_;
  int pc_ = 0;
  int label_ = 0;
};

// What one side saw after a step.
struct StepState {
  std::string problem;  // s51 did not report the step as an ordinary one
  uint16_t pc = 0;
  int cycles = 0;
  std::array<uint8_t, 8> r{};
  uint8_t acc = 0, b = 0, psw = 0, sp = 0;
  uint16_t dptr = 0;
};

struct Snapshot {
  std::array<uint8_t, 256> iram{};
  std::array<uint8_t, 128> sfr{};
};

struct Trace {
  std::vector<StepState> steps;
  std::vector<Snapshot> snapshots;  // after step kDumpEvery-1, 2*kDumpEvery-1, ... and at the end
  std::vector<uint8_t> xram;        // at the end
};

std::vector<uint8_t> ReadIntelHex(const fs::path& path) {
  std::vector<uint8_t> image(0x10000, 0xFF);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(std::stoi(line.substr(1 + 2 * i, 2), nullptr, 16)); };
    int count = byteAt(0);
    int address = byteAt(1) << 8 | byteAt(2);
    if (byteAt(3) != 0) continue;
    for (int i = 0; i < count; ++i) image[(address + i) & 0xFFFF] = byteAt(4 + i);
  }
  return image;
}

bool ParseHexBytes(const std::string& line, int* address, std::vector<uint8_t>* bytes) {
  // "0x1230 77 44 d0 ..." : the address and 16 bytes, then the text column.
  if (line.rfind("0x", 0) != 0) return false;
  std::istringstream in(line);
  std::string word;
  in >> word;
  *address = std::stoi(word, nullptr, 16);
  bytes->clear();
  for (int i = 0; i < 16 && in >> word; ++i) {
    if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        !std::isxdigit(static_cast<unsigned char>(word[1])))
      return false;
    bytes->push_back(static_cast<uint8_t>(std::stoi(word, nullptr, 16)));
  }
  return bytes->size() == 16;
}

int HexAfter(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  return std::stoi(line.substr(at + key.size()), nullptr, 16);
}

// Parses the console output of s51 for the commands that RunS51 gives.
Trace ParseS51(const std::string& output) {
  Trace trace;
  std::istringstream in(output);
  std::string line;
  enum class Target { None, Iram, Sfr, Xram } target = Target::None;
  Snapshot snapshot;
  while (std::getline(in, line)) {
    if (line.rfind("Stop at 0x", 0) == 0) {
      StepState s;
      s.pc = static_cast<uint16_t>(HexAfter(line, "Stop at 0x"));
      size_t at = line.find("stepped ");
      if (at == std::string::npos) {
        s.problem = line;
        trace.steps.push_back(s);
        continue;
      }
      s.cycles = std::stoi(line.substr(at + 8)) / 12;
      std::string header, regs, l1, l2, l3, l4;
      std::getline(in, header);
      std::getline(in, regs);
      std::getline(in, l1);
      std::getline(in, l2);
      std::getline(in, l3);
      std::getline(in, l4);
      std::istringstream r(regs);
      for (auto& v : s.r) {
        std::string w;
        r >> w;
        v = static_cast<uint8_t>(std::stoi(w, nullptr, 16));
      }
      s.acc = static_cast<uint8_t>(HexAfter(l1, "ACC= 0x"));
      s.b = static_cast<uint8_t>(HexAfter(l1.substr(l1.rfind("B= 0x")), "B= 0x"));
      s.psw = static_cast<uint8_t>(HexAfter(l2, "PSW= 0x"));
      s.sp = static_cast<uint8_t>(HexAfter(l3, "SP 0x"));
      s.dptr = static_cast<uint16_t>(HexAfter(l4, "DPTR= 0x"));
      trace.steps.push_back(s);
      continue;
    }
    if (line.rfind("dump /h iram", 0) == 0) { target = Target::Iram; continue; }
    if (line.rfind("dump /h sfr", 0) == 0) { target = Target::Sfr; continue; }
    if (line.rfind("dump /h xram", 0) == 0) {
      target = Target::Xram;
      if (trace.xram.empty()) trace.xram.assign(0x10000, 0);
      continue;
    }
    int address;
    std::vector<uint8_t> bytes;
    if (target == Target::None || !ParseHexBytes(line, &address, &bytes)) continue;
    for (int i = 0; i < 16; ++i) {
      int a = address + i;
      if (target == Target::Iram) snapshot.iram[a & 0xFF] = bytes[i];
      if (target == Target::Sfr) snapshot.sfr[a & 0x7F] = bytes[i];
      if (target == Target::Xram) trace.xram[a & 0xFFFF] = bytes[i];
    }
    if (target == Target::Sfr && address == 0xF0) trace.snapshots.push_back(snapshot);
  }
  return trace;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"s51", "sdas8051", "sdld"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " (SDCC) is not installed; the comparison with s51 cannot run";
    }
    std::string pattern = (fs::path(::testing::TempDir()) / "sim_cpu_diff_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // SIM_CPU_KEEP_FILES keeps the programs and the s51 logs for a look after a failure.
    if (!dir_.empty() && !std::getenv("SIM_CPU_KEEP_FILES")) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  fs::path dir_;
};

// One generated program and what both sides made of it.
struct ProgramRun {
  std::string name;
  uint16_t start = 0;
  std::vector<uint8_t> image;
  std::vector<int> pages;
  std::vector<uint16_t> from;  // where each step's instruction began (our core)
  Trace ours;
};

TEST_F(DifferentialTest, GeneratedProgramsMatchS51StepByStep) {
  std::set<int> executed;
  std::vector<ProgramRun> runs(kPrograms);
  std::string s51All = fmt::format("cd '{}' && (", dir_.string());
  for (int program = 0; program < kPrograms; ++program) {
    SCOPED_TRACE(fmt::format("program {}", program));
    ProgramRun& run = runs[program];
    run.name = fmt::format("p{}", program);
    std::mt19937 fill(0xF111 + program);
    // MOVX reaches pages 0x00 and 0xFF and two more; the rest of external RAM stays zero
    // (checked on our side), so s51 needs to be given and to dump only these pages.
    run.pages = {0x00, 0xFF, static_cast<int>(fill() % 254 + 1), static_cast<int>(fill() % 254 + 1)};
    ProgramGenerator generator(0x5EED0 + program, run.pages);
    // Start in different 2 KiB pages so that AJMP and ACALL use every page-bit pattern.
    run.start = static_cast<uint16_t>(0x0100 + program * 0x1E00);
    uint16_t done = 0;
    std::string source = generator.Generate(run.start, &done);
    const std::string& name = run.name;
    { std::ofstream(dir_ / (name + ".asm")) << source; }
    std::string assemble = fmt::format(
        "cd '{}' && sdas8051 -los {}.asm >{}.as.log 2>&1 && sdld -n -i {}.ihx {}.rel >{}.ld.log 2>&1",
        dir_.string(), name, name, name, name, name);
    ASSERT_EQ(std::system(assemble.c_str()), 0)
        << ReadFile(dir_ / (name + ".as.log")) << ReadFile(dir_ / (name + ".ld.log"));
    run.image = ReadIntelHex(dir_ / (name + ".ihx"));

    // The same random start contents of internal RAM and of the external RAM pages.
    std::vector<uint8_t> iram(256), xram(0x10000, 0);
    for (auto& v : iram) v = static_cast<uint8_t>(fill());
    for (int page : run.pages)
      for (int i = 0; i < 256; ++i) xram[page << 8 | i] = static_cast<uint8_t>(fill());

    // Our core.
    TestHost host;
    host.code = run.image;
    host.xdata = xram;
    sim::Cpu8051 cpu(host);
    for (int i = 0; i < 256; ++i) cpu.SetIram(static_cast<uint8_t>(i), iram[i]);
    Trace& ours = run.ours;
    auto snapshotOf = [&] {
      Snapshot s;
      for (int i = 0; i < 256; ++i) s.iram[i] = cpu.Iram(static_cast<uint8_t>(i));
      for (int i = 0; i < 128; ++i) s.sfr[i] = cpu.Sfr(static_cast<uint8_t>(0x80 + i));
      return s;
    };
    for (int step = 0; cpu.Pc() != done; ++step) {
      ASSERT_LT(step, 20000) << "the program does not reach its end";
      executed.insert(host.code[cpu.Pc()]);
      run.from.push_back(cpu.Pc());
      StepState s;
      s.cycles = cpu.Step();
      s.pc = cpu.Pc();
      uint8_t psw = cpu.Sfr(0xD0);
      for (int r = 0; r < 8; ++r) s.r[r] = cpu.Iram(static_cast<uint8_t>((psw & 0x18) + r));
      s.acc = cpu.Sfr(0xE0);
      s.b = cpu.Sfr(0xF0);
      s.psw = psw;
      s.sp = cpu.Sfr(0x81);
      s.dptr = static_cast<uint16_t>(cpu.Sfr(0x83) << 8 | cpu.Sfr(0x82));
      ours.steps.push_back(s);
      if (ours.steps.size() % kDumpEvery == 0) ours.snapshots.push_back(snapshotOf());
    }
    if (ours.steps.size() % kDumpEvery != 0) ours.snapshots.push_back(snapshotOf());
    ours.xram = host.xdata;
    for (int a = 0; a < 0x10000; ++a) {
      if (std::find(run.pages.begin(), run.pages.end(), a >> 8) == run.pages.end()) {
        ASSERT_EQ(ours.xram[a], 0) << fmt::format("MOVX wrote outside its pages, at {:04X}", a);
      }
    }

    // s51, driven by a command file: load, set the memories, step as often as our core did.
    std::string commands = fmt::format("file \"{}\"\n", (dir_ / (name + ".ihx")).string());
    for (int i = 0; i < 256; i += 32) {
      commands += fmt::format("set memory iram 0x{:02x}", i);
      for (int j = 0; j < 32; ++j) commands += fmt::format(" 0x{:02x}", iram[i + j]);
      commands += "\n";
    }
    commands += "fill xram 0 0xffff 0\n";
    for (int page : run.pages) {
      for (int i = page << 8; i < (page + 1) << 8; i += 64) {
        commands += fmt::format("set memory xram 0x{:04x}", i);
        for (int j = 0; j < 64; ++j) commands += fmt::format(" 0x{:02x}", xram[i + j]);
        commands += "\n";
      }
    }
    const char* kDump = "dump /h iram 0 0xff 16\ndump /h sfr 0x80 0xff 16\n";
    for (size_t step = 1; step <= ours.steps.size(); ++step) {
      commands += "step\n";
      if (step % kDumpEvery == 0) commands += kDump;
    }
    if (ours.steps.size() % kDumpEvery != 0) commands += kDump;
    for (int page : run.pages) commands += fmt::format("dump /h xram 0x{:02x}00 0x{:02x}ff 16\n", page, page);
    commands += "quit\n";
    { std::ofstream(dir_ / (name + ".cmd")) << commands; }
    s51All += fmt::format("timeout 120 s51 -b -C {}.cmd </dev/null >{}.out 2>&1 & ", name, name);
  }

  // All s51 runs at once: each spends much of its time waiting on its console.
  s51All += "wait)";
  ASSERT_EQ(std::system(s51All.c_str()), 0);

  for (int program = 0; program < kPrograms; ++program) {
    SCOPED_TRACE(fmt::format("program {}", program));
    const ProgramRun& run = runs[program];
    const Trace& ours = run.ours;
    Trace theirs = ParseS51(ReadFile(dir_ / (run.name + ".out")));
    ASSERT_EQ(theirs.steps.size(), ours.steps.size()) << "s51 did not report every step";
    ASSERT_EQ(theirs.snapshots.size(), ours.snapshots.size()) << "s51 did not dump every snapshot";

    // The first differences, with the instruction that made them.
    std::vector<std::string> diffs;
    auto report = [&](size_t step, const std::string& what, int mine, int s51) {
      if (diffs.size() < 12)
        diffs.push_back(fmt::format("step {} (instruction at {:04X}, opcode {:02X}): {} ours {:02X} s51 {:02X}",
                                    step, run.from[step], run.image[run.from[step]], what, mine, s51));
    };
    for (size_t i = 0; i < ours.steps.size(); ++i) {
      const StepState& m = ours.steps[i];
      const StepState& t = theirs.steps[i];
      if (!t.problem.empty()) {
        diffs.push_back(fmt::format("step {} (instruction at {:04X}): s51 says \"{}\"", i, run.from[i], t.problem));
        break;
      }
      if (m.pc != t.pc) report(i, "PC", m.pc, t.pc);
      if (m.cycles != t.cycles) report(i, "cycles", m.cycles, t.cycles);
      for (int r = 0; r < 8; ++r)
        if (m.r[r] != t.r[r]) report(i, fmt::format("R{}", r), m.r[r], t.r[r]);
      if (m.acc != t.acc) report(i, "A", m.acc, t.acc);
      if (m.b != t.b) report(i, "B", m.b, t.b);
      // s51 lets a direct write set or clear PSW.P until A next changes; the chip recomputes
      // P from A in every cycle, which is what our core does (checked on our side alone).
      if ((m.psw & 0xFE) != (t.psw & 0xFE)) report(i, "PSW", m.psw, t.psw);
      if ((m.psw & 1) != __builtin_parity(m.acc)) report(i, "PSW.P against the parity of A", m.psw, m.acc);
      if (m.sp != t.sp) report(i, "SP", m.sp, t.sp);
      if (m.dptr != t.dptr) report(i, "DPTR", m.dptr, t.dptr);
      if (m.pc != t.pc) break;  // the paths have parted: later steps say nothing more
    }
    for (size_t k = 0; k < ours.snapshots.size(); ++k) {
      size_t step = std::min((k + 1) * kDumpEvery, ours.steps.size()) - 1;
      for (int a = 0; a < 256; ++a)
        if (ours.snapshots[k].iram[a] != theirs.snapshots[k].iram[a])
          report(step, fmt::format("IRAM[{:02X}]", a), ours.snapshots[k].iram[a], theirs.snapshots[k].iram[a]);
      for (int a = 0; a < 128; ++a) {
        uint8_t mine = ours.snapshots[k].sfr[a];
        uint8_t s51 = theirs.snapshots[k].sfr[a];
        if (mine != s51 && !(a == (0xD0 & 0x7F) && (mine ^ s51) == 1))  // PSW.P: see above
          report(step, fmt::format("SFR[{:02X}]", 0x80 + a), mine, s51);
      }
    }
    for (int page : run.pages)
      for (int a = page << 8; a < (page + 1) << 8; ++a)
        if (ours.xram[a] != theirs.xram[a])
          report(ours.steps.size() - 1, fmt::format("XRAM[{:04X}]", a), ours.xram[a], theirs.xram[a]);
    for (const auto& d : diffs) ADD_FAILURE() << d;
  }

  // Every opcode ran at least once on our core.
  std::vector<std::string> missing;
  for (int op = 0; op < 256; ++op)
    if (!executed.count(op)) missing.push_back(fmt::format("{:02X}", op));
  std::string list;
  for (const auto& m : missing) list += " " + m;
  EXPECT_TRUE(missing.empty()) << "opcodes never executed:" << list;
}

// Hand-written programs for what the generated ones leave out: timers 0 and 1 in their modes,
// the TF0/TF1/TI/RI flags under bit instructions, IE and IP, interrupt entry, nesting and RETI.
// Both sides run them from zeroed internal RAM and are compared after every step, internal RAM
// and all SFRs included.
constexpr const char* kVectors =
    "\t.area CODE (ABS)\n\t.org 0\n\tljmp start\n"
    "\t.org 0x03\n\treti\n"
    "\t.org 0x0B\n\tljmp t0isr\n"
    "\t.org 0x13\n\treti\n"
    "\t.org 0x1B\n\tljmp t1isr\n"
    "\t.org 0x23\n\tljmp sisr\n"
    "\t.org 0x100\n";

struct HandProgram {
  const char* name;
  const char* body;  // from `start:`; defines t0isr, t1isr, sisr and ends in `done: sjmp done`
};

const HandProgram kHandPrograms[] = {
    {"timer_modes", R"(start:
	mov sp,#0x60
	mov tmod,#0x10          ; timer 0 mode 0 (13 bits), timer 1 mode 1 (16 bits)
	mov th0,#0xFF
	mov tl0,#0x1A
	mov th1,#0xFF
	mov tl1,#0xF0
	setb tr0
	setb tr1
1$:	jnb tf0,1$
	clr tf0
2$:	jbc tf1,3$
	sjmp 2$
3$:	clr tr0
	clr tr1
	mov tmod,#0x22          ; both in mode 2 (8 bits, reload from TH)
	mov th0,#0xF8
	mov tl0,#0xF8
	mov th1,#0xFC
	mov tl1,#0xFC
	setb tr0
	setb tr1
	mov r2,#3
4$:	jnb tf0,4$
	clr tf0
	djnz r2,4$
	clr tr0
	clr tr1
	clr tf1
	mov tmod,#0x33          ; timer 0 mode 3: TL0 on TR0 and TF0, TH0 on TR1 and TF1; timer 1
	                        ; held in its mode 3 (s51 keeps gating a timer 1 outside mode 3 by
	                        ; TR1, the chip runs it: that case stays with the unit tests)
	mov tl0,#0xF0
	mov th0,#0xF6
	setb tr0
	setb tr1
5$:	jnb tf1,5$
6$:	jnb tf0,6$
	clr tr0
	clr tr1
	mov tmod,#0x09          ; timer 0 mode 1, gated by INT0 (high)
	mov th0,#0xFF
	mov tl0,#0xF0
	clr tf0
	setb tr0
7$:	jnb tf0,7$
	clr tr0
	mov r3,tl0
	mov r4,th0
	mov r5,tl1
	mov r6,th1
done:	sjmp done
t0isr:
t1isr:
sisr:
	reti
)"},
    {"flag_bits", R"(start:
	mov sp,#0x60
	setb tf0
	mov c,tf0
	cpl tf0
	orl c,tf0
	jbc tf0,1$
	setb tf1
1$:	setb ti
	mov a,scon
	cpl ri
	anl c,/ti
	mov ti,c
	mov b,scon
	jbc ri,2$
	cpl ti
2$:	jb ti,3$
	setb ri
3$:	jnb ri,4$
	clr ri
4$:	xrl scon,#0x03
	orl tcon,#0xA0
	anl tcon,#0x7F
	mov r2,tcon
	mov r3,scon
	push tcon
	push scon
	pop acc
	clr ti
	clr ri
	clr tf0
	clr tf1
done:	sjmp done
t0isr:
t1isr:
sisr:
	reti
)"},
    {"interrupts", R"(start:
	mov sp,#0x60
	mov r7,#0
	mov ip,#0x08            ; timer 1 high priority
	mov ie,#0x9A            ; EA, ES, ET1, ET0
	setb tf0                ; a flag set by software requests its interrupt
	nop
1$:	cjne r7,#3,1$           ; timer 0, timer 1 (nested) and the serial interrupt have run
	clr ea
	setb ti                 ; pending while EA is off
	mov ie,#0x90            ; taken only after one more instruction
	nop
	nop
	setb ri
	nop
	mov ie,#0x00
	mov ip,#0x10            ; serial high priority
	mov ie,#0x9A
	setb tf1                ; low now: waits for the serial routine's RETI
	setb ri
	nop
	nop
	mov ie,#0
done:	sjmp done
t0isr:
	inc r7
	setb ti                 ; same level: waits for this RETI
	setb tf1                ; high level: nests
	nop
	nop
	reti
t1isr:
	inc r7
	reti
sisr:
	jbc ti,3$
	clr ri
3$:	inc r7
	reti
)"},
};

TEST_F(DifferentialTest, TimersFlagsAndInterruptsMatchS51StepByStep) {
  for (const HandProgram& program : kHandPrograms) {
    SCOPED_TRACE(program.name);
    const std::string name = program.name;
    std::string source = std::string(kVectors) + program.body;
    { std::ofstream(dir_ / (name + ".asm")) << source; }
    std::string assemble = fmt::format(
        "cd '{}' && sdas8051 -los {}.asm >{}.as.log 2>&1 && sdld -n -i {}.ihx {}.rel >{}.ld.log 2>&1",
        dir_.string(), name, name, name, name, name);
    ASSERT_EQ(std::system(assemble.c_str()), 0)
        << ReadFile(dir_ / (name + ".as.log")) << ReadFile(dir_ / (name + ".ld.log"));
    const std::vector<uint8_t> image = ReadIntelHex(dir_ / (name + ".ihx"));
    // `done: sjmp done` is the only SJMP to itself.
    uint16_t done = 0;
    for (uint32_t a = 0x100; a + 1 < image.size(); ++a) {
      if (image[a] == 0x80 && image[a + 1] == 0xFE) {
        done = static_cast<uint16_t>(a);
        break;
      }
    }
    ASSERT_NE(done, 0);

    TestHost host;
    host.code = image;
    sim::Cpu8051 cpu(host);
    for (int i = 0; i < 256; ++i) cpu.SetIram(static_cast<uint8_t>(i), 0);
    Trace ours;
    std::vector<uint16_t> from;
    std::vector<bool> entered;  // the step took an interrupt
    for (int step = 0; cpu.Pc() != done; ++step) {
      ASSERT_LT(step, 3000) << "the program does not reach its end";
      from.push_back(cpu.Pc());
      StepState st;
      st.cycles = cpu.Step();
      st.pc = cpu.Pc();
      const uint8_t psw = cpu.Sfr(0xD0);
      for (int r = 0; r < 8; ++r) st.r[r] = cpu.Iram(static_cast<uint8_t>((psw & 0x18) + r));
      st.acc = cpu.Sfr(0xE0);
      st.b = cpu.Sfr(0xF0);
      st.psw = psw;
      st.sp = cpu.Sfr(0x81);
      st.dptr = static_cast<uint16_t>(cpu.Sfr(0x83) << 8 | cpu.Sfr(0x82));
      ours.steps.push_back(st);
      Snapshot snap;
      for (int i = 0; i < 256; ++i) snap.iram[i] = cpu.Iram(static_cast<uint8_t>(i));
      for (int i = 0; i < 128; ++i) snap.sfr[i] = cpu.Sfr(static_cast<uint8_t>(0x80 + i));
      ours.snapshots.push_back(snap);
    }

    size_t s51Steps = ours.steps.size();
    for (size_t i = 1; i < ours.steps.size(); ++i) {
      const uint16_t pc = ours.steps[i].pc;
      if ((pc == 0x03 || pc == 0x0B || pc == 0x13 || pc == 0x1B || pc == 0x23) &&
          ours.steps[i].sp == static_cast<uint8_t>(ours.steps[i - 1].sp + 2))
        s51Steps -= 2;
    }
    std::string commands = fmt::format("file \"{}\"\n", (dir_ / (name + ".ihx")).string());
    commands += "fill iram 0 0xff 0\n";
    for (size_t step = 0; step < s51Steps; ++step) {
      commands += "step\ndump /h iram 0 0xff 16\ndump /h sfr 0x80 0xff 16\n";
    }
    commands += "quit\n";
    { std::ofstream(dir_ / (name + ".cmd")) << commands; }
    ASSERT_EQ(std::system(fmt::format("cd '{}' && timeout 120 s51 -b -C {}.cmd </dev/null >{}.out 2>&1",
                                      dir_.string(), name, name)
                              .c_str()),
              0);
    const Trace theirs = ParseS51(ReadFile(dir_ / (name + ".out")));
    // s51 reports an interrupt entry together with the instruction before it and the first
    // instruction of the routine, as one step; our core makes three steps of them. Ours are
    // grouped the same way; the cycles of such a step are not compared (s51 counts the entry
    // as one machine cycle, the chip's hardware LCALL takes two), so the timers stay stopped
    // whenever an interrupt is taken.
    {
      Trace grouped;
      std::vector<uint16_t> groupedFrom;
      std::vector<bool> entry;
      for (size_t i = 0; i < ours.steps.size(); ++i) {
        const uint16_t pc = ours.steps[i].pc;
        const bool isEntry = i > 0 && (pc == 0x03 || pc == 0x0B || pc == 0x13 || pc == 0x1B || pc == 0x23) &&
                             ours.steps[i].sp == static_cast<uint8_t>(ours.steps[i - 1].sp + 2);
        if (isEntry && i + 1 < ours.steps.size() && !grouped.steps.empty()) {
          grouped.steps.back() = ours.steps[i + 1];
          grouped.snapshots.back() = ours.snapshots[i + 1];
          entry.back() = true;
          ++i;
          continue;
        }
        grouped.steps.push_back(ours.steps[i]);
        grouped.snapshots.push_back(ours.snapshots[i]);
        groupedFrom.push_back(from[i]);
        entry.push_back(false);
      }
      ours = grouped;
      from = groupedFrom;
      entered = entry;
    }
    ASSERT_EQ(theirs.steps.size(), ours.steps.size()) << "s51 did not report every step";
    ASSERT_EQ(theirs.snapshots.size(), ours.snapshots.size()) << "s51 did not dump every step";

    std::vector<std::string> diffs;
    auto report = [&](size_t step, const std::string& what, int mine, int s51) {
      if (diffs.size() < 12)
        diffs.push_back(fmt::format("step {} (instruction at {:04X}, opcode {:02X}): {} ours {:02X} s51 {:02X}",
                                    step, from[step], image[from[step]], what, mine, s51));
    };
    for (size_t i = 0; i < ours.steps.size() && diffs.empty(); ++i) {
      const StepState& m = ours.steps[i];
      const StepState& t = theirs.steps[i];
      if (!t.problem.empty()) {
        diffs.push_back(fmt::format("step {} (instruction at {:04X}): s51 says \"{}\"", i, from[i], t.problem));
        break;
      }
      if (m.pc != t.pc) report(i, "PC", m.pc, t.pc);
      if (m.cycles != t.cycles && !entered[i]) report(i, "cycles", m.cycles, t.cycles);
      if (m.acc != t.acc) report(i, "A", m.acc, t.acc);
      if ((m.psw & 0xFE) != (t.psw & 0xFE)) report(i, "PSW", m.psw, t.psw);
      if (m.sp != t.sp) report(i, "SP", m.sp, t.sp);
      for (int a = 0; a < 256; ++a)
        if (ours.snapshots[i].iram[a] != theirs.snapshots[i].iram[a])
          report(i, fmt::format("IRAM[{:02X}]", a), ours.snapshots[i].iram[a], theirs.snapshots[i].iram[a]);
      for (int a = 0; a < 128; ++a) {
        const uint8_t mine = ours.snapshots[i].sfr[a];
        const uint8_t s51 = theirs.snapshots[i].sfr[a];
        if (mine != s51 && !(a == (0xD0 & 0x7F) && (mine ^ s51) == 1))
          report(i, fmt::format("SFR[{:02X}]", 0x80 + a), mine, s51);
      }
    }
    for (const auto& d : diffs) ADD_FAILURE() << d;
  }
}

}  // namespace
