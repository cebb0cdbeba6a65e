#include "cli/flash_state_text.h"

namespace ecu::cli {

std::string FlashStateText(FlashState state) {
  switch (state) {
    case FlashState::Untouched:
      return "The flash is untouched: nothing was erased or programmed, the ECU holds what it "
             "held before.";
    case FlashState::Erased:
      return "The flash is erased: the ECU will not start; program it again before driving.";
    case FlashState::PartlyProgrammed:
      return "The flash is partly programmed: program it again before driving.";
    case FlashState::ProgrammedNotVerified:
      return "The flash is programmed but not verified: the read-back did not finish; read the "
             "ECU and compare, or program it again, before driving.";
    case FlashState::Programmed:
      return "The flash is programmed.";
  }
  return "What the flash holds is not known: program it again before driving.";
}

}  // namespace ecu::cli
