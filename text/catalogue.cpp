#include <cstring>
#include <utility>

#include "text/catalogue.h"
#include "text/messages_table.h"

namespace ecu {
namespace {

struct StatusText {
  Status status;
  const char* explanation;
  const char* hint;
};

// The Russian of the status table's explanations and hints.
constexpr StatusText kStatusRu[] = {
    {StatusOk, "успешно", ""},
    {StatusPortError,
     "последовательный порт недоступен: его нельзя открыть или настроить, или он не открыт",
     "Проверьте имя порта, что порт не занят другой программой, и адаптер."},
    {StatusChecksumError,
     "ошибка контрольной суммы: ответ не дал нулевую сумму, или загрузчик сообщил о неверной сумме блока",
     "Проверьте кабель и скорость линии; электрические помехи искажают байты."},
    {StatusEchoError, "эхо отправленного байта не вернулось или вернулось другим",
     "Проверьте, что адаптер подключён и возвращает каждый отправленный байт (адаптеры K-line так делают)."},
    {StatusUnexpectedReply, "ответ не соответствует отправленному запросу",
     "Проверьте, что выбрана правильная модель контроллера."},
    {StatusReadNotSupported, "чтение выбранной памяти невозможно",
     "Это ошибка программы; сообщите о ней."},
    {StatusWriteNotSupported, "запись в выбранную память невозможна",
     "Это ошибка программы; сообщите о ней."},
    {StatusNotProvided, "протокол не поддерживает эту операцию",
     "Это ошибка программы; сообщите о ней."},
    {StatusTimeout, "байт или блок не пришёл вовремя",
     "Проверьте, что контроллер включён и подключён, и нажмите кнопку сброса на разъёме."},
    {StatusWriteFailed, "порт отправил не все байты", "Проверьте адаптер и его драйвер."},
    {StatusAborted, "операция прервана",
     "Прерванная запись оставляет flash записанной частично: запишите её снова."},
    {StatusUnknownResult, "устройство сообщило неизвестный код результата",
     "Проверьте, что выбрана правильная модель контроллера."},
    {StatusReplyMismatch, "байт ответа отличается от отправленного", "Проверьте кабель и скорость линии."},
    {StatusBadPrefix, "ответ начался не с префикса ответа",
     "Проверьте скорость линии и модель контроллера; помехи на линии искажают кадры."},
    {StatusBadLength, "длина ответа не та, что ожидает команда",
     "Проверьте модель контроллера; помехи на линии искажают кадры."},
    {StatusDeviceFailure,
     "контроллер сообщил об ошибке записи в RAM или EEPROM, или отклонил запрос",
     "Проверьте, что EEPROM установлена и не защищена от записи."},
    {StatusNoEeprom, "на выводах этой модели ЭБУ не ответила ни одна EEPROM",
     "Проверьте, что выбрана правильная модель контроллера."},
    {StatusLoaderRejected, "загрузчик C509 отклонил кадр",
     "Нажмите красную кнопку сброса на разъёме и начните снова."},
    {StatusLoaderNoAck, "загрузчик C509 не подтвердил приём",
     "Нажмите красную кнопку сброса на разъёме, чтобы контроллер запустил загрузчик, и проверьте скорость линии."},
    {StatusBlockTooLong, "блок загрузки длиннее согласованного размера",
     "Это ошибка программы; сообщите о ней."},
    {StatusFlashFailure,
     "микросхема flash не приняла байт (ошибка записи, теста или записи контрольной суммы)",
     "Проверьте, что flash была стёрта, и исправность микросхемы."},
    {StatusFlashUnstable,
     "flash читается по-разному от чтения к чтению: её содержимое нельзя проверить",
     "Запишите flash снова; если ошибка повторится, микросхема flash изношена или неисправна и её "
     "нужно заменить."},
    {StatusEraseLimitMismatch, "контроллер не принял предел стирания",
     "Проверьте, что выбрана правильная модель контроллера."},
    {StatusProgramLimitMismatch, "контроллер не принял предел записи",
     "Проверьте, что выбрана правильная модель контроллера."},
    {StatusEraseFailed, "стирание flash не завершилось",
     "Микросхема flash может быть неисправна или защищена от записи; проверьте напряжение программирования."},
    {StatusNotFlashSpace, "стирание запрошено вне памяти flash",
     "Это ошибка программы; сообщите о ней."},
    {StatusUnknownFlashChip, "контроллер не распознал свою микросхему flash",
     "Проверьте, что загрузчик этого контроллера поддерживает такую микросхему flash."},
    {StatusTaskResult2, "задача устройства завершилась с результатом 2", ""},
    {StatusTaskResult3, "задача устройства завершилась с результатом 3", ""},
    {StatusTaskResult5, "задача устройства завершилась с результатом 5", ""},
    {StatusTaskResult6, "задача устройства завершилась с результатом 6", ""},
    {StatusTaskResult7, "задача устройства завершилась с результатом 7", ""},
    {StatusTaskResult8, "задача устройства завершилась с результатом 8", ""},
    {StatusTaskResult9, "задача устройства завершилась с результатом 9", ""},
    {StatusTaskResult10, "задача устройства завершилась с результатом 10", ""},
    {StatusFileOpenError, "файл образа нельзя открыть, или файл результата нельзя создать",
     "Проверьте имя файла, что файл существует и что в папку можно писать."},
    {StatusFileWriteError, "ошибка записи в файл результата", "Проверьте свободное место на диске."},
    {StatusBadHexRecord, "строка hex-файла не является правильной записью",
     "Проверьте, что файл в формате Motorola S-record или Intel HEX."},
    {StatusImageTooLarge, "образ не помещается в 64 КиБ адресного пространства контроллера",
     "Проверьте, что файл — образ для этого контроллера."},
    {StatusUnknownImageFormat, "у имени файла нет ни одного из расширений .abs, .bin, .hex",
     "Переименуйте файл в .bin/.abs (двоичный образ) или .hex (hex-записи)."},
    {StatusImageEmpty, "в файле образа нет ни одного байта для записи",
     "Проверьте, что это файл прошивки, и он не пуст и не обрезан."},
    {StatusImageConflict, "файл образа задаёт два разных значения для одного адреса flash",
     "Проверьте файл: записи перекрываются, или совпадают страницы, которые контроллер не различает."},
    {StatusBackupFailed,
     "резервную копию flash ЭБУ не удалось прочитать или сохранить: ничего не стёрто",
     "Проверьте, что в папку резервных копий можно писать и на диске есть место, или отключите резервное копирование."},
};

// The Russian of the advice the link layer adds to the system's reason.
constexpr std::pair<const char*, const char*> kOsAdviceRu[] = {
    {"check the COM port number in the Device Manager",
     "проверьте номер COM-порта в диспетчере устройств"},
    {"close the other program that holds the port", "закройте другую программу, занявшую порт"},
    {"on Linux add your user to the dialout group",
     "в Linux добавьте пользователя в группу dialout"},
    {"check the device name and that the adapter is plugged in",
     "проверьте имя устройства и что адаптер подключён"},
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
  if (Russian()) {
    for (const StatusText& s : kStatusRu) {
      if (s.status == status) return s.explanation;
    }
    return "неизвестный код состояния";
  }
  return ecu::StatusExplanation(status);
}

std::string Catalogue::StatusHint(Status status) const {
  if (Russian()) {
    for (const StatusText& s : kStatusRu) {
      if (s.status == status) return s.hint;
    }
    return "";
  }
  // The table's hint as a sentence of its own.
  std::string hint = ecu::StatusHint(status);
  if (hint.empty()) return hint;
  if (hint[0] >= 'a' && hint[0] <= 'z') hint[0] = static_cast<char>(hint[0] - 'a' + 'A');
  return hint + ".";
}

}  // namespace ecu
