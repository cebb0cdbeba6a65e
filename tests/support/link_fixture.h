// A test fixture that starts every test from the process's start-up state, with port index 1
// pointing at a pseudo-terminal whose far end is a PtyPeer that echoes like the adapter.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "link/abort.h"
#include "link/port_table.h"
#include "link/process_state.h"
#include "link/protocol.h"
#include "support/fake_serial_device.h"
#include "support/pty_peer.h"

namespace ecu::test {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    SetPortDeviceName(1, peer.SlavePath());
  }
  void TearDown() override { ResetAll(); }

  // Makes every new port use the in-memory fake line instead of a real device.
  std::shared_ptr<FakeLine> UseFakeLine() {
    auto line = std::make_shared<FakeLine>();
    SetSerialDeviceFactory([line] { return std::make_unique<FakeSerialDevice>(line); });
    return line;
  }

  static void ResetAll() {
    ResetProcessState();
    ResetPortTable();
    SetSerialDeviceFactory({});
    CurrentThreadAbortTarget().Clear();
  }

  PtyPeer peer;
};

}  // namespace ecu::test
