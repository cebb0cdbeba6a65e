// What each status means and what to check, in English and in Russian.
#include "text/status_texts.h"

namespace ecu {
namespace {

constexpr char kProgramFaultEn[] = "this is a fault of this program; please report it";
constexpr char kProgramFaultRu[] = "Это ошибка программы; сообщите о ней разработчикам.";
constexpr char kModelEn[] = "check that the right ECU model is chosen";
constexpr char kModelRu[] = "Проверьте, правильно ли выбрана модель ЭБУ.";

// clang-format off
constexpr StatusTexts kTable[] = {
    {StatusOk, "success", "", "успешно", ""},
    {StatusPortError,
     "no usable serial port: it cannot be opened or configured",
     "check the port's name and the adapter, and close any other program that holds the port",
     "последовательный порт недоступен: его не удаётся открыть или настроить",
     "Проверьте имя порта и адаптер; закройте другие программы, которые могут занимать порт."},
    {StatusChecksumError,
     "a checksum failed: a reply frame did not sum to 0, or the C509 loader reported a bad block",
     "check the cable and the line speed; electrical noise corrupts bytes",
     "ошибка контрольной суммы: сумма кадра ответа не равна нулю, или встроенный загрузчик C509 "
     "сообщил о неверной сумме блока",
     "Проверьте кабель и скорость линии: помехи искажают байты."},
    {StatusEchoError, "the echo of a byte sent did not come back, or came back different",
     "check that the adapter is connected and returns every byte sent (K-line adapters do)",
     "эхо отправленного байта не вернулось или вернулось искажённым",
     "Убедитесь, что адаптер подключён и возвращает каждый отправленный байт (так работают "
     "адаптеры K-line)."},
    {StatusUnexpectedReply, "a reply did not answer the request that was sent", kModelEn,
     "ответ не соответствует отправленному запросу", kModelRu},
    {StatusReadNotSupported, "reading is not possible in the chosen memory", kProgramFaultEn,
     "чтение выбранной памяти невозможно", kProgramFaultRu},
    {StatusWriteNotSupported, "writing is not possible in the chosen memory", kProgramFaultEn,
     "запись в выбранную память невозможна", kProgramFaultRu},
    {StatusNotProvided, "the protocol does not provide this operation", kProgramFaultEn,
     "протокол не поддерживает эту операцию", kProgramFaultRu},
    {StatusTimeout, "no answer came in time",
     "check that the ECU is powered and connected, and press the red reset button on the DM-4 "
     "connector",
     "ответ не пришёл вовремя",
     "Убедитесь, что ЭБУ включён и подключён, и нажмите красную кнопку сброса на разъёме ДМ-4."},
    {StatusWriteFailed, "the port did not send all the bytes", "check the adapter and its driver",
     "порт передал не все байты", "Проверьте адаптер и его драйвер."},
    {StatusAborted, "the operation was stopped",
     "a write that was stopped leaves the flash partly programmed: program it again",
     "операция прервана",
     "Прерванное программирование оставляет flash запрограммированной не полностью: "
     "запрограммируйте её снова."},
    {StatusUnknownResult, "the ECU reported an unknown result code", kModelEn,
     "ЭБУ сообщил неизвестный код результата", kModelRu},
    {StatusReplyMismatch, "a reply byte differs from the byte sent",
     "check the cable and the line speed",
     "байт ответа отличается от отправленного", "Проверьте кабель и скорость линии."},
    {StatusBadPrefix, "a reply frame did not begin with the reply prefix",
     "check the line speed and the ECU model; noise on the line corrupts frames",
     "кадр ответа начинается не с префикса ответа",
     "Проверьте скорость линии и модель ЭБУ: помехи на линии искажают кадры."},
    {StatusBadLength, "a reply frame had a length the command does not expect",
     "check the ECU model; noise on the line corrupts frames",
     "длина кадра ответа не та, что ожидает команда",
     "Проверьте модель ЭБУ: помехи на линии искажают кадры."},
    {StatusDeviceFailure, "the ECU reported a failed RAM or EEPROM write, or refused a request",
     "check that the EEPROM is fitted and not write-protected",
     "ЭБУ сообщил об ошибке записи в ОЗУ или EEPROM либо отклонил запрос",
     "Убедитесь, что EEPROM установлена и не защищена от записи."},
    {StatusLoaderRejected, "the C509 loader rejected a frame",
     "press the red reset button on the DM-4 connector and start again",
     "встроенный загрузчик C509 отклонил кадр",
     "Нажмите красную кнопку сброса на разъёме ДМ-4 и начните снова."},
    {StatusLoaderNoAck, "the C509 loader did not acknowledge",
     "press the red reset button on the DM-4 connector so that the ECU starts its loader, and "
     "check the line speed",
     "встроенный загрузчик C509 не подтвердил приём",
     "Нажмите красную кнопку сброса на разъёме ДМ-4, чтобы ЭБУ запустил встроенный загрузчик, и "
     "проверьте скорость линии."},
    {StatusBlockTooLong, "a load block is longer than the agreed block size", kProgramFaultEn,
     "блок загрузки длиннее согласованного размера", kProgramFaultRu},
    {StatusBootProgramChanged,
     "the boot program in the ECU's RAM is not shown to be the one sent (bytes of it changed "
     "on the line during the upload, each time it was tried); the flash and the EEPROM are "
     "untouched",
     "check the cable, the adapter and their contacts (line noise changes bytes), press the red "
     "reset button on the DM-4 connector and start again",
     "не подтвердилось, что программа-загрузчик в ОЗУ ЭБУ та, что была отправлена (при каждой "
     "попытке загрузки её байты искажались на линии); flash и EEPROM не затронуты",
     "Проверьте кабель, адаптер и их контакты (помехи на линии искажают байты), нажмите красную "
     "кнопку сброса на разъёме ДМ-4 и начните снова."},
    {StatusFlashFailure,
     "the flash chip did not take a byte (write, test or checksum write failed)",
     "the flash was not erased, or the chip is worn or faulty",
     "микросхема flash не приняла байт (при записи, тесте или записи контрольной суммы)",
     "Убедитесь, что flash была стёрта; если была, микросхема изношена или неисправна."},
    {StatusFlashUnstable,
     "the flash reads differently from one read to the next: what it holds cannot be verified",
     "program the flash again; if it recurs, the flash chip is worn or faulty and must be replaced",
     "flash читается по-разному от чтения к чтению: её содержимое не удаётся проверить",
     "Запрограммируйте flash снова; если ошибка повторится, микросхема flash изношена или неисправна и её "
     "нужно заменить."},
    {StatusEraseLimitMismatch, "the ECU did not accept the erase limit", kModelEn,
     "ЭБУ не принял предел стирания", kModelRu},
    {StatusProgramLimitMismatch, "the ECU did not accept the program limit", kModelEn,
     "ЭБУ не принял предел записи", kModelRu},
    {StatusEraseFailed, "the flash erase did not complete",
     "the flash chip may be faulty or write-protected; check the programming voltage",
     "стирание flash не завершилось",
     "Микросхема flash может быть неисправна или защищена от записи; проверьте напряжение "
     "программирования."},
    {StatusNotFlashSpace, "an erase was asked outside the flash memory", kProgramFaultEn,
     "стирание запрошено вне памяти flash", kProgramFaultRu},
    {StatusUnknownFlashChip, "the ECU did not recognise its flash chip",
     "this ECU's boot program does not know this flash chip",
     "ЭБУ не распознал свою микросхему flash",
     "Программа-загрузчик этого ЭБУ не знает такой микросхемы flash."},
    {StatusTaskResult2, "the ECU's task ended with result 2", "", "задача ЭБУ завершилась с результатом 2", ""},
    {StatusTaskResult3, "the ECU's task ended with result 3", "", "задача ЭБУ завершилась с результатом 3", ""},
    {StatusTaskResult5, "the ECU's task ended with result 5", "", "задача ЭБУ завершилась с результатом 5", ""},
    {StatusTaskResult6, "the ECU's task ended with result 6", "", "задача ЭБУ завершилась с результатом 6", ""},
    {StatusTaskResult7, "the ECU's task ended with result 7", "", "задача ЭБУ завершилась с результатом 7", ""},
    {StatusTaskResult8, "the ECU's task ended with result 8", "", "задача ЭБУ завершилась с результатом 8", ""},
    {StatusTaskResult9, "the ECU's task ended with result 9", "", "задача ЭБУ завершилась с результатом 9", ""},
    {StatusTaskResult10, "the ECU's task ended with result 10", "", "задача ЭБУ завершилась с результатом 10", ""},
    {StatusFileOpenError, "the image file cannot be opened, or the output file cannot be created",
     "check the file's name, that the file exists and that the folder can be written",
     "файл образа не удаётся открыть или файл результата не удаётся создать",
     "Проверьте имя файла, наличие файла и права на запись в папку."},
    {StatusFileWriteError, "writing to the output file failed", "check the free disk space",
     "ошибка записи в файл результата", "Проверьте свободное место на диске."},
    {StatusBadHexRecord, "a line of the hex file is not a valid record",
     "check that the file is an Intel HEX or Motorola S-record file",
     "строка hex-файла не является правильной записью",
     "Убедитесь, что файл в формате Intel HEX или Motorola S-record."},
    {StatusImageTooLarge, "the image does not fit the ECU's 64 KiB address space",
     "check that the file is an image for this ECU",
     "образ не помещается в 64 КиБ адресного пространства ЭБУ",
     "Убедитесь, что это образ для этой модели ЭБУ."},
    {StatusUnknownImageFormat,
     "the file's name has none of the extensions .bin .abs .hex .s19 .srec .mot",
     "name the file .bin or .abs (binary image), .hex (Intel HEX) or .s19, .srec, .mot "
     "(S-records)",
     "у имени файла нет ни одного из расширений .bin .abs .hex .s19 .srec .mot",
     "Переименуйте файл: .bin или .abs (двоичный образ), .hex (Intel HEX), .s19, .srec или .mot "
     "(Motorola S-record)."},
    {StatusImageEmpty, "the image file holds no byte to program",
     "check that the file is the firmware image and not empty or cut short",
     "в файле образа нет ни одного байта для записи",
     "Убедитесь, что это файл прошивки и он не пуст и не обрезан."},
    {StatusImageConflict, "the image file gives two different values for one flash address",
     "check the file: records overlap, or pages that the ECU does not tell apart meet",
     "файл образа задаёт два разных значения для одного адреса flash",
     "Проверьте файл: записи перекрываются или совпадают страницы, которые ЭБУ не различает."},
    {StatusNoEeprom, "no EEPROM acknowledged on this ECU model's pins",
     "check that the right ECU model is selected",
     "на выводах этой модели ЭБУ не ответила ни одна EEPROM",
     "Проверьте, что выбрана правильная модель ЭБУ."},
    {StatusBackupFailed,
     "the backup of the ECU's flash could not be read or saved: nothing was erased",
     "check that the backup folder is writable and has free space, or turn the backup off",
     "резервную копию flash ЭБУ не удалось прочитать или сохранить: ничего не стёрто",
     "Убедитесь, что в папку резервных копий можно писать и на диске есть место, или отключите "
     "резервное копирование."},
    {StatusImagePartial, "the image file does not cover the whole 64 KiB flash; nothing was sent",
     "choose to merge the file over what the ECU holds, or to leave the rest erased",
     "файл образа покрывает не все 64 КиБ flash; ничего не отправлено",
     "Выберите: наложить файл на содержимое ЭБУ или оставить остальное стёртым."},
    {StatusChecksumByteUsed,
     "the byte at the checksum address is not erased (0xFF); nothing was written",
     "choose an address whose byte is 0xFF, as the firmware reserves for the balancing byte",
     "байт по адресу контрольной суммы не стёрт (не 0xFF); ничего не записано",
     "Выберите адрес, где байт равен 0xFF: его прошивка оставляет для балансирующего байта."},
};
// clang-format on

}  // namespace

const StatusTexts* FindStatusTexts(Status status) {
  for (const StatusTexts& t : kTable) {
    if (t.status == status) return &t;
  }
  return nullptr;
}

}  // namespace ecu
