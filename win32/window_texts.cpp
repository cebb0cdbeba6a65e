#include "win32/window_texts.h"

namespace ecu::win32 {

const Catalogue& Texts() {
  static const Catalogue catalogue(Language::Russian);
  return catalogue;
}

const char* const kWindowCaption = "Программатор ЭБУ";
const char* const kCloseDuringJobQuestion =
    "Операция ещё выполняется. Если остановить её сейчас, ЭБУ может остаться с неполной "
    "прошивкой.\n\nОстановить операцию и закрыть программу?";
const char* const kShutdownDuringJob =
    "Идёт операция с ЭБУ: её прерывание может оставить ЭБУ с неполной прошивкой.";
const char* const kFileNameNotRepresentable =
    "Имя файла содержит символы, которые программа не может передать системе. Выберите файл "
    "с именем из латинских или русских букв.";

}  // namespace ecu::win32
