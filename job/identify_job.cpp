#include "job/identify_job.h"

#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "flash/rate_switch.h"
#include "link/link.h"
#include "job/flash_chips.h"

namespace ecu {

EcuIdentity IdentityFromBoot(const BootIdentity& boot) {
  EcuIdentity identity;
  identity.bootVersion = boot.version;
  identity.manufacturer = boot.manufacturer;
  identity.device = boot.device;
  identity.eepromAckReported = boot.eepromReported;
  identity.eepromAcknowledged = boot.eepromAcknowledged;
  if (const FlashChipInfo* chip = FindFlashChip(boot.device)) {
    identity.chipName = chip->name;
    identity.flashBytes = chip->bytes;
    identity.polled = chip->polled;
  } else {
    // The boot program's own view: banks it would switch, and polling unless it refuses the
    // chip altogether (no banks).
    identity.flashBytes = static_cast<uint32_t>(boot.banks) * kFlashBankBytes;
    identity.polled = boot.banks != 0;
  }
  return identity;
}

void RunIdentify(TC509Pro& loader, TFlashPro& flash, const JobRequest& request,
                 JobReporter& reporter, JobResult& result) {
  if (const Status s = StartBootstrap(loader, flash, request, reporter); s != StatusOk) {
    result.status = s;
    return;
  }
  reporter.Stage(JobStage::Identifying, 0);
  flash.SetTimeout(kLoaderTimeoutMs);
  BootIdentity boot;
  const Status identified = Identify(flash, kLoaderTimeoutMs, boot);
  if (identified != StatusOk && identified != StatusTimeout) {
    result.status = identified;
    return;
  }
  EcuIdentity identity;
  if (identified == StatusOk) identity = IdentityFromBoot(boot);

  // The boot program reads the EEPROM without looking at its acknowledges: a bus without an
  // EEPROM reads as 0xFF, like an empty EEPROM.
  flash.SetTimeout(kEepromProbeTimeoutMs);
  uint8_t first = 0xFF;
  const Status eeprom = flash.ReadMemory(MemorySpace::Eeprom, 0, &first, 1);
  if (eeprom != StatusOk && identified != StatusOk) {
    result.status = identified;
    return;
  }
  identity.eepromAnswers = eeprom == StatusOk;
  identity.eepromFirstByte = first;
  result.identity = identity;
  // Which faster line rate this board and adapter carry: tried as Read ECU tries them.
  if (identified == StatusOk && boot.Serves(CmdLineRate) && request.lineRate != 0 &&
      request.lineRate != request.baud) {
    RateOutcome outcome;
    (void)SwitchLineRate(flash, request.lineRate == kLineRateAuto ? 0 : request.lineRate, false,
                         outcome);
    result.lineRate = outcome;
  }
  (void)flash.Finish();
}

}  // namespace ecu
