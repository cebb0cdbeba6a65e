// Whether an EEPROM answers on the pins of the chosen model, before an EEPROM job reads or
// writes: the boot programs read the EEPROM without looking at its acknowledge, so the wrong
// model's program reads 0xFF from a bus with nothing on it and writes into nothing.
#pragma once

#include "link/status.h"

namespace ecu {

class TFlashPro;

// StatusNoEeprom when the boot program's identification (version 5 on) says that no EEPROM
// acknowledged on its pins; StatusOk when one did, or when the boot program does not tell (or
// does not answer the identification: the job goes on as before).
Status CheckEepromAnswers(TFlashPro& flash);

}  // namespace ecu
