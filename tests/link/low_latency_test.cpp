// The low-latency request of the serial device: what it changes and that it puts it back.
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/serial_low_latency.h"

namespace ecu {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// A sysfs tree in a temporary folder with one adapter, ttyUSB7, whose latency timer holds `value`.
class LowLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ecuprog-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    timer = root / "class/tty/ttyUSB7/device/latency_timer";
    fs::create_directories(timer.parent_path());
  }
  void TearDown() override { fs::remove_all(root); }

  void SetTimer(const std::string& value) { std::ofstream(timer) << value << '\n'; }

  fs::path root;
  fs::path timer;
};

TEST_F(LowLatencyTest, LowersTheAdaptersTimerAndPutsItBack) {
  SetTimer("16");
  LowLatency latency(root.string());
  latency.Request(-1, "/dev/ttyUSB7");
  EXPECT_TRUE(latency.TimerChanged());
  EXPECT_EQ(Slurp(timer), "1");
  latency.Restore(-1);
  EXPECT_FALSE(latency.TimerChanged());
  EXPECT_EQ(Slurp(timer), "16");
  // Nothing is left to put back: a later change by someone else stays.
  SetTimer("4");
  latency.Restore(-1);
  EXPECT_EQ(Slurp(timer), "4");
}

TEST_F(LowLatencyTest, FollowsLinksToTheTtysName) {
  SetTimer("16");
  fs::create_directories(root / "dev/serial/by-id");
  std::ofstream(root / "dev/ttyUSB7").put('\0');
  fs::create_symlink(root / "dev/ttyUSB7", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  LowLatency latency(root.string());
  latency.Request(-1, (root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0").string());
  EXPECT_EQ(Slurp(timer), "1");
  latency.Restore(-1);
  EXPECT_EQ(Slurp(timer), "16");
}

TEST_F(LowLatencyTest, LeavesAloneWhatItCannotOrNeedNotChange) {
  struct Case {
    const char* what;
    const char* device;
    const char* value;  // nullptr: no latency timer
  };
  const Case cases[] = {
      {"timer already 1 ms", "/dev/ttyUSB7", "1"},
      {"timer not a number", "/dev/ttyUSB7", "fast"},
      {"another adapter without a timer", "/dev/ttyACM0", "16"},
      {"no timer at all", "/dev/ttyUSB7", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(timer);
    if (c.value) SetTimer(c.value);
    LowLatency latency(root.string());
    latency.Request(-1, c.device);
    EXPECT_FALSE(latency.TimerChanged());
    EXPECT_FALSE(latency.SerialFlagChanged());
    if (c.value) {
      EXPECT_EQ(Slurp(timer), c.value);
    }
    latency.Restore(-1);
    if (c.value) {
      EXPECT_EQ(Slurp(timer), c.value);
    }
  }
}

// A pseudo-terminal has no serial driver flags: the request is skipped without a failure.
TEST_F(LowLatencyTest, APseudoTerminalHasNothingToChange) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  LowLatency latency(root.string());
  latency.Request(fd, slave);
  EXPECT_FALSE(latency.SerialFlagChanged());
  EXPECT_FALSE(latency.TimerChanged());
  latency.Restore(fd);
  close(fd);
  close(master);
}

}  // namespace
}  // namespace ecu
#endif  // !_WIN32
