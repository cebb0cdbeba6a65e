#include "cli/messages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ecu::cli {
namespace {

std::atomic<Language> gLanguage{Language::English};

struct Entry {
  Msg id;
  const char* en;
  const char* ru;
};

// clang-format off
constexpr Entry kTexts[] = {
    {Msg::AppDescription,
     "ecuprog: reads and programs the flash of \"Январь-5\" and \"Микас-7\" ECUs",
     "ecuprog: чтение и программирование flash контроллеров \"Январь-5\" и \"Микас-7\""},
    {Msg::CmdRead, "read 64 KiB of ECU memory into a file (binary, .hex or .s19/.srec/.mot)",
     "прочитать 64 КиБ памяти контроллера в файл (двоичный, .hex или .s19/.srec/.mot)"},
    {Msg::CmdWrite, "erase the flash and program a .abs/.bin/.hex file",
     "стереть flash и записать файл .abs/.bin/.hex"},
    {Msg::CmdEepromRead, "read the 2 KiB serial EEPROM into a file",
     "прочитать EEPROM (2 КиБ) в файл"},
    {Msg::CmdEepromWrite, "write a binary file into the serial EEPROM",
     "записать двоичный файл в EEPROM"},
    {Msg::CmdFlashTest, "erase the flash and test every byte (Январь-5)",
     "стереть flash и проверить каждый байт (Январь-5)"},
    {Msg::CmdWriteChecksum, "program the byte that makes the flash sum 0 (Январь-5)",
     "записать байт, дающий нулевую сумму flash (Январь-5)"},
    {Msg::CmdInfo, "show the flash chip, the EEPROM and the boot program (writes nothing)",
     "показать микросхему flash, EEPROM и версию загрузчика (ничего не записывает)"},
    {Msg::CmdVerify, "compare the flash with a file (writes nothing)",
     "сравнить flash с файлом (ничего не записывает)"},
    {Msg::CmdPorts, "list the serial ports", "показать последовательные порты"},
    {Msg::OptPort, "{} or a device path (e.g. {})", "{} или путь к устройству (например, {})"},
    {Msg::OptBaud, "line speed", "скорость линии"},
    {Msg::OptEcu, "ECU model", "модель контроллера"},
    {Msg::OptTrace, "write a timestamped hex trace of the line to FILE",
     "записывать обмен по линии в файл FILE"},
    {Msg::OptFile, "image file", "файл образа"},
    {Msg::OptFormat, "file format: bin, hex (Intel HEX) or srec (S-records); by default from the name",
     "формат файла: bin, hex (Intel HEX) или srec (S-записи); по умолчанию по имени"},
    {Msg::OptVerify,
     "check the programmed bytes (the default): by the ECU's CRC of each range, or --verify=read "
     "to read them all back; --no-verify skips it",
     "проверить записанное (по умолчанию): по CRC каждого участка, вычисленной в ЭБУ, или "
     "--verify=read, чтобы прочитать всё обратно; --no-verify отключает проверку"},
    {Msg::OptClassic,
     "move the data with the classic commands only (no streaming read, pipelined write or CRC "
     "verification)",
     "передавать данные только классическими командами (без потокового чтения, конвейерной "
     "записи и проверки по CRC)"},
    {Msg::OptAddr, "address of the balancing byte, 0x0000..0xFFFF",
     "адрес балансирующего байта, 0x0000..0xFFFF"},
    {Msg::OptQuiet, "print only errors and the result", "выводить только ошибки и результат"},
    {Msg::OptVersion, "print the version and exit", "показать версию и выйти"},
    {Msg::BadPort, "ecuprog: --port needs {} or a device path, got \"{}\"",
     "ecuprog: для --port нужен {} или путь к устройству, указано \"{}\""},
    {Msg::BadEcu, "ecuprog: --ecu needs a model name, got \"{}\"",
     "ecuprog: для --ecu нужно имя модели, указано \"{}\""},
    {Msg::BadAddress, "ecuprog: --addr needs an address from 0x0000 to 0xFFFF, got \"{}\"",
     "ecuprog: для --addr нужен адрес от 0x0000 до 0xFFFF, указано \"{}\""},
    {Msg::NoMaintenance,
     "ecuprog: the \"{}\" loader program has no flash test and no checksum command; nothing was sent",
     "ecuprog: загрузчик \"{}\" не выполняет тест flash и запись контрольной суммы; ничего не отправлено"},
    {Msg::BadTraceFile, "ecuprog: cannot create the trace file \"{}\": {}",
     "ecuprog: не удаётся создать файл журнала \"{}\": {}"},
    {Msg::BadFormat, "ecuprog: --format needs bin, hex or srec, got \"{}\"",
     "ecuprog: для --format нужен bin, hex или srec, указано \"{}\""},
    {Msg::FlashTestErases, "The flash test erases the flash and leaves a test pattern in it.",
     "Тест flash стирает flash и оставляет в ней тестовые данные."},
    {Msg::CommunicationError,
     "Communication with the ECU failed. Check the cable connection and press the red button on "
     "the DM-4 connector.",
     "Ошибка связи с контроллером. Проверьте правильность подключения кабеля и нажмите красную "
     "кнопку на разъеме ДМ-4."},
    {Msg::JobSucceeded, "Operation completed successfully.", "Операция успешно завершена."},
    {Msg::Verified, "Verified {} bytes.", "Проверено байт: {}."},
    {Msg::VerifyDiffers,
     "Flash differs at 0x{:04X}: expected 0x{:02X}, read 0x{:02X} ({} of {} bytes differ, {} bits)",
     "Flash отличается по адресу 0x{:04X}: ожидалось 0x{:02X}, прочитано 0x{:02X} (различаются {} "
     "из {} байт, {} бит)"},
    {Msg::VerifyUnstable,
     "Flash reads unstably in 0x{:04X}..0x{:04X}: the same bytes read differently from one read "
     "to the next",
     "Flash читается нестабильно в 0x{:04X}..0x{:04X}: одни и те же байты читаются по-разному "
     "от чтения к чтению"},
    {Msg::WriteFailedAt,
     "The byte at 0x{:04X} did not take its value: programmed 0x{:02X}, read back 0x{:02X}",
     "Байт по адресу 0x{:04X} не записался: программировалось 0x{:02X}, прочитано 0x{:02X}"},
    {Msg::VerifyEqual, "The flash equals the file ({} bytes compared).",
     "Flash совпадает с файлом (сравнено байт: {})."},
    {Msg::VerifyNothingWritten, "Nothing was erased or written.",
     "Ничего не стёрто и не записано."},
    {Msg::WarningLine, "warning: {}", "предупреждение: {}"},
    {Msg::WarningsHeading,
     "The file check found {} warning(s); the flash is erased and programmed anyway:",
     "Проверка файла: предупреждений — {}; flash будет стёрта и записана:"},
    {Msg::Saved, "Saved {} ({}).", "Сохранено: {} ({})."},
    {Msg::SaveFailed, "ecuprog: the file was not saved: {}", "ecuprog: файл не сохранён: {}"},
    {Msg::PartialKept, "The data read so far are in {}.", "Прочитанные данные сохранены в {}."},
    {Msg::InfoBoot, "Boot program: version {}", "Загрузчик: версия {}"},
    {Msg::InfoBootSilent, "Boot program: does not identify itself",
     "Загрузчик: версию не сообщает"},
    {Msg::InfoChip, "Flash chip: manufacturer 0x{:02X}, device 0x{:02X} (known to the boot programs)",
     "Микросхема flash: производитель 0x{:02X}, код 0x{:02X} (известна загрузчикам)"},
    {Msg::InfoChipUnknown, "Flash chip: manufacturer 0x{:02X}, device 0x{:02X} (not a known chip)",
     "Микросхема flash: производитель 0x{:02X}, код 0x{:02X} (неизвестная микросхема)"},
    {Msg::InfoChipSize, "Flash size: {} KiB", "Объём flash: {} КиБ"},
    {Msg::InfoChipNoSize, "Flash size: unknown (the boot program will not erase or write it)",
     "Объём flash: неизвестен (загрузчик не будет её стирать и записывать)"},
    {Msg::InfoPolled, "Programming: data polling", "Программирование: с опросом состояния"},
    {Msg::InfoTimed, "Programming: timed", "Программирование: по времени"},
    {Msg::InfoEeprom, "EEPROM: answers, first byte 0x{:02X}",
     "EEPROM: отвечает, первый байт 0x{:02X}"},
    {Msg::InfoEepromEmpty, "EEPROM: first byte 0xFF (an empty EEPROM, or none fitted)",
     "EEPROM: первый байт 0xFF (EEPROM пуста или не установлена)"},
    {Msg::InfoEepromSilent, "EEPROM: no answer", "EEPROM: нет ответа"},
    {Msg::InfoNothingWritten, "Nothing was written.", "Ничего не записано."},
    {Msg::PortsNone, "No serial ports found.", "Последовательные порты не найдены."},
    {Msg::PortsUsb, "USB {:04x}:{:04x}", "USB {:04x}:{:04x}"},
    {Msg::PortsSerial, "serial number {}", "серийный номер {}"},
    {Msg::PortsBy, "also {}", "также {}"},
    {Msg::PortsDescription, "{}", "{}"},
    {Msg::ProgressKiB, "{:.1f}/{:.1f} KiB", "{:.1f}/{:.1f} КиБ"},
    {Msg::ProgressRate, "{:.1f} KiB/s", "{:.1f} КиБ/с"},
    {Msg::ProgressLeft, "{} left", "осталось {}"},
    {Msg::Aborting, "\nAborting... waiting for the current step to stop.\n",
     "\nОтмена... ожидание завершения текущего шага.\n"},
};
// clang-format on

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
     "Запишите flash снова; если ошибка повторится, микросхема flash изношена или неисправна и её нужно заменить."},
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

bool StartsWithRu(const char* value) { return std::strncmp(value, "ru", 2) == 0; }

}  // namespace

Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) return StartsWithRu(value) ? Language::Russian : Language::English;
  }
  return Language::English;
}

Language LanguageFromEnvironment() {
  return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

void SetLanguage(Language language) { gLanguage = language; }
Language CurrentLanguage() { return gLanguage; }

const char* Text(Msg id) {
  for (const Entry& e : kTexts) {
    if (e.id == id) return gLanguage == Language::Russian ? e.ru : e.en;
  }
  return "";
}

std::string StageName(JobStage stage) {
  if (gLanguage == Language::Russian) return StageText(stage);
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

std::string OsReasonText(const std::string& reason) {
  if (gLanguage != Language::Russian) return reason;
  std::string text = reason;
  for (const auto& [en, ru] : kOsAdviceRu) {
    const size_t at = text.find(en);
    if (at != std::string::npos) text.replace(at, std::strlen(en), ru);
  }
  return text;
}

std::string StatusExplanationText(Status status) {
  if (gLanguage == Language::Russian) {
    for (const StatusText& s : kStatusRu) {
      if (s.status == status) return s.explanation;
    }
    return "неизвестный код состояния";
  }
  return StatusExplanation(status);
}

std::string StatusHintText(Status status) {
  if (gLanguage == Language::Russian) {
    for (const StatusText& s : kStatusRu) {
      if (s.status == status) return s.hint;
    }
    return "";
  }
  // The table's hint as a sentence of its own.
  std::string hint = StatusHint(status);
  if (hint.empty()) return hint;
  if (hint[0] >= 'a' && hint[0] <= 'z') hint[0] = static_cast<char>(hint[0] - 'a' + 'A');
  return hint + ".";
}

}  // namespace ecu::cli
