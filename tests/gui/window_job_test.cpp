// Whole jobs started from the main window against the virtual ECU, reached through a
// pseudo-terminal typed into the port row. The file dialogs and the result box are answered
// through the window's seams; everything else is the real job on its worker thread.
#include <QElapsedTimer>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "gui/main_window.h"
#include "job/journal.h"
#include "text/catalogue.h"
#include "sim/virtual_ecu.h"
#include "support/bytes.h"

using namespace ecu;

namespace {

// The window's result texts.
const char* const kCommunicationErrorText = Catalogue(Language::Russian).Text(Msg::CommunicationError);

using Bytes = std::vector<uint8_t>;
using test::RandomBytes;

constexpr int kJobWaitMs = 240000;

Bytes ReadBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One stage text as the window showed it, with the job buttons' state at that moment.
struct Stage {
  QString text;
  bool buttonsEnabled;
};

// A window wired for one job: the dialog answers `file`, the result boxes are recorded.
struct WindowUnderTest {
  TForm1 form;
  std::vector<MessageBoxRequest> boxes;
  std::vector<Stage> stages;
  bool buttonsOffWhileBoxShown = false;
  int barWithBox = -1;
  std::vector<MessageBoxRequest> partialQuestions;
  PartialImage partialAnswer = PartialImage::FillErased;

  explicit WindowUnderTest(const QString& file, const QString& device) {
    form.SetFileChooser([file](FileDialogKind) -> std::optional<QString> { return file; });
    form.SetMessagePresenter([this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      buttonsOffWhileBoxShown = !form.writeButton->isEnabled() && !form.readButton->isEnabled();
      barWithBox = form.progressBar->value();
    });
    // A file that covers part of the flash: the rest is left erased unless a test says otherwise.
    form.SetPartialImagePresenter([this](const MessageBoxRequest& r) {
      partialQuestions.push_back(r);
      return partialAnswer;
    });
    QObject::connect(&form, &TForm1::statusTextShown, [this](const QString& text) {
      stages.push_back({text, form.writeButton->isEnabled() || form.readButton->isEnabled()});
    });
    form.deviceBox->setEditText(device);
  }

  QStringList StageTexts() const {
    QStringList texts;
    for (const Stage& s : stages) texts << s.text;
    return texts;
  }
};

void WriteText(const QString& path, const std::string& text) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out << text;
}

// A success box's text split into what it says was done and its last line, the line rate.
std::pair<QString, QString> SplitRateLine(const QString& text) {
  const qsizetype end = text.lastIndexOf(QLatin1Char('\n'));
  if (end < 0) return {text, QString()};
  return {text.left(end), text.mid(end + 1)};
}

// The rate a rate line says held: "Скорость линии: N бод (опробованы: …, N — работает)."; 0
// when the line is not one or no rate held.
uint32_t HeldRate(const QString& line) {
  static const QRegularExpression held(QString::fromUtf8(
      "^Скорость линии: (\\d+) бод \\(опробованы: .*\\b\\1 — работает\\)\\.$"));
  const QRegularExpressionMatch m = held.match(line);
  return m.hasMatch() ? m.captured(1).toUInt() : 0;
}

}  // namespace

class WindowJobTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // The port row's device is remembered in a directory of the test.
    QCoreApplication::setOrganizationName(QStringLiteral("ecuprog-test"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    // A write's backups go to a directory of the test, never to the user's data folder.
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
  }
  // Each test starts from the window's defaults, not from the choices of the one before; the
  // backup before a write is off but in the test of its own.
  void init() {
    QSettings().clear();
    QSettings().setValue(QStringLiteral("job/backup"), false);
  }

  // The stop button during a real job, in each stage: the job ends as stopped, nothing is
  // told as a line fault, and the box says what the flash holds. A read stopped while reading
  // keeps what came in beside the file, which is not created. How long the stop took to show
  // its box is printed, not judged.
  void stopButtonStopsARealJob_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("midway");  // stopped once the bar has moved in the stage
    QTest::addColumn<int>("erases");
    QTest::addColumn<QString>("flashText");  // a read writes nothing and says nothing of it
    const QString untouched =
        "Flash не изменялась: ничего не стёрто и не записано, ЭБУ работает как прежде.";
    QTest::newRow("read, upload") << false << "Загрузка bootstrap" << false << 0 << "";
    QTest::newRow("write, start") << true << "Запуск bootstrap" << false << 0 << untouched;
    QTest::newRow("write, erase") << true << "Стирание flash" << true << 1
                                  << "Flash стёрта (возможно, частично): ЭБУ не запустится, пока "
                                     "её не запрограммировать заново.";
    QTest::newRow("read, reading") << false << "Чтение..." << true << 0 << "";
    QTest::newRow("write, programming")
        << true << "Загрузка..." << true << 1
        << "Flash запрограммирована не полностью: ЭБУ не запустится, пока её не "
           "запрограммировать заново.";
    // The comparison by CRC is over in about half a second: stopped as it begins.
    QTest::newRow("write, verifying")
        << true << "Проверка..." << false << 1
        << "Flash запрограммирована полностью, но проверка не завершена: прочитайте ЭБУ и "
           "сравните с файлом или запрограммируйте заново перед поездкой.";
  }

  void stopButtonStopsARealJob() {
    QFETCH(bool, write);
    QFETCH(QString, stage);
    QFETCH(bool, midway);
    QFETCH(int, erases);
    QFETCH(QString, flashText);
    const Bytes chip = RandomBytes(0x10000, 21);
    sim::EcuOptions options;
    sim::VirtualEcu ecu(options);
    ecu.LoadFlash(chip);
    const Bytes before = ecu.Flash();
    const QString device = QString::fromStdString(ecu.Start());

    const QString file = dir_.filePath(write ? "stopped-write.bin" : "stopped-read.bin");
    QFile::remove(file);
    QFile::remove(file + ".partial");
    if (write) {
      const Bytes image = RandomBytes(0x8000, 22);
      std::ofstream out(file.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    WindowUnderTest w(file, device);
    QElapsedTimer sinceStop;
    qint64 stopMs = -1;
    w.form.SetMessagePresenter([&](const MessageBoxRequest& r) {
      w.boxes.push_back(r);
      stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    });
    int barAtStage = -1;
    QObject::connect(&w.form, &TForm1::statusTextShown, [&](const QString& text) {
      if (text != stage || barAtStage >= 0) return;
      barAtStage = w.form.progressBar->value();
      // Stopped as the stage begins, from the window's own thread.
      if (!midway) {
        sinceStop.start();
        w.form.StopJobClick();
      }
    });
    QSignalSpy finished(&w.form, &TForm1::jobFinished);
    QTest::mouseClick(write ? w.form.writeButton : w.form.readButton, Qt::LeftButton);
    if (midway) {
      QTRY_VERIFY_WITH_TIMEOUT(barAtStage >= 0 && w.form.StatusPanelText(0) == stage &&
                                   w.form.progressBar->value() >= barAtStage + 3,
                               kJobWaitMs);
      QCOMPARE(w.form.StatusPanelText(0), stage);
      sinceStop.start();
      QTest::mouseClick(w.form.stopButton, Qt::LeftButton);
    }
    QVERIFY(finished.wait(kJobWaitMs));
    qInfo("stopped in \"%s\": the box came %lld ms after the stop", qPrintable(stage),
          static_cast<long long>(stopMs));

    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusAborted));
    QCOMPARE(w.boxes.size(), size_t(1));
    QCOMPARE(w.boxes[0].title, QString("Error 0x2A"));
    QCOMPARE(w.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(ecu.ChipErases(), uint64_t(erases));
    if (write) {
      QCOMPARE(w.boxes[0].text, "Операция прервана пользователем.\n\n" + flashText);
    } else if (!midway) {
      QCOMPARE(w.boxes[0].text, QString("Операция прервана пользователем."));
    } else {
      QCOMPARE(w.boxes[0].text, "Операция прервана пользователем.\n\nПрочитанные данные "
                                "сохранены в " + file + ".partial.");
      QVERIFY(QFile::exists(file + ".partial"));
    }
    if (!write) {
      QVERIFY(!QFile::exists(file));
      QVERIFY(ecu.Flash() == before);
    }
    QVERIFY(w.form.readButton->isEnabled() && !w.form.stopButton->isEnabled());
  }

  // The information and the comparison from the menu, against one virtual ECU: the chip code
  // it was given, then an equal file and a file with one byte changed; nothing is written.
  void informationAndVerifyFromTheMenu() {
    sim::EcuOptions options;
    options.chipCode = 0x13;
    sim::VirtualEcu ecu(options);
    ecu.LoadFlash(RandomBytes(0x10000, 31));
    Bytes eeprom(2048, 0xFF);
    eeprom[0] = 0x5A;
    ecu.LoadEeprom(eeprom);
    const Bytes before = ecu.Flash();
    const QString device = QString::fromStdString(ecu.Start());

    WindowUnderTest info(QString(), device);
    QSignalSpy infoDone(&info.form, &TForm1::jobFinished);
    info.form.identifyAction->trigger();
    QVERIFY(infoDone.wait(kJobWaitMs));
    QCOMPARE(infoDone.at(0).at(0).toInt(), 0);
    QCOMPARE(info.boxes.size(), size_t(1));
    const QString shown = info.boxes[0].text;
    QVERIFY2(shown.contains("производитель 0x01, код 0x13") && shown.contains("по времени") &&
                 shown.contains("первый байт 0x5A"),
             qPrintable(shown));
    QCOMPARE(info.boxes[0].icon, QMessageBox::Information);

    // The file: the first 4 KiB of the chip as the bus shows them.
    const QString dump = dir_.filePath("dump.bin");
    {
      WindowUnderTest read(dump, device);
      QSignalSpy done(&read.form, &TForm1::jobFinished);
      QTest::mouseClick(read.form.readButton, Qt::LeftButton);
      QVERIFY(done.wait(kJobWaitMs));
      QCOMPARE(done.at(0).at(0).toInt(), 0);
    }
    Bytes image = ReadBytes(dump);
    QCOMPARE(image.size(), size_t(0x10000));
    image.resize(0x1000);
    for (const bool changed : {false, true}) {
      if (changed) image[0x0234] ^= 0x81;
      const QString file = dir_.filePath(changed ? "other.bin" : "same.bin");
      {
        std::ofstream out(file.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
      }
      WindowUnderTest w(file, device);
      QSignalSpy done(&w.form, &TForm1::jobFinished);
      w.form.verifyAction->trigger();
      QVERIFY(done.wait(kJobWaitMs));
      QCOMPARE(w.boxes.size(), size_t(1));
      if (changed) {
        QCOMPARE(done.at(0).at(0).toInt(), int(StatusFlashFailure));
        QCOMPARE(w.boxes[0].icon, QMessageBox::Warning);
        auto hex = [](unsigned b) { return QString("%1").arg(b, 2, 16, QChar('0')).toUpper(); };
        QVERIFY2(w.boxes[0].text.contains(
                     QString("Первое отличие по адресу 0x0234: в файле 0x%1, в ЭБУ 0x%2")
                         .arg(hex(image[0x0234]), hex(image[0x0234] ^ 0x81u))),
                 qPrintable(w.boxes[0].text));
      } else {
        QCOMPARE(done.at(0).at(0).toInt(), 0);
        QCOMPARE(w.boxes[0].text, QString("Flash совпадает с файлом: сверено 4096 байт."));
      }
    }
    QVERIFY(ecu.Flash() == before);
    QCOMPARE(ecu.ChipErases(), uint64_t(0));
  }

  // EEPROM write and read from the menu: the file lands in the EEPROM and comes back equal.
  void eepromWriteAndReadFromTheMenu() {
    sim::EcuOptions options;
    options.model = sim::EcuModel::Mikas;
    sim::VirtualEcu ecu(options);
    const QString device = QString::fromStdString(ecu.Start());
    const Bytes contents = RandomBytes(2048, 41);
    const QString in = dir_.filePath("eeprom-in.bin");
    {
      std::ofstream out(in.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    }
    const QString back = dir_.filePath("eeprom-back.bin");
    for (const bool write : {true, false}) {
      WindowUnderTest w(write ? in : back, device);
      w.form.mikasModel->setChecked(true);
      QSignalSpy done(&w.form, &TForm1::jobFinished);
      (write ? w.form.writeEepromAction : w.form.readEepromAction)->trigger();
      QVERIFY(done.wait(kJobWaitMs));
      QCOMPARE(done.at(0).at(0).toInt(), 0);
      QCOMPARE(w.boxes.size(), size_t(1));
      QCOMPARE(w.boxes[0].text,
               "Операция успешно завершена.\n\n" +
                   (write ? "Записано 2048 байт из файла " + in + " в EEPROM."
                          : "Прочитано 2048 байт EEPROM в файл " + back + "."));
    }
    QVERIFY(ecu.Eeprom() == contents);
    QVERIFY(ReadBytes(back) == contents);
    QCOMPARE(ecu.ChipErases(), uint64_t(0));
  }

  void readJobSavesWhatTheEcuHolds() {
    const Bytes chip = RandomBytes(0x10000, 11);
    sim::EcuOptions options;
    options.model = sim::EcuModel::Mikas;
    sim::VirtualEcu ecu(options);
    ecu.LoadFlash(chip);
    const QString device = QString::fromStdString(ecu.Start());

    // A read job saves under the name exactly as chosen.
    const QString file = dir_.filePath("Чтение.ABS");
    WindowUnderTest w(file, device);
    w.form.comPort3->setChecked(true);
    w.form.mikasModel->setChecked(true);
    const size_t journaled = ReadJournal(DefaultJournalPath()).entries.size();

    QSignalSpy finished(&w.form, &TForm1::jobFinished);
    QTest::mouseClick(w.form.readButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(w.StageTexts(),
             QStringList({"Инициализация", "Загрузка bootstrap", "Запуск bootstrap", "Чтение...",
                          ""}));
    for (size_t i = 0; i + 1 < w.stages.size(); ++i) {
      QVERIFY2(!w.stages[i].buttonsEnabled, qPrintable(w.stages[i].text));
    }
    QCOMPARE(w.boxes.size(), size_t(1));
    QCOMPARE(SplitRateLine(w.boxes[0].text).first,
             "Операция успешно завершена.\n\nПрочитано 65536 байт flash в файл " + file + ".");
    // The window asks for the fastest rate by default: the line went past the loader's rate.
    QVERIFY2(HeldRate(SplitRateLine(w.boxes[0].text).second) > 38400, qPrintable(w.boxes[0].text));
    QCOMPARE(w.boxes[0].title, QString());
    QCOMPARE(w.boxes[0].icon, QMessageBox::NoIcon);
    QVERIFY(w.buttonsOffWhileBoxShown);
    QCOMPARE(w.barWithBox, 100);  // the whole job is done when its box comes
    QVERIFY(w.form.writeButton->isEnabled() && w.form.readButton->isEnabled());
    QCOMPARE(w.form.StatusPanelText(1), QString("0%"));

    const Bytes read = ReadBytes(file);
    QCOMPARE(read.size(), chip.size());
    QVERIFY(read == chip);
    // The job's line in the journal of the test's data folder: the CRC of what it read.
    QVERIFY(DefaultJournalPath().starts_with(dir_.path().toStdString()));
    const std::vector<JournalEntry> entries = ReadJournal(DefaultJournalPath()).entries;
    QCOMPARE(entries.size(), journaled + 1);
    const JournalEntry& line = entries.back();
    QCOMPARE(line.job, std::string("read"));
    QCOMPARE(line.model, std::string("mikas"));
    QCOMPARE(QString::fromStdString(line.port), device);
    QCOMPARE(QString::fromStdString(line.file), file);
    QCOMPARE(line.status, int32_t(0));
    QCOMPARE(line.flashState, FlashState::Untouched);
    QVERIFY(line.flashCrcAfter.has_value());
    QCOMPARE(line.flashCrcAfter, FileCrc16(file.toStdString()));
    QCOMPARE(line.fileCrc, FileCrc32(file.toStdString()));
    // The port row keeps its device for the next job.
    QCOMPARE(w.form.deviceBox->Device(), device);
  }

  // A write job of the Январь-5 at 19200 baud through the window; the file is opened under
  // the name as chosen.
  void writeJobProgramsTheChosenFile() {
    sim::EcuOptions options;
    options.model = sim::EcuModel::January;
    sim::VirtualEcu ecu(options);
    const QString device = QString::fromStdString(ecu.Start());

    const Bytes image = RandomBytes(1000, 5);
    const QString file = dir_.filePath("Прошивка.BIN");
    {
      std::ofstream out(file.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }

    WindowUnderTest w(file, device);
    w.form.baud19200->setChecked(true);
    const size_t journaled = ReadJournal(DefaultJournalPath()).entries.size();

    QSignalSpy finished(&w.form, &TForm1::jobFinished);
    QTest::mouseClick(w.form.writeButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(w.StageTexts(), QStringList({"Инициализация", "Загрузка bootstrap",
                                          "Запуск bootstrap", "Стирание flash", "Загрузка...",
                                          "Проверка...", ""}));
    QCOMPARE(w.boxes.size(), size_t(1));
    QCOMPARE(SplitRateLine(w.boxes[0].text).first,
             "Операция успешно завершена.\n\nФайл " + file +
                 " записан во flash: 1000 байт.\nПроверено после записи: flash "
                 "совпадает с файлом (1000 байт).");
    QVERIFY2(HeldRate(SplitRateLine(w.boxes[0].text).second) > 19200, qPrintable(w.boxes[0].text));
    QCOMPARE(w.barWithBox, 100);
    const Bytes flash = ecu.Flash();
    QVERIFY(flash.size() >= image.size());
    QVERIFY(Bytes(flash.begin(), flash.begin() + std::ptrdiff_t(image.size())) == image);
    QCOMPARE(ecu.ChipErases(), uint64_t(1));
    // The job's line in the journal: the file, and the flash's CRC before and after.
    const std::vector<JournalEntry> entries = ReadJournal(DefaultJournalPath()).entries;
    QCOMPARE(entries.size(), journaled + 1);
    const JournalEntry& line = entries.back();
    QCOMPARE(line.job, std::string("write"));
    QCOMPARE(line.model, std::string("january"));
    QCOMPARE(line.baud, uint32_t(19200));
    QCOMPARE(QString::fromStdString(line.file), file);
    QCOMPARE(line.fileCrc, FileCrc32(file.toStdString()));
    QCOMPARE(line.status, int32_t(0));
    QCOMPARE(line.flashState, FlashState::Programmed);
    QVERIFY(line.flashCrcBefore.has_value() && line.flashCrcAfter.has_value());
    QVERIFY(line.flashCrcBefore != line.flashCrcAfter);
  }

  // A file the check refuses: the box names the file, the line and the reason, and says the
  // flash was not touched; nothing reaches the ECU.
  void refusedFileIsNamedWithItsLineAndReason() {
    sim::EcuOptions options;
    sim::VirtualEcu ecu(options);
    const QString device = QString::fromStdString(ecu.Start());
    const QString file = dir_.filePath("clash.hex");
    WriteText(file, "S107001001020304DE\nS10500110902DE\n");  // 0x0011: 0x02, then 0x09

    WindowUnderTest w(file, device);
    QSignalSpy finished(&w.form, &TForm1::jobFinished);
    QTest::mouseClick(w.form.writeButton, Qt::LeftButton);
    QVERIFY(finished.wait(kJobWaitMs));

    QCOMPARE(finished.at(0).at(0).toInt(), int(StatusImageConflict));
    QCOMPARE(w.boxes.size(), size_t(1));
    QCOMPARE(w.boxes[0].title, QString("Error 0x106"));
    const QString text = w.boxes[0].text;
    QVERIFY2(text.contains(file + ", строка 2: адрес 0x0011 получает здесь 0x09, а в строке 1 — 0x02"),
             qPrintable(text));
    QVERIFY2(!text.contains(QString::fromUtf8(kCommunicationErrorText)), qPrintable(text));
    QVERIFY2(text.contains("Flash не изменялась"), qPrintable(text));
    QCOMPARE(ecu.ChipErases(), uint64_t(0));
  }

  // The check's warnings come up before anything is sent; stopping there changes nothing,
  // going on programs the file.
  // With the backup on, the first write keeps the chip in the data folder and says where; the
  // same file again is a question, and No ends the job without an erase.
  void backupBeforeTheWriteAndTheQuestionBeforeANeedlessOne() {
    sim::EcuOptions options;
    options.eraseTimeMs = 200;
    sim::VirtualEcu ecu(options);
    ecu.LoadFlash(RandomBytes(0x80000, 51));
    const Bytes before = ecu.Flash();
    const QString device = QString::fromStdString(ecu.Start());
    Bytes image(0x10000, 0xFF);
    const Bytes data = RandomBytes(0x400, 52);
    std::copy(data.begin(), data.end(), image.begin());
    const QString file = dir_.filePath("backup-test.bin");
    {
      std::ofstream out(file.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    const QDir backups(dir_.filePath("ecuprog/backups"));
    for (const bool second : {false, true}) {
      WindowUnderTest w(file, device);
      w.form.backupAction->setChecked(true);
      std::vector<MessageBoxRequest> questions;
      w.form.SetQuestionPresenter([&](const MessageBoxRequest& r) {
        questions.push_back(r);
        return false;
      });
      QSignalSpy finished(&w.form, &TForm1::jobFinished);
      QTest::mouseClick(w.form.writeButton, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));
      QCOMPARE(finished.at(0).at(0).toInt(), 0);
      QCOMPARE(w.boxes.size(), size_t(1));
      const QStringList kept = backups.entryList({"january-*.bin"}, QDir::Files);
      QCOMPARE(kept.size(), 1);
      if (!second) {
        QVERIFY(questions.empty());
        QVERIFY2(w.boxes[0].text.contains("Перед записью flash ЭБУ сохранена в файл " +
                                          backups.filePath(kept[0])),
                 qPrintable(w.boxes[0].text));
        // The 64 KiB the ECU shows: 0x0000..0xDFFF, then the chip's last bank through the window.
        Bytes visible(before.begin(), before.begin() + 0xE000);
        visible.insert(visible.end(), before.end() - 0x2000, before.end());
        QVERIFY(ReadBytes(backups.filePath(kept[0])) == visible);
      } else {
        QCOMPARE(questions.size(), size_t(1));
        QCOMPARE(questions[0].text, QString("ЭБУ уже содержит этот образ. Всё равно "
                                            "стереть и записать его?"));
        QVERIFY2(w.boxes[0].text.contains("ЭБУ уже содержит этот образ: ничего не стёрто и "
                                          "не записано."),
                 qPrintable(w.boxes[0].text));
      }
      QCOMPARE(ecu.ChipErases(), uint64_t(1));
    }
  }

  void warningBoxDecidesWhetherTheWriteGoesOn() {
    const QString file = dir_.filePath("sum.hex");
    // The second record's checksum is wrong.
    WriteText(file, "S1070000AABBCCDDEA\nS1070004AABBCCDD00\n");
    for (const bool goOn : {false, true}) {
      sim::EcuOptions options;
      sim::VirtualEcu ecu(options);
      const QString device = QString::fromStdString(ecu.Start());
      WindowUnderTest w(file, device);
      std::vector<MessageBoxRequest> questions;
      bool buttonsOffWhileAsked = false;
      w.form.SetQuestionPresenter([&](const MessageBoxRequest& r) {
        questions.push_back(r);
        buttonsOffWhileAsked = !w.form.writeButton->isEnabled();
        return goOn;
      });
      QSignalSpy finished(&w.form, &TForm1::jobFinished);
      QTest::mouseClick(w.form.writeButton, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));

      QCOMPARE(questions.size(), size_t(1));
      QVERIFY2(questions[0].text.contains(
                   file + ": записей без контрольной суммы или с неверной суммой: 1"),
               qPrintable(questions[0].text));
      QCOMPARE(questions[0].icon, QMessageBox::Warning);
      QVERIFY(buttonsOffWhileAsked);
      QCOMPARE(w.boxes.size(), size_t(1));
      if (goOn) {
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        const Bytes flash = ecu.Flash();
        QVERIFY(Bytes(flash.begin(), flash.begin() + 8) ==
                Bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC, 0xDD}));
      } else {
        QCOMPARE(finished.at(0).at(0).toInt(), int(StatusAborted));
        QVERIFY2(w.boxes[0].text.contains("Flash не изменялась"), qPrintable(w.boxes[0].text));
        QCOMPARE(ecu.ChipErases(), uint64_t(0));
      }
    }
  }

  // A file that covers part of the flash: the window asks, naming the ranges; merging keeps the
  // ECU's program around the file's bytes, cancelling sends nothing.
  void partialFileAsksWhatBecomesOfTheRest() {
    const Bytes patch = RandomBytes(1024, 31);
    const QString file = dir_.filePath("patch.bin");
    {
      std::ofstream out(file.toStdString(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(patch.data()), std::streamsize(patch.size()));
    }
    for (const PartialImage answer : {PartialImage::Merge, PartialImage::Refuse}) {
      const Bytes chip = RandomBytes(0x10000, 32);
      sim::EcuOptions options;
      sim::VirtualEcu ecu(options);
      ecu.LoadFlash(chip);
      const Bytes before = ecu.Flash();
      const QString device = QString::fromStdString(ecu.Start());
      WindowUnderTest w(file, device);
      w.partialAnswer = answer;
      QSignalSpy finished(&w.form, &TForm1::jobFinished);
      QTest::mouseClick(w.form.writeButton, Qt::LeftButton);
      QVERIFY(finished.wait(kJobWaitMs));

      QCOMPARE(w.partialQuestions.size(), size_t(1));
      QVERIFY2(w.partialQuestions[0].text.contains(
                   file + " покрывает только 1024 из 65536 байт flash: 0x0000-0x03FF."),
               qPrintable(w.partialQuestions[0].text));
      const Bytes after = ecu.Flash();
      if (answer == PartialImage::Merge) {
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        Bytes expected(before.begin(), before.begin() + 0xE000);
        std::copy(patch.begin(), patch.end(), expected.begin());
        QVERIFY(Bytes(after.begin(), after.begin() + 0xE000) == expected);
      } else {
        QCOMPARE(finished.at(0).at(0).toInt(), int(StatusImagePartial));
        QCOMPARE(ecu.ChipErases(), uint64_t(0));
        QVERIFY(after == before);
      }
    }
  }

 private:
  QTemporaryDir dir_;
};

QTEST_MAIN(WindowJobTest)
#include "window_job_test.moc"
