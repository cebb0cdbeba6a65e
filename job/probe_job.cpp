#include "job/probe_job.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "c509/loader_protocol.h"
#include "c509/probe_image.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"

namespace ecu {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEntryAddress = 0xF420;
constexpr uint8_t kDataBits = 8;
constexpr int kBitsPerByte = 1 + kDataBits + 2;  // a start bit, the data, two stop bits
constexpr uint32_t kStartMs = 200;      // the probe is running well within this after the execute
constexpr uint32_t kReplyTimeoutMs = 1000;
constexpr uint32_t kTrailingMs = 100;   // what still comes after a reply that is not a frame
constexpr uint8_t kTimingFill = 0x55;

// One question and its reply frame on the line, the adapter's echo taken off first.
class ProbeLine {
 public:
  explicit ProbeLine(Link& link) : link_(link) {}

  // The body of the reply, or nothing when none (or no valid frame) came; `status` turns not Ok
  // only when the line itself failed or the run was aborted.
  std::optional<Bytes> Ask(const Bytes& request, Status& status) {
    if (status != StatusOk) return std::nullopt;
    std::lock_guard<std::recursive_mutex> hold(link_.Lock());
    link_.DiscardInput();
    if (const Status s = link_.Write(request.data(), static_cast<uint32_t>(request.size()), kReplyTimeoutMs);
        s != StatusOk) {
      status = s;
      return std::nullopt;
    }
    if (link_.echo) {
      Bytes echo(request.size());
      if (!ReadExactly(echo, kReplyTimeoutMs, status)) return std::nullopt;
    }
    Bytes frame(2);
    if (!ReadExactly(frame, kReplyTimeoutMs, status)) return std::nullopt;
    if (frame[0] != 0x50 || frame[1] < 0x56) {
      Drain(status);  // a reset chip's loader, or noise: no reply from the probe
      return std::nullopt;
    }
    Bytes rest(frame[1] - 0x55 + 1);
    if (!ReadExactly(rest, kReplyTimeoutMs, status)) return std::nullopt;
    frame.insert(frame.end(), rest.begin(), rest.end());
    return ProbeReplyBody(frame, nullptr);
  }

  // Waits, looking at the abort token every tenth of a second.
  void Idle(uint32_t seconds, Status& status) {
    for (uint32_t slice = 0; slice < seconds * 10 && status == StatusOk; ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (link_.TakeAbortRequest()) status = StatusAborted;
    }
  }

 private:
  bool ReadExactly(Bytes& buffer, uint32_t timeoutMs, Status& status) {
    bool aborted = false;
    uint32_t got = 0;
    while (got < buffer.size()) {
      const uint32_t n = link_.Read(buffer.data() + got, static_cast<uint32_t>(buffer.size() - got), timeoutMs, aborted);
      if (aborted) status = StatusAborted;
      if (!link_.Usable()) status = StatusPortError;
      if (n == 0 || status != StatusOk) return false;
      got += n;
    }
    return true;
  }

  void Drain(Status& status) {
    uint8_t scrap[64];
    bool aborted = false;
    for (int i = 0; i < 32 && !aborted && link_.Read(scrap, sizeof scrap, kTrailingMs, aborted) != 0; ++i) {
    }
    if (aborted) status = StatusAborted;
  }

  Link& link_;
};

}  // namespace

ProbeResult RunProbeJob(Link& link, const JobRequest& request, JobReporter& reporter, AbortToken& abort,
                        uint32_t idleSeconds) {
  ProbeResult result;
  link.SetAbortToken(&abort);
  auto fail = [&](Status s) {
    result.status = s;
    if (!link.LastOsFailure().Empty()) {
      result.osReason = link.LastOsFailure().Describe();
      result.osFailure = link.LastOsFailure();
    }
    link.SetAbortToken(nullptr);
    return result;
  };

  TC509Pro loader(link);
  reporter.Stage(JobStage::Connecting, 0);
  if (const Status s = loader.Open(RequestedDevice(request), request.baud, Parity::None, StopBits::Two, kDataBits);
      s != StatusOk) {
    return fail(s);
  }
  link.echo = true;
  link.transferAttempts = 1;
  loader.SetTimeout(kLoaderTimeoutMs);
  reporter.Stage(JobStage::UploadingProbe, ProbeProgramLength);
  if (const Status s = UploadBootstrap(loader, ProbeProgram, ProbeProgramLength, reporter); s != StatusOk) {
    return fail(s);
  }
  if (const Status s = loader.Execute(kEntryAddress); s != StatusOk) return fail(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(kStartMs));

  reporter.Stage(JobStage::Measuring, 0);
  ProbeReplies& r = result.replies;
  r.hostBaud = request.baud;
  r.hostBitsPerByte = kBitsPerByte;
  r.idleSeconds = idleSeconds;
  ProbeLine line(link);
  Status status = StatusOk;
  r.state = line.Ask({probe::kState}, status);
  Bytes timing(1 + probe::kTimingBytes, kTimingFill);
  timing[0] = probe::kTiming;
  r.timing = line.Ask(timing, status);
  r.xdata = line.Ask({probe::kXdata}, status);
  r.flash = line.Ask({probe::kFlash}, status);
  r.eeprom = line.Ask({probe::kEeprom}, status);
  reporter.Progress(20);
  line.Idle(idleSeconds, status);
  r.aliveAfterIdle = line.Ask({probe::kAlive}, status);
  reporter.Progress(50);
  r.watchdogStart = line.Ask({probe::kWatchdog}, status);
  line.Idle(idleSeconds, status);
  r.aliveAfterWatchdog = line.Ask({probe::kAlive}, status);
  reporter.Progress(100);
  if (status != StatusOk) return fail(status);

  result.model = request.model;
  result.device = RequestedDevice(request);
  result.reported = true;
  link.SetAbortToken(nullptr);
  return result;
}

}  // namespace ecu
