// The ecusim executable: command line, first output line, images in and out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/pty_host.h"
#include "support/ecusim_process.h"

namespace {

using ecu::test::EcusimProcess;

// ecusim with `args`, its error output thrown away.
std::vector<std::string> Ecusim(std::vector<std::string> args) {
  args.insert(args.begin(), ECUSIM_PATH);
  return args;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
}

TEST(EcusimCliTest, ImagesGoInAndComeOutOnSigterm) {
  const std::string dir = ::testing::TempDir();
  std::vector<uint8_t> flash(0x10000), eeprom(2048);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(i * 3);
  WriteAll(dir + "cli_flash_in.bin", flash);
  WriteAll(dir + "cli_eeprom_in.bin", eeprom);
  EcusimProcess c(Ecusim({"--ecu", "mikas", "--chip", "0x0B", "--flash-in", dir + "cli_flash_in.bin", "--flash-out",
                   dir + "cli_flash_out.bin", "--eeprom-in", dir + "cli_eeprom_in.bin", "--eeprom-out",
                   dir + "cli_eeprom_out.bin"}), "/dev/null");
  ASSERT_TRUE(c.Running());
  const std::string slave = c.Link();
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  {
    sim::test::PtyHost host(slave);
    EXPECT_EQ(host.Exchange({0x00}, 2), (std::vector<uint8_t>{0x00, 0x55}));
  }
  EXPECT_EQ(c.Stop(), 0);
  const std::vector<uint8_t> out = ReadAll(dir + "cli_flash_out.bin");
  ASSERT_EQ(out.size(), 256u * 1024) << "device 0x0B is a 256 KiB chip";
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 0xE000, out.begin()));
  EXPECT_TRUE(std::equal(flash.begin() + 0xE000, flash.end(), out.begin() + 0x3E000));
  EXPECT_EQ(ReadAll(dir + "cli_eeprom_out.bin"), eeprom);

  // A whole-chip image goes back out unchanged; the board settings are taken.
  EcusimProcess again(Ecusim({"--ecu", "january", "--chip", "0x0B", "--flash-in", dir + "cli_flash_out.bin", "--flash-out",
                       dir + "cli_flash_out2.bin", "--oscillator-hz", "16000000", "--loader-smod", "0",
                       "--rate-follows-host", "--ignore-before-sync", "--no-own-echo", "--no-sfr-paging",
                       "--no-watchdog", "--xdata-code-ram", "--erase-ms", "10000", "--program-us", "50",
                       "--eeprom-write-ms", "10", "--dropout-rate", "0.001", "--split-rate", "0.001",
                       "--unstable-cell", "0x1234", "--late-dq7"}), "/dev/null");
  ASSERT_FALSE(again.Link().empty());
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(ReadAll(dir + "cli_flash_out2.bin"), out);
}

TEST(EcusimCliTest, BadArgumentsExitWithTwo) {
  const std::string dir = ::testing::TempDir();
  WriteAll(dir + "cli_short.bin", std::vector<uint8_t>(100));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--ecu", "bmw"},
      {"--ecu", "january", "--chip", "zz"},
      {"--ecu", "january", "--chip", "0x100"},
      {"--ecu", "january", "--noise", "2"},
      {"--ecu", "january", "--fail-program-at", "0x80000"},
      {"--ecu", "january", "--unstable-cell", "0x80000"},
      {"--ecu", "january", "--unstable-cell", "cell"},
      {"--ecu", "january", "--dropout-rate", "1.5"},
      {"--ecu", "january", "--split-rate", "-0.1"},
      {"--ecu", "january", "--flash-in", dir + "cli_short.bin"},
      {"--ecu", "january", "--eeprom-in", dir + "cli_short.bin"},
      {"--ecu", "january", "--flash-in", dir + "no_such_file.bin"},
      {"--ecu", "january", "--bogus"},
      {"--ecu", "january", "--loader-smod", "2"},
      {"--ecu", "january", "--oscillator-hz", "100"},
      {"--ecu", "january", "--erase-ms", "0"},
      {"--ecu", "january", "--program-us", "-5"},
      {"--ecu", "january", "--eeprom-write-ms", "10001"},
      {"--ecu", "january", "--eeprom-write-ms", "ten"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    EcusimProcess c(Ecusim(args), "/dev/null");
    ASSERT_TRUE(c.Running());
    EXPECT_EQ(c.Link(), "") << "no slave path is printed";
    EXPECT_EQ(c.Wait(), 2);
  }
}

}  // namespace
