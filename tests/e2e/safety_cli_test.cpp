// What keeps a user from losing the ECU's program by surprise, as he meets it on the command
// line against the ecusim program: files that cover part of the flash, corrupt files, the flash
// test's question, the checksum byte, and the journal of every job.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "flash/content_check.h"
#include "sim_process.h"
#include "support/bytes.h"
#include "tool_process.h"

namespace ecu::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kChipBytes = 512 * 1024;

struct Result {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SafetyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ecuprog-safety-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    chip_ = RandomBytes(kChipBytes, 7);
    WriteBytes(Path("chip.bin"), chip_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The tool's data folder lies in the test's directory.
  std::string DataHome() const { return "XDG_DATA_HOME=" + Path("data") + " "; }
  std::string Journal() const { return Path("data/ecuprog/journal.jsonl"); }

  Result Run(const std::string& args, const std::string& env = "") {
    const ShellResult s =
        RunShell(LanguageEnv() + (env.empty() ? DataHome() : env) + ECUPROG_CLI + " " + args + " 2>&1");
    return {s.exitCode, s.output};
  }
  // The virtual ECU with chip.bin; chip-after.bin holds the chip once it has stopped.
  std::string SimArgs() const {
    return "--ecu january --erase-ms 200 --flash-in " + Path("chip.bin") + " --flash-out " +
           Path("after.bin");
  }
  Bytes ChipAfter() const { return ReadBytes(Path("after.bin")); }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
  }
  static void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The 64 KiB a job sees: 0x0000..0xDFFF directly, 0xE000..0xFFFF the chip's last bank.
  static Bytes Visible(const Bytes& chip) {
    Bytes v(chip.begin(), chip.begin() + 0xE000);
    v.insert(v.end(), chip.end() - 0x2000, chip.end());
    return v;
  }
  // An Intel HEX file of `data` from `address`, 32 bytes a record.
  void WriteHex(const std::string& path, uint16_t address, const Bytes& data) const {
    std::string text;
    for (size_t at = 0; at < data.size(); at += 32) {
      const Bytes record(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 32, data.size())));
      text += IntelRecord(0, static_cast<uint16_t>(address + at), record);
    }
    std::ofstream(path) << text << IntelRecord(1, 0, {});
  }
  // Requests the host sent that begin an erase: the chip erase (0x91) and the erase with notice
  // (0xB4), framed "F", length, code.
  static bool TraceHasErase(const std::string& trace) {
    return Has(trace, "TX 46 56 91") || Has(trace, "TX 46 56 B4") || Has(trace, " 46 56 91 ") ||
           Has(trace, " 46 56 B4 ");
  }

  fs::path dir_;
  Bytes chip_;
};

// A 1 KiB patch: refused with the ranges it covers and nothing sent; merged over the ECU's
// program with --merge; programmed over an erased flash with --fill-ff.
TEST_F(SafetyCli, PatchIsRefusedMergedOrWrittenOverErasedFlash) {
  const Bytes patch = RandomBytes(1024, 8);
  WriteHex(Path("patch.hex"), 0x4000, patch);
  Bytes merged = Visible(chip_);
  std::copy(patch.begin(), patch.end(), merged.begin() + 0x4000);
  Bytes filled(0x10000, 0xFF);
  std::copy(patch.begin(), patch.end(), filled.begin() + 0x4000);
  struct Case {
    const char* flag;
    int exitCode;
    const Bytes* visibleAfter;  // nullptr: the chip unchanged
  };
  for (const Case& c : {Case{"", 1, nullptr}, Case{"--merge", 0, &merged},
                        Case{"--fill-ff", 0, &filled}}) {
    SCOPED_TRACE(c.flag);
    SimProcess sim(SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    const Result r = Run(fmt::format("write --port {} --ecu january {} --trace {} {}", sim.Link(),
                                     c.flag, Path("trace.txt"), Path("patch.hex")));
    sim.Stop();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_TRUE(Has(r.output, "covers 1024 of the 65536 bytes of the flash: 0x4000-0x43FF"))
        << r.output;
    const Bytes after = ChipAfter();
    ASSERT_EQ(after.size(), kChipBytes);
    if (!c.visibleAfter) {
      EXPECT_TRUE(Has(r.output, "Error 0x107")) << r.output;
      EXPECT_TRUE(Has(r.output, "--merge")) << r.output;
      EXPECT_EQ(ReadText(Path("trace.txt")), "");  // not a byte on the line
      EXPECT_EQ(after, chip_);
    } else {
      EXPECT_TRUE(Has(r.output, "Verified 65536 bytes.") || Has(r.output, "Verified 1024 bytes."))
          << r.output;
      EXPECT_TRUE(Visible(after) == *c.visibleAfter);
    }
  }
}

// A record with a wrong checksum refuses the write and the verify with its file and line, before
// a byte is sent; --force takes the file as it stands.
TEST_F(SafetyCli, BadChecksumRefusesTheFileUnlessForced) {
  const Bytes data = RandomBytes(0x10000, 9);
  WriteHex(Path("bad.hex"), 0, data);
  // Line 5's checksum, one off.
  std::string text = ReadText(Path("bad.hex"));
  size_t line5 = 0;
  for (int i = 0; i < 4; ++i) line5 = text.find('\n', line5) + 1;
  const size_t end = text.find('\n', line5);
  char& last = text[end - 1];
  last = last == '0' ? '1' : '0';
  std::ofstream(Path("bad.hex")) << text;
  for (const char* command : {"write", "verify"}) {
    SCOPED_TRACE(command);
    SimProcess sim(SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    const Result r = Run(fmt::format("{} --port {} --ecu january --trace {} {}", command,
                                     sim.Link(), Path("trace.txt"), Path("bad.hex")));
    sim.Stop();
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "Error 0x102")) << r.output;
    EXPECT_TRUE(Has(r.output, Path("bad.hex") + ", line 5:")) << r.output;
    EXPECT_TRUE(Has(r.output, "--force")) << r.output;
    EXPECT_FALSE(Has(r.output, "Operation completed successfully.")) << r.output;
    EXPECT_EQ(ReadText(Path("trace.txt")), "");
    EXPECT_EQ(ChipAfter(), chip_);
  }
  SimProcess sim(SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  const Result forced =
      Run(fmt::format("write --port {} --ecu january --force {}", sim.Link(), Path("bad.hex")));
  sim.Stop();
  EXPECT_EQ(forced.exitCode, 0) << forced.output;
  EXPECT_TRUE(Visible(ChipAfter()) == data);
}

// Off a terminal the flash test runs only with --yes: without it not a byte goes out; with it
// the tool ends by saying the ECU has no program.
TEST_F(SafetyCli, FlashTestNeedsYesOffATerminal) {
  SimProcess sim(SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  const Result r = Run(fmt::format("flash-test --port {} --ecu january --trace {} </dev/null",
                                   sim.Link(), Path("trace.txt")));
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "--yes")) << r.output;
  EXPECT_FALSE(fs::exists(Path("trace.txt")) && !ReadText(Path("trace.txt")).empty());
  const Result yes =
      Run(fmt::format("flash-test --port {} --ecu january --yes </dev/null", sim.Link()));
  sim.Stop();
  EXPECT_EQ(yes.exitCode, 0) << yes.output;
  EXPECT_TRUE(Has(yes.output, "The ECU has no program now")) << yes.output;
  EXPECT_NE(ChipAfter(), chip_);
}

// --addr is hexadecimal with or without 0x; the byte there must be erased; the tool reports
// the byte written and the chip's sum, which the chip bears out.
TEST_F(SafetyCli, WriteChecksumTakesHexAndOnlyAnErasedByte) {
  chip_[0x7FFE] = 0xFF;
  chip_[0x8000] = 0x00;
  WriteBytes(Path("chip.bin"), chip_);
  for (const char* address : {"7ffe", "0x7FFE"}) {
    SCOPED_TRACE(address);
    SimProcess sim(SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    const Result r = Run(fmt::format("write-checksum --port {} --ecu january --addr {}",
                                     sim.Link(), address));
    sim.Stop();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Bytes after = ChipAfter();
    ASSERT_EQ(after.size(), kChipBytes);
    const auto sum = static_cast<uint8_t>(std::accumulate(after.begin(), after.end(), 0u));
    EXPECT_EQ(sum, 0);
    EXPECT_TRUE(Has(r.output, fmt::format("Wrote 0x{:02X} at 0x7FFE; the 8-bit sum of the chip "
                                          "is now 0x00.", after[0x7FFE])))
        << r.output;
  }
  SimProcess sim(SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  const Result used =
      Run(fmt::format("write-checksum --port {} --ecu january --addr 8000", sim.Link()));
  sim.Stop();
  EXPECT_EQ(used.exitCode, 1) << used.output;
  EXPECT_TRUE(Has(used.output, "Error 0x108")) << used.output;
  EXPECT_TRUE(Has(used.output, "The byte at 0x8000 holds 0x00.")) << used.output;
  EXPECT_EQ(ChipAfter(), chip_);
}

// One journal line per job: a success, a failure and a stop, with what each job knew; history
// shows them; a journal that cannot be written is a warning, not a failed job.
TEST_F(SafetyCli, JournalHasALinePerJobAndHistoryShowsIt) {
  const Bytes image = RandomBytes(0x10000, 10);
  WriteBytes(Path("image.bin"), image);
  {
    SimProcess sim(SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    const Result ok = Run(fmt::format("write --port {} --ecu january {}", sim.Link(), Path("image.bin")));
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
  }
  {
    SimProcess sim(SimArgs() + " --fail-erase");
    ASSERT_FALSE(sim.Link().empty());
    const Result failed =
        Run(fmt::format("write --port {} --ecu january {}", sim.Link(), Path("image.bin")));
    EXPECT_EQ(failed.exitCode, 1) << failed.output;
  }
  {
    SimProcess sim(SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    ToolProcess tool(fmt::format("write --port {} --ecu january {}", sim.Link(), Path("image.bin")),
                     false, DataHome());
    ASSERT_TRUE(tool.WaitFor("Programming")) << tool.output;
    // The programming's first progress line: bytes are in the chip when the stop comes.
    ASSERT_TRUE(tool.WaitFor("%")) << tool.output;
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(), 1) << tool.output;
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(Journal());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u);
  const uint16_t before = Crc16Ccitt(Visible(chip_).data(), 0x10000);
  const uint16_t after = Crc16Ccitt(image.data(), image.size());
  const std::string file = fmt::format("\"file\":\"{}\"", Path("image.bin"));
  for (const std::string& line : lines) {
    EXPECT_TRUE(Has(line, "\"job\":\"write\",\"ecu\":\"january\"")) << line;
    EXPECT_TRUE(Has(line, "\"baud\":38400,\"chipManufacturer\":1,\"chipDevice\":")) << line;
    EXPECT_TRUE(Has(line, fmt::format("\"flashCrcBefore\":{},", before))) << line;
    EXPECT_TRUE(Has(line, file)) << line;
    // The flash each write found was kept first (saved by the first, known to the others).
    EXPECT_TRUE(Has(line, "\"backup\":\"" + Path("data/ecuprog/backups/january-"))) << line;
    EXPECT_FALSE(Has(line, "\"fileCrc32\":null")) << line;
  }
  EXPECT_TRUE(Has(lines[0], fmt::format("\"flashCrcAfter\":{},", after))) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"status\":0,\"flashState\":\"programmed\"}")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "\"flashCrcAfter\":null,")) << lines[1];
  EXPECT_TRUE(Has(lines[1], "\"status\":196,\"flashState\":\"erased\"}")) << lines[1];
  EXPECT_TRUE(Has(lines[2], "\"flashCrcAfter\":null,")) << lines[2];
  EXPECT_TRUE(Has(lines[2], "\"status\":42,\"flashState\":\"partly-programmed\"}")) << lines[2];

  const Result history = Run("history --last 2");
  EXPECT_EQ(history.exitCode, 0) << history.output;
  EXPECT_TRUE(Has(history.output, "Time (UTC)")) << history.output;
  EXPECT_TRUE(Has(history.output, "Error 0xC4")) << history.output;
  EXPECT_TRUE(Has(history.output, "Error 0x2A")) << history.output;
  // The heading and the last two jobs.
  EXPECT_EQ(std::count(history.output.begin(), history.output.end(), '\n'), 3) << history.output;
  EXPECT_TRUE(Has(history.output, fmt::format("0x{:04X}", before))) << history.output;

  // The data folder is a file: the journal cannot be written, the job succeeds all the same.
  std::ofstream(Path("blocked")) << "x";
  SimProcess sim(SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  const Result blocked = Run(fmt::format("read --port {} --ecu january {}", sim.Link(), Path("read.bin")),
                             "XDG_DATA_HOME=" + Path("blocked") + " ");
  EXPECT_EQ(blocked.exitCode, 0) << blocked.output;
  EXPECT_TRUE(Has(blocked.output, "warning: the job journal " + Path("blocked") +
                                      "/ecuprog/journal.jsonl cannot be written"))
      << blocked.output;
  EXPECT_TRUE(Has(blocked.output, "Operation completed successfully.")) << blocked.output;
}

// A read saved as Intel HEX is journaled with the file it saved, not with what lay under that
// name before.
TEST_F(SafetyCli, ATextReadIsJournaledWithTheFileItSaved) {
  std::ofstream(Path("read.hex")) << "an older file";
  SimProcess sim(SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  const Result read = Run(fmt::format("read --port {} --ecu january {}", sim.Link(), Path("read.hex")));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  const Bytes saved = ReadBytes(Path("read.hex"));
  ASSERT_GT(saved.size(), 0x10000u);
  const std::string journal = ReadText(Journal());
  EXPECT_TRUE(Has(journal, fmt::format("\"file\":\"{}\"", Path("read.hex")))) << journal;
  EXPECT_TRUE(Has(journal, fmt::format("\"fileCrc32\":{},", Crc32(saved.data(), saved.size()))))
      << journal;
}

}  // namespace
}  // namespace ecu::test
