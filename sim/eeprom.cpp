#include "sim/eeprom.h"

#include <fmt/core.h>

namespace sim {

TwoWireEeprom::TwoWireEeprom(bool present, uint64_t writeCycleNs, EventLog* log)
    : present_(present), writeCycleNs_(writeCycleNs), log_(log) {
  memory_.fill(0xFF);
}

void TwoWireEeprom::ResetBus() {
  phase_ = Phase::Idle;
  pull_ = false;
  page_.clear();
  scl_ = true;
  sdaMaster_ = true;
}

void TwoWireEeprom::Drive(bool scl, bool sda, uint64_t nowNs) {
  if (!present_) return;
  // The data line first: a start or stop condition is a data change while the clock stays high.
  if (sda != sdaMaster_) {
    const bool before = sdaMaster_ && !pull_;
    sdaMaster_ = sda;
    const bool after = sdaMaster_ && !pull_;
    if (scl_ && before != after) {
      if (after) Stop(nowNs); else Start(nowNs);
    }
  }
  if (scl != scl_) {
    scl_ = scl;
    if (scl) SclRise(sdaMaster_ && !pull_); else SclFall(nowNs);
  }
}

void TwoWireEeprom::Start(uint64_t nowNs) {
  (void)nowNs;
  phase_ = Phase::Receive;
  bits_ = 0;
  shift_ = 0;
  byteIndex_ = 0;
  reading_ = false;
  pull_ = false;
  page_.clear();  // a repeated start abandons an unfinished write
}

void TwoWireEeprom::Stop(uint64_t nowNs) {
  // The clock pulse of a stop condition looks like the first bit of a further byte.
  const bool write = phase_ == Phase::Receive && !reading_ && !page_.empty() && bits_ <= 1;
  phase_ = Phase::Idle;
  pull_ = false;
  if (!write) {
    page_.clear();
    return;
  }
  for (const auto& [addr, value] : page_) memory_[addr] = value;
  address_ = static_cast<uint16_t>((address_ & 0x7F0) | ((address_ + page_.size()) & 0x0F));
  ++writes_;
  busyUntilNs_ = nowNs + writeCycleNs_;
  if (log_ != nullptr) {
    log_->Add(nowNs, fmt::format("eeprom: write 0x{:03X}, {} byte(s), first 0x{:02X}", page_.front().first,
                                 page_.size(), page_.front().second));
  }
  page_.clear();
}

void TwoWireEeprom::SclRise(bool sda) {
  switch (phase_) {
    case Phase::Receive:
      if (bits_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
        ++bits_;
      }
      break;
    case Phase::AckIn:
      masterAck_ = !sda;
      break;
    default:
      break;
  }
}

void TwoWireEeprom::ByteReceived(uint64_t nowNs) {
  const uint8_t b = shift_;
  ackNext_ = true;
  if (byteIndex_ == 0) {
    if ((b & 0xF0) != 0xA0 || nowNs < busyUntilNs_) {
      ackNext_ = false;  // not addressed, or busy with a write cycle
    } else {
      reading_ = (b & 0x01) != 0;
      const uint16_t block = static_cast<uint16_t>((b >> 1) & 0x07);
      if (!reading_) address_ = static_cast<uint16_t>((block << 8) | (address_ & 0xFF));
    }
  } else if (byteIndex_ == 1) {
    address_ = static_cast<uint16_t>((address_ & 0x700) | b);
  } else {
    // Page write: the low four address bits wrap within the 16-byte page.
    const size_t n = static_cast<size_t>(byteIndex_ - 2);
    const uint16_t a = static_cast<uint16_t>((address_ & 0x7F0) | ((address_ + n) & 0x0F));
    if (n < 16) {
      page_.emplace_back(a, b);
    } else {
      page_[n % 16].second = b;
    }
  }
  ++byteIndex_;
}

void TwoWireEeprom::SendNextByte() {
  out_ = memory_[address_];
  address_ = static_cast<uint16_t>((address_ + 1) % kSize);
  bits_ = 0;
  pull_ = (out_ & 0x80) == 0;
  phase_ = Phase::Send;
}

void TwoWireEeprom::SclFall(uint64_t nowNs) {
  switch (phase_) {
    case Phase::Receive:
      if (bits_ == 8) {
        ByteReceived(nowNs);
        bits_ = 0;
        shift_ = 0;
        if (ackNext_) {
          pull_ = true;
          phase_ = Phase::AckOut;
        } else {
          phase_ = Phase::Idle;
        }
      }
      break;
    case Phase::AckOut:
      pull_ = false;
      if (reading_) {
        SendNextByte();
      } else {
        phase_ = Phase::Receive;
      }
      break;
    case Phase::Send:
      ++bits_;
      if (bits_ < 8) {
        pull_ = ((out_ << bits_) & 0x80) == 0;
      } else {
        pull_ = false;
        phase_ = Phase::AckIn;
        masterAck_ = false;
      }
      break;
    case Phase::AckIn:
      if (masterAck_) {
        SendNextByte();
      } else {
        phase_ = Phase::Idle;
      }
      break;
    case Phase::Idle:
      break;
  }
}

}  // namespace sim
