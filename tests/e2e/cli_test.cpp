// The command-line tool as a user runs it: a separate process against the ecusim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"
#include "tool_process.h"

namespace {

using ecu::test::LanguageEnv;
using ecu::test::RunShell;
using ecu::test::ShellResult;
using ecu::test::SimProcess;
using ecu::test::ToolProcess;
using ecu::test::IntelRecord;

struct Result {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

Result RunTool(const std::string& args, const std::string& lang = "C") {
  const ShellResult s = RunShell(LanguageEnv(lang) + ECUPROG_CLI + " " + args + " 2>&1");
  return {s.exitCode, s.output};
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("ecuprog-cli-" + std::to_string(getpid()) + "-" + name))
      .string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}


// A write job's files: the chip before (a pattern), an Intel HEX image of `size` bytes from
// 0x1000, the chip the virtual ECU leaves behind.
struct WriteBench {
  explicit WriteBench(const std::string& tag, uint32_t size) {
    before = TempPath(tag + "-before.bin");
    after = TempPath(tag + "-after.bin");
    hex = TempPath(tag + ".hex");
    std::string chip(0x10000, '\0');
    for (size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<char>(i * 13 + 5);
    std::ofstream(before, std::ios::binary) << chip;
    std::string text;
    for (uint32_t a = 0; a < size; a += 32) {
      std::vector<uint8_t> data;
      for (uint32_t i = 0; i < 32; ++i) data.push_back(static_cast<uint8_t>((a + i) * 7 + 3));
      image.insert(image.end(), data.begin(), data.end());
      text += IntelRecord(0, static_cast<uint16_t>(kBase + a), data);
    }
    std::ofstream(hex) << text << IntelRecord(1, 0, {});
  }
  ~WriteBench() {
    for (const std::string& f : {before, after, hex}) std::filesystem::remove(f);
  }
  std::string SimArgs() const {
    return "--ecu january --erase-ms 200 --flash-in " + before + " --flash-out " + after;
  }
  bool ChipHoldsImage() const {
    const std::string chip = ReadFile(after);
    if (chip.size() < kBase + image.size()) return false;
    return chip.compare(kBase, image.size(),
                        std::string(image.begin(), image.end())) == 0;
  }
  // 0x0000..0xDFFF sit at the same offsets in the chip file (the top 8 KiB are elsewhere).
  bool ChipUnchanged() const {
    const std::string chip = ReadFile(after);
    return chip.size() >= kDirect && chip.compare(0, kDirect, ReadFile(before), 0, kDirect) == 0;
  }

  static constexpr uint32_t kBase = 0x1000;
  static constexpr uint32_t kDirect = 0xE000;
  std::string before, after, hex;
  std::vector<uint8_t> image;
};

// Whoever stops reading the tool's output (`| head -n 1`), the job runs to its end.
TEST(CliJob, ClosedOutputPipeDoesNotStopTheWrite) {
  WriteBench bench("pipe", 4096);
  SimProcess sim(bench.SimArgs());
  ASSERT_FALSE(sim.Link().empty());
  // The tool's messages go nowhere: its trace tells what happened on the line should it fail.
  const std::string trace = TempPath("pipe-trace.txt");
  ToolProcess tool("write --port " + sim.Link() + " --ecu january --fill-ff --trace " + trace + " " + bench.hex,
                   true);
  const int code = tool.Wait();
  EXPECT_EQ(code, 0);
  sim.Stop();
  EXPECT_TRUE(bench.ChipHoldsImage());
  if (code != 0 || ::testing::Test::HasFailure()) {
    const std::string text = ReadFile(trace);
    ADD_FAILURE() << "the line's last bytes:\n" << text.substr(text.size() - std::min<size_t>(text.size(), 3000));
  }
  std::filesystem::remove(trace);
}

// Verification is on unless --no-verify turns it off; --verify is still accepted.
TEST(CliJob, WriteVerifiesUnlessTold) {
  WriteBench bench("verify", 1024);
  for (const std::string flag : {"", "--verify", "--no-verify"}) {
    SCOPED_TRACE(flag);
    SimProcess sim(bench.SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    const Result r = RunTool("write --port " + sim.Link() + " --ecu january --fill-ff " + flag + " " +
                             bench.hex);
    sim.Stop();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const bool verified = r.output.find("Verified 1024 bytes.") != std::string::npos;
    EXPECT_EQ(verified, flag != "--no-verify") << r.output;
    const bool saysUnverified = r.output.find("Not verified after the write.") != std::string::npos;
    EXPECT_EQ(saysUnverified, flag == "--no-verify") << r.output;
    EXPECT_TRUE(bench.ChipHoldsImage());
  }
}

// A read into a folder that takes no file fails before the line is opened.
TEST(CliFailure, UnwritableOutputFolderIsFoundBeforeTheLine) {
  const Result r = RunTool("read --port /nonexistent/tty --ecu january /nonexistent/dir/d.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error 0x100: /nonexistent/dir/d.bin: cannot be created"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Connecting"), std::string::npos) << r.output;
}

// --no-backup says that no backup was made; the same image again is not written, unless
// --force, and then the flash it held is kept in --backup-dir first.
TEST(CliJob, BackupFlagsAndTheImageAlreadyThere) {
  const std::string image = TempPath("flags.bin");
  const std::string before = TempPath("flags-before.bin");
  const std::string folder = TempPath("flags-backups");
  std::string data(0x10000, '\xFF');
  for (size_t i = 0; i < 0x400; ++i) data[0x1000 + i] = static_cast<char>(i * 7 + 3);
  std::ofstream(image, std::ios::binary) << data;
  std::ofstream(before, std::ios::binary) << std::string(0x80000, '\x5A');
  SimProcess sim("--ecu january --erase-ms 200 --flash-in " + before);
  ASSERT_FALSE(sim.Link().empty());
  const std::string write = "write --port " + sim.Link() + " --ecu january --no-verify ";
  Result r = RunTool(write + "--no-backup " + image);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("No backup of the ECU's flash was made"), std::string::npos) << r.output;
  r = RunTool(write + "--backup-dir " + folder + " " + image);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("The ECU already holds this image: nothing was erased or written."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Erasing the flash"), std::string::npos) << r.output;
  r = RunTool(write + "--backup-dir " + folder + " --force " + image);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("The ECU's flash was saved before the write as " + folder + "/january-"),
            std::string::npos)
      << r.output;
  sim.Stop();
  size_t backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".bin") continue;
    ++backups;
    EXPECT_EQ(ReadFile(entry.path().string()), data) << entry.path();
  }
  EXPECT_EQ(backups, 1u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/written-images.txt"));
  std::filesystem::remove_all(folder);
  std::filesystem::remove(image);
  std::filesystem::remove(before);
}

// Ctrl+C ends a write with Error 0x2A whatever step it interrupts, never with the time-out or
// echo failure it happened to cut short; before the erase the flash is left as it was.
TEST(CliJob, CtrlCEndsTheJobWithError2A) {
  struct Case {
    const char* stage;  // Ctrl+C when this line appears
    bool chipUnchanged;
  };
  for (const Case& c : {Case{"Starting the boot program", true}, Case{"Programming", false}}) {
    SCOPED_TRACE(c.stage);
    WriteBench bench("abort", 16 * 1024);
    SimProcess sim(bench.SimArgs());
    ASSERT_FALSE(sim.Link().empty());
    ToolProcess tool("write --port " + sim.Link() + " --ecu january --fill-ff " + bench.hex, false);
    ASSERT_TRUE(tool.WaitFor(c.stage)) << tool.output;
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Wait(), 1) << tool.output;
    sim.Stop();
    EXPECT_NE(tool.output.find("Error 0x2A"), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find("Operation completed successfully."), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find("Communication with the ECU failed"), std::string::npos) << tool.output;
    if (c.chipUnchanged) {
      EXPECT_NE(tool.output.find("The flash is untouched"), std::string::npos) << tool.output;
      EXPECT_TRUE(bench.ChipUnchanged());
    }
  }
}

// A read in a text format stopped by Ctrl+C keeps what came in as <file>.partial in that format.
TEST(CliJob, StoppedHexReadKeepsItsPartialFileInIntelHex) {
  const std::string out = TempPath("stopped.hex");
  SimProcess sim("--ecu january");
  ASSERT_FALSE(sim.Link().empty());
  ToolProcess tool("read --port " + sim.Link() + " --ecu january " + out, false);
  ASSERT_TRUE(tool.WaitFor("Reading")) << tool.output;
  ASSERT_TRUE(tool.WaitFor("20%")) << tool.output;
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(), 1) << tool.output;
  EXPECT_NE(tool.output.find("Error 0x2A"), std::string::npos) << tool.output;
  EXPECT_NE(tool.output.find("The data read so far are in " + out + ".partial."), std::string::npos)
      << tool.output;
  EXPECT_EQ(ReadFile(out + ".partial").substr(0, 1), ":");
  EXPECT_FALSE(std::filesystem::exists(out + ".read.partial"));
  EXPECT_FALSE(std::filesystem::exists(out));
  std::filesystem::remove(out + ".partial");
}

// A tool killed in the middle of a job leaves a trace of whole lines up to that moment.
TEST(CliJob, TraceHoldsWholeLinesWhenTheToolIsKilled) {
  const std::string chip = TempPath("kill-chip.bin");
  std::ofstream(chip, std::ios::binary) << std::string(0x10000, '\x5A');
  const std::string trace = TempPath("kill-trace.txt");
  const std::string out = TempPath("kill-read.bin");
  SimProcess sim("--ecu january --flash-in " + chip);
  ASSERT_FALSE(sim.Link().empty());
  ToolProcess tool("read --port " + sim.Link() + " --ecu january --trace " + trace + " " + out,
                   false);
  ASSERT_TRUE(tool.WaitFor("Reading")) << tool.output;
  ASSERT_TRUE(tool.WaitFor("30%")) << tool.output;
  tool.Signal(SIGKILL);
  EXPECT_EQ(tool.Wait(), 128 + SIGKILL);
  const std::string text = ReadFile(trace);
  ASSERT_GT(text.size(), 4096u);  // more than one buffer's worth
  EXPECT_EQ(text.back(), '\n');
  const std::regex whole(R"( *\d+\.\d{6} (TX|RX)( [0-9A-F]{2})+)");
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << "line " << count << ": " << line;
  }
  EXPECT_GT(count, 100);
  for (const std::string& f : {chip, trace, out, out + ".partial"}) std::filesystem::remove(f);
}

TEST(CliUsage, BadArgumentsExitWithTwoAndSayWhy) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"", "name a command"},
      {"reed --port COM1 --ecu january x.bin", "did you mean \"read\""},
      {"write --port COM1 --ecu january --verify=read --no-verify x.bin", "exclude each other"},
      {"read --port COM1 --ecu january --baud 9600 x.bin", "baud"},
      {"read --port COM1 --ecu saturn x.bin", "ecu"},
      {"write --port COM1 x.bin", "--ecu"},
      {"write-checksum --port COM1 --ecu january --addr 0x10000", "--addr"},
      {"write-checksum --port COM1 --ecu january --addr zz", "--addr"},
      {"write-checksum --port COM1 --ecu january --addr 10000", "--addr"},
      {"write-checksum --port COM1 --addr 8000", "--ecu"},
      {"flash-test --port COM1 --yes", "--ecu"},
      {"write --port COM1 --ecu january --merge --fill-ff x.bin", "--merge and --fill-ff cannot be given together"},
      {"flash-test --port /nonexistent/tty --ecu mikas", "Микас-7"},
  };
  for (const Case& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(r.output.find("Error 0x"), std::string::npos) << c.args;  // nothing was sent
  }
}

TEST(CliFailure, MissingFileIsReportedWithItsStatusBeforeThePortIsOpened) {
  const Result r = RunTool("write --port /nonexistent/tty --ecu january /nonexistent/fw.bin");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error 0x100"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("/nonexistent/fw.bin: the file does not exist"), std::string::npos)
      << r.output;
  // Nothing was sent: the cable is not the thing to check.
  EXPECT_EQ(r.output.find("Communication with the ECU failed"), std::string::npos) << r.output;
}

// A file refused before the line is opened names the file and what is wrong with it, in the
// run's language, and blames neither the cable nor the ECU.
TEST(CliFailure, RefusedFilesSayWhatIsWrongWithTheFile) {
  const std::string big = TempPath("big-eeprom.bin");
  std::ofstream(big, std::ios::binary) << std::string(65536, '\xFF');
  const std::string bad = TempPath("bad.hex");
  std::ofstream(bad) << ":0100000001FE\nhello\n";
  struct Case {
    std::string args;
    std::string lang;
    std::string says;
    std::string status;
  };
  const Case cases[] = {
      {"eeprom-write --port /nonexistent/tty --ecu january /nonexistent/e.bin", "C",
       "/nonexistent/e.bin: the file does not exist", "Error 0x100"},
      {"eeprom-write --port /nonexistent/tty --ecu january " + big, "C",
       big + ": 65536 bytes; the EEPROM holds 2048 bytes", "Error 0x103"},
      {"verify --port /nonexistent/tty --ecu january " + bad, "C",
       bad + ", line 2: the line is not a record", "Error 0x102"},
      {"eeprom-write --port /nonexistent/tty --ecu january /nonexistent/e.bin", "ru_RU.UTF-8",
       "/nonexistent/e.bin: файл не существует", "Ошибка 0x100"},
      {"write --port /nonexistent/tty --ecu january " + bad, "ru_RU.UTF-8",
       bad + ", строка 2: строка не является записью", "Ошибка 0x102"},
  };
  for (const Case& c : cases) {
    const Result r = RunTool(c.args, c.lang);
    SCOPED_TRACE(c.args + " " + c.lang);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find(c.status), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    for (const char* blame : {"Communication with the ECU", "Ошибка связи", "button", "кнопк",
                              "EEPROM могла"}) {
      EXPECT_EQ(r.output.find(blame), std::string::npos) << r.output;
    }
  }
  std::filesystem::remove(big);
  std::filesystem::remove(bad);
}

TEST(CliFailure, PortThatCannotBeOpenedGivesError06) {
  const Result r = RunTool("read --port /nonexistent/tty --ecu january " + TempPath("r.bin"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Error 0x06"), std::string::npos) << r.output;
  // The port never opened: it is named, and neither the cable nor the ECU's button is blamed.
  EXPECT_NE(r.output.find("Error 0x06: No usable serial port"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n/nonexistent/tty: No such file or directory"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Communication with the ECU failed"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("button"), std::string::npos) << r.output;
}

// The operating system's own reason comes with the status, named after the device.
TEST(CliFailure, PortFailureShowsTheSystemsReason) {
  const std::string regular = TempPath("not-a-port");
  std::ofstream(regular) << "plain file";
  struct Case {
    std::string port;
    std::string reason;
  };
  for (const Case& c : {Case{"/nonexistent/tty", "/nonexistent/tty: No such file or directory"},
                        Case{"/dev/null", "/dev/null: Inappropriate ioctl for device"},
                        Case{regular, regular + ": Inappropriate ioctl for device"}}) {
    SCOPED_TRACE(c.port);
    const Result r = RunTool("read --port " + c.port + " --ecu january " + TempPath("r.bin"));
    EXPECT_EQ(r.exitCode, 1);
    const size_t title = r.output.find("Error 0x06");
    const size_t reason = r.output.find(c.reason);
    ASSERT_NE(title, std::string::npos) << r.output;
    ASSERT_NE(reason, std::string::npos) << r.output;
    EXPECT_LT(title, reason);
  }
  std::filesystem::remove(regular);
}

TEST(CliJob, ReadsTheVirtualEcuAndTracesTheLine) {
  const std::string chip = TempPath("chip.bin");
  {
    std::ofstream f(chip, std::ios::binary);
    for (int i = 0; i < 0x10000; ++i) f.put(static_cast<char>(i * 7 + (i >> 8)));
  }
  SimProcess sim("--ecu mikas --flash-in " + chip);
  ASSERT_FALSE(sim.Link().empty());
  const std::string out = TempPath("read.bin");
  const std::string trace = TempPath("trace.txt");
  const Result r = RunTool("read --port " + sim.Link() + " --ecu mikas --baud 19200 --trace " + trace +
                       " " + out);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Operation completed successfully."), std::string::npos) << r.output;
  std::ifstream a(chip, std::ios::binary), b(out, std::ios::binary);
  const std::string wanted((std::istreambuf_iterator<char>(a)), {});
  const std::string got((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(got, wanted);
  std::ifstream t(trace);
  std::string first;
  std::getline(t, first);
  EXPECT_NE(first.find("TX 00"), std::string::npos) << first;  // the synchronisation byte
  std::filesystem::remove(chip);
  std::filesystem::remove(out);
  std::filesystem::remove(trace);
}

}  // namespace
