// libFuzzer target for the host's side of every exchange with the ECU: the input chooses an
// exchange and its parameters, then plays the ECU's side of it (the C509 loader's answers, the
// boot program's replies, garbled, short, late or missing) on a line whose time is simulated.
// Besides crashes and sanitizer reports it stops on a call that does not return within its
// bound on the line's clock, and on a result that claims what the line never said.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "c509/loader_protocol.h"
#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "job/fast_transfer.h"
#include "job/job.h"
#include "link/link.h"
#include "support/virtual_line.h"

namespace {

using ecu::Status;
using Time = ecu::test::VirtualLine::Time;
using Ms = std::chrono::milliseconds;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "exchange broke a rule: %s\n", what);
    std::abort();
  }
}

// The fuzz input, read from the front; 0 once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool Empty() const { return size == 0; }
};

// The ECU: after each write of the host it plays the input's next steps, each a burst of bytes
// some time after the last one, until a step ends its turn.
class ScriptedEcu {
 public:
  explicit ScriptedEcu(Input& in) : in_(in) {}

  void OnWrite(ecu::test::VirtualLine& line, const uint8_t* data, size_t count, Time at) {
    if (count >= 3 && data[0] == 'F') request_.assign(data, data + count);
    cursor_ = std::max(cursor_, at);
    for (int step = 0; step < 16 && !in_.Empty(); ++step) {
      const uint8_t kind = in_.Byte();
      if (kind % 8 == 0) return;  // the turn ends: silence until the next write
      cursor_ += Delay(in_.Byte());
      switch (kind % 8) {
        case 1: Send(line, Frame(Body(in_.Byte() % 40, false), 0)); break;
        case 2: {
          std::vector<uint8_t> raw(in_.Byte() % 24);
          for (uint8_t& b : raw) b = in_.Byte();
          Send(line, raw);
          break;
        }
        case 3: Send(line, Frame(Body(in_.Byte() % 40, true), 0)); break;
        case 4: Send(line, Frame(Body(in_.Byte() % 40, true), 1)); break;
        case 5: {
          static constexpr uint8_t kAnswers[] = {0x55, 0xFE, 0xFF, 0x00};
          const uint8_t answer = in_.Byte();
          Send(line, {answer < 0xF0 ? kAnswers[answer % 4] : answer});
          break;
        }
        case 6: StreamFrames(line, 1 + in_.Byte() % 8); break;
        case 7: break;  // a pause only
      }
    }
  }

 private:
  // Up to 199 ms in 1 ms steps, then up to 9 minutes in 10 s steps.
  static std::chrono::microseconds Delay(uint8_t d) {
    return d < 200 ? std::chrono::microseconds(Ms(d)) : std::chrono::microseconds(Ms((d - 199) * 10000));
  }

  // A body of `n` bytes; with `answer` it begins with the code of the last request.
  std::vector<uint8_t> Body(size_t n, bool answer) {
    std::vector<uint8_t> body;
    if (answer) body.push_back(request_.size() >= 3 ? request_[2] : 0);
    while (body.size() < n + (answer ? 1 : 0)) body.push_back(in_.Byte());
    return body;
  }

  static std::vector<uint8_t> Frame(const std::vector<uint8_t>& body, uint8_t sumOffset) {
    std::vector<uint8_t> frame{'P', static_cast<uint8_t>(ecu::LengthOffset + body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    frame.push_back(static_cast<uint8_t>(0 - sum + sumOffset));
    return frame;
  }

  // Well-formed frames of the stream the last request asked for (a 0xB2), from its start.
  void StreamFrames(ecu::test::VirtualLine& line, int frames) {
    if (request_.size() < 9 || request_[2] != ecu::CmdStreamRead) return;
    uint32_t next = request_[3] | (request_[4] << 8);
    const uint32_t last = request_[5] | (request_[6] << 8);
    const uint32_t per = std::max<uint32_t>(request_[7], 1);
    const uint8_t fill = in_.Byte();
    for (int f = 0; f < frames && next <= last; ++f) {
      const uint32_t n = std::min(per, last - next + 1);
      std::vector<uint8_t> body{ecu::CmdStreamRead, static_cast<uint8_t>(next),
                                static_cast<uint8_t>(next >> 8)};
      body.insert(body.end(), n, fill);
      Send(line, Frame(body, 0));
      next += n;
    }
    request_.clear();
  }

  void Send(ecu::test::VirtualLine& line, const std::vector<uint8_t>& bytes) {
    cursor_ = line.Arrive(cursor_, bytes);
  }

  Input& in_;
  std::vector<uint8_t> request_;
  Time cursor_{};
};

// How long a read of `count` bytes with time-out `t` may wait: under a second, the port's total
// time-out (100 ms a byte beyond `t`); for a second or more, `t` itself (its slices are cut to
// the bound, the last to the millisecond above it).
uint64_t ReadMax(uint64_t count, uint64_t t) {
  if (t < 1000) return t + 100 * count;
  return t + 1;
}

struct Line {
  uint32_t baud;
  uint64_t Echo(uint64_t n) const { return n * 11000 / baud + 1 + ReadMax(n, n * 10000 / baud + 4); }
  uint64_t Drain() const { return 2000 + ReadMax(1, 50); }
};

class NullReporter final : public ecu::JobReporter {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t which = in.Byte();
  const uint8_t flags = in.Byte();
  static constexpr uint32_t kBauds[] = {38400, 19200, 9600, 38400};
  const Line wire{kBauds[flags & 3]};
  auto line = std::make_shared<ecu::test::VirtualLine>();
  line->echo = (flags & 4) == 0;
  ScriptedEcu ecuSide(in);
  line->onWrite = [&ecuSide](ecu::test::VirtualLine& l, const uint8_t* d, size_t n, Time at) {
    ecuSide.OnWrite(l, d, n, at);
  };
  ecu::Link link([line] { return std::make_unique<ecu::test::VirtualSerialDevice>(line); });
  ecu::TFlashPro flash(link);
  ecu::TC509Pro loader(link);
  Require(flash.Open("fuzz", wire.baud, ecu::Parity::None, ecu::StopBits::Two, 8) == ecu::StatusOk, "the line opens");
  flash.StopDtrSwitching();  // the DTR hold waits on the system's clock: not here
  link.echo = line->echo;
  link.transferAttempts = static_cast<uint8_t>(1 + (flags >> 3) % 3);
  const uint32_t t = 200 + 100 * ((flags >> 5) % 4);
  flash.SetTimeout(t);
  loader.SetTimeout(t);
  const uint8_t attempts = link.transferAttempts;
  const Time start = line->now;
  uint64_t bound = 0;
  Status s = ecu::StatusOk;

  switch (which % 10) {
    case 0: {
      const bool selfCheck = (in.Byte() & 1) != 0;
      if (selfCheck) {
        // The boot program's CRC of its own image: a length as the images have.
        const uint32_t length = 2000 + in.Word() % 2000;
        const uint32_t t2 = t + ecu::RangeCrcExtraMs(length);
        uint16_t crc = 0;
        s = ecu::SelfCheckCrc(flash, length, t, crc);
        bound = wire.Echo(4) + 6 * ReadMax(1, t2);
        Require(flash.Timeout() == t, "the self-check's longer bound leaves the time-out alone");
        break;
      }
      ecu::BootIdentity identity;
      s = ecu::Identify(flash, t, identity);
      bound = wire.Echo(4) + 11 * ReadMax(1, t);
      break;
    }
    case 1: {
      const uint16_t first = in.Word();
      const uint16_t last = in.Word();
      uint16_t crc = 0;
      s = ecu::RangeCrc(flash, first, last, t, crc);
      const uint64_t t2 = t + (last >= first ? ecu::RangeCrcExtraMs(uint32_t{last} - first + 1) : 0);
      bound = wire.Echo(8) + 7 * ReadMax(1, t2);
      Require(flash.Timeout() == t, "the CRC's longer bound leaves the time-out alone");
      break;
    }
    case 2: {
      const uint16_t first = in.Word();
      const uint32_t count = 1 + in.Word() % 1024;
      const uint16_t last = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, first + count - 1));
      const uint8_t per = static_cast<uint8_t>(1 + in.Byte() % ecu::kMaxStreamFrame);
      std::vector<uint8_t> out(uint32_t{last} - first + 1);
      s = ecu::StreamRead(flash, first, last, per, out.data(), attempts, t);
      // Every request brings a byte or counts against the attempts; each waits for its frames
      // (each byte within the time-out), then for a quiet line.
      const uint64_t n = out.size();
      const uint64_t frames = (n + per - 1) / per;
      const uint64_t request = wire.Echo(9) + (n + frames * 7) * ReadMax(1, t);
      const uint64_t quiet = ecu::LineTimeMs(n + frames * 7, 9600, ecu::kBitsPerChar) + t + ReadMax(1, 50);
      bound = (n + 1) * attempts * (request + quiet);
      break;
    }
    case 3: {
      const uint16_t first = in.Word();
      const uint32_t count = 1 + in.Word() % 600;
      if (first + count > 0x10000) break;
      std::vector<uint8_t> bytes(count);
      for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 13);
      ecu::ProgramFailure failure;
      s = ecu::PipelinedWrite(flash, first, bytes.data(), count, attempts, t, failure);
      if (s == ecu::StatusFlashFailure) {
        Require(failure.address >= first && failure.address < first + count,
                "a failure lies in the range written");
      }
      // Per batch: its wire time, then reads of up to 256 bytes until nothing has come for the
      // time-out, no more than the echo and a reply's worth; then a quiet line.
      const uint64_t batch = count + (count + 31) / 32 * 4 + 8;
      const uint64_t reads = batch + 8 + 256 + 2;
      const uint64_t exchange = batch * 11000 / wire.baud + reads * ReadMax(256, t + batch * 11000 / wire.baud);
      const uint64_t quiet = (batch + 16) * 11000 / 9600 + t + ReadMax(1, 150);
      bound = (count + 1) * attempts * (exchange + quiet);
      break;
    }
    case 4: {
      bool begun = false;
      flash.SetTimeout(ecu::kEraseTimeoutMs);
      s = ecu::EraseWithNotice(flash, 500, ecu::kEraseTimeoutMs, begun);
      bound = wire.Echo(4) + 500 + 100 + ecu::kEraseTimeoutMs + 100 + 1000 + 100;
      if (s == ecu::StatusOk || s == ecu::StatusEraseFailed) Require(begun, "a reply means begun");
      break;
    }
    case 5: {
      NullReporter reporter;
      ecu::FlashState state = ecu::FlashState::Untouched;
      const bool notice = (in.Byte() & 1) != 0;
      s = ecu::EraseForProgramming(flash, reporter, state, notice);
      if (notice) {
        bound = ecu::EraseStepBoundMs(wire.baud);
      } else {
        // The classic erase: its reply's first byte within the erase's time-out, the rest within
        // a second a byte; three sends at most.
        const uint64_t limits = wire.Echo(8) + 7 * ReadMax(1, ecu::kTransferTimeoutMs);
        const uint64_t erase = wire.Echo(4) + ReadMax(1, ecu::kEraseTimeoutMs) + 7 * ReadMax(1, 1000);
        const uint64_t drain = 2000 + ReadMax(1, 150);
        bound = 3 * (limits + drain) + 3 * (erase + drain);
      }
      if (s == ecu::StatusOk) Require(state == ecu::FlashState::Erased, "an erase is recorded");
      break;
    }
    case 6: {
      const uint16_t address = in.Word();
      const uint8_t count = static_cast<uint8_t>(1 + in.Byte() % ecu::kMaxRead);
      uint8_t buffer[256] = {};
      s = flash.ReadMemory(ecu::MemorySpace::Flash, address, buffer, count);
      const uint64_t block = wire.Echo(9) + ReadMax(1, t) + (count + 3) * ReadMax(1, std::min<uint32_t>(t, 1000));
      bound = attempts * (block + wire.Drain());
      break;
    }
    case 7: {
      const uint16_t address = in.Word();
      const uint8_t count = static_cast<uint8_t>(1 + in.Byte() % ecu::kMaxFlashWrite);
      uint8_t bytes[ecu::kMaxFlashWrite] = {};
      s = flash.WriteMemory(ecu::MemorySpace::Flash, address, bytes, count);
      const uint64_t block = wire.Echo(9 + count) + ReadMax(1, t) + 9 * ReadMax(1, std::min<uint32_t>(t, 1000));
      bound = attempts * (block + wire.Drain());
      break;
    }
    case 8: {
      const uint32_t length = in.Byte() % 80;
      std::vector<uint8_t> image(length, 0xA5);
      s = loader.LoadImage(0xF400, image.data(), length, {}, {});
      if (s == ecu::StatusOk) s = loader.Execute(0xF420);
      // Per frame: its bytes one at a time or as one block, the answer, a filler and its
      // answer, a drain; five sends at most. Per load: a close (two flushes around an end
      // block), a header and every block; a block may start a load again up to four times.
      const uint64_t n = loader.LoadBlockSize + 2;
      const uint64_t frame = 5 * (n * wire.Echo(1) + wire.Echo(n) + 3 * ReadMax(1, t) + wire.Drain());
      const uint64_t flush = 2 * wire.Drain() + 2 * (n + 8) * (wire.Echo(1) + ReadMax(1, 50));
      const uint64_t blocks = length / 16 + 2;
      const uint64_t load = 2 * flush + frame * (blocks + 2);
      bound = wire.Echo(1) + ReadMax(1, t) + (blocks + 1) * 5 * load + frame;
      break;
    }
    case 9: {
      ecu::FastCommands fast;
      fast.rangeCrc = true;
      fast.streamRead = (in.Byte() & 1) != 0;
      const uint16_t address = in.Word();
      const uint32_t count = 1 + in.Word() % 1024;
      if (address + count > 0x10000) break;
      std::vector<ecu::ImageWrite> writes(1);
      writes[0].address = address;
      writes[0].bytes.assign(count, 0x5A);
      ecu::VerifyReport report;
      s = ecu::VerifyWritesByCrc(flash, fast, writes, report, {}, {});
      Require(s != ecu::StatusOk || (report.bytesDiffering == 0 && !report.unstable),
              "verified means no difference and no unstable range");
      Require(!report.unstable ||
                  (report.unstableFirst >= address && report.unstableLast < address + count &&
                   report.unstableFirst <= report.unstableLast),
              "an unstable range lies in the range verified");
      // CRC exchanges (ten tries each) and read-backs: at most two narrowings of the range,
      // each about 2 log2(n) CRCs and reads of up to 256 bytes.
      const uint64_t crc = 10 * (wire.Echo(8) + 7 * ReadMax(1, t + ecu::RangeCrcExtraMs(count)) + wire.Drain());
      const uint64_t perFrame = 64;
      const uint64_t readBack =
          fast.streamRead ? (257) * 10 * (wire.Echo(9) + (256 + 6 * 256) * ReadMax(1, t) + 256 * 10000 / 9600 + t + 150)
                          : (256 / perFrame + 1) * 10 * (wire.Echo(9) + ReadMax(1, t) + (perFrame + 3) * ReadMax(1, std::min<uint32_t>(t, 1000)) + wire.Drain());
      bound = 2 * (2 * 12 * crc + 2 * 16 * readBack) + 2 * crc;
      break;
    }
  }
  const auto took = std::chrono::duration_cast<Ms>(line->now - start).count();
  if (static_cast<uint64_t>(took) > bound) {
    std::fprintf(stderr, "exchange %d took %lld ms on the line's clock, bound %llu ms (status %d)\n",
                 which % 10, static_cast<long long>(took), static_cast<unsigned long long>(bound),
                 static_cast<int>(s));
    std::abort();
  }
  return 0;
}
