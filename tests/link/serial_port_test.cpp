#include "link/serial_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fake_serial_device.h"
#include "support/pty_peer.h"

namespace ecu {
namespace {

using test::FakeLine;
using test::FakeSerialDevice;
using test::PtyPeer;
using Clock = std::chrono::steady_clock;

std::unique_ptr<TSerialPort32> FakePort(const std::shared_ptr<FakeLine>& line, uint8_t dataBits = 8,
                                        uint8_t parity = 0, uint8_t stopBits = 2) {
  return std::make_unique<TSerialPort32>("FAKE", 38400, dataBits, parity, stopBits,
                                         std::make_unique<FakeSerialDevice>(line));
}

TEST(SerialPortTimeouts, QuietLineReadReturnsFalseWithNothingAndNoError) {
  PtyPeer peer;
  TSerialPort32 port(peer.SlavePath(), 38400, 8, 0, 2);
  ASSERT_EQ(port.FailureCode, 0);
  uint32_t error = 99;
  ASSERT_TRUE(port.SetTimeouts(200, 100, 50, 100, 50, error));
  uint8_t byte = 0;
  uint32_t got = 7;
  error = 99;
  EXPECT_FALSE(port.Read(&byte, 1, got, error));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(error, 0u);
}

TEST(SerialPortTimeouts, IntervalEndsAReadAfterAPartialBlock) {
  PtyPeer peer;
  TSerialPort32 port(peer.SlavePath(), 38400, 8, 0, 2);
  uint32_t error = 0;
  // The total allows 10 s; only the 100 ms interval after the third byte may end this read.
  ASSERT_TRUE(port.SetTimeouts(100, 0, 10000, 0, 0, error));
  peer.SetEcho(false);
  peer.Send({1, 2, 3});
  uint8_t buffer[10] = {};
  uint32_t got = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(port.Read(buffer, 10, got, error));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(buffer[2], 3);
}

TEST(SerialPortTimeouts, TotalEndsAReadWhoseBytesKeepTrickling) {
  PtyPeer peer;
  TSerialPort32 port(peer.SlavePath(), 38400, 8, 0, 2);
  uint32_t error = 0;
  // Interval 150 ms never runs out (a byte every 50 ms, until the read has ended); the total of
  // 300 ms does, long before the 100 bytes asked for have come.
  ASSERT_TRUE(port.SetTimeouts(150, 0, 300, 0, 0, error));
  std::atomic<bool> readEnded{false};
  std::thread trickle([&] {
    for (int i = 0; i < 100 && !readEnded; ++i) {
      peer.Send({static_cast<uint8_t>(i)});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  uint8_t buffer[100] = {};
  uint32_t got = 0;
  const bool complete = port.Read(buffer, 100, got, error);
  readEnded = true;
  trickle.join();
  EXPECT_FALSE(complete);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 100u);
  EXPECT_EQ(error, 0u);
}

TEST(SerialPortTimeouts, FullReadSucceedsAndWriteReachesTheFarEnd) {
  PtyPeer peer;
  peer.SetEcho(false);
  TSerialPort32 port(peer.SlavePath(), 19200, 8, 0, 2);
  uint32_t error = 0;
  ASSERT_TRUE(port.SetTimeouts(200, 100, 500, 100, 500, error));
  const uint8_t out[] = {0x46, 0x56, 0x9A, 0xCA};
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(out, 4, written, error));
  EXPECT_EQ(written, 4u);
  ASSERT_TRUE(peer.WaitForReceived(4, std::chrono::seconds(2)));
  EXPECT_EQ(peer.Received(), std::vector<uint8_t>(out, out + 4));
  peer.Send({0x50, 0x57});
  uint8_t in[2] = {};
  uint32_t got = 0;
  EXPECT_TRUE(port.Read(in, 2, got, error));
  EXPECT_EQ(in[0], 0x50);
  EXPECT_EQ(in[1], 0x57);
}

TEST(SerialPortPty, SettingsApplyWithoutModemLinesButDtrReportsFailure) {
  PtyPeer peer;
  TSerialPort32 port(peer.SlavePath(), 38400, 8, 0, 2);
  EXPECT_EQ(port.FailureCode, 0);
  EXPECT_FALSE(port.SetDtr());  // a pseudo-terminal has no DTR line
  EXPECT_TRUE(port.DtrOn);      // the level is recorded all the same
  EXPECT_TRUE(port.Reconfigure(peer.SlavePath(), 19200, 8, 0, 2));
  EXPECT_EQ(port.FailureCode, 0);
}

TEST(SerialPortPty, SecondOpenOfTheSameDeviceIsRefused) {
  PtyPeer peer;
  TSerialPort32 first(peer.SlavePath(), 38400, 8, 0, 2);
  ASSERT_EQ(first.FailureCode, 0);
  TSerialPort32 second(peer.SlavePath(), 38400, 8, 0, 2);
  EXPECT_EQ(second.FailureCode, TSerialPort32::kCannotOpen);
}

TEST(SerialPortPty, MissingDeviceCannotBeOpened) {
  TSerialPort32 port("/nonexistent/ttyX", 38400, 8, 0, 2);
  EXPECT_EQ(port.FailureCode, TSerialPort32::kCannotOpen);
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortSettings, OutOfRangeValuesAreCorrectedAndKept) {
  struct Case {
    uint8_t dataBits, parity, stopBits;
    uint8_t wantData, wantParity, wantStop;
  };
  const Case cases[] = {
      {3, 0, 0, 8, 0, 0}, {9, 0, 0, 8, 0, 0}, {7, 7, 0, 7, 4, 0},
      {8, 2, 5, 8, 2, 2}, {4, 4, 1, 4, 4, 1}, {8, 3, 2, 8, 3, 2},
  };
  for (const Case& c : cases) {
    auto line = std::make_shared<FakeLine>();
    auto port = FakePort(line, c.dataBits, c.parity, c.stopBits);
    ASSERT_EQ(port->FailureCode, 0);
    EXPECT_EQ(port->DataBits, c.wantData);
    EXPECT_EQ(port->Parity, c.wantParity);
    EXPECT_EQ(port->StopBits, c.wantStop);
    EXPECT_EQ(line->state.ByteSize, c.wantData);
    EXPECT_EQ(line->state.Parity, c.wantParity);
    EXPECT_EQ(line->state.StopBits, c.wantStop);
    EXPECT_EQ(line->state.BaudRate, 38400u);
    EXPECT_FALSE(line->state.fOutxCtsFlow);
    EXPECT_FALSE(line->state.fAbortOnError);
  }
}

TEST(SerialPortSettings, NewPortDrivesDtrAndRtsOffAndReconfigureKeepsTheLevels) {
  auto line = std::make_shared<FakeLine>();
  line->state.fDtrControl = 1;  // whatever the device had before
  line->state.fRtsControl = 1;
  auto port = FakePort(line);
  EXPECT_FALSE(line->dtr);
  EXPECT_FALSE(line->rts);
  EXPECT_TRUE(port->SetDtr());
  EXPECT_TRUE(port->Reconfigure("FAKE", 19200, 8, 0, 2));
  EXPECT_TRUE(line->dtr);
  EXPECT_FALSE(line->rts);
  EXPECT_EQ(line->state.BaudRate, 19200u);
  EXPECT_EQ(line->opens, 1);  // the open device is not opened again
}

TEST(SerialPortSettings, FailureCodesCloseTheDevice) {
  struct Case {
    bool failOpen, failGet, failSet;
    uint8_t want;
  };
  for (const Case& c : {Case{true, false, false, 1}, Case{false, true, false, 2},
                        Case{false, false, true, 3}}) {
    auto line = std::make_shared<FakeLine>();
    line->failOpen = c.failOpen;
    line->failGetState = c.failGet;
    line->failSetState = c.failSet;
    auto port = FakePort(line);
    EXPECT_EQ(port->FailureCode, c.want);
    EXPECT_FALSE(port->IsOpen());
  }
}

TEST(SerialPortSettings, UnusablePortMakesNoSystemCall) {
  auto line = std::make_shared<FakeLine>();
  line->failSetState = true;
  auto port = FakePort(line);
  ASSERT_EQ(port->FailureCode, 3);
  const size_t before = line->Calls().size();
  uint8_t buffer[4] = {};
  uint32_t n = 0;
  uint32_t error = 0;
  ComStat stat;
  uint32_t flags = 0;
  EXPECT_FALSE(port->Read(buffer, 1, n, error));
  EXPECT_FALSE(port->Write(buffer, 1, n, error));
  EXPECT_FALSE(port->SetTimeouts(1, 2, 3, 4, 5, error));
  EXPECT_FALSE(port->PurgeTxAbort(error));
  EXPECT_FALSE(port->PurgeTxClear(error));
  EXPECT_FALSE(port->PurgeRxAbort(error));
  EXPECT_FALSE(port->PurgeRxClear(error));
  EXPECT_FALSE(port->ClearError(flags, stat, error));
  EXPECT_FALSE(port->WaitEvent(flags, error));
  EXPECT_NE(port->GetTimeouts(error), nullptr);
  EXPECT_EQ(line->Calls().size(), before);
}

TEST(SerialPortSettings, CtsIsReportedAsTheStatusBit) {
  auto line = std::make_shared<FakeLine>();
  auto port = FakePort(line);
  line->modemStatus = kMsCtsOn | kMsDsrOn;
  EXPECT_EQ(port->IsCtsOn(), 16u);
  line->modemStatus = kMsDsrOn;
  EXPECT_EQ(port->IsCtsOn(), 0u);
}

}  // namespace
}  // namespace ecu
