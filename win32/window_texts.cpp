#include "win32/window_texts.h"

#include <cstdio>

#include "job/job.h"

namespace ecu::win32 {

const char* const kWindowCaption = "Программатор ЭБУ";
const char* const kCloseDuringJobQuestion =
    "Операция ещё выполняется. Если остановить её сейчас, ЭБУ может остаться с неполной "
    "прошивкой.\n\nОстановить операцию и закрыть программу?";
const char* const kEepromMayBePartial = "EEPROM могла быть записана не полностью.";
const char* const kShutdownDuringJob =
    "Идёт операция с ЭБУ: её прерывание может оставить ЭБУ с неполной прошивкой.";
const char* const kWarningsOfTheFile = "Предупреждения проверки файла:";
const char* const kFileNameNotRepresentable =
    "Имя файла содержит символы, которые программа не может передать системе. Выберите файл "
    "с именем из латинских или русских букв.";

namespace {

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

const char* FlashStateText(FlashState state) {
  switch (state) {
    case FlashState::Untouched: return "Flash не изменялась: ЭБУ работает как прежде.";
    case FlashState::Erased:
      return "Flash стёрта (возможно, частично): ЭБУ не запустится, пока её не запрограммировать.";
    case FlashState::PartlyProgrammed:
      return "Flash запрограммирована не полностью: ЭБУ не запустится, пока её не "
             "запрограммировать заново.";
    case FlashState::ProgrammedNotVerified:
      return "Flash запрограммирована полностью, но проверка не завершена.";
    case FlashState::Programmed: return "";
  }
  return "";
}

}  // namespace

std::string ResultText(const JobResult& result) {
  std::string text;
  if (!result.fileProblem.empty()) {
    text = result.fileProblem;
  } else if (result.status == StatusAborted) {
    text = "Операция прервана.";
  } else {
    text = kCommunicationErrorText;
    if (!result.osReason.empty()) text += "\n\n" + result.osReason;
  }
  if (const auto& f = result.writeFailure) {
    text += "\n\nБайт по адресу " + Hex(f->address, 4) + " не записался: программировалось " +
            Hex(f->expected, 2) + ", прочитано " + Hex(f->actual, 2) + ".";
  }
  if (!result.partialFile.empty()) {
    text += std::string(result.status == StatusAborted ? "\n\nПрочитанное до остановки сохранено в "
                                                       : "\n\nПрочитанное до сбоя сохранено в ") +
            result.partialFile + "; прежний файл не изменён.";
  }
  const bool sayState = result.flashState != FlashState::Untouched ||
                        result.status == StatusAborted || !result.fileProblem.empty();
  const std::string state = FlashStateText(result.flashState);
  if (sayState && !state.empty()) text += "\n\n" + state;
  return text;
}

std::string IdentityText(const EcuIdentity& identity) {
  std::string text = "Микросхема flash: ";
  text += identity.chipName.empty() ? std::string("неизвестная микросхема") : identity.chipName;
  text += " (производитель " + Hex(identity.manufacturer, 2) + ", код " + Hex(identity.device, 2) + ")";
  text += "\nОбъём: ";
  text += identity.flashBytes == 0 ? std::string("неизвестен")
                                   : std::to_string(identity.flashBytes / 1024) + " КиБ (" +
                                         std::to_string(identity.flashBytes) + " байт)";
  text += "\nПрограммирование: ";
  text += identity.polled ? "с опросом готовности" : "по времени";
  text += "\nEEPROM: ";
  text += identity.eepromAnswers ? "отвечает, первый байт " + Hex(identity.eepromFirstByte, 2)
                                 : std::string("не отвечает");
  text += "\nВерсия программы загрузки: ";
  text += identity.bootVersion == 0 ? std::string("не сообщается")
                                    : std::to_string(identity.bootVersion);
  return text;
}

std::string VerificationText(const VerifyReport& report) {
  if (report.bytesDiffering == 0) {
    return "Flash совпадает с файлом: сверено " + std::to_string(report.bytesCompared) + " байт.";
  }
  return "Flash отличается от файла: " + std::to_string(report.bytesDiffering) + " из " +
         std::to_string(report.bytesCompared) + " байт (" + std::to_string(report.bitsDiffering) +
         " бит).\nПервое отличие по адресу " + Hex(report.firstAddress, 4) + ": в файле " +
         Hex(report.expected, 2) + ", в ЭБУ " + Hex(report.actual, 2) + ".";
}

std::string WarningsQuestionText(const std::vector<std::string>& warnings) {
  std::string text = "Проверка файла выдала предупреждения:\n";
  for (const std::string& w : warnings) text += "\n• " + w;
  text += "\n\nСтереть flash и программировать этот файл?";
  return text;
}

std::string PortDescription(const PortDetails& port) {
  std::vector<std::string> about;
  if (port.usb) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB %04x:%04x", port.usbVendor, port.usbProduct);
    about.emplace_back(ids);
  }
  std::string maker = port.manufacturer;
  if (!port.product.empty()) maker += (maker.empty() ? "" : " ") + port.product;
  if (!maker.empty()) about.push_back(maker);
  if (!port.serialNumber.empty()) about.push_back("серийный номер " + port.serialNumber);
  if (!port.description.empty() && port.description != maker) about.push_back(port.description);
  std::string text;
  for (const std::string& part : about) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string FileNameTooLongText(size_t length, size_t capacity) {
  return "Слишком длинное имя файла: " + std::to_string(length) + " символов, допускается не более " +
         std::to_string(capacity) + ". Выберите файл с более коротким путём.";
}

}  // namespace ecu::win32
