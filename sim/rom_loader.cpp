#include "sim/rom_loader.h"

#include <fmt/core.h>

namespace sim {

RomLoader::RomLoader(std::array<uint8_t, 0x10000 - kRamStart>& codeRam, EventLog* log)
    : ram_(codeRam), log_(log) {}

void RomLoader::Log(uint64_t nowNs, const std::string& text) {
  if (log_ != nullptr) log_->Add(nowNs, "loader: " + text);
}

void RomLoader::SetUnseenChange(uint16_t address, uint8_t mask, uint32_t times) {
  changeAt_ = address;
  changeMask_ = mask;
  changesLeft_ = times;
  changeEveryTime_ = times == 0;
}

void RomLoader::Reset() {
  state_ = State::WaitSync;
  frame_.clear();
  expected_ = 0;
  blockSize_ = 16;
  loadAddress_ = 0;
}

RomLoader::Outcome RomLoader::Receive(uint8_t byte, uint64_t nowNs) {
  if (state_ == State::WaitSync) {
    if (byte != 0x00) {
      Log(nowNs, fmt::format("byte 0x{:02X} ignored before synchronisation", byte));
      return {};
    }
    state_ = State::Idle;
    Log(nowNs, "synchronised");
    return {kAccepted, std::nullopt};
  }

  if (frame_.empty()) {
    switch (byte) {
      case 0x00: expected_ = 8; break;                  // header
      case 0x01: case 0x02: expected_ = blockSize_ + 2; break;  // data or end block
      default:
        Log(nowNs, fmt::format("unknown frame type 0x{:02X} rejected", byte));
        return {kRejected, std::nullopt};
    }
  }
  frame_.push_back(byte);
  if (frame_.size() < expected_) return {};
  Outcome outcome = FrameComplete(nowNs);
  frame_.clear();
  return outcome;
}

RomLoader::Outcome RomLoader::FrameComplete(uint64_t nowNs) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < frame_.size(); ++i) x ^= frame_[i];
  const uint8_t type = frame_[0];
  if (x != frame_.back()) {
    Log(nowNs, fmt::format("frame type 0x{:02X}: checksum 0x{:02X}, expected 0x{:02X}", type, frame_.back(), x));
    return {kBadChecksum, std::nullopt};
  }

  if (type == 0x00) {
    const uint16_t address = static_cast<uint16_t>((frame_[2] << 8) | frame_[3]);
    const uint8_t kind = frame_[1];
    if (kind != 0x00 && kind != 0x01) {
      Log(nowNs, fmt::format("header of unknown kind 0x{:02X} rejected", kind));
      return {kRejected, std::nullopt};
    }
    if (state_ == State::Loading) {
      Log(nowNs, "header rejected: a load is still open");
      return {kRejected, std::nullopt};
    }
    if (address < kRamStart) {
      Log(nowNs, fmt::format("header rejected: address 0x{:04X} outside RAM", address));
      return {kRejected, std::nullopt};
    }
    if (kind == 0x00) {
      const uint8_t sizeByte = frame_[6];
      if (sizeByte < 3) {
        Log(nowNs, fmt::format("load header rejected: block size byte 0x{:02X}", sizeByte));
        return {kRejected, std::nullopt};
      }
      blockSize_ = sizeByte - 2u;
      loadAddress_ = address;
      state_ = State::Loading;
      Log(nowNs, fmt::format("load header 0x{:04X}, block size {}", address, blockSize_));
      return {kAccepted, std::nullopt};
    }
    Log(nowNs, fmt::format("execute 0x{:04X}", address));
    return {kAccepted, address};
  }

  // Data or end block.
  if (state_ != State::Loading) {
    Log(nowNs, fmt::format("block type 0x{:02X} rejected: no load open", type));
    return {kRejected, std::nullopt};
  }
  size_t count = blockSize_;
  const uint8_t* data = &frame_[1];
  if (type == 0x02) {
    count = frame_[1];
    data = &frame_[2];
    if (count >= blockSize_) {
      Log(nowNs, fmt::format("end block rejected: {} data bytes", count));
      return {kRejected, std::nullopt};
    }
  }
  if (loadAddress_ + count > 0x10000) {
    Log(nowNs, fmt::format("block rejected: 0x{:04X} + {} runs past 0xFFFF", loadAddress_, count));
    return {kRejected, std::nullopt};
  }
  for (size_t i = 0; i < count; ++i) ram_[loadAddress_ - kRamStart + i] = data[i];
  if (changeAt_ && *changeAt_ >= loadAddress_ && *changeAt_ < loadAddress_ + count &&
      (changeEveryTime_ || changesLeft_ > 0)) {
    // Two bytes of one block changed alike: the XOR of the block stays as it was sent.
    const uint32_t at = *changeAt_;
    const uint32_t other = at + 1 < loadAddress_ + count ? at + 1 : at - 1;
    if (other >= loadAddress_) {
      ram_[at - kRamStart] ^= changeMask_;
      ram_[other - kRamStart] ^= changeMask_;
      if (!changeEveryTime_) --changesLeft_;
      Log(nowNs, fmt::format("block 0x{:04X}: bytes 0x{:04X} and 0x{:04X} changed by 0x{:02X}, its XOR "
                             "unchanged",
                             loadAddress_, at, other, changeMask_));
    }
  }
  if (type == 0x01) {
    Log(nowNs, fmt::format("data block 0x{:04X}", loadAddress_));
  } else {
    Log(nowNs, fmt::format("end block 0x{:04X}, {} byte(s)", loadAddress_, count));
    state_ = State::Idle;
  }
  loadAddress_ += static_cast<uint32_t>(count);
  return {kAccepted, std::nullopt};
}

}  // namespace sim
