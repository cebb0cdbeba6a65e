#include "gui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace ecu {

bool InstallQtRussianTranslation(QCoreApplication& app, const QString& directory) {
  auto translator = std::make_unique<QTranslator>(&app);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                        QStringLiteral("_"), directory)) {
    return false;
  }
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  translator.release();  // owned by the application from here on
  return true;
}

QString QtTranslationsDirectory() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

}  // namespace ecu
