#include "flash/fast_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "link/link.h"

namespace ecu {
namespace {

constexpr uint32_t kPipelineQuietMs = 150;
// Identifications asked for when a pipelined write's batches go unanswered.
constexpr uint8_t kIdentifyTries = 3;
// What is still on its way is reckoned at the slowest line speed the boot programs run at.
constexpr uint32_t kSlowestBaud = 9600;
// The erase's reply: a reply frame is whole within this of its first byte; a pause this long
// after the notice ends it, so that what follows is the reply; more bytes than this are not an
// answer to an erase.
constexpr uint32_t kInFrameMs = 1000;
constexpr uint32_t kFrameGapMs = 100;
constexpr size_t kMostBack = 64;
// The erase's listener and the wait for a pipelined batch's reply read in slices of this much
// and look at the stop after each (with the port's 100 ms a byte, the erase's listener sees a
// stop within 350 ms).
constexpr long long kListenSliceMs = 250;
using Clock = std::chrono::steady_clock;

}  // namespace

// The commands defined here, over TFlashPro's exchange; each takes the bound of its replies
// as an argument.
class FastCommandExchange {
 public:
  // One streaming request from `next` to `last`; keeps every good frame and moves `next` past
  // it. Returns at the first bad or missing frame, with that frame's status.
  static Status Stream(TFlashPro& flash, uint32_t& next, uint16_t last, uint8_t perFrame,
                       uint16_t first, uint8_t* out, uint32_t replyMs,
                       const std::function<void(uint32_t)>& progress,
                       const std::function<bool()>& stop) {
    const TFlashPro::Exchange exchange(flash);
    const uint8_t body[] = {CmdStreamRead, static_cast<uint8_t>(next),
                            static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(last),
                            static_cast<uint8_t>(last >> 8), perFrame};
    if (const Status s = flash.SendRequest(body, sizeof body, replyMs); s != StatusOk) return s;
    while (next <= last) {
      // B2 address lo, hi, data (the frame ends in its CRC)
      const uint32_t count = std::min<uint32_t>(perFrame, last - next + 1u);
      TFlashPro::Reply frame;
      if (const Status s = flash.ReadReply(CmdStreamRead, ReplyLengths::Is(count + 3),
                                           ReplyCheck::Crc, replyMs, frame);
          s != StatusOk) {
        return s;
      }
      if (static_cast<uint32_t>(frame.body[1] | (frame.body[2] << 8)) != next) {
        return StatusUnexpectedReply;
      }
      std::memcpy(out + (next - first), frame.body + 3, count);
      next += count;
      if (progress) progress(next - first);
      if (stop && stop()) return StatusAborted;
    }
    return StatusOk;
  }

  // One batch of a pipelined write. The batch goes out in pieces, never more than four pieces
  // ahead of what has come back: the echo is read while the batch goes out, so that neither
  // side's buffers overflow, and the pieces ahead keep the line busy for longer than a host or
  // adapter that is late with the echo holds it up (at 38400 baud about 290 ms; the boot
  // program takes a gap longer than its byte time-out as the end of the batch). Everything that
  // comes back (the echo, then the reply) is gathered until it ends in a well-formed reply.
  // The echo is not compared: noise may drop or change its bytes while the boot program got
  // the frames right, and the reply alone says what was programmed. `reply` gets the body.
  // `stop` is asked after each piece sent and after each read while the reply is awaited: a stop
  // request ends the batch there (the boot program replies to the batch cut short once the line
  // is quiet, or to the whole batch once programmed) with StatusAborted.
  static Status Batch(TFlashPro& flash, uint16_t first, const uint8_t* data, uint32_t count,
                      uint32_t replyMs, uint8_t (&reply)[5], const std::function<bool()>& stop) {
    constexpr size_t kPiece = 256;
    constexpr size_t kPiecesAhead = 4;
    // "P", 0x5A, then B3 status, address lo, hi, value, then the CRC lo, hi
    const size_t replyPrefix = std::strlen(flash.ReplyPrefix);
    const size_t replyFrame = replyPrefix + 1 + 5 + 2;
    const TFlashPro::Exchange exchange(flash);
    flash.BeginCommand(replyMs);
    Link& link = flash.GetLink();
    const std::vector<uint8_t> batch = PipelineBatch(flash.RequestPrefix, first, data, count);
    const uint32_t baud = link.Settings().baudRate;
    const size_t echo = link.echo ? batch.size() : 0;
    // Bytes the echo may lose before a reply-shaped end of what came back is taken as the reply.
    const size_t echoSlack = echo / 64 + 2;
    // More than the echo and a reply coming back is not an answer to this batch.
    const size_t mostBack = echo + replyFrame + 256;
    // The exchange fails once nothing has come back for `replyMs` after the line could have
    // carried all that was sent (11 bits a byte) and after the last byte that came back: the
    // reply follows the last frame once it is programmed, or the boot program's byte time-out.
    // A late echo (a busy host, an adapter's latency) thus delays the end, and every wait stays
    // bounded, since no more than `mostBack` bytes are taken.
    auto lineFree = link.Now();
    auto lastBack = lineFree;
    std::vector<uint8_t> in(batch.size() + 64);
    size_t got = 0;
    size_t sent = 0;
    auto replyAtEnd = [&] {
      if (got < replyFrame || got + echoSlack < echo + replyFrame) return false;
      return flash.CheckReplyFrame(in.data() + got - replyFrame, replyFrame, CmdPipelinedWrite,
                                   ReplyCheck::Crc) == StatusOk;
    };
    while (!(sent == batch.size() && replyAtEnd())) {
      // Without an echo nothing comes back before the reply: the whole batch goes at once.
      const size_t ahead = link.echo ? kPiecesAhead * kPiece : batch.size();
      while (sent < batch.size() && sent < got + ahead) {
        const size_t n = std::min(kPiece, batch.size() - sent);
        const auto wire = LineTime(n, baud, kBitsPerChar);
        if (const Status s = link.Write(batch.data() + sent, static_cast<uint32_t>(n),
                                        LineTimeMs(n, baud, kBitsPerChar) + replyMs);
            s != StatusOk) {
          return s;
        }
        lineFree = std::max(lineFree, link.Now()) + wire;
        flash.BytesSent += static_cast<uint32_t>(n);
        sent += n;
        if (stop && stop()) return StatusAborted;
      }
      const auto now = link.Now();
      const auto deadline =
          std::max(lineFree, lastBack) + std::chrono::milliseconds(replyMs);
      if (now >= deadline || got > mostBack) return got > echo ? StatusBadLength : StatusTimeout;
      // A read returns when its count is in, or when the line has paused: ask for the echo of
      // the oldest piece on its way (the next ones keep the line busy meanwhile), and at the
      // end for the rest of the echo and the reply.
      const size_t due = sent < batch.size() ? std::min(kPiece, sent - std::min(sent, got))
                                             : (echo + replyFrame > got ? echo + replyFrame - got : 1);
      const size_t want = std::clamp<size_t>(due, 1, kPiece);
      if (got + want > in.size()) in.resize(got + want + 64);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      bool aborted = false;
      // In slices, each followed by a look at `stop`: the boot program may take a while to
      // program the last frames before it replies.
      const uint32_t n = link.Read(in.data() + got, static_cast<uint32_t>(want),
                                   static_cast<uint32_t>(std::clamp<long long>(
                                       left.count(), 1, kListenSliceMs)),
                                   aborted);
      if (n > 0) lastBack = link.Now();
      got += n;
      flash.BytesReceived += n;
      if (aborted || (stop && stop())) return StatusAborted;
    }
    std::memcpy(reply, in.data() + got - replyFrame + replyPrefix + 1, 5);
    return StatusOk;
  }

  // Everything that comes back after the request (its echo, the notice, the erase's reply) is
  // taken as one stream, and the erase's reply is the first well-formed frame of its shape in it:
  // a garbled echo or notice thus loses nothing of what follows.
  static Status EraseWithNotice(TFlashPro& flash, uint32_t noticeMs, uint32_t eraseMs,
                                bool& begun) {
    const TFlashPro::Exchange exchange(flash);
    begun = false;
    flash.BeginCommand(eraseMs);
    Link& link = flash.GetLink();
    const uint8_t body[] = {CmdEraseWithNotice};
    const std::vector<uint8_t> request = BuildRequestFrame(flash.RequestPrefix, body, sizeof body);
    const uint32_t wireMs = LineTimeMs(request.size(), link.Settings().baudRate, kBitsPerChar) + 1;
    if (const Status s = link.Write(request.data(), static_cast<uint32_t>(request.size()),
                                    wireMs + noticeMs);
        s != StatusOk) {
      return s;
    }
    flash.BytesSent += static_cast<uint32_t>(request.size());
    const size_t echo = link.echo ? request.size() : 0;
    return ListenForErase(flash, echo, link.Now() + std::chrono::milliseconds(wireMs + noticeMs),
                          eraseMs, true, begun);
  }

  static Status AwaitEraseReply(TFlashPro& flash, uint32_t waitMs, bool& alive) {
    const TFlashPro::Exchange exchange(flash);
    return ListenForErase(flash, 0, {}, waitMs, false, alive);
  }

  // Reads what comes back after an erase request (`echo` bytes of it are the request's own echo)
  // and looks for the erase's reply at the end of it after every byte. With `notice`, the bytes
  // must go beyond the echo by `noticeBy` (else StatusTimeout with `begun` false); their burst is
  // the notice. Without it, nothing is waited for but the reply. From the first byte beyond the
  // echo (`begun`) the reply must begin within `eraseMs`; a later burst (after a pause of
  // kFrameGapMs) is the reply, and like any frame it must be whole within kInFrameMs of its
  // first byte, else it came garbled (StatusChecksumError). More than kMostBack bytes are not
  // an answer to an erase (StatusUnexpectedReply).
  static Status ListenForErase(TFlashPro& flash, size_t echo, Clock::time_point noticeBy,
                               uint32_t eraseMs, bool notice, bool& begun) {
    Link& link = flash.GetLink();
    const size_t prefix = std::strlen(flash.ReplyPrefix);
    const size_t replyFrame = prefix + 1 + 5 + 1;  // prefix, length, 0x91, count, 0, 0, sum
    std::vector<uint8_t> in;
    // The erase's reply at the end of what came, if it is there: its erase count.
    auto replyAtEnd = [&](uint16_t& count) {
      if (in.size() < replyFrame) return false;
      const uint8_t* r = in.data() + in.size() - replyFrame;
      if (flash.CheckReplyFrame(r, replyFrame, CmdEraseFlash, ReplyCheck::Sum) != StatusOk) {
        return false;
      }
      count = static_cast<uint16_t>(r[prefix + 2] | (r[prefix + 3] << 8));
      return true;
    };
    begun = false;
    const auto listening = link.Now();
    Clock::time_point replyBy = listening + std::chrono::milliseconds(eraseMs);
    Clock::time_point lastByte{};
    bool replyStarted = false;
    Clock::time_point replyStart{};
    while (true) {
      if (in.size() >= kMostBack) return StatusUnexpectedReply;
      const Clock::time_point deadline =
          !begun && notice ? noticeBy
          : replyStarted   ? replyStart + std::chrono::milliseconds(kInFrameMs)
                           : replyBy;
      // What has come is read before the time-out is judged: a host held up past it still
      // sees a notice that was there in time.
      // Reads of under a second, each of which may overrun its time-out by the port's per-byte
      // allowance: the deadline itself is overrun by no more than that.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - link.Now()).count();
      uint8_t byte = 0;
      bool aborted = false;
      const uint32_t n = link.Read(
          &byte, 1, static_cast<uint32_t>(std::clamp<long long>(left, 1, kListenSliceMs)), aborted);
      if (aborted || link.TakeAbortRequest()) return StatusAborted;
      const auto now = link.Now();
      if (n == 0) {
        if (now < deadline) continue;
        return replyStarted ? StatusChecksumError : StatusTimeout;
      }
      flash.BytesReceived += n;
      in.push_back(byte);
      if (!begun && in.size() > echo) {
        // More than the echo has come: the boot program has answered, so the erase has begun
        // (or has ended at once, for a chip it does not know). Without notice this byte is the
        // reply's first.
        begun = true;
        replyBy = now + std::chrono::milliseconds(eraseMs);
        if (!notice) {
          replyStarted = true;
          replyStart = now;
        }
      } else if (begun && !replyStarted && now - lastByte >= std::chrono::milliseconds(kFrameGapMs)) {
        replyStarted = true;
        replyStart = now;
      }
      lastByte = now;
      uint16_t count = 0;
      if (begun && replyAtEnd(count)) {
        return count == flash.EraseLimit ? StatusEraseFailed : StatusOk;
      }
    }
  }

  // The rest of a broken stream from `from` to `last`: takes bytes until none has come for
  // `quietMs` (at most `boundMs` in all) and keeps every frame in them that passes the reply
  // checks, at one of the stream's frame addresses (the prefix and length byte of a frame
  // whose start was taken by the broken one are known, so it counts too). `have` marks the
  // frames of `perFrame` bytes from `first` that are in `out`; returns how many it added.
  static uint32_t Salvage(TFlashPro& flash, uint32_t from, uint16_t last, uint8_t perFrame,
                          uint16_t first, uint8_t* out, std::vector<bool>& have, uint32_t quietMs,
                          uint32_t boundMs) {
    std::vector<uint8_t> rest;
    Link& link = flash.GetLink();
    const auto end = link.Now() + std::chrono::milliseconds(boundMs);
    uint8_t byte = 0;
    while (link.Now() < end && flash.ReceiveByte(byte, quietMs) == StatusOk) rest.push_back(byte);
    flash.BytesReceived += rest.size();
    const size_t prefixSize = std::strlen(flash.ReplyPrefix);
    uint32_t added = 0;
    for (size_t i = 0; i + 3 <= rest.size(); ++i) {
      if (rest[i] != CmdStreamRead) continue;
      const uint32_t address = rest[i + 1] | (rest[i + 2] << 8);
      if (address < from || address > last || (address - from) % perFrame != 0) continue;
      const uint32_t count = std::min<uint32_t>(perFrame, last - address + 1u);
      const auto length = static_cast<uint8_t>(LengthOffset + count + 3);
      if (i > 0 && rest[i - 1] != length) continue;
      if (i + 3 + count + 2 > rest.size()) continue;
      // The frame as it would have come whole: prefix, length, body, CRC.
      std::vector<uint8_t> frame(flash.ReplyPrefix, flash.ReplyPrefix + prefixSize);
      frame.push_back(length);
      frame.insert(frame.end(), rest.begin() + static_cast<std::ptrdiff_t>(i),
                   rest.begin() + static_cast<std::ptrdiff_t>(i + 3 + count + 2));
      if (flash.CheckReplyFrame(frame.data(), frame.size(), CmdStreamRead, ReplyCheck::Crc) !=
          StatusOk) {
        continue;
      }
      const uint32_t index = (address - first) / perFrame;
      if (!have[index]) {
        std::memcpy(out + (address - first), rest.data() + i + 3, count);
        have[index] = true;
        ++added;
      }
      i += 3 + count + 1;
    }
    return added;
  }

  // Drops what still comes until the line has been quiet for `quietMs`, at most `boundMs`.
  static void WaitForQuiet(TFlashPro& flash, uint32_t quietMs, uint32_t boundMs) {
    flash.BytesReceived += flash.GetLink().DrainUntilQuiet(quietMs, boundMs);
  }
};

bool BootIdentity::Serves(uint8_t code) const {
  if (code >= 0x90 && code <= 0x9F) return (served9x >> (code - 0x90)) & 1;
  if (code >= 0xB0 && code <= 0xB7) return (servedBx >> (code - 0xB0)) & 1;
  return false;
}

// B0  ->  B0 version, served 9x lo, hi, served Bx, manufacturer, device, banks [, EEPROM ack]
Status Identify(TFlashPro& flash, uint32_t replyMs, BootIdentity& identity) {
  const uint8_t body[] = {CmdIdentify};
  TFlashPro::Reply reply;
  // Version 5 on appends whether the EEPROM acknowledged.
  if (const Status s = flash.Command(body, 1, ReplyLengths::Either(8, 9), replyMs, reply);
      s != StatusOk) {
    return s;
  }
  identity.version = reply.body[1];
  identity.served9x = static_cast<uint16_t>(reply.body[2] | (reply.body[3] << 8));
  identity.servedBx = reply.body[4];
  identity.manufacturer = reply.body[5];
  identity.device = reply.body[6];
  identity.banks = reply.body[7];
  identity.eepromReported = reply.size == 9;
  identity.eepromAcknowledged = reply.size == 9 && reply.body[8] != 0;
  return StatusOk;
}

// B7  ->  B7 CRC lo, hi  (CRC)
Status SelfCheckCrc(TFlashPro& flash, uint32_t imageLength, uint32_t replyMs, uint16_t& crc) {
  const uint8_t body[] = {CmdSelfCheck};
  const uint32_t boundMs = replyMs + RangeCrcExtraMs(imageLength);
  const TFlashPro::Exchange exchange(flash);
  if (const Status s = flash.SendRequest(body, sizeof body, boundMs); s != StatusOk) return s;
  TFlashPro::Reply reply;
  if (const Status s =
          flash.ReadReply(CmdSelfCheck, ReplyLengths::Is(3), ReplyCheck::Crc, boundMs, reply);
      s != StatusOk) {
    return s;
  }
  crc = static_cast<uint16_t>(reply.body[1] | (reply.body[2] << 8));
  return StatusOk;
}

Status EraseWithNotice(TFlashPro& flash, uint32_t noticeMs, uint32_t eraseMs, bool& begun) {
  return FastCommandExchange::EraseWithNotice(flash, noticeMs, eraseMs, begun);
}

Status AwaitEraseReply(TFlashPro& flash, uint32_t waitMs, bool& alive) {
  return FastCommandExchange::AwaitEraseReply(flash, waitMs, alive);
}

uint32_t RangeCrcExtraMs(uint32_t count) { return (count * 50u + 999u) / 1000u; }

// B1 first lo, hi, last lo, hi  ->  B1 CRC lo, hi
Status RangeCheckCommand(TFlashPro& flash, uint8_t code, uint16_t first, uint16_t last,
                         uint8_t replyLength, uint32_t boundMs, TFlashPro::Reply& reply) {
  if (last < first) return StatusNotProvided;
  const uint8_t body[] = {code, static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                          static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)};
  return flash.Command(body, sizeof body, ReplyLengths::Is(replyLength), boundMs, reply);
}

Status RangeCrc(TFlashPro& flash, uint16_t first, uint16_t last, uint32_t replyMs,
                uint16_t& crc) {
  TFlashPro::Reply reply;
  const uint32_t boundMs = replyMs + RangeCrcExtraMs(uint32_t{last} - first + 1);
  if (const Status s = RangeCheckCommand(flash, CmdRangeCrc, first, last, 3, boundMs, reply);
      s != StatusOk) {
    return s;
  }
  crc = static_cast<uint16_t>(reply.body[1] | (reply.body[2] << 8));
  return StatusOk;
}

Status StreamRead(TFlashPro& flash, uint16_t first, uint16_t last, uint8_t perFrame,
                  uint8_t* out, uint8_t attempts, uint32_t replyMs,
                  const std::function<void(uint32_t)>& progress,
                  const std::function<bool()>& stop) {
  if (last < first || perFrame == 0 || perFrame > kMaxStreamFrame) return StatusNotProvided;
  // A stream cannot be stopped once it runs: after a bad frame the rest of it is taken in, and
  // its good frames are kept (each carries its address and a CRC), so that a noisy line costs
  // the broken frames, not the rest of the stream. The next request starts at the first frame
  // missing and takes in the frames missing after it, across runs of frames already in that are
  // shorter than a request costs (a request, its echo and the quiet wait after a break take
  // about two frames' time).
  constexpr size_t kMergeFrames = 2;
  const uint32_t size = uint32_t{last} - first + 1u;
  std::vector<bool> have((size + perFrame - 1u) / perFrame, false);
  uint32_t haveBytes = 0;
  const auto frameBytes = [&](size_t index) {
    return std::min<uint32_t>(perFrame, size - static_cast<uint32_t>(index) * perFrame);
  };
  const auto mark = [&](size_t index) {
    if (have[index]) return false;
    have[index] = true;
    haveBytes += frameBytes(index);
    return true;
  };
  const auto reportFrame = [&](uint32_t inSoFar) {
    // Stream reports the byte count up to the end of its latest frame.
    if (mark((inSoFar - 1u) / perFrame) && progress) progress(haveBytes);
  };
  uint8_t fruitless = 0;
  Status status = StatusOk;
  size_t missing = 0;  // the first frame not in
  while (true) {
    while (missing < have.size() && have[missing]) ++missing;
    if (missing == have.size()) break;
    size_t lastFrame = missing;
    for (size_t k = missing + 1; k < have.size();) {
      if (!have[k]) {
        lastFrame = k++;
        continue;
      }
      size_t run = k;
      while (run < have.size() && have[run]) ++run;
      if (run == have.size() || run - k > kMergeFrames) break;
      k = run;
    }
    uint32_t next = first + static_cast<uint32_t>(missing) * perFrame;
    const uint32_t from = next;
    const uint32_t end = std::min<uint32_t>(last, first + static_cast<uint32_t>(lastFrame + 1) * perFrame - 1u);
    const uint32_t before = haveBytes;
    status = FastCommandExchange::Stream(flash, next, static_cast<uint16_t>(end), perFrame, first,
                                         out, replyMs, reportFrame, stop);
    if (status == StatusOk) {
      fruitless = 0;
      continue;
    }
    if (status == StatusAborted) return status;
    // The rest of the stream is still coming: at most its wire time (frames of n + 7 bytes at
    // the slowest line speed of 9600 baud) and the reply's bound.
    const uint32_t left = next <= end ? end - next + 1u : 0u;
    const uint32_t frames = (left + perFrame - 1u) / perFrame;
    const uint32_t wireMs = LineTimeMs(left + frames * 7u, kSlowestBaud, kBitsPerChar);
    std::vector<bool> salvaged = have;
    if (FastCommandExchange::Salvage(flash, from, static_cast<uint16_t>(end), perFrame, first, out,
                                     salvaged, 50, wireMs + replyMs) > 0) {
      for (size_t k = 0; k < have.size(); ++k) {
        if (salvaged[k]) mark(k);
      }
      if (progress) progress(haveBytes);
    }
    fruitless = haveBytes > before ? 0 : static_cast<uint8_t>(fruitless + 1);
    if (fruitless >= std::max<uint8_t>(attempts, 1)) return status;
  }
  return StatusOk;
}

std::vector<uint8_t> PipelineBatch(const char* requestPrefix, uint16_t first,
                                   const uint8_t* data, uint32_t count) {
  const uint8_t body[] = {CmdPipelinedWrite, static_cast<uint8_t>(first),
                          static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(count),
                          static_cast<uint8_t>(count >> 8)};
  std::vector<uint8_t> bytes = BuildRequestFrame(requestPrefix, body, sizeof body);
  bytes.reserve(bytes.size() + count + (count + kPipelineFrame - 1) / kPipelineFrame * 4);
  for (uint32_t offset = 0; offset < count; offset += kPipelineFrame) {
    const uint32_t n = std::min<uint32_t>(kPipelineFrame, count - offset);
    const uint32_t address = first + offset;
    // The CRC of the address and the data: any burst of up to 16 bits shows, a byte of 0xFF
    // read as 0x00 included.
    const size_t frameStart = bytes.size();
    bytes.push_back(static_cast<uint8_t>(address));
    bytes.push_back(static_cast<uint8_t>(address >> 8));
    bytes.insert(bytes.end(), data + offset, data + offset + n);
    const uint16_t crc = Crc16Ccitt(bytes.data() + frameStart, bytes.size() - frameStart);
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
  }
  return bytes;
}

Status PipelinedWrite(TFlashPro& flash, uint16_t first, const uint8_t* data, uint32_t count,
                      uint8_t attempts, uint32_t replyMs, ProgramFailure& failure,
                      const std::function<void(uint32_t)>& progress,
                      const std::function<bool()>& stop) {
  if (count == 0 || uint32_t{first} + count > 0x10000u) return StatusNotProvided;
  uint32_t done = 0;
  uint32_t batchMax = kPipelineBatchMax;
  uint32_t ceiling = kPipelineBatchMax;  // the most a slow chip takes in one batch
  uint32_t lastShort = 0;                // the offset at which the last short batch stopped
  uint8_t fruitless = 0;
  uint8_t unanswered = 0;  // batches in a row without a reply that makes sense
  Status status = StatusOk;
  while (done < count) {
    if (stop && stop()) return StatusAborted;
    const uint32_t n = std::min(batchMax, count - done);
    const uint16_t start = static_cast<uint16_t>(first + done);
    uint8_t reply[5] = {};
    status = FastCommandExchange::Batch(flash, start, data + done, n, replyMs, reply, stop);
    if (status == StatusAborted) return status;
    uint32_t reached = done;
    if (status == StatusOk) {
      const uint32_t at = static_cast<uint16_t>(reply[2] | (reply[3] << 8));
      const uint32_t offset = static_cast<uint16_t>(at - start);  // bytes into the batch
      if (reply[1] == 0 && offset < n) {
        failure.address = static_cast<uint16_t>(at);
        failure.readBack = reply[4];
        return StatusFlashFailure;
      }
      if (reply[1] == 1 && offset == n) {
        reached = done + n;
        batchMax = std::min(ceiling, batchMax * 2);
      } else if (reply[1] == 2 && offset < n && offset % kPipelineFrame == 0) {
        // A frame did not come in good: the rest is sent again, in smaller batches while the
        // line is noisy. A frame arriving while two wait in the boot program is dropped as
        // well: when batches keep stopping at the same offset the chip is slower than the
        // line, and no batch is made longer than what it takes.
        // The frames before it count only when the flash shows them. A request that lost its
        // first address byte takes the first frame's address byte (the same value) for its
        // checksum, passes its sum and names a batch that begins further on; its status 2
        // then names a place this batch never reached.
        reached = done + offset;
        uint16_t crc = 0;
        if (offset > 0 &&
            (RangeCrc(flash, start, static_cast<uint16_t>(start + offset - 1), replyMs, crc) !=
                 StatusOk ||
             crc != Crc16Ccitt(data + done, offset))) {
          reached = done;
        }
        if (offset > 0 && offset == lastShort) ceiling = std::max(kPipelineBatchMin, offset);
        lastShort = offset;
        batchMax = std::max(kPipelineBatchMin, std::min(batchMax / 2, offset));
        status = StatusChecksumError;
      } else {
        // A status 2 that names no frame start of the batch, a status 1 short of its end: the
        // reply cannot be trusted to say what was programmed.
        status = StatusUnexpectedReply;
      }
    }
    if (status != StatusOk && status != StatusChecksumError) {
      // No reply, or not one that makes sense: the boot program may still be taking in or
      // answering; the line must be quiet before the next batch, for longer than the boot
      // program's own byte time-out (10 ticks: 92 ms at a 6 MHz oscillator) before it replies.
      const uint32_t wireMs =
          LineTimeMs(n + n / kPipelineFrame * 4 + 16, kSlowestBaud, kBitsPerChar);
      FastCommandExchange::WaitForQuiet(flash, kPipelineQuietMs, wireMs + replyMs);
      // A shorter batch next: less of it for the line to spoil.
      batchMax = std::max(kPipelineBatchMin, std::min(batchMax, n) / 2);
      // Twice in a row nothing that makes sense: the boot program must answer its
      // identification, a short request that a noisy line lets through where a batch of some
      // KiB may not, before another batch goes (asked up to kIdentifyTries times, each after a
      // quiet line). One that answers none cannot hear batches either (it is gone: reset, or
      // never started): the write ends with the last one's status.
      if (++unanswered >= 2) {
        unanswered = 0;
        Status alive = StatusTimeout;
        for (uint8_t i = 0; i < kIdentifyTries && alive != StatusOk; ++i) {
          if (i > 0) FastCommandExchange::WaitForQuiet(flash, kPipelineQuietMs, replyMs);
          BootIdentity identity;
          alive = Identify(flash, replyMs, identity);
        }
        if (alive != StatusOk) return alive;
      }
    } else {
      unanswered = 0;
    }
    if (reached > done) {
      done = reached;
      fruitless = 0;
      if (progress) progress(done);
    } else if (++fruitless >= std::max<uint8_t>(attempts, 1)) {
      return status;
    }
  }
  return StatusOk;
}

uint16_t Crc16Ccitt(const uint8_t* data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

}  // namespace ecu
