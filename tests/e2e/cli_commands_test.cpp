// The daily commands as a user runs them against the ecusim program: info, verify, reads saved
// as Intel HEX and S-records, ports, and one language a run.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_process.h"
#include "support/bytes.h"

namespace ecu::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Result {
  int exitCode = -1;
  std::string stdoutText;
  std::string stderrText;
};

class CliCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ecuprog-cmd-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs the tool in the test's directory under LANG=`lang`.
  Result Run(const std::string& args, const std::string& lang = "C") {
    const fs::path err = dir_ / "stderr.txt";
    const ShellResult s = RunShell("cd '" + dir_.string() + "' && " + LanguageEnv(lang) + ECUPROG_CLI +
                                   " " + args + " 2>'" + err.string() + "'");
    return {s.exitCode, s.output, ReadText(err)};
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static Bytes ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
  }
  static void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // `file` converted by srec_cat from `kind` into a binary image from address 0.
  Bytes ThroughSrecCat(const fs::path& file, const char* kind) {
    const fs::path out = dir_ / "srec_cat.bin";
    const std::string command = std::string("srec_cat '") + file.string() + "' " + kind +
                                " -o '" + out.string() + "' -binary";
    if (std::system(command.c_str()) != 0) return {};
    return ReadBytes(out);
  }

  fs::path dir_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HasCyrillic(const std::string& text) {
  for (unsigned char c : text) {
    if (c == 0xD0 || c == 0xD1) return true;
  }
  return false;
}

// info reports the chip code the virtual ECU was given, its size and class, the EEPROM's first
// byte and the boot program; the chip and the EEPROM stay as they were.
TEST_F(CliCommands, InfoReportsTheChipAndWritesNothing) {
  struct Case {
    const char* ecu;
    const char* chip;
    const char* device;
    const char* size;
    const char* programming;
  };
  const Case cases[] = {
      {"january", "0x13", "device 0x13 (known", "Flash size: 512 KiB", "timed"},
      {"mikas", "0x0B", "device 0x0B (known", "Flash size: 256 KiB", "timed"},
      {"january", "0xB0", "device 0xB0 (known", "Flash size: 512 KiB", "data polling"},
      {"mikas", "0x5C", "device 0x5C (not a known chip)", "Flash size: unknown", nullptr},
  };
  const Bytes flash = RandomBytes(0x10000, 1);
  Bytes eeprom = RandomBytes(2048, 2);
  eeprom[0] = 0x5A;
  WriteBytes(Path("flash.bin"), flash);
  WriteBytes(Path("eeprom.bin"), eeprom);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SimProcess sim(std::string("--ecu ") + c.ecu + " --chip " + c.chip + " --flash-in " +
                   Path("flash.bin").string() + " --flash-out " + Path("after.bin").string() +
                   " --eeprom-in " + Path("eeprom.bin").string() + " --eeprom-out " +
                   Path("eeafter.bin").string());
    ASSERT_FALSE(sim.Link().empty());
    const Result r = Run("info --port " + sim.Link() + " --ecu " + c.ecu);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_TRUE(Has(r.stdoutText, "Boot program: version ")) << r.stdoutText;
    EXPECT_TRUE(Has(r.stdoutText, std::string("manufacturer 0x01, ") + c.device)) << r.stdoutText;
    EXPECT_TRUE(Has(r.stdoutText, c.size)) << r.stdoutText;
    if (c.programming) {
      EXPECT_TRUE(Has(r.stdoutText, c.programming)) << r.stdoutText;
    }
    EXPECT_TRUE(Has(r.stdoutText, "EEPROM: answers, first byte 0x5A")) << r.stdoutText;
    sim.Stop();
    const Bytes after = ReadBytes(Path("after.bin"));
    ASSERT_GE(after.size(), 0xE000u);
    EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xE000, after.begin()));
    EXPECT_EQ(ReadBytes(Path("eeafter.bin")), eeprom);
  }
}

TEST_F(CliCommands, VerifyExitsZeroOnAnEqualFileAndOneWithTheFirstDifference) {
  const Bytes flash = RandomBytes(0x10000, 3);
  WriteBytes(Path("flash.bin"), flash);
  const Bytes image(flash.begin(), flash.begin() + 0x800);
  WriteBytes(Path("same.bin"), image);
  Bytes other = image;
  other[0x123] ^= 0x40;
  other[0x456] ^= 0x01;
  WriteBytes(Path("other.bin"), other);
  SimProcess sim("--ecu january --flash-in " + Path("flash.bin").string() + " --flash-out " +
                 Path("after.bin").string());
  ASSERT_FALSE(sim.Link().empty());

  const Result same = Run("verify --port " + sim.Link() + " --ecu january same.bin");
  EXPECT_EQ(same.exitCode, 0) << same.stderrText;
  EXPECT_TRUE(Has(same.stdoutText, "The flash equals the file (2048 bytes compared).")) << same.stdoutText;

  const Result diff = Run("verify --port " + sim.Link() + " --ecu january other.bin");
  EXPECT_EQ(diff.exitCode, 1);
  const std::string expected =
      fmt::format("Flash differs at 0x0123: expected 0x{:02X}, read 0x{:02X} (2 of 2048 bytes "
                  "differ, 2 bits)",
                  other[0x123], flash[0x123]);
  EXPECT_TRUE(Has(diff.stderrText, expected)) << diff.stderrText;
  EXPECT_TRUE(Has(diff.stderrText, "Differing: 0x0123, 0x0456.")) << diff.stderrText;
  EXPECT_TRUE(Has(diff.stderrText, "Nothing was erased or written.")) << diff.stderrText;
  EXPECT_FALSE(Has(diff.stdoutText, "Operation completed successfully.")) << diff.stdoutText;

  // Twelve ranges, by CRC and by reading back: the first ten, and how many more.
  Bytes many = image;
  for (size_t r = 0; r < 12; ++r) {
    for (size_t i = 0; i < (r == 0 ? 3u : 1u); ++i) many[0x100 + r * 0x80 + i] ^= 0xFF;
  }
  WriteBytes(Path("many.bin"), many);
  for (const char* classic : {"", " --classic"}) {
    const Result ranges = Run("verify --port " + sim.Link() + " --ecu january many.bin" + classic);
    EXPECT_EQ(ranges.exitCode, 1);
    EXPECT_TRUE(Has(ranges.stderrText,
                    "Differing: 0x0100-0x0102, 0x0180, 0x0200, 0x0280, 0x0300, 0x0380, 0x0400, "
                    "0x0480, 0x0500, 0x0580, and 2 more."))
        << classic << "\n" << ranges.stderrText;
  }

  // A file the loader refuses: exit 1 with the file's problem, nothing sent.
  std::ofstream(Path("bad.hex")) << ":10000000zz\n";
  const Result bad = Run("verify --port " + sim.Link() + " --ecu january bad.hex");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(Has(bad.stderrText, "bad.hex, line 1")) << bad.stderrText;
  EXPECT_FALSE(Has(bad.stderrText, "Connecting")) << bad.stderrText;

  sim.Stop();
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xE000, ReadBytes(Path("after.bin")).begin()));
}

// The saved file read back by srec_cat equals the chip: the flash as Intel HEX by its name,
// the EEPROM as S-records by its name and as Intel HEX by --format; an existing target stays
// when the read fails.
TEST_F(CliCommands, ReadsSaveIntelHexAndSRecordsThatSrecCatReadsBack) {
  const Bytes flash = RandomBytes(0x10000, 5);
  const Bytes eeprom = RandomBytes(2048, 6);
  WriteBytes(Path("flash.bin"), flash);
  WriteBytes(Path("eeprom.bin"), eeprom);
  SimProcess sim("--ecu mikas --flash-in " + Path("flash.bin").string() + " --eeprom-in " +
                 Path("eeprom.bin").string());
  ASSERT_FALSE(sim.Link().empty());

  const Result hex = Run("read --port " + sim.Link() + " --ecu mikas dump.HEX");
  ASSERT_EQ(hex.exitCode, 0) << hex.stderrText;
  EXPECT_TRUE(Has(hex.stdoutText, "Saved dump.HEX (Intel HEX).")) << hex.stdoutText;
  EXPECT_EQ(ReadText(Path("dump.HEX")).substr(0, 1), ":");
  EXPECT_EQ(ThroughSrecCat(Path("dump.HEX"), "-intel"), flash);

  const Result srec = Run("eeprom-read --port " + sim.Link() + " --ecu mikas ee.s19");
  ASSERT_EQ(srec.exitCode, 0) << srec.stderrText;
  EXPECT_TRUE(Has(srec.stderrText, "  100%  2.0/2.0 KiB")) << srec.stderrText;
  EXPECT_EQ(ReadText(Path("ee.s19")).substr(0, 2), "S0");
  EXPECT_EQ(ThroughSrecCat(Path("ee.s19"), "-motorola"), eeprom);

  const Result forced = Run("eeprom-read --format hex --port " + sim.Link() + " --ecu mikas ee.bin");
  ASSERT_EQ(forced.exitCode, 0) << forced.stderrText;
  EXPECT_EQ(ThroughSrecCat(Path("ee.bin"), "-intel"), eeprom);

  // What a read saved comes back, whatever its name: the flash compares equal with the Intel
  // HEX by its name, by --format, and under a binary name (its records decide); the EEPROM
  // takes back the S-records and the Intel HEX under a .bin name, and reads back equal.
  for (const std::string& verify : {std::string("dump.HEX"), std::string("--format hex dump.HEX")}) {
    const Result equal = Run("verify --port " + sim.Link() + " --ecu mikas " + verify);
    EXPECT_EQ(equal.exitCode, 0) << verify << "\n" << equal.stderrText;
  }
  fs::copy_file(Path("dump.HEX"), Path("dump.bin"));
  const Result sniffed = Run("verify --port " + sim.Link() + " --ecu mikas dump.bin");
  EXPECT_EQ(sniffed.exitCode, 0) << sniffed.stderrText;
  EXPECT_TRUE(Has(sniffed.stderrText, "dump.bin holds records: it is read as Intel HEX"))
      << sniffed.stderrText;
  for (const std::string& file : {std::string("ee.s19"), std::string("ee.bin")}) {
    const Result written = Run("eeprom-write --port " + sim.Link() + " --ecu mikas " + file);
    EXPECT_EQ(written.exitCode, 0) << file << "\n" << written.stderrText;
    EXPECT_TRUE(Has(written.stdoutText, "2048 bytes written into the EEPROM and read back equal."))
        << written.stdoutText;
  }
  const Result back = Run("eeprom-read --port " + sim.Link() + " --ecu mikas back.dat");
  EXPECT_EQ(back.exitCode, 0) << back.stderrText;
  EXPECT_EQ(ReadBytes(Path("back.dat")), eeprom);
  fs::remove(Path("back.dat"));
  fs::remove(Path("dump.bin"));

  // Only what the user named is left: no binary read beside the targets.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".read"), std::string::npos) << entry.path();
  }
  sim.Stop();

  std::ofstream(Path("keep.hex")) << "mine";
  const Result failed = Run("eeprom-read --port /nonexistent/tty --ecu mikas keep.hex");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(ReadText(Path("keep.hex")), "mine");
  const Result badFormat = Run("read --format ihex --port COM1 --ecu mikas x.bin");
  EXPECT_EQ(badFormat.exitCode, 2);
  EXPECT_TRUE(Has(badFormat.stderrText, "--format")) << badFormat.stderrText;
}

// One language a run, the argument parser's frame included: LANG=C gives no Cyrillic but the
// models' names, ru_RU gives none of the English words, for runs that succeed, a job that
// fails, a refused file, the help and a usage error.
TEST_F(CliCommands, EachRunSpeaksOneLanguage) {
  SimProcess sim("--ecu january --chip 0x20");
  ASSERT_FALSE(sim.Link().empty());
  const char* englishWords[] = {"Connecting", "Uploading", "Starting", "Asking", "Reading",
                                "Operation", "Boot program", "Flash chip", "KiB", "Nothing",
                                "Communication", "Check", "no usable", "warning", "check the",
                                "Usage", "Options", "OPTIONS", "REQUIRED", "TEXT", "Positionals",
                                "Subcommands", "help message", "is required", "Run with",
                                "Error", "Saved", " the ", "file", "does not"};
  const std::string runs[] = {"info --port " + sim.Link() + " --ecu january",
                              "eeprom-read --port " + sim.Link() + " --ecu january ee.bin",
                              "read --port /nonexistent/tty --ecu january dump.bin",
                              "verify --port /nonexistent/tty --ecu january missing.hex",
                              "probe --port /nonexistent/tty --ecu january",
                              "help", "help write", "help eeprom-write", "help probe",
                              "write --port COM1 x.bin", "reed"};
  for (const std::string& args : runs) {
    SCOPED_TRACE(args);
    const Result c = Run(args, "C");
    std::string cText = c.stdoutText + c.stderrText;
    for (const std::string name : {"Январь-5", "Микас-7"}) {
      for (size_t at; (at = cText.find(name)) != std::string::npos;) cText.erase(at, name.size());
    }
    EXPECT_FALSE(HasCyrillic(cText)) << cText;

    const Result ru = Run(args, "ru_RU.UTF-8");
    EXPECT_EQ(ru.exitCode, c.exitCode);
    const std::string ruText = ru.stdoutText + ru.stderrText;
    EXPECT_TRUE(HasCyrillic(ruText));
    for (const char* word : englishWords) EXPECT_FALSE(Has(ruText, word)) << word << "\n" << ruText;
  }
  // LC_ALL comes before LANG.
  const Result all = Run("--help", "ru_RU.UTF-8 LC_ALL=C");
  EXPECT_TRUE(Has(all.stdoutText, "read 64 KiB of ECU memory")) << all.stdoutText;
  EXPECT_FALSE(Has(all.stdoutText, "прочитать")) << all.stdoutText;
}

// The tool on a terminal of `columns` columns (standard output and error both): what the
// terminal received.
std::string RunOnTerminal(const std::string& args, unsigned short columns, const fs::path& dir,
                          const std::string& lang = "C") {
  struct winsize size {};
  size.ws_col = columns;
  size.ws_row = 30;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    const std::string command = "cd '" + dir.string() + "' && exec " + LanguageEnv(lang) +
                                ECUPROG_CLI + " " + args;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return text;
}

size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

// At 80 and at 40 columns, in both languages, every redraw of the progress line fits the
// terminal, and each stage takes one line: no redraw wraps into a line of its own.
TEST_F(CliCommands, ProgressLineFitsTheTerminal) {
  SimProcess sim("--ecu january");
  ASSERT_FALSE(sim.Link().empty());
  for (const char* lang : {"C", "ru_RU.UTF-8"}) {
    for (unsigned short columns : {80, 40}) {
      SCOPED_TRACE(std::string(lang) + ", " + std::to_string(columns) + " columns");
      fs::remove(Path("ee.bin"));
      const std::string text =
          RunOnTerminal("eeprom-read --port " + sim.Link() + " --ecu january ee.bin", columns,
                        dir_, lang);
      std::vector<std::string> lines;
      size_t from = 0;
      for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
      }
      // Connecting, the upload, the start, the EEPROM read; the saved file; the success.
      ASSERT_EQ(lines.size(), 6u) << text;
      for (const std::string& line : lines) {
        size_t at = 0;
        while (at <= line.size()) {
          const size_t next = std::min(line.find('\r', at), line.size());
          std::string drawn = line.substr(at, next - at);
          if (const size_t erase = drawn.find("\x1b[K"); erase != std::string::npos) {
            drawn.erase(erase, 3);
          }
          if (!drawn.empty() && drawn.back() == '\r') drawn.pop_back();
          EXPECT_LT(Columns(drawn), columns) << drawn;
          at = next + 1;
        }
      }
      EXPECT_TRUE(Has(lines[3], "100%")) << lines[3];
    }
  }
}

TEST_F(CliCommands, PortsVersionAndQuiet) {
  const Result ports = Run("ports");
  EXPECT_EQ(ports.exitCode, 0) << ports.stderrText;
  EXPECT_FALSE(ports.stdoutText.empty());
  EXPECT_EQ(ports.stderrText, "");

  const Result version = Run("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.stdoutText, std::string("ecuprog ") + ECUPROG_VERSION + "\n");

  SimProcess sim("--ecu january");
  ASSERT_FALSE(sim.Link().empty());
  const Result quiet = Run("info --quiet --port " + sim.Link() + " --ecu january");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.stderrText, "");
  EXPECT_TRUE(Has(quiet.stdoutText, "Flash chip: manufacturer 0x01, device 0x20")) << quiet.stdoutText;
  sim.Stop();
  const Result quietFailure = Run("-q info --port /nonexistent/tty --ecu january");
  EXPECT_EQ(quietFailure.exitCode, 1);
  EXPECT_TRUE(Has(quietFailure.stderrText, "Error 0x06")) << quietFailure.stderrText;
  EXPECT_FALSE(Has(quietFailure.stderrText, "Connecting")) << quietFailure.stderrText;
}

}  // namespace
}  // namespace ecu::test
