// window_picture: draws the main window in the middle of a Read ECU against the virtual ECU and
// saves the picture as PNG (docs/window-during-job.png in the README).
//
// Usage: window_picture FILE.png    (QT_QPA_PLATFORM=offscreen draws without a display)
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "gui/main_window.h"
#include "gui/qt_translation.h"
#include "sim/virtual_ecu.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_picture FILE.png\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  // Nothing of this run lands in the user's settings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  qputenv("XDG_DATA_HOME", dir.path().toUtf8());  // the job's journal line
  QApplication::setStyle(QStringLiteral("Windows"));
  ecu::InstallQtRussianTranslation(app, ecu::QtTranslationsDirectory());

  sim::EcuOptions options;
  options.model = sim::EcuModel::Mikas;
  sim::VirtualEcu virtualEcu(options);
  const QString device = QString::fromStdString(virtualEcu.Start());

  ecu::TForm1 form;
  const QString file = dir.filePath(QStringLiteral("dump.bin"));
  form.SetFileChooser([file](ecu::FileDialogKind) -> std::optional<QString> { return file; });
  form.SetMessagePresenter([](const ecu::MessageBoxRequest&) {});
  form.comPort3->setChecked(true);
  form.mikasModel->setChecked(true);
  form.deviceBox->setEditText(device);
  form.show();

  int code = 1;
  bool saved = false;
  // Drawn once the read is well under way; then the job is stopped and the program ends.
  QObject::connect(form.progressBar, &QProgressBar::valueChanged, &form, [&](int value) {
    if (saved || value < 40 || form.StatusPanelText(0) != QString::fromUtf8("Чтение...")) return;
    saved = true;
    // Drawn after the percentage panel has caught up with the bar.
    QTimer::singleShot(0, &form, [&] {
      form.stopButton->setFocus();
      if (form.grab().save(out, "PNG")) {
        code = 0;
      } else {
        std::fprintf(stderr, "window_picture: cannot write %s\n", argv[1]);
      }
      form.StopJobClick();
    });
  });
  QObject::connect(&form, &ecu::TForm1::jobFinished, &app, [&](int status) {
    if (!saved) std::fprintf(stderr, "window_picture: the job ended (%d) before the picture\n", status);
    QApplication::quit();
  });
  QTimer::singleShot(0, &form, &ecu::TForm1::ReadECUClick);
  QApplication::exec();
  return code;
}
