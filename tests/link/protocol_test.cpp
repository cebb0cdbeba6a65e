#include "link/protocol.h"

#include <gtest/gtest.h>

#include "link/abort.h"
#include "support/link_fixture.h"

namespace ecu {
namespace {

using test::LinkTest;
using Bytes = std::vector<uint8_t>;

class ProtocolTest : public LinkTest {
 protected:
  int32_t OpenPort1(uint32_t baud = 38400) { return proto.Open(1, baud, 0, 1, 8); }
  TProtocol proto;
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
  Process().EchoEnabled = 1;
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
  Process().EchoEnabled = 1;
  EXPECT_EQ(proto.SendByte(0x46), StatusEchoError);
  EXPECT_EQ(Process().ProtocolStatus, StatusEchoError);
  EXPECT_EQ(proto.BytesSent, 1u);
  EXPECT_EQ(proto.BytesReceived, 1u);
}

TEST_F(ProtocolTest, MissingEchoGives33ForAByteAnd40ForABlock) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  Process().EchoEnabled = 1;
  TProtocol::SetTimeout(50);
  EXPECT_EQ(proto.SendByte(0x46), StatusEchoError);
  const Bytes block(4, 0x11);
  EXPECT_EQ(proto.SendBlock(block.data(), 4), StatusTimeout);
  EXPECT_EQ(Process().LinkTimeout, 50u);  // the echo time-out is undone
}

TEST_F(ProtocolTest, BlockEchoTimeoutIsTheWireTimePlusFourMs) {
  struct Case {
    uint32_t count, baud, wantMs;
  };
  for (const Case& c : {Case{1, 38400, 4}, Case{16, 38400, 8}, Case{16, 19200, 12},
                        Case{255, 19200, 136}}) {
    auto line = UseFakeLine();
    line->echo = true;
    ASSERT_EQ(proto.Open(2, c.baud, 0, 1, 8), StatusOk);
    Process().EchoEnabled = 1;
    TProtocol::SetTimeout(500);
    line->calls.clear();
    const Bytes block(c.count, 0x33);
    ASSERT_EQ(proto.SendBlock(block.data(), c.count), StatusOk);
    const std::string want = "timeouts 200 100 " + std::to_string(c.wantMs) + " 100 " +
                             std::to_string(c.wantMs);
    const auto calls = line->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << c.count << "@" << c.baud;
    EXPECT_EQ(calls.back(), "timeouts 200 100 500 100 500");
    ResetAll();
  }
}

TEST_F(ProtocolTest, OpenMapsParityAndStopBitsAndRecordsTheCallersValues) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(3, 19200, 2, 1, 8), StatusOk);
  EXPECT_EQ(line->state.Parity, 3);    // mark
  EXPECT_EQ(line->state.StopBits, 2);  // two
  const TPortSettings& s = Process().PortSettings;
  EXPECT_EQ(s.PortIndex, 3);
  EXPECT_EQ(s.Parity, 2);
  EXPECT_EQ(s.StopBits, 1);
  EXPECT_EQ(s.DataBits, 8);
  EXPECT_EQ(s.BaudRate, 19200u);
  EXPECT_EQ(line->Calls()[0], "open /dev/ttyS2");
}

TEST_F(ProtocolTest, SecondOpenOfTheSameIndexKeepsTheDeviceAndDiscardsInput) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  TSerialPort32* port = Process().ActivePort.get();
  peer.Send({0x55, 0x66});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(OpenPort1(19200), StatusOk);
  EXPECT_EQ(Process().ActivePort.get(), port);
  EXPECT_EQ(port->BaudRate, 19200u);
  TProtocol::SetTimeout(50);
  uint8_t byte = 0;
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);

  auto line = UseFakeLine();
  ResetAll();
  line = UseFakeLine();
  ASSERT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusOk);
  ASSERT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusOk);
  EXPECT_EQ(line->opens, 1);
  EXPECT_EQ(line->closes, 0);
}

TEST_F(ProtocolTest, OpenOfAnotherIndexClosesTheFirstDeviceFirst) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusOk);
  ASSERT_EQ(proto.Open(3, 38400, 0, 1, 8), StatusOk);
  const auto calls = line->Calls();
  const auto close = std::find(calls.begin(), calls.end(), "close");
  const auto open3 = std::find(calls.begin(), calls.end(), "open /dev/ttyS2");
  ASSERT_NE(close, calls.end());
  EXPECT_LT(close, open3);
  EXPECT_EQ(Process().PortSettings.PortIndex, 3);
}

TEST_F(ProtocolTest, BadIndexGives6AndChangesNothing) {
  ASSERT_EQ(OpenPort1(), StatusOk);
  TSerialPort32* port = Process().ActivePort.get();
  for (uint8_t index : {0, 5}) {
    EXPECT_EQ(proto.Open(index, 19200, 2, 0, 7), StatusPortError);
    EXPECT_EQ(Process().ActivePort.get(), port);
    EXPECT_EQ(Process().PortSettings.PortIndex, 1);
    EXPECT_EQ(Process().PortSettings.BaudRate, 38400u);
    EXPECT_EQ(Process().PortSettings.StopBits, 1);
  }
}

TEST_F(ProtocolTest, StatusSixIsStickyUntilAnOpenSucceeds) {
  peer.SetEcho(false);
  ASSERT_EQ(OpenPort1(), StatusOk);
  SetPortDeviceName(2, "/nonexistent/ttyQ");
  EXPECT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusPortError);
  EXPECT_EQ(Process().ActivePort, nullptr);
  EXPECT_EQ(proto.SendByte(0x46), StatusPortError);

  // A port that exists again does not clear 6 by itself: transfers refuse without touching it.
  ASSERT_EQ(OpenPort1(), StatusOk);
  Process().ProtocolStatus = StatusPortError;
  EXPECT_EQ(proto.SendByte(0x46), StatusPortError);
  EXPECT_FALSE(peer.WaitForReceived(1, std::chrono::milliseconds(100)));
  EXPECT_EQ(proto.BytesSent, 0u);

  ASSERT_EQ(OpenPort1(), StatusOk);
  EXPECT_EQ(proto.SendByte(0x46), StatusOk);
  EXPECT_TRUE(peer.WaitForReceived(1, std::chrono::seconds(2)));
}

TEST_F(ProtocolTest, AbortIsCheckedOnlyForWaitsOfASecondOrMore) {
  auto line = UseFakeLine();
  ASSERT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusOk);
  uint8_t byte = 0;

  TProtocol::SetTimeout(999);
  CurrentThreadAbortTarget().Post();
  line->calls.clear();
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);
  auto calls = line->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read 1"), 1);
  EXPECT_TRUE(CurrentThreadAbortTarget().Take());  // still pending: nobody looked

  TProtocol::SetTimeout(1000);
  line->calls.clear();
  EXPECT_EQ(proto.ReceiveByte(byte), StatusTimeout);
  calls = line->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "read 1"), 2);  // one slice and the last read

  CurrentThreadAbortTarget().Post();
  EXPECT_EQ(proto.ReceiveByte(byte), StatusAborted);
  EXPECT_FALSE(CurrentThreadAbortTarget().Take());  // the check removed it
  EXPECT_EQ(Process().LinkTimeout, 1000u);
}

TEST_F(ProtocolTest, SendByteCheckReplyComparesTheByteAfterTheEcho) {
  ASSERT_EQ(OpenPort1(), StatusOk);
  Process().EchoEnabled = 1;
  peer.SetResponder([](uint8_t b) { return Bytes{b == 0x10 ? uint8_t{0x10} : uint8_t{0x00}}; });
  EXPECT_EQ(proto.SendByteCheckReply(0x10), StatusOk);
  EXPECT_EQ(proto.SendByteCheckReply(0x11), StatusReplyMismatch);
}

TEST_F(ProtocolTest, BaseOperationsAreNotProvidedAndDestructionClosesThePort) {
  auto line = UseFakeLine();
  {
    TProtocol other;
    ASSERT_EQ(other.Open(2, 38400, 0, 1, 8), StatusOk);
    uint8_t buffer[4] = {};
    EXPECT_EQ(other.WriteMemory(0, buffer, 4), StatusNotProvided);
    EXPECT_EQ(other.ReadMemory(0, buffer, 4), StatusNotProvided);
    EXPECT_EQ(other.Execute(0xF420), StatusNotProvided);
    EXPECT_EQ(other.Finish(), StatusNotProvided);
  }
  EXPECT_EQ(Process().ActivePort, nullptr);
  EXPECT_EQ(line->closes, 1);
}

TEST_F(ProtocolTest, SetTimeoutWithoutAPortIsAppliedByTheNextOpen) {
  auto line = UseFakeLine();
  TProtocol::SetTimeout(777);
  ASSERT_EQ(proto.Open(2, 38400, 0, 1, 8), StatusOk);
  EXPECT_EQ(line->Calls().back(), "timeouts 200 100 777 100 777");
}

}  // namespace
}  // namespace ecu
