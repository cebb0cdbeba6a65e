// A flash cell that reads differently from read to read (ecusim --unstable-cell), as a user
// meets it through the command line: the write and the verify fail and name where, and nothing
// says the flash was verified.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "sim_process.h"
#include "support/bytes.h"

namespace ecu::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUnstableCell = 0x1234;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The range named by "reads unstably in 0xAAAA..0xBBBB" holds the cell.
bool NamesARangeWithTheCell(const std::string& text) {
  static const std::regex range("reads unstably in 0x([0-9A-F]{4})\\.\\.0x([0-9A-F]{4})");
  std::smatch m;
  if (!std::regex_search(text, m, range)) return false;
  const auto first = std::stoul(m[1].str(), nullptr, 16), last = std::stoul(m[2].str(), nullptr, 16);
  return first <= kUnstableCell && kUnstableCell <= last;
}

// The write's own checks met the cell: as programmed byte that did not read back (0xC0, the
// cell named) or as a range that reads unstably in the verification (0xC1, a range with it);
// which of the two depends on how many reads of the cell the programming took.
bool WriteNamesTheCell(const std::string& text) {
  return (Has(text, "Error 0xC0") && Has(text, "0x1234")) ||
         (Has(text, "Error 0xC1") && NamesARangeWithTheCell(text));
}

class UnstableFlashCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ecuprog-unstable-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const Bytes image = RandomBytes(0x10000, 20);
    std::ofstream(dir_ / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // The tool's exit code and everything it printed.
  ShellResult Run(const std::string& args) {
    return RunShell(LanguageEnv() + ECUPROG_CLI + " " + args + " '" + (dir_ / "image.bin").string() +
                    "' 2>&1");
  }
  std::string Image() const { return (dir_ / "image.bin").string(); }

  fs::path dir_;
};

void ExpectNoSuccess(const ShellResult& r) {
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_FALSE(Has(r.output, "Verified")) << r.output;
  EXPECT_FALSE(Has(r.output, "The flash equals the file")) << r.output;
  EXPECT_FALSE(Has(r.output, "Operation completed successfully")) << r.output;
}

TEST_F(UnstableFlashCli, WriteAndVerifyFailAndNameWhereNeverVerified) {
  for (const char* model : {"january", "mikas"}) {
    const std::string cell = " --unstable-cell " + std::to_string(kUnstableCell);
    {
      // A write, checked by CRC and by reading back: it fails where the cell is.
      SimProcess sim(std::string("--ecu ") + model + " --erase-ms 300" + cell);
      ASSERT_FALSE(sim.Link().empty());
      for (const char* write : {"write --no-backup", "write --no-backup --verify=read"}) {
        SCOPED_TRACE(std::string(model) + ": " + write);
        const ShellResult r = Run(std::string(write) + " --port " + sim.Link() + " --ecu " + model);
        ExpectNoSuccess(r);
        EXPECT_TRUE(WriteNamesTheCell(r.output)) << r.output;
      }
      sim.Stop();
    }
    {
      // The chip already holds the file: the comparison by CRC finds a range that reads
      // differently from one read to the next.
      SimProcess sim(std::string("--ecu ") + model + " --flash-in '" + Image() + "'" + cell);
      ASSERT_FALSE(sim.Link().empty());
      SCOPED_TRACE(std::string(model) + ": verify");
      const ShellResult r = Run("verify --port " + sim.Link() + " --ecu " + model);
      ExpectNoSuccess(r);
      EXPECT_TRUE(Has(r.output, "Error 0xC1")) << r.output;
      EXPECT_TRUE(NamesARangeWithTheCell(r.output)) << r.output;
      sim.Stop();
    }
  }
}

}  // namespace
}  // namespace ecu::test
