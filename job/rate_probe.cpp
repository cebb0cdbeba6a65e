#include "job/rate_probe.h"

#include <algorithm>
#include <array>

#include "c509/loader_protocol.h"
#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"

namespace ecu {
namespace {

using Reference = std::array<uint8_t, kRateProbeBytes>;

// A read request is 8 bytes on the wire ("F", length, code, page, address, count, checksum);
// its reply 4 beside the data ("P", length, code, checksum).
constexpr uint32_t kReadRequestBytes = 8;
constexpr uint32_t kReadReplyExtra = 4;

Status ReadReference(TFlashPro& flash, Reference& bytes) {
  for (uint32_t at = 0; at < kRateProbeBytes; at += kRateProbeReadBytes) {
    if (const Status s = flash.ReadMemory(MemorySpace::Flash, at, bytes.data() + at, kRateProbeReadBytes);
        s != StatusOk) {
      return s;
    }
  }
  return StatusOk;
}

// The reads at the rate now in use, each compared with the reference; stops at the first that
// fails. None is tried again: a rate that needs a second try does not hold.
void Exchange(Link& link, TFlashPro& flash, const Reference& reference, RateProbeRow& row) {
  const uint8_t attempts = link.transferAttempts;
  link.transferAttempts = 1;
  for (uint32_t at = 0; at < kRateProbeBytes; at += kRateProbeReadBytes) {
    ++row.exchangesTried;
    std::array<uint8_t, kRateProbeReadBytes> got{};
    const Status s = flash.ReadMemory(MemorySpace::Flash, at, got.data(), kRateProbeReadBytes);
    if (s != StatusOk || !std::equal(got.begin(), got.end(), reference.begin() + at)) break;
    ++row.exchanges;
    row.bytesSent += kReadRequestBytes;
    row.bytesReceived += kRateProbeReadBytes + kReadReplyExtra;
  }
  link.transferAttempts = attempts;
}

}  // namespace

RateProbeResult RunRateProbe(Link& link, const JobRequest& request, JobReporter& reporter,
                             AbortToken& abort) {
  RateProbeResult result;
  result.model = request.model;
  result.device = RequestedDevice(request);
  result.loaderRate = request.baud;
  link.SetAbortToken(&abort);
  link.ClearOsFailure();
  auto end = [&](Status s) {
    result.status = s;
    if (s != StatusOk && !link.LastOsFailure().Empty()) {
      result.osReason = link.LastOsFailure().Describe();
      result.osFailure = link.LastOsFailure();
    }
    link.SetAbortToken(nullptr);
    return result;
  };
  TC509Pro loader(link);
  TFlashPro flash(link);
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) return end(s);
  reporter.Stage(JobStage::Measuring, 0);
  flash.SetTimeout(kLoaderTimeoutMs);
  BootIdentity boot;
  if (const Status s = Identify(flash, kLoaderTimeoutMs, boot); s != StatusOk && s != StatusTimeout) {
    return end(s);
  }
  result.served = boot.Serves(CmdLineRate);
  if (!result.served) {
    (void)flash.Finish();
    return end(StatusOk);
  }
  Reference reference{};
  if (const Status s = ReadReference(flash, reference); s != StatusOk) return end(s);

  const std::vector<uint32_t>& candidates = RateCandidates();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (abort.Posts() != 0) return end(StatusAborted);
    RateProbeRow row;
    row.rate = candidates[i];
    RateOutcome outcome;
    const Status switched = SwitchLineRate(flash, row.rate, false, outcome);
    if (result.timer0Hz == 0) result.timer0Hz = outcome.timer0Hz;
    if (!outcome.tried.empty()) row.attempt = outcome.tried.back();
    if (row.attempt && row.attempt->result == RateResult::Held) Exchange(link, flash, reference, row);
    result.rows.push_back(row);
    reporter.Progress(static_cast<int>(100 * (i + 1) / candidates.size()));
    if (switched != StatusOk || row.exchanges != row.exchangesTried) {
      result.lostAt = row.rate;
      return end(switched == StatusAborted ? StatusAborted : StatusOk);
    }
  }
  (void)flash.Finish();
  return end(StatusOk);
}

}  // namespace ecu
