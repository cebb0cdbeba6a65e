#include "cli/flash_state_text.h"

#include "cli/messages.h"

namespace ecu::cli {
namespace {

std::string English(FlashState state) {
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

std::string Russian(FlashState state) {
  switch (state) {
    case FlashState::Untouched:
      return "Flash не изменена: ничего не стёрто и не записано, в контроллере прежняя "
             "программа.";
    case FlashState::Erased:
      return "Flash стёрта: контроллер не запустится; запишите её снова перед поездкой.";
    case FlashState::PartlyProgrammed:
      return "Flash записана частично: запишите её снова перед поездкой.";
    case FlashState::ProgrammedNotVerified:
      return "Flash записана, но не проверена: чтение для проверки не завершилось; прочитайте "
             "контроллер и сравните или запишите flash снова перед поездкой.";
    case FlashState::Programmed:
      return "Flash записана.";
  }
  return "Содержимое flash неизвестно: запишите её снова перед поездкой.";
}

}  // namespace

std::string FlashStateText(FlashState state) {
  return CurrentLanguage() == Language::Russian ? Russian(state) : English(state);
}

}  // namespace ecu::cli
