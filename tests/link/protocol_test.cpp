#include "link/protocol.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "link/abort.h"
#include "support/link_fixture.h"

namespace ecu {
namespace {

using test::LinkTest;
using Bytes = std::vector<uint8_t>;

class ProtocolTest : public LinkTest {
 protected:
  Status OpenPort1(uint32_t baud = 38400) { return proto.Open(Port(1), baud, Parity::None, StopBits::Two, 8); }
  TProtocol proto{link};
};

TEST_F(ProtocolTest, SendPutsExactBytesOnTheWireWithoutEcho) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  EXPECT_EQ(proto.SendByte(0x46), StatusOk);
  const Bytes block = {0x56, 0x9A, 0xCA, 0x00, 0xFF};
  EXPECT_EQ(proto.SendBlock(block.data(), 5), StatusOk);
  ASSERT_TRUE(peer.WaitForReceived(6, std::chrono::seconds(2)));
  EXPECT_EQ(peer.Received(), (Bytes{0x46, 0x56, 0x9A, 0xCA, 0x00, 0xFF}));
  EXPECT_EQ(proto.BytesSent, 6u);
  EXPECT_EQ(proto.BytesReceived, 0u);
}

TEST_F(ProtocolTest, EchoIsReadBackAndCounted) {
  ASSERT_EQ(OpenPort1(), StatusOk);
  link.echo = true;
  EXPECT_EQ(proto.SendByte(0x46), StatusOk);
  const Bytes block(18, 0xA5);
  EXPECT_EQ(proto.SendBlock(block.data(), 18), StatusOk);
  EXPECT_EQ(proto.BytesSent, 19u);
  EXPECT_EQ(proto.BytesReceived, 19u);
  // Nothing left over: the next byte read times out.
  uint8_t byte = 0;
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);
}

TEST_F(ProtocolTest, WrongEchoGives33AndBothCountersGrow) {
  peer.SetEcho(false);
  peer.SetResponder([](uint8_t b) { return Bytes{static_cast<uint8_t>(b ^ 0x01)}; });
  ASSERT_EQ(OpenPort1(), StatusOk);
  link.echo = true;
  EXPECT_EQ(proto.SendByte(0x46), StatusEchoError);
  EXPECT_EQ(proto.BytesSent, 1u);
  EXPECT_EQ(proto.BytesReceived, 1u);
}

TEST_F(ProtocolTest, MissingEchoGives33ForAByteAnd40ForABlock) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  link.echo = true;
  proto.SetTimeout(50);
  EXPECT_EQ(proto.SendByte(0x46), StatusEchoError);
  const Bytes block(4, 0x11);
  EXPECT_EQ(proto.SendBlock(block.data(), 4), StatusTimeout);
  EXPECT_EQ(proto.Timeout(), 50u);  // the echo time-out is undone
}

TEST_F(ProtocolTest, BlockEchoTimeoutIsTheWireTimePlusFourMs) {
  struct Case {
    uint32_t count, baud, wantMs;
  };
  for (const Case& c : {Case{1, 38400, 4}, Case{16, 38400, 8}, Case{16, 19200, 12},
                        Case{255, 19200, 136}}) {
    auto line = UseFakeLine();
    line->echo = true;
    ASSERT_EQ(proto.Open(Port(2), c.baud, Parity::None, StopBits::Two, 8), StatusOk);
    link.echo = true;
    proto.SetTimeout(500);
    line->calls.clear();
    const Bytes block(c.count, 0x33);
    ASSERT_EQ(proto.SendBlock(block.data(), c.count), StatusOk);
    const std::string want = "timeouts 200 100 " + std::to_string(c.wantMs) + " 100 " +
                             std::to_string(c.wantMs);
    const auto calls = line->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << c.count << "@" << c.baud;
    EXPECT_EQ(proto.Timeout(), 500u);  // the echo time-out is the block's alone
    ResetAll();
  }
}

TEST_F(ProtocolTest, OpenMapsParityAndStopBitsAndRecordsTheCallersValues) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(Port(3), 19200, Parity::Mark, StopBits::Two, 8), StatusOk);
  EXPECT_EQ(line->state.Parity, 3);    // mark
  EXPECT_EQ(line->state.StopBits, 2);  // two
  const LineSettings& s = link.Settings();
  EXPECT_EQ(s.device, Port(3));
  EXPECT_EQ(s.parity, Parity::Mark);
  EXPECT_EQ(s.stopBits, StopBits::Two);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.baudRate, 19200u);
  EXPECT_EQ(line->Calls()[0], "open " + Port(3));
  // One stop bit is the port's "one".
  ASSERT_EQ(proto.Open(Port(3), 19200, Parity::None, StopBits::One, 8), StatusOk);
  EXPECT_EQ(line->state.StopBits, 0);
  EXPECT_EQ(line->state.Parity, 0);
}

TEST_F(ProtocolTest, SecondOpenOfTheSameIndexKeepsTheDeviceAndDiscardsInput) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  TSerialPort32* port = link.Port();
  peer.Send({0x55, 0x66});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(OpenPort1(19200), StatusOk);
  EXPECT_EQ(link.Port(), port);
  EXPECT_EQ(port->BaudRate, 19200u);
  proto.SetTimeout(50);
  uint8_t byte = 0;
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);

  ResetAll();
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  ASSERT_EQ(proto.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  EXPECT_EQ(line->opens, 1);
  EXPECT_EQ(line->closes, 0);
}

TEST_F(ProtocolTest, OpenOfAnotherIndexClosesTheFirstDeviceFirst) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  ASSERT_EQ(proto.Open(Port(3), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  const auto calls = line->Calls();
  const auto close = std::find(calls.begin(), calls.end(), "close");
  const auto open3 = std::find(calls.begin(), calls.end(), "open /dev/ttyS2");
  ASSERT_NE(close, calls.end());
  EXPECT_LT(close, open3);
  EXPECT_EQ(link.Settings().device, Port(3));
}

TEST_F(ProtocolTest, NoDeviceGives6AndChangesNothing) {
  ASSERT_EQ(OpenPort1(), StatusOk);
  TSerialPort32* port = link.Port();
  for (int index : {0, 5}) {
    EXPECT_EQ(proto.Open(Port(index), 19200, Parity::Mark, StopBits::One, 7), StatusPortError);
    EXPECT_EQ(link.Port(), port);
    EXPECT_EQ(link.Settings().device, Port(1));
    EXPECT_EQ(link.Settings().baudRate, 38400u);
    EXPECT_EQ(link.Settings().stopBits, StopBits::Two);
  }
}

TEST_F(ProtocolTest, StatusSixIsStickyUntilAnOpenSucceeds) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  EXPECT_EQ(proto.Open("/nonexistent/ttyQ", 38400, Parity::None, StopBits::Two, 8), StatusPortError);
  EXPECT_EQ(link.Port(), nullptr);
  EXPECT_EQ(link.LastOsFailure().code, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(link.LastOsFailure().Describe().rfind("/nonexistent/ttyQ: ", 0), 0u);
  EXPECT_EQ(proto.SendByte(0x46), StatusPortError);

  // A port that failed under an open device (a DTR step's purge) refuses transfers without
  // touching it.
  ASSERT_EQ(OpenPort1(), StatusOk);
  EXPECT_TRUE(link.LastOsFailure().Empty());
  link.MarkFailed(EIO);
  EXPECT_EQ(proto.SendByte(0x46), StatusPortError);
  EXPECT_FALSE(peer.WaitForReceived(1, std::chrono::milliseconds(100)));
  EXPECT_EQ(proto.BytesSent, 0u);

  ASSERT_EQ(OpenPort1(), StatusOk);
  EXPECT_EQ(proto.SendByte(0x46), StatusOk);
  EXPECT_TRUE(peer.WaitForReceived(1, std::chrono::seconds(2)));
}

// How long waits are sliced and how soon they see a stop: tests/link/long_wait_test.cpp.
TEST_F(ProtocolTest, AbortIsCheckedOnlyForWaitsOfASecondOrMore) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  uint8_t byte = 0;

  proto.SetTimeout(999);
  abort.Post();
  line->calls.clear();
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);
  auto calls = line->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read 1"), 1);
  EXPECT_TRUE(abort.Take());  // still pending: nobody looked

  proto.SetTimeout(1000);
  abort.Post();
  EXPECT_EQ(proto.ReceiveByte(byte), StatusAborted);
  EXPECT_FALSE(abort.Take());  // the check removed it
  EXPECT_EQ(proto.Timeout(), 1000u);
}

TEST_F(ProtocolTest, SendByteCheckReplyComparesTheByteAfterTheEcho) {
  ASSERT_EQ(OpenPort1(), StatusOk);
  link.echo = true;
  peer.SetResponder([](uint8_t b) { return Bytes{b == 0x10 ? uint8_t{0x10} : uint8_t{0x00}}; });
  EXPECT_EQ(proto.SendByteCheckReply(0x10), StatusOk);
  EXPECT_EQ(proto.SendByteCheckReply(0x11), StatusReplyMismatch);
}

TEST_F(ProtocolTest, BaseOperationsAreNotProvidedAndDestructionOfTheLinkClosesThePort) {
  auto line = UseFakeLine();
  {
    Link own([line] { return std::make_unique<test::FakeSerialDevice>(line); });
    TProtocol other(own);
    ASSERT_EQ(other.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
    uint8_t buffer[4] = {};
    EXPECT_EQ(other.WriteMemory(MemorySpace::Flash, 0, buffer, 4), StatusNotProvided);
    EXPECT_EQ(other.ReadMemory(MemorySpace::Flash, 0, buffer, 4), StatusNotProvided);
    EXPECT_EQ(other.Execute(0xF420), StatusNotProvided);
    EXPECT_EQ(other.Finish(), StatusNotProvided);
    EXPECT_EQ(line->closes, 0);
  }
  EXPECT_EQ(line->closes, 1);
}

TEST_F(ProtocolTest, TimeoutSetWithoutAPortIsAppliedByTheFirstTransfer) {
  auto line = UseFakeLine();
  proto.SetTimeout(777);
  ASSERT_EQ(proto.Open(Port(2), 38400, Parity::None, StopBits::Two, 8), StatusOk);
  line->calls.clear();
  ASSERT_EQ(proto.SendByte(0x46), StatusOk);
  EXPECT_EQ(line->Calls().front(), "timeouts 200 100 777 100 777");
}

}  // namespace
}  // namespace ecu
