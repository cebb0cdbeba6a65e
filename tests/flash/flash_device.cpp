#include "flash/flash_device.h"

#include <algorithm>

namespace ecu::test {

Bytes BadSumReplyFrame(const Bytes& body) {
  Bytes frame = ReplyFrame(body);
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  return frame;
}

std::optional<Bytes> RequestParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::Prefix:
      if (byte == 0x46) {
        sum_ = byte;
        body_.clear();
        state_ = State::Length;
      }
      return std::nullopt;
    case State::Length:
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (byte <= 0x55) {
        state_ = State::Prefix;
        return std::nullopt;
      }
      length_ = byte - 0x55u;
      state_ = State::Body;
      return std::nullopt;
    case State::Body:
      sum_ = static_cast<uint8_t>(sum_ + byte);
      body_.push_back(byte);
      if (body_.size() == length_) state_ = State::Checksum;
      return std::nullopt;
    case State::Checksum:
      state_ = State::Prefix;
      if (static_cast<uint8_t>(sum_ + byte) != 0) return std::nullopt;
      return body_;
  }
  return std::nullopt;
}

void FlashDevice::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<Bytes> FlashDevice::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

Bytes FlashDevice::Feed(uint8_t byte) {
  Handler handler;
  Bytes body;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Bytes> frame = parser_.Feed(byte);
    if (!frame) return {};
    requests_.push_back(*frame);
    handler = handler_;
    body = *frame;
  }
  return handler ? handler(body) : Bytes{};
}

void FlashDevice::Attach(PtyPeer& peer, const std::shared_ptr<FlashDevice>& device) {
  peer.SetResponder([device](uint8_t byte) { return device->Feed(byte); });
}

void FlashDevice::Attach(FakeLine& line, const std::shared_ptr<FlashDevice>& device) {
  line.onWrite = [device](FakeLine& l, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Bytes reply = device->Feed(data[i]);
      l.rx.insert(l.rx.end(), reply.begin(), reply.end());
    }
  };
}

Bytes ClampingSetLimits(const Bytes& body) {
  if (body.size() != 4 || body[0] != 0x90) return {};
  return ReplyFrame({0x90, body[1], std::min<uint8_t>(body[2], 3), std::min<uint8_t>(body[3], 25)});
}

}  // namespace ecu::test
