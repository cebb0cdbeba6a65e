// A test fixture with its own link: port 1 is a pseudo-terminal whose far end is a PtyPeer
// that echoes like the adapter; after UseFakeLine every port the link opens is the in-memory
// fake line instead.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/abort.h"
#include "link/link.h"
#include "link/port_names.h"
#include "link/protocol.h"
#include "support/fake_serial_device.h"
#include "support/pty_peer.h"

namespace ecu::test {

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() { link.SetAbortToken(&abort); }

  // Makes every port the link opens from now on use the in-memory fake line.
  std::shared_ptr<FakeLine> UseFakeLine() {
    fakeLine_ = std::make_shared<FakeLine>();
    return fakeLine_;
  }

  // Port 1 is the pseudo-terminal; 2..4 their usual devices (the fake line, after UseFakeLine);
  // any other number names no device.
  std::string Port(int index) const {
    return index == 1 ? peer.SlavePath() : DefaultPortName(index);
  }

  // Closes the port and puts the link back to its first state.
  void ResetAll() {
    link.Close();
    fakeLine_.reset();
    link.echo = false;
    link.transferAttempts = 1;
    abort.Clear();
  }

  PtyPeer peer;
  std::shared_ptr<FakeLine> fakeLine_;
  AbortToken abort;
  Link link{[this]() -> std::unique_ptr<SerialDevice> {
    if (fakeLine_) return std::make_unique<FakeSerialDevice>(fakeLine_);
    return MakeNativeSerialDevice();
  }};
};

}  // namespace ecu::test
