#include "job/boot_check.h"

#include "flash/fast_commands.h"
#include "flash/flash_protocol.h"
#include "link/link.h"

namespace ecu {

namespace {

constexpr int kTries = 3;

// Between two tries of an exchange: bytes of the failed one still on their way are dropped.
void LetLineFallQuiet(TFlashPro& flash) { (void)flash.GetLink().DrainUntilQuiet(50, 2000); }

}  // namespace

Status CheckBootProgram(TFlashPro& flash, const uint8_t* image, uint16_t length,
                        uint32_t replyMs, bool& identified) {
  BootIdentity identity;
  Status s = StatusTimeout;
  for (int attempt = 0; attempt < kTries && s != StatusOk; ++attempt) {
    if (attempt > 0) LetLineFallQuiet(flash);
    s = Identify(flash, replyMs, identity);
    if (s == StatusAborted) return s;
  }
  identified = s == StatusOk;
  if (!identified || !identity.Serves(CmdSelfCheck)) return StatusOk;
  const uint16_t sent = Crc16Ccitt(image, length);
  uint16_t running = 0;
  s = StatusTimeout;
  for (int attempt = 0; attempt < kTries && s != StatusOk; ++attempt) {
    if (attempt > 0) LetLineFallQuiet(flash);
    s = SelfCheckCrc(flash, length, replyMs, running);
    if (s == StatusAborted) return s;
  }
  // A program that serves the check but never answers it whole (a change in its own CRC code
  // spoils every reply alike) is not shown to be the one sent either.
  if (s == StatusPortError || s == StatusWriteFailed) return s;
  if (s != StatusOk) return StatusBootProgramChanged;
  // The reply carries a CRC of its own: a CRC that differs is the program's, not the line's.
  return running == sent ? StatusOk : StatusBootProgramChanged;
}

}  // namespace ecu
