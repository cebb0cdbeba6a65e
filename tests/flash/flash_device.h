// The device end of the Flash protocol for tests: gathers the host's request frames byte by
// byte (on the pseudo-terminal peer or the fake line) and answers each well-formed frame with
// whatever the test's handler returns, sent raw so that tests can answer malformed frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/bytes.h"
#include "support/fake_serial_device.h"
#include "support/pty_peer.h"

namespace ecu::test {

// ReplyFrame with a checksum off by one.
Bytes BadSumReplyFrame(const Bytes& body);

// Recognises "F", length, body, checksum; frames whose sum is not 0 are dropped, as the
// bootstraps do.
class RequestParser {
 public:
  std::optional<Bytes> Feed(uint8_t byte);

 private:
  enum class State { Prefix, Length, Body, Checksum } state_ = State::Prefix;
  uint8_t sum_ = 0;
  size_t length_ = 0;
  Bytes body_;
};

class FlashDevice {
 public:
  // Gets a request body; returns the raw bytes to answer (nothing for silence).
  using Handler = std::function<Bytes(const Bytes& body)>;

  void SetHandler(Handler handler);
  // The bodies of the well-formed requests received so far.
  std::vector<Bytes> Requests() const;

  // Answers through a pseudo-terminal peer / a fake line. The device is kept alive by them.
  static void Attach(PtyPeer& peer, const std::shared_ptr<FlashDevice>& device);
  static void Attach(FakeLine& line, const std::shared_ptr<FlashDevice>& device);

  Bytes Feed(uint8_t byte);

 private:
  mutable std::mutex mutex_;
  RequestParser parser_;
  Handler handler_;
  std::vector<Bytes> requests_;
};

// Answers CmdSetLimits as the carried bootstraps do: the erase limit's high byte at most 3,
// the program limit at most 25.
Bytes ClampingSetLimits(const Bytes& body);

}  // namespace ecu::test
