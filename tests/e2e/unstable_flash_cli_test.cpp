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

class UnstableFlashCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ecuprog-unstable-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const Bytes image = RandomBytes(0x2000, 20);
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

  fs::path dir_;
};

TEST_F(UnstableFlashCli, WriteAndVerifyFailAndNameWhereNeverVerified) {
  struct Case {
    const char* command;
    const char* error;
    bool namesRange;  // else the differing byte at the cell
  };
  const Case cases[] = {
      {"write", "Error 0xC1", true},  // verified by CRC
      {"verify", "Error 0xC1", true},
      // Read back whole: the cell reads wrong on that read.
      {"write --verify=read", "Error 0xC0", false},
  };
  for (const char* model : {"january", "mikas"}) {
    SimProcess sim(std::string("--ecu ") + model + " --erase-ms 300 --unstable-cell " +
                   std::to_string(kUnstableCell));
    ASSERT_FALSE(sim.Link().empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(model) + ": " + c.command);
      const ShellResult r = Run(std::string(c.command) + " --port " + sim.Link() + " --ecu " + model);
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_TRUE(Has(r.output, c.error)) << r.output;
      if (c.namesRange) {
        EXPECT_TRUE(NamesARangeWithTheCell(r.output)) << r.output;
      } else {
        EXPECT_TRUE(Has(r.output, "First difference at 0x1234")) << r.output;
      }
      EXPECT_FALSE(Has(r.output, "Verified")) << r.output;
      EXPECT_FALSE(Has(r.output, "The flash equals the file")) << r.output;
      EXPECT_FALSE(Has(r.output, "Operation completed successfully")) << r.output;
    }
    sim.Stop();
  }
}

}  // namespace
}  // namespace ecu::test
