// The virtual ECU behind its pseudo-terminal, driven as the host drives it.
#include "sim/virtual_ecu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/pty_host.h"
#include "sim/test_programs.h"

namespace sim {
namespace {

template <typename Condition>
bool Eventually(Condition condition, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

bool Contains(const std::vector<std::string>& log, const std::string& text) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
}

// Uploads the echo program; every frame must come back as its echo followed by 0x55.
void Upload(test::PtyHost& host) {
  for (const auto& frame : test::UploadFrames(test::EchoPlusOneProgram(), 0xF400, 0xF420)) {
    ASSERT_EQ(host.Exchange(frame, frame.size() + 1), ecu::test::Concat({frame, {0x55}}));
  }
}

TEST(VirtualEcuTest, UploadedProgramExchangesBytesOverThePty) {
  VirtualEcu ecu(EcuOptions{});
  test::PtyHost host(ecu.Start());
  ASSERT_TRUE(host.IsOpen());
  EXPECT_TRUE(ecu.InLoader());
  Upload(host);
  EXPECT_FALSE(ecu.InLoader());
  for (uint8_t b : {0x00, 0x41, 0xFE}) {
    EXPECT_EQ(host.Exchange({b}, 2), (std::vector<uint8_t>{b, uint8_t(b + 1)}));
  }
  // A burst is taken byte by byte at the line's pace, every echo ahead of the answers.
  EXPECT_EQ(host.Exchange({1, 2, 3, 4}, 8), (std::vector<uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));
  EXPECT_TRUE(Eventually([&] { return ecu.TimerInterrupts() > 5; }));
  const auto log = ecu.EventLog();
  EXPECT_TRUE(Contains(log, "load header 0xF400, block size 16"));
  EXPECT_TRUE(Contains(log, "execute 0xF420"));
}

TEST(VirtualEcuTest, ClosingTheLineResetsIntoTheLoader) {
  VirtualEcu ecu(EcuOptions{});
  const std::string path = ecu.Start();
  {
    test::PtyHost host(path);
    Upload(host);
    EXPECT_FALSE(ecu.InLoader());
  }
  EXPECT_TRUE(Eventually([&] { return ecu.InLoader(); }));
  EXPECT_EQ(ecu.HostCloses(), 1u);
  test::PtyHost again(path);
  EXPECT_EQ(again.Exchange({0x00}, 2), (std::vector<uint8_t>{0x00, 0x55}));
}

TEST(VirtualEcuTest, CloseDirectlyFollowedByTheNextOpenStillResets) {
  VirtualEcu ecu(EcuOptions{});
  const std::string path = ecu.Start();
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    test::PtyHost host(path);  // opened right after the previous job's close
    Upload(host);
  }
  EXPECT_TRUE(Eventually([&] { return ecu.HostCloses() == 3; }));
}

TEST(VirtualEcuTest, WithoutResetOnCloseTheLoadedCodeKeepsRunning) {
  EcuOptions o;
  o.resetOnClose = false;
  VirtualEcu ecu(o);
  const std::string path = ecu.Start();
  {
    test::PtyHost host(path);
    Upload(host);
  }
  EXPECT_TRUE(Eventually([&] { return ecu.HostCloses() == 1; }));
  test::PtyHost again(path);
  EXPECT_EQ(again.Exchange({0x10}, 2), (std::vector<uint8_t>{0x10, 0x11}));
  EXPECT_FALSE(ecu.InLoader());
}

TEST(VirtualEcuTest, WithoutEchoOnlyTheAnswerComesBack) {
  EcuOptions o;
  o.echo = false;
  VirtualEcu ecu(o);
  test::PtyHost host(ecu.Start());
  EXPECT_EQ(host.Exchange({0x00}, 2, 300), (std::vector<uint8_t>{0x55}));
}

TEST(VirtualEcuTest, NoiseDisturbsTheLine) {
  EcuOptions o;
  o.noiseRate = 1.0;
  VirtualEcu ecu(o);
  test::PtyHost host(ecu.Start());
  // Every byte in either direction is flipped or lost: the echo is damaged, and the loader never sees
  // its synchronisation byte, so it does not answer.
  for (const uint8_t b : host.Exchange({0x00}, 2, 300)) EXPECT_EQ(__builtin_popcount(b), 1);
  EXPECT_FALSE(Contains(ecu.EventLog(), "synchronised"));
}

TEST(VirtualEcuTest, LinkPathIsASymlinkToTheSlaveWhileRunning) {
  const std::string link = ::testing::TempDir() + "ecusim_link_test";
  EcuOptions o;
  o.linkPath = link;
  VirtualEcu ecu(o);
  const std::string slave = ecu.Start();
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), slave);
  test::PtyHost host(link, B19200);
  EXPECT_EQ(host.Exchange({0x00}, 2), (std::vector<uint8_t>{0x00, 0x55}));
  EXPECT_EQ(ecu.LineBaud(), 19200u) << "the line speed is the one the host set";
  host.Close();
  ecu.Stop();
  struct stat st{};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the symlink goes with the machine";
}

}  // namespace
}  // namespace sim
