// Texts of the main window that its behaviour needs (UTF-8): the question on closing during a
// job, the file filters, what the success box adds.
#pragma once

namespace ecu::window_text {

// Closing the window while a job runs.
inline constexpr const char* kCloseQuestion =
    "Идёт работа с ЭБУ. Прервать её и закрыть программу?\n\n"
    "Если ответить «Нет», работа продолжится.";
inline constexpr const char* kCloseQuestionWrite =
    "\n\nПрерванная запись оставляет flash стёртой или записанной не полностью: ЭБУ не "
    "запустится, пока её не запрограммировать заново.";

// A stop the operator asked for.
inline constexpr const char* kStoppedByUser = "Операция прервана пользователем.";

// Filters of the open dialogs: the visible name, then the patterns Qt filters with.
inline constexpr const char* kAllSupportedFilterName =
    "Все поддерживаемые (*.bin *.abs *.hex *.s19 *.srec *.mot)";
inline constexpr const char* kAllSupportedPatterns = " (*.bin *.abs *.hex *.s19 *.srec *.mot)";
inline constexpr const char* kHexFilterName =
    "Intel HEX и Motorola S-record (*.hex *.s19 *.srec *.mot)";
inline constexpr const char* kHexPatterns = " (*.hex *.s19 *.srec *.mot)";

// What the success box says was done. %1, %2: as named.
inline constexpr const char* kProgrammedFile = "Файл %1 записан во flash: %2 байт.";  // file, bytes
inline constexpr const char* kVerifiedBytes =
    "Проверено после записи: flash совпадает с файлом (%1 байт).";  // bytes
inline constexpr const char* kNotVerified = "Проверка после записи не выполнялась.";
inline constexpr const char* kReadFlashInto = "Прочитано %1 байт flash в файл %2.";  // bytes, file
inline constexpr const char* kReadEepromInto = "Прочитано %1 байт EEPROM в файл %2.";
inline constexpr const char* kWroteEepromFrom = "Записано %1 байт из файла %2 в EEPROM.";

}  // namespace ecu::window_text
