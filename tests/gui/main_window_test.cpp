// The main window on the offscreen platform: its layout and defaults, the settings a click
// builds, the dialogs' answers, the window's reporter and the result box. The file dialogs,
// the message boxes and (where the test says so) the job are answered through the window's
// seams.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QDialogButtonBox>
#include <QMenu>
#include <QTableWidget>
#include <QTranslator>
#include <QtTest>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "gui/main_window.h"
#include "job/journal.h"
#include "text/catalogue.h"
#include "gui/qt_translation.h"
#include "link/port_list.h"
#include "link/port_names.h"
#include "link/progress.h"
#include "link/status.h"
#include "image/image_format.h"

using namespace ecu;

namespace {

// The window's result texts.
const char* const kCommunicationErrorText = Catalogue(Language::Russian).Text(Msg::CommunicationError);
const char* const kJobSucceededText = Catalogue(Language::Russian).Text(Msg::JobSucceeded);

constexpr int kJobWaitMs = 20000;

// What a fake job saw when it ran on the worker thread.
struct SeenByJob {
  JobRequest request;
  std::string device;  // the device the request names
  bool called = false;
};

JobRunner RecordingRunner(SeenByJob& seen, Status status = StatusOk) {
  return [&seen, status](const JobRequest& request, JobReporter& reporter, AbortToken&) {
    seen.request = request;
    seen.device = RequestedDevice(request);
    seen.called = true;
    JobResult result;
    result.status = status;
    reporter.Result(result);
    return result;
  };
}

// The old numbering of the four jobs of the window: write/read January, write/read Mikas.
int ModeOf(const JobRequest& r) {
  return (r.model == EcuModel::Mikas ? 2 : 0) + (r.kind == JobKind::ReadFlash ? 1 : 0);
}

// A job that runs until the window posts its stop request (or 10 s pass), then ends as a
// stopped job ends, with `state` in the flash.
JobRunner RunnerStoppedByTheWindow(std::atomic<bool>& started, std::atomic<bool>& sawStop,
                                   FlashState state) {
  return [&started, &sawStop, state](const JobRequest&, JobReporter& reporter,
                                     AbortToken& abort) {
    started = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (abort.Posts() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sawStop = abort.Posts() != 0;
    JobResult result;
    result.status = sawStop ? StatusAborted : StatusTimeout;
    result.flashState = state;
    reporter.Result(result);
    return result;
  };
}

bool CreateEmptyFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly);
}

// Points the tool's data folder (its journal) at `folder` for one test, and back afterwards.
class DataFolderOfTheTest {
 public:
  explicit DataFolderOfTheTest(const QString& folder) : before_(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", folder.toUtf8());
  }
  ~DataFolderOfTheTest() { qputenv("XDG_DATA_HOME", before_); }
  DataFolderOfTheTest(const DataFolderOfTheTest&) = delete;
  DataFolderOfTheTest& operator=(const DataFolderOfTheTest&) = delete;

 private:
  QByteArray before_;
};

// A job that ends with `status` and `state` and shows its box.
JobRunner EndingRunner(Status status, FlashState state) {
  return [status, state](const JobRequest&, JobReporter& reporter, AbortToken&) {
    JobResult result;
    result.status = status;
    result.flashState = state;
    reporter.Result(result);
    return result;
  };
}

QString Caption(QWidget* widget) {
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  return {};
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // What the window remembers goes to a directory of the test, never to the user's settings.
  void initTestCase() {
    QVERIFY(settingsDir_.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("ecuprog-test"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    // A write's backups go to a directory of the test, never to the user's data folder.
    qputenv("XDG_DATA_HOME", settingsDir_.path().toUtf8());
    QVERIFY(QSettings().fileName().startsWith(settingsDir_.path()));
  }
  void init() { QSettings().clear(); }

  void opensWithTheDefaults() {
    TForm1 form;
    QCOMPARE(Form1, &form);
    QCOMPARE(form.windowTitle(), QString("Программатор ЭБУ"));
    QCOMPARE(form.minimumSize(), QSize(kClientWidth, kClientHeight));
    QCOMPARE(form.maximumSize(), QSize(kClientWidth, kClientHeight));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    const QList<QSize> iconSizes = form.windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(64, 64)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));

    QVERIFY(form.comPort1->isChecked());
    QVERIFY(form.januaryModel->isChecked());
    QVERIFY(form.baud38400->isChecked());
    for (QRadioButton* other : {form.comPort2, form.comPort3, form.comPort4, form.mikasModel, form.baud19200}) {
      QVERIFY2(!other->isChecked(), qPrintable(other->objectName()));
    }
    QVERIFY(form.writeButton->isEnabled());
    QVERIFY(form.readButton->isEnabled());
    QVERIFY(form.exitButton->isEnabled());
    QCOMPARE(form.progressBar->minimum(), 0);
    QCOMPARE(form.progressBar->maximum(), 100);
    QCOMPARE(form.progressBar->value(), 0);
    QCOMPARE(form.StatusPanelText(0), QString());
    QCOMPARE(form.StatusPanelText(1), QString("0%"));
    QVERIFY(form.deviceBox->isEditable());
    QCOMPARE(form.deviceBox->currentText(), QString());
    QCOMPARE(form.deviceBox->Device(), QString());
    QVERIFY(!form.statusBar->isSizeGripEnabled());
  }

  // Every control of the classic layout at its place (in its parent) with its caption.
  void controlsKeepTheirPlacesAndCaptions_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::newRow("SerialPort") << "Form1" << "COM порт" << QRect(16, 16, 89, 89);
    QTest::newRow("COM1_") << "SerialPort" << "COM 1" << QRect(8, 16, 65, 17);
    QTest::newRow("COM2_") << "SerialPort" << "COM 2" << QRect(8, 32, 65, 17);
    QTest::newRow("COM3_") << "SerialPort" << "COM 3" << QRect(8, 48, 65, 17);
    QTest::newRow("COM4_") << "SerialPort" << "COM 4" << QRect(8, 64, 65, 17);
    QTest::newRow("GroupBox1") << "Form1" << "ЭБУ" << QRect(112, 16, 161, 41);
    QTest::newRow("January") << "GroupBox1" << "Январь-5" << QRect(8, 16, 65, 17);
    QTest::newRow("Mikas") << "GroupBox1" << "Микас-7" << QRect(88, 16, 65, 17);
    QTest::newRow("WriteECU") << "Form1" << "Программирование ЭБУ" << QRect(112, 72, 161, 25);
    QTest::newRow("ReadECU") << "Form1" << "Чтение ЭБУ" << QRect(112, 104, 161, 25);
    QTest::newRow("GroupBox2") << "Form1" << "Скорость" << QRect(16, 112, 89, 57);
    QTest::newRow("Baud38400") << "GroupBox2" << "38400 бод" << QRect(8, 16, 73, 17);
    QTest::newRow("Baud19200") << "GroupBox2" << "19200 бод" << QRect(8, 32, 73, 17);
    QTest::newRow("ExitButton") << "Form1" << "Выход" << QRect(200, 144, 73, 25);
    // Along the bottom edge: the progress bar 10 pixels high over the 19-pixel status bar.
    QTest::newRow("Progress") << "Form1" << "" << QRect(0, kClientHeight - 29, 299, 10);
    QTest::newRow("StatusBar") << "Form1" << "" << QRect(0, kClientHeight - 19, 299, 19);
  }

  void controlsKeepTheirPlacesAndCaptions() {
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    TForm1 form;
    auto* control = form.findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);
    QCOMPARE(Caption(control), caption);
  }

  void portRowSitsBelowTheClassicControls() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect row = form.deviceBox->geometry().united(form.deviceLabel->geometry());
    QVERIFY(row.top() >= form.exitButton->geometry().bottom());
    QVERIFY(row.top() >= form.baudGroup->geometry().bottom());
    QVERIFY(row.bottom() < form.progressBar->geometry().top());
    // The verification box sits in the extra space under the port row, the job row under it.
    const QRect verify = form.verifyBox->geometry();
    QVERIFY(verify.top() > row.bottom());
    const QRect jobRow = form.stopButton->geometry().united(form.moreJobsButton->geometry());
    QVERIFY(jobRow.top() > verify.bottom());
    QVERIFY(jobRow.bottom() < form.progressBar->geometry().top());
    QCOMPARE(form.stopButton->text(), QString("Отмена"));
    QVERIFY(!form.stopButton->isEnabled());  // nothing to stop
    QVERIFY(form.moreJobsButton->isEnabled());
    QCOMPARE(form.moreJobsButton->menu(), form.moreJobsMenu);
    // The stage panel is 200 pixels wide; the percentage panel takes the rest.
    auto panels = form.statusBar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(panels.size(), 2);
    QCOMPARE(panels[0]->width(), kStatusPanelWidth);
    QCOMPARE(panels[1]->text(), QString("0%"));
  }

  void fileDialogsAreSetUpAsTheOperatorExpects() {
    std::unique_ptr<QFileDialog> open = MakeFileDialog(FileDialogKind::Open, nullptr);
    QCOMPARE(open->windowTitle(), QString("Загрузить файл"));
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->fileMode(), QFileDialog::AnyFile);  // a typed name need not exist
    const QString all = "Все поддерживаемые (*.bin *.abs *.hex *.s19 *.srec *.mot)";
    const QString hex = "Intel HEX и Motorola S-record (*.hex *.s19 *.srec *.mot)";
    QCOMPARE(open->nameFilters().size(), 3);
    QVERIFY(open->nameFilters()[0].startsWith(all));
    QVERIFY(open->nameFilters()[1].startsWith(hex));
    QVERIFY(open->nameFilters()[2].startsWith("Бинарный формат (*.abs,*.bin)"));
    QCOMPARE(open->selectedNameFilter(), all);
    QVERIFY(open->testOption(QFileDialog::HideNameFilterDetails));

    std::unique_ptr<QFileDialog> save = MakeFileDialog(FileDialogKind::Save, nullptr);
    QCOMPARE(save->windowTitle(), QString("Сохранить в файле"));
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->nameFilters().size(), 1);
    QVERIFY(save->nameFilters()[0].startsWith("Бинарный файл (*.abs,*.bin)"));
    QCOMPARE(save->defaultSuffix(), QString("abs"));

    // Shown on the screen, the filters read as written and the name field holds "*.abs";
    // the first filter lists every file the job reads, the others their own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"a.abs", "b.bin", "c.hex", "d.txt", "e.s19", "f.mot"}) {
      QFile file(dir.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    open->setDirectory(dir.path());
    open->show();
    QVERIFY(QTest::qWaitForWindowExposed(open.get()));
    auto* types = open->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types);
    QCOMPARE(types->itemText(0), all);
    QCOMPARE(types->itemText(1), hex);
    QCOMPARE(types->itemText(2), QString("Бинарный формат (*.abs,*.bin)"));
    QCOMPARE(types->currentIndex(), 0);
    auto* name = open->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    QCOMPARE(name->text(), QString("*.abs"));
    auto* list = open->findChild<QListView*>("listView");
    QVERIFY(list);
    auto shownFiles = [&] {
      QStringList shown;
      for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
        shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
      }
      shown.sort();
      return shown;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shownFiles(),
                              QStringList({"a.abs", "b.bin", "c.hex", "e.s19", "f.mot"}), 5000);
    open->selectNameFilter(open->nameFilters()[1]);
    QTRY_COMPARE_WITH_TIMEOUT(shownFiles(), QStringList({"c.hex", "e.s19", "f.mot"}), 5000);
    open->selectNameFilter(open->nameFilters()[2]);
    QTRY_COMPARE_WITH_TIMEOUT(shownFiles(), QStringList({"a.abs", "b.bin"}), 5000);
    open->close();
  }

  // Both save dialogs ask before they replace a file (default: no); a new name is taken as it
  // is.
  void saveDialogsAskBeforeReplacingAFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath("old.bin");
    QVERIFY(CreateEmptyFile(existing));
    for (const FileDialogKind kind : {FileDialogKind::Save, FileDialogKind::SaveEeprom}) {
      struct Try {
        QString file;
        std::optional<QMessageBox::StandardButton> answer;  // none: no question expected
        bool accepted;
      };
      for (const Try& t : {Try{existing, QMessageBox::No, false},
                           Try{existing, QMessageBox::Yes, true},
                           Try{dir.filePath("new.bin"), std::nullopt, true}}) {
        std::unique_ptr<QFileDialog> d = MakeFileDialog(kind, nullptr);
        d->setDirectory(dir.path());
        d->selectFile(t.file);
        d->open();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        QString asked;
        bool defaultIsNo = false;
        // The question is modal: it is answered from the event loop it runs.
        QTimer answerer;
        answerer.setInterval(50);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!box) return;
          asked = box->text();
          defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
          box->button(t.answer.value_or(QMessageBox::No))->click();
        });
        answerer.start();
        static_cast<QDialog*>(d.get())->accept();  // a question is asked and answered within
        QCOMPARE(!asked.isEmpty(), t.answer.has_value());
        if (t.answer) {
          QVERIFY2(asked.contains("old.bin"), qPrintable(asked));
          QVERIFY(defaultIsNo);
        }
        QCOMPARE(d->result() == QDialog::Accepted, t.accepted);
        QCOMPARE(d->isVisible(), !t.accepted);
        d->close();
      }
    }
  }

  // Every dialog opens in the folder of the file chosen last, also after the next start.
  void dialogsOpenInTheLastFolderUsed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("flash/old"));
    const QString folder = QDir(dir.filePath("flash/old")).absolutePath();
    {
      TForm1 form;
      form.SetFileChooser([&](FileDialogKind) -> std::optional<QString> {
        return folder + "/dump.bin";
      });
      form.SetMessagePresenter([](const MessageBoxRequest&) {});
      SeenByJob seen;
      form.SetJobRunner(RecordingRunner(seen));
      QSignalSpy finished(&form, &TForm1::jobFinished);
      QTest::mouseClick(form.readButton, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));
    }
    for (const FileDialogKind kind : {FileDialogKind::Open, FileDialogKind::Save,
                                      FileDialogKind::OpenToVerify, FileDialogKind::OpenEeprom,
                                      FileDialogKind::SaveEeprom}) {
      QCOMPARE(MakeFileDialog(kind, nullptr)->directory().absolutePath(), folder);
    }
    // A folder that is gone leaves the dialog where it would open anyway.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(MakeFileDialog(FileDialogKind::Open, nullptr)->directory().absolutePath() != folder);
  }

  // The settings that a click captures, with and without a device in the port row.
  void clickCapturesTheSettings_data() {
    QTest::addColumn<int>("com");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("mikas");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("mode");
    QTest::newRow("COM3 19200 Mikas read") << 3 << true << true << true << "" << 3 << 19200 << 3;
    QTest::newRow("COM1 38400 January write") << 1 << false << false << false << "" << 1 << 38400
                                              << 0;
    QTest::newRow("COM4 38400 Mikas write") << 4 << false << true << false << "" << 4 << 38400
                                            << 2;
    QTest::newRow("COM2 19200 January read, device")
        << 2 << true << false << true << "/dev/ttyUSB7" << 2 << 19200 << 1;
  }

  void clickCapturesTheSettings() {
    QFETCH(int, com);
    QFETCH(bool, slow);
    QFETCH(bool, mikas);
    QFETCH(bool, read);
    QFETCH(QString, device);
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, mode);

    TForm1 form;
    std::optional<FileDialogKind> asked;
    const QString file = QString::fromUtf8("/tmp/Прошивка.BIN");
    form.SetFileChooser([&](FileDialogKind kind) -> std::optional<QString> {
      asked = kind;
      return file;
    });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    SeenByJob seen;
    form.SetJobRunner(RecordingRunner(seen));

    QRadioButton* const ports[] = {form.comPort1, form.comPort2, form.comPort3, form.comPort4};
    ports[com - 1]->setChecked(true);
    (slow ? form.baud19200 : form.baud38400)->setChecked(true);
    (mikas ? form.mikasModel : form.januaryModel)->setChecked(true);
    form.deviceBox->setEditText(device);

    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(read ? form.readButton : form.writeButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QVERIFY(asked.has_value());
    QCOMPARE(*asked, read ? FileDialogKind::Save : FileDialogKind::Open);
    QVERIFY(seen.called);
    QCOMPARE(seen.request.comPort, port);
    QCOMPARE(int(seen.request.baud), baud);
    QCOMPARE(ModeOf(seen.request), mode);
    QCOMPARE(QString::fromStdString(seen.request.file), file);
    const std::string expected =
        device.isEmpty() ? DefaultPortName(port) : device.toStdString();
    QCOMPARE(seen.device, expected);
    QCOMPARE(boxes.size(), size_t(1));  // the result box and nothing else
  }

  void cancellingADialogStartsNoJobAndChangesNothing() {
    TForm1 form;
    int asked = 0;
    form.SetFileChooser([&](FileDialogKind) -> std::optional<QString> {
      ++asked;
      return std::nullopt;
    });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    SeenByJob seen;
    form.SetJobRunner(RecordingRunner(seen));

    form.comPort4->setChecked(true);
    form.mikasModel->setChecked(true);
    form.deviceBox->setEditText("/dev/ttyACM0");

    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QCOMPARE(asked, 2);
    QVERIFY(!form.JobRunning());
    QVERIFY(!seen.called);
    QVERIFY(boxes.empty());
    QCOMPARE(form.deviceBox->currentText(), QString("/dev/ttyACM0"));
    QVERIFY(form.comPort4->isChecked() && form.mikasModel->isChecked() && form.baud38400->isChecked());
    QVERIFY(form.writeButton->isEnabled() && form.readButton->isEnabled());
  }

  // The name is limited in characters, not in bytes of its encoding.
  void fileNameOfMoreThan499CharactersIsRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("499 latin") << "/" + QString(498, 'a') << true;
    QTest::newRow("500 latin") << "/" + QString(499, 'a') << false;
    QTest::newRow("499 cyrillic") << "/" + QString(498, QChar(0x0436)) << true;
    QTest::newRow("500 cyrillic") << "/" + QString(499, QChar(0x0436)) << false;
  }

  void fileNameOfMoreThan499CharactersIsRefused() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    TForm1 form;
    form.SetFileChooser([&](FileDialogKind) -> std::optional<QString> { return name; });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    SeenByJob seen;
    form.SetJobRunner(RecordingRunner(seen));

    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    if (accepted) {
      QVERIFY(finished.wait(kJobWaitMs));
      QVERIFY(seen.called);
      QCOMPARE(QString::fromStdString(seen.request.file), name);
      QCOMPARE(boxes.size(), size_t(1));
      QVERIFY(boxes[0].text.startsWith(QString::fromUtf8(kJobSucceededText)));
    } else {
      QVERIFY(!form.JobRunning());
      QVERIFY(!seen.called);
      QCOMPARE(boxes.size(), size_t(1));
      QCOMPARE(boxes[0].icon, QMessageBox::Warning);
      QVERIFY(boxes[0].text.contains("499"));
      QVERIFY(form.readButton->isEnabled());
    }
  }

  // The window's reporter as the job's worker calls it, from a thread of its own.
  void reportsReachTheWindowFromAWorker() {
    TForm1 form;
    QSignalSpy texts(&form, &TForm1::statusTextShown);
    JobReporter& reporter = form.Reporter();
    const ProgressFn progress = [&reporter](int percent) { reporter.Progress(percent); };
    auto onWorker = [](auto call) {
      std::thread worker(call);
      worker.join();
    };

    onWorker([&] { ReportProgressRatio(progress, 1, 3); });
    QTRY_COMPARE_WITH_TIMEOUT(form.progressBar->value(), 33, 5000);
    QCOMPARE(form.StatusPanelText(1), QString("33%"));

    onWorker([&] { ReportProgressRatio(progress, 1417, 1417); });
    QTRY_COMPARE_WITH_TIMEOUT(form.progressBar->value(), 100, 5000);
    QCOMPARE(form.StatusPanelText(1), QString("100%"));

    onWorker([&] {
      reporter.Progress(0);
      reporter.Stage(JobStage::Reading, 65536);
      reporter.JobButtons(false);
    });
    QTRY_COMPARE_WITH_TIMEOUT(form.StatusPanelText(0), QString("Чтение..."), 5000);
    QCOMPARE(form.progressBar->value(), 0);
    QCOMPARE(form.StatusPanelText(1), QString("0%"));
    QVERIFY(!form.writeButton->isEnabled());
    QVERIFY(!form.readButton->isEnabled());
    QVERIFY(form.exitButton->isEnabled());
    QCOMPARE(texts.size(), 1);

    // An empty file counts as done.
    ReportProgressRatio(progress, 0, 0);
    QCOMPARE(form.StatusPanelText(1), QString("100%"));
    reporter.JobButtons(true);
    QVERIFY(form.writeButton->isEnabled() && form.readButton->isEnabled());
  }

  void resultBoxShowsTheOutcome_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    const QString cable = QString::fromUtf8(kCommunicationErrorText);
    const QString untouched =
        "Flash не изменялась: ничего не стёрто и не записано, ЭБУ работает как прежде.";
    const int critical = int(QMessageBox::Critical);
    QTest::newRow("success") << 0 << "" << int(QMessageBox::NoIcon)
                             << QString::fromUtf8(kJobSucceededText) +
                                    "\n\nФайл /tmp/x.abs записан во flash: 4096 байт.\n"
                                    "Проверка после записи не выполнялась.";
    // Only a failure on the line is a cable fault; a port that never opened or a file says
    // what it is and what to check first.
    QTest::newRow("line") << 0x61 << "Error 0x61" << critical
                          << cable + "\n\nПроверьте модель ЭБУ: помехи на линии искажают "
                                     "кадры.\n\n" + untouched;
    QTest::newRow("port") << 6 << "Error 0x06" << critical
                          << "Последовательный порт недоступен: его не удаётся открыть или "
                             "настроить.\n\nПроверьте имя порта и адаптер; закройте другие "
                             "программы, которые могут занимать порт.\n\n" + untouched;
    // A stop the operator asked for is no cable fault and no failure: a warning that says
    // what the flash holds.
    QTest::newRow("abort") << 42 << "Error 0x2A" << int(QMessageBox::Warning)
                           << "Операция прервана пользователем.\n\n" + untouched;
    QTest::newRow("file") << 256 << "Error 0x100" << critical
                          << "Файл образа не удаётся открыть или файл результата не удаётся "
                             "создать.\n\nПроверьте имя файла, наличие файла и права на запись "
                             "в папку.\n\n" + untouched;
    // The ECU answered: its flash failed, not the cable.
    QTest::newRow("erase") << 196 << "Error 0xC4" << critical
                           << "Стирание flash не завершилось.\n\nМикросхема flash может быть "
                              "неисправна или защищена от записи; проверьте напряжение "
                              "программирования.\n\n" + untouched;
  }

  // The worker waits while the box is open; the job buttons stay off until it is closed.
  void resultBoxShowsTheOutcome() {
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, text);
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    std::vector<MessageBoxRequest> boxes;
    bool buttonsOffWhileShown = false;
    std::atomic<bool> boxClosed{false};
    form.SetMessagePresenter([&](const MessageBoxRequest& r) {
      boxes.push_back(r);
      buttonsOffWhileShown = !form.writeButton->isEnabled() && !form.readButton->isEnabled();
      boxClosed = true;
    });
    std::atomic<bool> returnedAfterBox{false};
    form.SetJobRunner([&](const JobRequest&, JobReporter& reporter, AbortToken&) {
      reporter.JobButtons(false);
      reporter.Stage(JobStage::Connecting, 0);
      reporter.Stage(JobStage::Programming, 4096);
      JobResult result;
      result.status = static_cast<Status>(status);
      reporter.Result(result);
      returnedAfterBox = boxClosed.load();
      reporter.JobButtons(true);
      reporter.Stage(JobStage::None, 0);
      return result;
    });

    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QVERIFY(!form.writeButton->isEnabled());  // off from the click on
    QVERIFY(finished.wait(kJobWaitMs));
    QCOMPARE(finished.at(0).at(0).toInt(), status);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, title);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(int(boxes[0].icon), icon);
    QVERIFY(buttonsOffWhileShown);
    QVERIFY(returnedAfterBox);
    QVERIFY(form.writeButton->isEnabled() && form.readButton->isEnabled());
    QVERIFY(!form.JobRunning());
  }

  // A fault of this program on the job's thread ends the job with a box that says so, in
  // Russian, with what the fault names; a write's box adds what a stopped write leaves.
  void aFaultOnTheJobsThreadIsShownInTheBox_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("named");
    QTest::newRow("read, std::exception") << false << true;
    QTest::newRow("write, a fault without a name") << true << false;
  }
  void aFaultOnTheJobsThreadIsShownInTheBox() {
    QFETCH(bool, write);
    QFETCH(bool, named);
    const Catalogue russian(Language::Russian);
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    form.SetJobRunner([named](const JobRequest&, JobReporter&, AbortToken&) -> JobResult {
      if (named) throw std::runtime_error("bad_alloc at 0x1234");
      throw 7;
    });
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(write ? form.writeButton : form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Critical));
    QString expected = QString::fromUtf8(russian.Text(Msg::WindowJobFault));
    if (named) expected += QStringLiteral("\n\nbad_alloc at 0x1234");
    if (write) expected += QStringLiteral("\n\n") + QString::fromUtf8(russian.Text(Msg::CloseDuringWrite));
    QCOMPARE(boxes[0].text, expected);
    QVERIFY(form.writeButton->isEnabled() && form.readButton->isEnabled());
  }

  // The real job on a device that does not exist: the port cannot be opened, and the box says
  // what the operating system said.
  void jobOnAPortThatCannotBeOpenedEndsWithError06() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> {
      return QDir::temp().filePath("ecuprog-never-written.abs");
    });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    form.comPort2->setChecked(true);
    form.deviceBox->setEditText("/nonexistent/ecuprog-port");

    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusPortError));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Error 0x06"));
    // The port never opened: no cable text and no red button, the system's reason in Russian.
    QVERIFY2(boxes[0].text.startsWith(
                 "Последовательный порт недоступен: /nonexistent/ecuprog-port: устройство не "
                 "найдено — проверьте имя устройства и подключение адаптера"),
             qPrintable(boxes[0].text));
    QVERIFY2(!boxes[0].text.contains(QString::fromUtf8(kCommunicationErrorText)) &&
                 !boxes[0].text.contains("No such file"),
             qPrintable(boxes[0].text));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY(!QFile::exists(QDir::temp().filePath("ecuprog-never-written.abs")));
    // After the job: buttons on, stage text and progress cleared.
    QVERIFY(form.writeButton->isEnabled() && form.readButton->isEnabled());
    QCOMPARE(form.StatusPanelText(0), QString());
    QCOMPARE(form.StatusPanelText(1), QString("0%"));
  }

  // A window destroyed while its worker waits for the result box lets the worker go instead of
  // waiting for a box that will never be shown.
  void destroyingTheWindowReleasesAWorkerWaitingForItsBox() {
    auto form = std::make_unique<TForm1>();
    form->SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    int boxes = 0;
    form->SetMessagePresenter([&](const MessageBoxRequest&) { ++boxes; });
    std::atomic<bool> aboutToWait{false};
    std::atomic<bool> returned{false};
    form->SetJobRunner([&](const JobRequest&, JobReporter& reporter, AbortToken&) {
      aboutToWait = true;
      JobResult result;
      result.status = StatusPortError;
      reporter.Result(result);
      returned = true;
      return result;
    });
    QTest::mouseClick(form->readButton, Qt::LeftButton);
    // No events are processed from here on, so the box cannot be shown.
    while (!aboutToWait) std::this_thread::yield();
    form.reset();
    QVERIFY(returned);
    QCOMPARE(boxes, 0);
  }

  // Write ECU verifies unless the operator unticks the box; Read ECU has nothing to verify.
  void verifyBoxIsOnByDefaultAndReachesTheWriteRequest() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
    form.SetMessagePresenter([](const MessageBoxRequest&) {});
    SeenByJob seen;
    form.SetJobRunner(RecordingRunner(seen));
    QVERIFY(form.verifyBox->isChecked());
    struct Click {
      QPushButton* button;
      bool ticked;
      bool verify;
    };
    for (const Click& c : {Click{form.writeButton, true, true}, Click{form.writeButton, false, false},
                           Click{form.readButton, true, false}}) {
      form.verifyBox->setChecked(c.ticked);
      QSignalSpy finished(&form, &TForm1::jobFinished);
      QTest::mouseClick(c.button, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));
      QCOMPARE(seen.request.verify, c.verify);
    }
  }

  // The line goes to the fastest rate both ends carry unless the operator keeps the loader's
  // rate; the choice comes back at the next start.
  void lineRateChoiceReachesTheRequestAndIsRemembered() {
    {
      TForm1 form;
      form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
      form.SetMessagePresenter([](const MessageBoxRequest&) {});
      SeenByJob seen;
      form.SetJobRunner(RecordingRunner(seen));
      QVERIFY(form.moreJobsMenu->actions().contains(form.keepLoaderRateAction));
      QVERIFY(form.keepLoaderRateAction->isCheckable());
      QCOMPARE(form.keepLoaderRateAction->text(),
               QString::fromUtf8(Catalogue(Language::Russian).Text(Msg::WindowMenuKeepLoaderRate)));
      QVERIFY(!form.keepLoaderRateAction->isChecked());
      struct Click {
        QPushButton* button;
        bool keep;
        uint32_t lineRate;
      };
      for (const Click& c : {Click{form.readButton, false, kLineRateAuto},
                             Click{form.writeButton, false, kLineRateAuto},
                             Click{form.writeButton, true, 0}, Click{form.readButton, true, 0}}) {
        form.keepLoaderRateAction->setChecked(c.keep);
        QSignalSpy finished(&form, &TForm1::jobFinished);
        QTest::mouseClick(c.button, Qt::LeftButton);
        QVERIFY(finished.wait(kJobWaitMs));
        QCOMPARE(seen.request.lineRate, c.lineRate);
      }
    }
    QCOMPARE(QSettings().value("port/rate").toString(), QString("loader"));
    {
      TForm1 next;
      QVERIFY(next.keepLoaderRateAction->isChecked());
      next.keepLoaderRateAction->setChecked(false);
      next.show();
      QVERIFY(next.close());
    }
    QCOMPARE(QSettings().value("port/rate").toString(), QString("auto"));
    TForm1 last;
    QVERIFY(!last.keepLoaderRateAction->isChecked());
  }

  // The success box ends with the rate the job ran at and the rates it tried.
  void successBoxSaysTheLineRate() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    form.SetJobRunner([](const JobRequest&, JobReporter& reporter, AbortToken&) {
      reporter.Stage(JobStage::Reading, 65536);
      JobResult result;
      RateOutcome rate;
      rate.timer0Hz = 1e6;
      rate.rateInUse = 125000;
      rate.tried = {{187500, 187500, RateResult::NotConfirmed}, {125000, 125000, RateResult::Held}};
      result.lineRate = rate;
      reporter.Result(result);
      return result;
    });
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    QCOMPARE(boxes.size(), size_t(1));
    QVERIFY2(boxes[0].text.endsWith(QString::fromUtf8(
                 "\nСкорость линии: 125000 бод (опробованы: 187500 — не держится (возврат к "
                 "прежней скорости), 125000 — работает).")),
             qPrintable(boxes[0].text));
  }

  // The worker waits for the operator's answer to the warning box and gets it back.
  void warningBoxBlocksTheWorkerUntilAnswered() {
    for (const bool answer : {false, true}) {
      TForm1 form;
      form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.hex"; });
      form.SetMessagePresenter([](const MessageBoxRequest&) {});
      std::vector<MessageBoxRequest> questions;
      form.SetQuestionPresenter([&](const MessageBoxRequest& r) {
        questions.push_back(r);
        return answer;
      });
      std::optional<bool> got;
      // A record with a wrong checksum (0xFF for 0xFE) and data for page 1.
      const ImageLoad load =
          ParseImage("x.hex", ":0100000001FF\n:020000040001F9\n:0100100002ED\n:00000001FF\n",
                     kImageFormatHex);
      QCOMPARE(load.warnings.size(), size_t(2));
      form.SetJobRunner([&](const JobRequest&, JobReporter& reporter, AbortToken&) {
        got = reporter.ConfirmWarnings(load.warnings);
        JobResult result;
        reporter.Result(result);
        return result;
      });
      QSignalSpy finished(&form, &TForm1::jobFinished);
      QTest::mouseClick(form.writeButton, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));
      QCOMPARE(got, std::optional<bool>(answer));
      QCOMPARE(questions.size(), size_t(1));
      // The reasons in Russian, as the rest of the question.
      const QString& text = questions[0].text;
      QVERIFY2(text.contains("x.hex: записей без контрольной суммы или с неверной суммой: 1 "
                             "(строка 1); данные берутся как есть"),
               qPrintable(text));
      QVERIFY2(text.contains("x.hex, строка 3: данные для страницы 0x01 (с 0x010010)"),
               qPrintable(text));
      QVERIFY2(!text.contains("record") && !text.contains("line"), qPrintable(text));
    }
  }

  // What the result box says besides the status: the file's problem instead of the cable
  // text, the partial file of a read, and what the flash holds.
  void resultBoxTextSaysWhatWentWrongAndWhatTheFlashHolds() {
    struct Case {
      const char* name;
      JobResult result;
      std::vector<const char*> present;
      std::vector<const char*> absent;
      JobKind kind = JobKind::WriteFlash;
    };
    JobResult refused;
    refused.status = StatusImageConflict;
    refused.fileProblem = "a.hex, line 2: address 0x0011 gets 0x09 here and 0x02 at line 1";
    refused.fileFinding.issue = FileIssue::Conflict;
    refused.fileFinding.file = "a.hex";
    refused.fileFinding.line = 2;
    refused.fileFinding.values = {0x0011, 0x09, 0x02, 1, 0x0011, 0x0011};
    JobResult lineLost;
    lineLost.status = StatusTimeout;
    lineLost.flashState = FlashState::PartlyProgrammed;
    lineLost.osReason = "/dev/ttyUSB0: Input/output error";
    JobResult stopped;
    stopped.status = StatusAborted;
    stopped.flashState = FlashState::ProgrammedNotVerified;
    JobResult readCut;
    readCut.status = StatusTimeout;
    readCut.partialFile = "/tmp/dump.bin.partial";
    JobResult differs;
    differs.status = StatusFlashFailure;
    differs.flashState = FlashState::PartlyProgrammed;
    differs.verification = VerifyReport{4096, 2, 3, 0x0100, 0x12, 0x10};
    JobResult readStopped;
    readStopped.status = StatusAborted;
    readStopped.partialFile = "/tmp/new.bin.partial";
    JobResult readStoppedOverAFile = readStopped;
    readStoppedOverAFile.targetExisted = true;
    const std::vector<Case> cases = {
        {"refused file", refused,
         {"a.hex, строка 2: адрес 0x0011 получает здесь 0x09, а в строке 1 — 0x02",
          "Flash не изменялась"},
         {kCommunicationErrorText}},
        {"line lost while programming", lineLost,
         {kCommunicationErrorText, "Input/output error", "запрограммирована не полностью"}, {}},
        {"stopped during verification", stopped,
         {"прервана", "запрограммирована полностью, но проверка не завершена"},
         {kCommunicationErrorText}},
        {"read cut off", readCut, {kCommunicationErrorText, "/tmp/dump.bin.partial"},
         {"Flash"}, JobKind::ReadFlash},
        // An earlier file is said to be unchanged only where there was one.
        {"read stopped, no earlier file", readStopped, {"прервана", "/tmp/new.bin.partial"},
         {"прежний файл", kCommunicationErrorText}, JobKind::ReadFlash},
        {"read stopped over a file", readStoppedOverAFile,
         {"/tmp/new.bin.partial; прежний файл не изменён"}, {}, JobKind::ReadFlash},
        // The line worked: the written flash does not hold the file.
        {"verification after a write found differences", differs,
         {"Flash отличается от файла: 2 из 4096 байт",
          "Первое отличие по адресу 0x0100: в файле 0x12, в ЭБУ 0x10",
          "запрограммирована не полностью"},
         {kCommunicationErrorText}},
    };
    for (const Case& c : cases) {
      const QString text = ResultBoxText(c.result, c.kind);
      for (const char* p : c.present) {
        QVERIFY2(text.contains(QString::fromUtf8(p)), qPrintable(QString(c.name) + ": " + text));
      }
      for (const char* a : c.absent) {
        QVERIFY2(!text.contains(QString::fromUtf8(a)), qPrintable(QString(c.name) + ": " + text));
      }
    }
  }

  // The other jobs of the menu: the dialog each asks with (none for the information), and the
  // request built from the window's controls.
  void otherJobsBuildTheirRequests_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("dialog");  // -1: none
    QTest::newRow("EEPROM read") << 0 << int(JobKind::ReadEeprom) << int(FileDialogKind::SaveEeprom);
    QTest::newRow("EEPROM write") << 1 << int(JobKind::WriteEeprom) << int(FileDialogKind::OpenEeprom);
    QTest::newRow("verify") << 2 << int(JobKind::VerifyFlash) << int(FileDialogKind::OpenToVerify);
    QTest::newRow("information") << 3 << int(JobKind::Identify) << -1;
  }

  void otherJobsBuildTheirRequests() {
    QFETCH(int, action);
    QFETCH(int, kind);
    QFETCH(int, dialog);
    TForm1 form;
    std::vector<FileDialogKind> asked;
    const QString file = QString::fromUtf8("/tmp/Файл.bin");
    form.SetFileChooser([&](FileDialogKind k) -> std::optional<QString> {
      asked.push_back(k);
      return file;
    });
    form.SetMessagePresenter([](const MessageBoxRequest&) {});
    SeenByJob seen;
    form.SetJobRunner(RecordingRunner(seen));
    form.comPort2->setChecked(true);
    form.baud19200->setChecked(true);
    form.mikasModel->setChecked(true);
    form.deviceBox->setEditText("/dev/ttyUSB1");

    QAction* const actions[] = {form.readEepromAction, form.writeEepromAction, form.verifyAction,
                                form.identifyAction};
    QVERIFY(form.moreJobsMenu->actions().contains(actions[action]));
    QSignalSpy finished(&form, &TForm1::jobFinished);
    actions[action]->trigger();
    QVERIFY(!form.moreJobsButton->isEnabled());  // one job at a time
    QVERIFY(finished.wait(kJobWaitMs));

    if (dialog < 0) {
      QVERIFY(asked.empty());
      QCOMPARE(seen.request.file, std::string());
    } else {
      QCOMPARE(asked, std::vector<FileDialogKind>{FileDialogKind(dialog)});
      QCOMPARE(QString::fromStdString(seen.request.file), file);
    }
    QCOMPARE(int(seen.request.kind), kind);
    QCOMPARE(seen.request.model, EcuModel::Mikas);
    QCOMPARE(seen.request.comPort, 2);
    QCOMPARE(int(seen.request.baud), 19200);
    QCOMPARE(seen.device, std::string("/dev/ttyUSB1"));
    QVERIFY(!seen.request.verify);
    QVERIFY(form.moreJobsButton->isEnabled());

    // A cancelled dialog starts nothing.
    if (dialog >= 0) {
      seen = SeenByJob{};
      form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return std::nullopt; });
      actions[action]->trigger();
      QVERIFY(!form.JobRunning());
      QVERIFY(!seen.called);
    }
  }

  void otherJobsDialogsAreSetUp() {
    struct Case {
      FileDialogKind kind;
      const char* title;
      QFileDialog::AcceptMode mode;
      const char* firstFilter;
      bool asksBeforeReplacing;
    };
    for (const Case& c : {Case{FileDialogKind::OpenToVerify, "Сверить flash с файлом",
                               QFileDialog::AcceptOpen, "Все поддерживаемые (", false},
                          Case{FileDialogKind::Save, "Сохранить в файле", QFileDialog::AcceptSave,
                               "Бинарный файл (*.abs,*.bin)", true},
                          Case{FileDialogKind::SaveEeprom, "Сохранить EEPROM в файле",
                               QFileDialog::AcceptSave, "Бинарный файл (*.bin)", true},
                          Case{FileDialogKind::OpenEeprom, "Записать файл в EEPROM",
                               QFileDialog::AcceptOpen, "Бинарный файл (*.bin)", false}}) {
      std::unique_ptr<QFileDialog> d = MakeFileDialog(c.kind, nullptr);
      QCOMPARE(d->windowTitle(), QString::fromUtf8(c.title));
      QCOMPARE(d->acceptMode(), c.mode);
      QVERIFY2(d->nameFilters().value(0).startsWith(QString::fromUtf8(c.firstFilter)),
               qPrintable(d->nameFilters().join(';')));
      if (c.mode == QFileDialog::AcceptSave) {
        QCOMPARE(!d->testOption(QFileDialog::DontConfirmOverwrite), c.asksBeforeReplacing);
      }
    }
  }

  // What the information and the comparison show, and what a failed EEPROM write adds.
  void otherJobsResultBoxes() {
    struct Case {
      const char* name;
      QAction* TForm1::*action;
      JobResult result;
      QMessageBox::Icon icon;
      std::vector<const char*> present;
      std::vector<const char*> absent;
    };
    JobResult known;
    known.identity.emplace(EcuIdentity{2, 0x01, 0x20, "AM29F010", 131072, true, true, 0x5A});
    JobResult unknown;
    unknown.identity.emplace(EcuIdentity{0, 0xC2, 0xAB, "", 0, false, false});
    JobResult equal;
    equal.verification = VerifyReport{65536, 0, 0, 0, 0, 0};
    JobResult differs;
    differs.status = StatusFlashFailure;
    differs.verification = VerifyReport{65536, 3, 5, 0x1234, 0xAB, 0xCD};
    JobResult lineLost;
    lineLost.status = StatusTimeout;
    // An EEPROM that reads 0xFF may be empty or missing: it is not said to answer.
    JobResult blankEeprom;
    blankEeprom.identity = EcuIdentity{3, 0x01, 0xB0, "polled flash 0xB0", 524288, true, true, 0xFF};
    JobResult unknownChip;
    unknownChip.identity = EcuIdentity{3, 0xC2, 0xAB, "", 0, false, true, 0x00};
    // Nothing was sent: the EEPROM's file does not exist.
    JobResult eepromFileMissing;
    eepromFileMissing.status = StatusFileOpenError;
    eepromFileMissing.fileFinding.issue = FileIssue::NotFound;
    eepromFileMissing.fileFinding.file = "/tmp/x.bin";
    const std::vector<Case> cases = {
        {"known chip", &TForm1::identifyAction, known, QMessageBox::Information,
         {"Программа-загрузчик: версия 2", "Микросхема flash: производитель 0x01, код 0x20 (известна",
          "Объём flash: 128 КиБ", "Программирование: с опросом", "EEPROM: отвечает, первый байт 0x5A"},
         {}},
        {"boot program silent", &TForm1::identifyAction, unknown, QMessageBox::Information,
         {"Программа-загрузчик: версию не сообщает", "EEPROM: нет ответа"}, {}},
        {"unknown chip", &TForm1::identifyAction, unknownChip, QMessageBox::Information,
         {"производитель 0xC2, код 0xAB (неизвестная микросхема)", "Объём flash: неизвестен"}, {}},
        {"blank EEPROM, chip by its code", &TForm1::identifyAction, blankEeprom,
         QMessageBox::Information,
         {"EEPROM: первый байт 0xFF (EEPROM пуста или не установлена)", "Объём flash: 512 КиБ"},
         {"отвечает", "polled"}},
        {"EEPROM write, file missing", &TForm1::writeEepromAction, eepromFileMissing,
         QMessageBox::Critical, {"/tmp/x.bin: файл не существует"},
         {kCommunicationErrorText, "EEPROM могла", "exist"}},
        {"equal", &TForm1::verifyAction, equal, QMessageBox::Information,
         {"Flash совпадает с файлом: сверено 65536 байт."}, {}},
        {"differs", &TForm1::verifyAction, differs, QMessageBox::Warning,
         {"3 из 65536 байт (5 бит)", "Первое отличие по адресу 0x1234: в файле 0xAB, в ЭБУ 0xCD"},
         {kCommunicationErrorText}},
        {"verify, line lost", &TForm1::verifyAction, lineLost, QMessageBox::Critical,
         {kCommunicationErrorText}, {"совпадает", "отличается"}},
        {"EEPROM write, line lost", &TForm1::writeEepromAction, lineLost, QMessageBox::Critical,
         {kCommunicationErrorText, "EEPROM могла быть записана не полностью"}, {}},
        {"information, line lost", &TForm1::identifyAction, lineLost, QMessageBox::Critical,
         {kCommunicationErrorText}, {"Микросхема"}},
    };
    for (const Case& c : cases) {
      TForm1 form;
      form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
      std::vector<MessageBoxRequest> boxes;
      form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
      form.SetJobRunner([&c](const JobRequest&, JobReporter& reporter, AbortToken&) {
        // The file check's warning of a job that does not ask about it comes with the result.
        ImageWarning warning;
        warning.message = "x.hex: 1 record(s) with a missing or wrong checksum (line 4)";
        warning.finding.issue = FileIssue::BadChecksums;
        warning.finding.file = "x.hex";
        warning.finding.values = {1};
        warning.finding.lines = {4};
        reporter.Warning(warning);
        reporter.Result(c.result);
        return c.result;
      });
      QSignalSpy finished(&form, &TForm1::jobFinished);
      (form.*c.action)->trigger();
      QVERIFY2(finished.wait(kJobWaitMs), c.name);
      QCOMPARE(boxes.size(), size_t(1));
      const QString text = boxes[0].text;
      QVERIFY2(boxes[0].icon == c.icon, c.name);
      for (const char* p : c.present) {
        QVERIFY2(text.contains(QString::fromUtf8(p)), qPrintable(QString(c.name) + ": " + text));
      }
      for (const char* a : c.absent) {
        QVERIFY2(!text.contains(QString::fromUtf8(a)), qPrintable(QString(c.name) + ": " + text));
      }
      if (c.action == &TForm1::verifyAction) {
        QVERIFY2(text.contains("x.hex: записей без контрольной суммы или с неверной суммой: 1 "
                               "(строка 4)"),
                 qPrintable(QString(c.name) + ": " + text));
      }
    }
  }

  // The stop button posts to the running job's abort token; the box of the stopped job says
  // what the flash holds.
  void stopButtonStopsTheRunningJob() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
    std::vector<MessageBoxRequest> boxes;
    bool stopOffWhileShown = false;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) {
      boxes.push_back(r);
      stopOffWhileShown = !form.stopButton->isEnabled();
    });
    std::atomic<bool> started{false}, sawStop{false};
    form.SetJobRunner(RunnerStoppedByTheWindow(started, sawStop, FlashState::PartlyProgrammed));

    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QVERIFY(form.stopButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
    QTest::mouseClick(form.stopButton, Qt::LeftButton);
    QVERIFY(!form.stopButton->isEnabled());  // taken
    QVERIFY(finished.wait(kJobWaitMs));
    QVERIFY(sawStop);
    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusAborted));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Error 0x2A"));
    QVERIFY2(boxes[0].text.startsWith("Операция прервана пользователем."),
             qPrintable(boxes[0].text));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes[0].text.contains("запрограммирована не полностью"), qPrintable(boxes[0].text));
    QVERIFY(stopOffWhileShown);
    QVERIFY(!form.stopButton->isEnabled());
    QVERIFY(form.writeButton->isEnabled() && form.moreJobsButton->isEnabled());

    // The next job does not see the earlier request.
    SeenByJob seen;
    form.SetJobRunner([&seen](const JobRequest&, JobReporter& reporter, AbortToken& abort) {
      seen.called = abort.Take();
      JobResult result;
      reporter.Result(result);
      return result;
    });
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    QCOMPARE(finished.at(1).at(0).toInt(), 0);
    QVERIFY(!seen.called);
  }

  // While a job runs, "Выход" and every choice the job has already taken are off; the stop
  // button is on. All come back when the job has ended.
  void choicesAndExitAreOffWhileAJobRuns() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
    form.SetMessagePresenter([](const MessageBoxRequest&) {});
    std::atomic<bool> started{false}, sawStop{false};
    form.SetJobRunner(RunnerStoppedByTheWindow(started, sawStop, FlashState::Untouched));
    const std::vector<QWidget*> choices = {form.comPortGroup, form.modelGroup, form.baudGroup,
                                           form.deviceBox,    form.verifyBox,  form.exitButton};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
    for (QWidget* w : choices) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!form.comPort2->isEnabled());
    QVERIFY(form.stopButton->isEnabled());
    // "Выход" cannot end the program under the job.
    QTest::mouseClick(form.exitButton, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(!sawStop);
    QTest::mouseClick(form.stopButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    for (QWidget* w : choices) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
  }

  // Closing the window during a job asks first, "Нет" by default: the job goes on. "Да" posts
  // the stop; the window stays until the job has ended and its box has said what the flash
  // holds, then it closes.
  void closingTheWindowDuringAJobAsksAndShowsWhatTheFlashHolds() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    std::vector<MessageBoxRequest> boxes;
    bool visibleWithBox = false;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) {
      boxes.push_back(r);
      visibleWithBox = form.isVisible();
    });
    std::atomic<bool> started{false}, sawStop{false};
    form.SetJobRunner(RunnerStoppedByTheWindow(started, sawStop, FlashState::PartlyProgrammed));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);

    // The window's own question, answered with Enter: its default.
    QString asked;
    QTimer answerer;
    answerer.setInterval(50);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    answerer.start();
    QVERIFY(!form.close());
    answerer.stop();
    QVERIFY2(asked.startsWith("Идёт работа с ЭБУ. Прервать её и закрыть программу?"),
             qPrintable(asked));
    QVERIFY2(asked.contains("ЭБУ не запустится"), qPrintable(asked));  // a write is running
    QVERIFY(form.isVisible());
    QVERIFY(form.JobRunning());
    QVERIFY(!sawStop);

    // "Да": the job is stopped and its box comes before the window goes.
    int questions = 0;
    form.SetQuestionPresenter([&](const MessageBoxRequest&) {
      ++questions;
      return true;
    });
    QVERIFY(!form.close());
    QVERIFY(finished.wait(kJobWaitMs));
    QVERIFY(sawStop);
    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusAborted));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString("Error 0x2A"));
    QVERIFY2(boxes[0].text.startsWith("Операция прервана пользователем."), qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains("запрограммирована не полностью"), qPrintable(boxes[0].text));
    QVERIFY(visibleWithBox);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
    QCOMPARE(questions, 1);
  }

  // A window destroyed while a job runs (the program ends without closing it) stops the job
  // and shows no box.
  void destroyingTheWindowDuringAJobStopsIt() {
    auto form = std::make_unique<TForm1>();
    form->SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    int boxes = 0;
    form->SetMessagePresenter([&](const MessageBoxRequest&) { ++boxes; });
    std::atomic<bool> started{false}, sawStop{false};
    form->SetJobRunner(RunnerStoppedByTheWindow(started, sawStop, FlashState::Untouched));
    QTest::mouseClick(form->writeButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 5000);
    form.reset();
    QVERIFY(sawStop);
    QCOMPARE(boxes, 0);
  }

  // The port, speed, model, device and verification choices come back at the next start,
  // whether a job was started with them or the window was closed.
  void windowRemembersItsChoicesBetweenStarts() {
    for (const bool byJob : {true, false}) {
      QSettings().clear();
      {
        TForm1 form;
        QCOMPARE(form.deviceBox->currentText(), QString());
        form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
        form.SetMessagePresenter([](const MessageBoxRequest&) {});
        SeenByJob seen;
        form.SetJobRunner(RecordingRunner(seen));
        form.comPort3->setChecked(true);
        form.baud19200->setChecked(true);
        form.mikasModel->setChecked(true);
        form.verifyBox->setChecked(false);
        form.deviceBox->setEditText("/dev/serial/by-id/usb-FTDI_K-Line-if00-port0");
        if (byJob) {
          QSignalSpy finished(&form, &TForm1::jobFinished);
          QTest::mouseClick(form.readButton, Qt::LeftButton);
          QVERIFY(finished.wait(kJobWaitMs));
        } else {
          form.show();
          QVERIFY(form.close());
        }
      }
      TForm1 next;
      QCOMPARE(next.deviceBox->Device(), QString("/dev/serial/by-id/usb-FTDI_K-Line-if00-port0"));
      QVERIFY(next.comPort3->isChecked());
      QVERIFY(next.baud19200->isChecked());
      QVERIFY(next.mikasModel->isChecked());
      QVERIFY(!next.verifyBox->isChecked());
      QVERIFY(QSettings().fileName().startsWith(settingsDir_.path()));
    }
  }

  // The success box says what was done: the file, the bytes the job moved and whether the
  // write was verified.
  void successBoxSaysWhatWasDone() {
    struct Case {
      QAction* TForm1::*action;  // nullptr: the button
      bool write;
      JobStage stage;
      uint32_t bytes;
      std::optional<VerifyReport> verification;
      const char* text;
    };
    const QString ok = QString::fromUtf8(kJobSucceededText) + "\n\n";
    const std::vector<Case> cases = {
        {nullptr, true, JobStage::Programming, 32768, VerifyReport{32768, 0, 0, 0, 0, 0},
         "Файл /tmp/x.bin записан во flash: 32768 байт.\n"
         "Проверено после записи: flash совпадает с файлом (32768 байт)."},
        {nullptr, true, JobStage::Programming, 1000, std::nullopt,
         "Файл /tmp/x.bin записан во flash: 1000 байт.\nПроверка после записи не выполнялась."},
        {nullptr, false, JobStage::Reading, 65536, std::nullopt,
         "Прочитано 65536 байт flash в файл /tmp/x.bin."},
        {&TForm1::readEepromAction, false, JobStage::ReadingEeprom, 2048, std::nullopt,
         "Прочитано 2048 байт EEPROM в файл /tmp/x.bin."},
        {&TForm1::writeEepromAction, false, JobStage::WritingEeprom, 512, std::nullopt,
         "Записано 512 байт из файла /tmp/x.bin в EEPROM."},
    };
    for (const Case& c : cases) {
      TForm1 form;
      form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
      std::vector<MessageBoxRequest> boxes;
      form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
      form.SetJobRunner([&c](const JobRequest&, JobReporter& reporter, AbortToken&) {
        reporter.Stage(JobStage::Connecting, 0);
        reporter.Stage(c.stage, c.bytes);
        JobResult result;
        result.verification = c.verification;
        reporter.Result(result);
        return result;
      });
      QSignalSpy finished(&form, &TForm1::jobFinished);
      if (c.action) {
        (form.*c.action)->trigger();
      } else {
        QTest::mouseClick(c.write ? form.writeButton : form.readButton, Qt::LeftButton);
      }
      QVERIFY(finished.wait(kJobWaitMs));
      QCOMPARE(boxes.size(), size_t(1));
      QCOMPARE(boxes[0].text, ok + QString::fromUtf8(c.text));
      QCOMPARE(boxes[0].icon, QMessageBox::NoIcon);
    }
  }

  // One bar over the whole job: it never goes back, moves through an erase that reports
  // nothing, stands at 100 when the job's last stage is done and at 0 after the job.
  void oneProgressBarOverTheWholeJob() {
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.bin"; });
    int barWithBox = -1;
    form.SetMessagePresenter(
        [&](const MessageBoxRequest&) { barWithBox = form.progressBar->value(); });
    std::atomic<bool> erasing{false}, eraseDone{false};
    form.SetJobRunner([&](const JobRequest& request, JobReporter& reporter, AbortToken&) {
      reporter.JobButtons(false);
      reporter.Stage(JobStage::Connecting, 0);
      reporter.Stage(JobStage::UploadingBootstrap, 1417);
      for (int p = 0; p <= 100; p += 20) reporter.Progress(p);
      reporter.Progress(0);
      reporter.Stage(JobStage::StartingBootstrap, 0);
      reporter.Stage(JobStage::Erasing, 0);
      erasing = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!eraseDone && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      reporter.Stage(JobStage::Programming, 32768);
      for (int p = 0; p <= 100; p += 10) reporter.Progress(p);
      if (request.verify) {
        reporter.Stage(JobStage::Verifying, 32768);
        for (int p = 0; p <= 100; p += 50) reporter.Progress(p);
      }
      JobResult result;
      reporter.Result(result);
      reporter.JobButtons(true);
      reporter.Stage(JobStage::None, 0);
      reporter.Progress(0);
      return result;
    });
    std::vector<int> values;
    connect(form.progressBar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(erasing.load() && form.StatusPanelText(0) == "Стирание flash", 5000);
    const int eraseStart = form.progressBar->value();
    QTRY_VERIFY_WITH_TIMEOUT(form.progressBar->value() > eraseStart, 5000);
    QCOMPARE(form.StatusPanelText(1), QString::number(form.progressBar->value()) + "%");
    eraseDone = true;
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(barWithBox, 100);
    QVERIFY(values.size() > 5);
    QCOMPARE(values.back(), 0);  // after the job
    for (size_t i = 1; i + 1 < values.size(); ++i) {
      QVERIFY2(values[i] >= values[i - 1],
               qPrintable(QString("step %1: %2 after %3").arg(i).arg(values[i]).arg(values[i - 1])));
    }
    QCOMPARE(form.StatusPanelText(1), QString("0%"));
  }

  // Qt's own texts in the dialogs: Russian with the translation file, English without it.
  void qtOwnDialogTextsAreRussian() {
    auto cancelText = [] {
      std::unique_ptr<QFileDialog> d = MakeFileDialog(FileDialogKind::Open, nullptr);
      auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
      return box && box->button(QDialogButtonBox::Cancel)
                 ? box->button(QDialogButtonBox::Cancel)->text()
                 : QString("no button");
    };
    QTemporaryDir empty;
    QVERIFY(!InstallQtRussianTranslation(*QCoreApplication::instance(), empty.path()));
    QCOMPARE(cancelText(), QString("Cancel"));

    const QString dir = QtTranslationsDirectory();
    QVERIFY2(QFile::exists(dir + "/qtbase_ru.qm"), qPrintable(dir));
    QVERIFY(InstallQtRussianTranslation(*QCoreApplication::instance(), dir));
    const QString russian = cancelText();
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
    QCOMPARE(russian, QString("Отмена"));
    QVERIFY2(lookIn != "Look in:" && lookIn.contains(QRegularExpression("[А-Яа-я]")), qPrintable(lookIn));
  }

  // What the port row says of a device, from what the system tells of it.
  void portDescriptionSaysWhatIsKnown() {
    PortDetails usb;
    usb.name = "/dev/ttyUSB0";
    usb.usb = true;
    usb.usbVendor = 0x0403;
    usb.usbProduct = 0x6001;
    usb.manufacturer = "FTDI";
    usb.product = "FT232R USB UART";
    usb.serialNumber = "A50285BI";
    usb.description = "FTDI FT232R USB UART";  // the same as maker and product: said once
    QCOMPARE(PortDescription(usb),
             QString("USB 0403:6001, FTDI FT232R USB UART, серийный номер A50285BI"));
    PortDetails builtIn;
    builtIn.name = "COM1";
    builtIn.description = "Communications Port";
    QCOMPARE(PortDescription(builtIn), QString("Communications Port"));
    QCOMPARE(PortDescription(PortDetails{}), QString());
    // Linux names a driver: said as one, and the generic "port" of built-in ports not at all.
    PortDetails linuxBuiltIn;
    linuxBuiltIn.name = "/dev/ttyS0";
    linuxBuiltIn.description = "port";
    QCOMPARE(PortDescription(linuxBuiltIn), QString());
    PortDetails linuxUsb = usb;
    linuxUsb.description = "ftdi_sio";
    QCOMPARE(PortDescription(linuxUsb),
             QString("USB 0403:6001, FTDI FT232R USB UART, серийный номер A50285BI, драйвер ftdi_sio"));
  }

  // Each job of the window leaves its line in the journal of the data folder: what it was, on
  // which ECU, port and file, and how it ended, a failed job too; the boxes say nothing of it.
  void everyJobLeavesItsLineInTheJournal() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    DataFolderOfTheTest folder(data.path());
    TForm1 form;
    const QString file = QString::fromUtf8("/tmp/Прошивка.bin");
    form.SetFileChooser([&](FileDialogKind) -> std::optional<QString> { return file; });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    form.deviceBox->setEditText("/dev/ttyUSB1");
    form.baud19200->setChecked(true);

    form.SetJobRunner(EndingRunner(StatusOk, FlashState::Programmed));
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.writeButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));
    form.mikasModel->setChecked(true);
    form.SetJobRunner(EndingRunner(StatusEraseFailed, FlashState::Erased));
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(DefaultJournalPath(), data.filePath("ecuprog/journal.jsonl").toStdString());
    const JournalContents journal = ReadJournal(DefaultJournalPath());
    QCOMPARE(journal.skipped, size_t(0));
    QCOMPARE(journal.entries.size(), size_t(2));
    const JournalEntry& write = journal.entries[0];
    QCOMPARE(write.job, std::string("write"));
    QCOMPARE(write.model, std::string("january"));
    QCOMPARE(write.port, std::string("/dev/ttyUSB1"));
    QCOMPARE(write.baud, uint32_t(19200));
    QCOMPARE(QString::fromStdString(write.file), file);
    QCOMPARE(write.status, int32_t(StatusOk));
    QCOMPARE(write.flashState, FlashState::Programmed);
    QVERIFY(!write.time.empty() && !write.version.empty());
    const JournalEntry& read = journal.entries[1];
    QCOMPARE(read.job, std::string("read"));
    QCOMPARE(read.model, std::string("mikas"));
    QCOMPARE(read.status, int32_t(StatusEraseFailed));
    QCOMPARE(read.flashState, FlashState::Erased);
    QCOMPARE(boxes.size(), size_t(2));
    for (const MessageBoxRequest& box : boxes) {
      QVERIFY2(!box.text.contains(QString::fromUtf8("журнал")), qPrintable(box.text));
    }
  }

  // A journal that cannot be written (the data folder is a file) is a warning in the result
  // box of a job that still succeeded.
  void unwritableJournalIsAWarningInTheResultBox() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString notAFolder = data.filePath("file");
    QVERIFY(CreateEmptyFile(notAFolder));
    DataFolderOfTheTest folder(notAFolder);
    TForm1 form;
    form.SetFileChooser([](FileDialogKind) -> std::optional<QString> { return "/tmp/x.abs"; });
    std::vector<MessageBoxRequest> boxes;
    form.SetMessagePresenter([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    form.SetJobRunner(EndingRunner(StatusOk, FlashState::Untouched));
    QSignalSpy finished(&form, &TForm1::jobFinished);
    QTest::mouseClick(form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusOk));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].title, QString());  // a success
    QVERIFY2(boxes[0].text.startsWith(QString::fromUtf8(kJobSucceededText)),
             qPrintable(boxes[0].text));
    const QString warning = QString::fromUtf8("\n\nпредупреждение: журнал заданий ") + notAFolder +
                            QString::fromUtf8("/ecuprog/journal.jsonl не удаётся записать: ");
    QVERIFY2(boxes[0].text.contains(warning), qPrintable(boxes[0].text));
  }

  // The menu's last jobs: the newest 20 of the journal in a table with the columns and words
  // of "ecuprog history"; an empty journal says so.
  void journalMenuShowsTheLastJobs() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    DataFolderOfTheTest folder(data.path());
    TForm1 form;
    QCOMPARE(form.journalAction->text(), QString::fromUtf8("Последние операции…"));
    const QList<QAction*> menu = form.moreJobsMenu->actions();
    QCOMPARE(menu.indexOf(form.journalAction), menu.indexOf(form.identifyAction) + 1);
    QCOMPARE(menu.last(), form.keepLoaderRateAction);

    form.journalAction->trigger();
    auto* empty = form.findChild<QDialog*>(QStringLiteral("JournalDialog"));
    QVERIFY(empty);
    QVERIFY(!empty->findChild<QTableWidget*>());
    auto* note = empty->findChild<QLabel*>(QStringLiteral("JournalNote"));
    QVERIFY(note);
    QCOMPARE(note->text(), QString::fromUtf8("В журнале ") + data.filePath("ecuprog/journal.jsonl") +
                               QString::fromUtf8(" пока нет заданий."));
    empty->close();
    QTRY_VERIFY(!form.findChild<QDialog*>(QStringLiteral("JournalDialog")));

    std::string error;
    for (int i = 0; i < 25; ++i) {
      JournalEntry e;
      e.time = fmt::format("2026-12-19T10:{:02}:00Z", i);
      e.version = "1.0";
      e.job = i == 24 ? "read" : "write";
      e.model = i == 24 ? "mikas" : "january";
      e.port = "/dev/ttyUSB0";
      e.baud = 38400;
      e.file = i == 24 ? "" : fmt::format("Прошивка{}.bin", i);
      e.fileCrc = 0xCBF43926;
      e.flashCrcAfter = 0x1234;
      e.status = i == 24 ? StatusEraseFailed : StatusOk;
      e.flashState = i == 24 ? FlashState::Erased : FlashState::Programmed;
      QVERIFY(AppendJournal(DefaultJournalPath(), e, error));
    }
    {
      QFile journal(QString::fromStdString(DefaultJournalPath()));
      QVERIFY(journal.open(QIODevice::Append));
      journal.write("not a line of the journal\n");
    }
    form.journalAction->trigger();
    auto* dialog = form.findChild<QDialog*>(QStringLiteral("JournalDialog"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString::fromUtf8("Последние 20 операций"));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("JournalTable"));
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 20);
    QStringList heading;
    for (int c = 0; c < table->columnCount(); ++c) {
      heading << table->horizontalHeaderItem(c)->text();
    }
    QCOMPARE(heading, QString::fromUtf8("Время (UTC)|Задание|ЭБУ|Порт|Микросхема|CRC до|CRC после|"
                                        "Файл|CRC-32 файла|Результат|Состояние flash")
                          .split('|'));
    auto cells = [table](int row) {
      QStringList cells;
      for (int c = 0; c < table->columnCount(); ++c) cells << table->item(row, c)->text();
      return cells;
    };
    QCOMPARE(cells(0), QString::fromUtf8("2026-12-19T10:05:00Z|write|january|/dev/ttyUSB0 38400|-|-|"
                                         "0x1234|Прошивка5.bin|0xCBF43926|выполнено|записана")
                           .split('|'));
    QCOMPARE(cells(19), QString::fromUtf8("2026-12-19T10:24:00Z|read|mikas|/dev/ttyUSB0 38400|-|-|"
                                          "0x1234|-|0xCBF43926|Error 0xC4|стёрта")
                            .split('|'));
    // The line that is not an entry is left out, and the dialog says so.
    auto* skipped = dialog->findChild<QLabel*>(QStringLiteral("JournalNote"));
    QVERIFY(skipped);
    QCOMPARE(skipped->text(), QString::fromUtf8("Строк журнала ") +
                                  data.filePath("ecuprog/journal.jsonl") +
                                  QString::fromUtf8(", которые не удаётся прочитать и которые "
                                                    "пропущены: 1."));
    dialog->close();
  }

  void exitButtonClosesTheWindow() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.exitButton, Qt::LeftButton);
    QVERIFY(!form.isVisible());
  }

 private:
  QTemporaryDir settingsDir_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
