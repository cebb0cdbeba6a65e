// The proof, before anything touches a chip, that the boot program running in the ECU's RAM is
// the image uploaded: the C509 loader checks each block by an 8-bit XOR only, so a block changed
// on the line can pass it.
#pragma once

#include <cstdint>

#include "link/status.h"

namespace ecu {

class TFlashPro;

// Identifies the boot program (up to three tries; `identified` tells whether it answered) and,
// when it serves the self-check, compares its CRC of its own bytes with the CRC of `image`.
// StatusOk when they agree, when the boot program does not serve the check (an older one) or
// does not identify itself (the job then goes on as without the check);
// StatusBootProgramChanged when they differ, or when no try of the check brought a whole
// answer: nothing more may be sent to that program. Each reply within `replyMs` (the
// self-check's with the time its CRC takes on top).
Status CheckBootProgram(TFlashPro& flash, const uint8_t* image, uint16_t length,
                        uint32_t replyMs, bool& identified);

}  // namespace ecu
