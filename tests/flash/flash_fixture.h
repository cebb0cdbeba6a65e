// A Flash protocol test: a TFlashPro on port 1 of the fixture's link with echo on, and a
// FlashDevice answering on the pseudo-terminal peer (or, after UseFakeFlashLine, the fake line).
#pragma once

#include <string>
#include <vector>

#include "flash/flash_device.h"
#include "flash/flash_protocol.h"
#include "link/progress.h"
#include "support/link_fixture.h"

namespace ecu::test {

class FlashTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    FlashDevice::Attach(peer, device);
  }

  Status OpenFlash() {
    link.echo = true;
    return flash.Open(Port(1), 38400, Parity::None, StopBits::Two, 8);
  }

  // New ports use the fake line, which echoes and is answered by the same device.
  std::shared_ptr<FakeLine> UseFakeFlashLine() {
    auto line = UseFakeLine();
    line->echo = true;
    FlashDevice::Attach(*line, device);
    return line;
  }

  // Reads and throws away what is left of a reply that a check stopped reading.
  void Drain() {
    const uint32_t kept = flash.Timeout();
    flash.SetTimeout(30);
    uint8_t byte = 0;
    while (flash.ReceiveByte(byte) == StatusOk) {
    }
    flash.SetTimeout(kept);
  }

  void Answer(FlashDevice::Handler handler) { device->SetHandler(std::move(handler)); }
  // Answers every request with the same raw bytes.
  void AnswerWith(const Bytes& reply) {
    Answer([reply](const Bytes&) { return reply; });
  }

  std::shared_ptr<FlashDevice> device = std::make_shared<FlashDevice>();
  TFlashPro flash{link};
};

// Counts the fake line's calls whose text starts with `prefix`.
inline int CountCalls(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Records the progress reported.
struct ProgressRecorder {
  ProgressFn Fn() {
    return [this](int percent) { shown.push_back(percent); };
  }
  std::vector<int> shown;
};

}  // namespace ecu::test
