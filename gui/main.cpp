// ecuprog-gui: the main window of the programmer.
//
// Usage: ecuprog-gui [--screenshot FILE]
//   --screenshot FILE  draw the window as it opens into FILE (PNG) and exit.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gui/main_window.h"
#include "text/catalogue.h"
#include "text/language.h"
#include "gui/qt_translation.h"

namespace {

// How long the program's end waits for a job that is still running when the event loop ends
// without the window's consent (the session ends): the job sees the stop request within a
// second of its next look at the line. Closing the window itself waits for the job's end.
constexpr int kStoppedJobWaitMs = 5000;

// What the program writes on its standard error speaks the language of the environment, as
// ecuprog does; the window itself speaks Russian.
const ecu::Catalogue& CommandLineTexts() {
  static const ecu::Catalogue catalogue(ecu::LanguageFromEnvironment());
  return catalogue;
}

int SaveScreenshot(ecu::TForm1& form, const QString& file) {
  form.show();
  QApplication::processEvents();
  if (!form.grab().save(file, "PNG")) {
    std::fprintf(stderr, "%s\n",
                 CommandLineTexts()
                     .Format(ecu::Msg::WindowCannotSavePicture, file.toLocal8Bit().constData())
                     .c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString caption = QString::fromUtf8(ecu::Catalogue(ecu::Language::Russian).Text(ecu::Msg::WindowCaption));
  try {
    // Where the window keeps what it remembers between runs (the port row's device).
    QApplication::setOrganizationName(QStringLiteral("ecuprog"));
    QApplication::setApplicationName(QStringLiteral("ecuprog-gui"));
    QApplication::setApplicationDisplayName(caption);
    // Qt's own dialogs speak Russian like the window; without the file they stay English.
    ecu::InstallQtRussianTranslation(app, ecu::QtTranslationsDirectory());
    QApplication::setWindowIcon(ecu::ProgramIcon());
    // The layout is drawn in pixels for the classic look: group titles on the frame line.
    QApplication::setStyle(QStringLiteral("Windows"));

    QString screenshot;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
      if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
        screenshot = args[++i];
      } else {
        std::fprintf(stderr, "%s\n", CommandLineTexts().Text(ecu::Msg::WindowUsage));
        return 2;
      }
    }

    ecu::TForm1 form;
    if (!screenshot.isEmpty()) return SaveScreenshot(form, screenshot);

    form.show();
    const int code = QApplication::exec();
    if (form.JobRunning()) form.StopJobForExit();
    if (!form.WaitForJobEnd(kStoppedJobWaitMs)) {
      // The job was stopped and did not end in time (a line that blocks): it ends with the
      // program, and ending the process closes the port.
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, caption, QString::fromUtf8(e.what()));
    return 1;
  }
}
