#include "job/eeprom_presence.h"

#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "job/job.h"

namespace ecu {

Status CheckEepromAnswers(TFlashPro& flash) {
  flash.SetTimeout(kTransferTimeoutMs);
  BootIdentity boot;
  if (Identify(flash, kTransferTimeoutMs, boot) != StatusOk) return StatusOk;
  return boot.eepromReported && !boot.eepromAcknowledged ? StatusNoEeprom : StatusOk;
}

}  // namespace ecu
