#include <cstring>
#include <utility>

#include "text/catalogue.h"
#include "text/messages_table.h"
#include "text/status_texts.h"

namespace ecu {
namespace {

// The Russian of the advice the link layer adds to the system's reason.
constexpr std::pair<const char*, const char*> kOsAdviceRu[] = {
    {"check the COM port number in the Device Manager",
     "проверьте номер COM-порта в диспетчере устройств"},
    {"close the other program that holds the port", "закройте другую программу, занявшую порт"},
    {"on Linux add your user to the dialout group",
     "в Linux добавьте пользователя в группу dialout"},
    {"check the device name and that the adapter is plugged in",
     "проверьте имя устройства и подключение адаптера"},
    {"the path is not a serial device", "путь не является последовательным устройством"},
    {"no serial port was chosen", "последовательный порт не выбран"},
};

}  // namespace

const char* Catalogue::Text(Msg id) const {
  const MessageEntry* e = FindMessage(id);
  if (!e) return "";
  return Russian() ? e->ru : e->en;
}

std::string ResultText::Joined(const std::string& separator) const {
  std::string text;
  for (const std::string& p : paragraphs) {
    if (p.empty()) continue;
    if (!text.empty()) text += separator;
    text += p;
  }
  return text;
}

std::string Catalogue::StageName(JobStage stage) const {
  if (Russian()) {
    // The window's status texts.
    switch (stage) {
      case JobStage::None: return "";
      case JobStage::Connecting: return "Инициализация";
      case JobStage::UploadingBootstrap: return "Загрузка bootstrap";
      case JobStage::StartingBootstrap: return "Запуск bootstrap";
      case JobStage::Identifying: return "Опрос контроллера";
      case JobStage::Erasing: return "Стирание flash";
      case JobStage::Programming: return "Загрузка...";
      case JobStage::Reading: return "Чтение...";
      case JobStage::Verifying: return "Проверка...";
      case JobStage::ReadingEeprom: return "Чтение EEPROM...";
      case JobStage::WritingEeprom: return "Загрузка EEPROM...";
      case JobStage::TestingFlash: return "Тест flash...";
      case JobStage::WritingChecksum: return "Запись контрольной суммы...";
      case JobStage::UploadingProbe: return "Загрузка программы измерений";
      case JobStage::Measuring: return "Измерения";
    }
    return "";
  }
  switch (stage) {
    case JobStage::None: return "";
    case JobStage::Connecting: return "Connecting";
    case JobStage::UploadingBootstrap: return "Uploading the boot program";
    case JobStage::StartingBootstrap: return "Starting the boot program";
    case JobStage::Identifying: return "Asking the ECU";
    case JobStage::Erasing: return "Erasing the flash";
    case JobStage::Programming: return "Programming";
    case JobStage::Reading: return "Reading";
    case JobStage::Verifying: return "Verifying";
    case JobStage::ReadingEeprom: return "Reading the EEPROM";
    case JobStage::WritingEeprom: return "Writing the EEPROM";
    case JobStage::TestingFlash: return "Testing the flash";
    case JobStage::WritingChecksum: return "Writing the checksum";
    case JobStage::UploadingProbe: return "Uploading the measuring program";
    case JobStage::Measuring: return "Measuring";
  }
  return "";
}

std::string Catalogue::Count(uint64_t n, Unit unit) const {
  if (!Russian()) {
    const char* word = unit == Unit::Bit    ? (n == 1 ? "bit" : "bits")
                       : unit == Unit::Byte ? (n == 1 ? "byte" : "bytes")
                                            : (n == 1 ? "range" : "ranges");
    return std::to_string(n) + " " + word;
  }
  // Russian: 1, 21, 31 ... take the first form; 2-4, 22-24 ... the second; the rest (and
  // 11-14) the third.
  const uint64_t last = n % 10;
  const uint64_t lastTwo = n % 100;
  const int form = (last == 1 && lastTwo != 11)                                  ? 0
                   : (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) ? 1
                                                                                : 2;
  static constexpr const char* kBit[] = {"бит", "бита", "бит"};
  static constexpr const char* kByte[] = {"байт", "байта", "байт"};
  static constexpr const char* kRange[] = {"диапазон", "диапазона", "диапазонов"};
  const char* const* words = unit == Unit::Bit ? kBit : unit == Unit::Byte ? kByte : kRange;
  return std::to_string(n) + " " + words[form];
}

std::string Catalogue::Decimal(double value) const {
  std::string text = fmt::format("{:.1f}", value);
  if (Russian()) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

std::string Catalogue::ConsoleStageName(JobStage stage) const {
  if (!Russian()) return StageName(stage);
  switch (stage) {
    case JobStage::None: return "";
    case JobStage::Connecting: return "Подключение";
    case JobStage::UploadingBootstrap: return "Загрузка программы-загрузчика";
    case JobStage::StartingBootstrap: return "Запуск программы-загрузчика";
    case JobStage::Identifying: return "Опрос ЭБУ";
    case JobStage::Erasing: return "Стирание flash";
    case JobStage::Programming: return "Программирование flash";
    case JobStage::Reading: return "Чтение flash";
    case JobStage::Verifying: return "Проверка";
    case JobStage::ReadingEeprom: return "Чтение EEPROM";
    case JobStage::WritingEeprom: return "Запись EEPROM";
    case JobStage::TestingFlash: return "Тест flash";
    case JobStage::WritingChecksum: return "Запись контрольной суммы";
    case JobStage::UploadingProbe: return "Загрузка программы измерений";
    case JobStage::Measuring: return "Измерения";
  }
  return "";
}

std::string Catalogue::OsReason(const std::string& reason) const {
  if (!Russian()) return reason;
  std::string text = reason;
  for (const auto& [en, ru] : kOsAdviceRu) {
    const size_t at = text.find(en);
    if (at != std::string::npos) text.replace(at, std::strlen(en), ru);
  }
  return text;
}

std::string Catalogue::StatusExplanation(Status status) const {
  const StatusTexts* t = FindStatusTexts(status);
  if (!t) return Russian() ? "неизвестная ошибка" : "an unknown failure";
  return Russian() ? t->explanationRu : t->explanationEn;
}

std::string Catalogue::StatusHint(Status status) const {
  const StatusTexts* t = FindStatusTexts(status);
  if (!t) return "";
  if (Russian()) return t->hintRu;
  // The English hint as a sentence of its own.
  std::string hint = t->hintEn;
  if (hint.empty()) return hint;
  if (hint[0] >= 'a' && hint[0] <= 'z') hint[0] = static_cast<char>(hint[0] - 'a' + 'A');
  return hint + ".";
}

}  // namespace ecu
