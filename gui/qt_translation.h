// Qt's own texts (the file dialogs' buttons and labels, the standard message box buttons) in
// Russian, like the rest of the window.
#pragma once

#include <QString>

class QCoreApplication;

namespace ecu {

// Loads Qt's Russian translation (qtbase_ru.qm) from `directory` and installs it into `app`;
// false, with Qt's English texts left in place, when the file is missing or unreadable.
bool InstallQtRussianTranslation(QCoreApplication& app, const QString& directory);

// The directory where this Qt keeps its translations.
QString QtTranslationsDirectory();

}  // namespace ecu
