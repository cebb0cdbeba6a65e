#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/image_load.h"
#include "job/job.h"
#include "link/abort.h"
#include "link/link.h"
#include "text/catalogue.h"

namespace ecu {
namespace {

const Catalogue kEnglish(Language::English);
const Catalogue kRussian(Language::Russian);

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Joined(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& p : paragraphs) text += p + "\n";
  return text;
}

// The communication text only for failures on the line; a port, a file, the ECU's own report
// and a stop say what they are.
TEST(ResultText, OnlyALineFailureIsACommunicationError) {
  JobResult port;
  port.status = StatusPortError;
  port.osFailure = OsFailure{ENOENT, "/dev/ttyS9", "No such file or directory"};
  JobResult noPort;
  noPort.status = StatusPortError;
  noPort.portNotChosen = true;
  JobResult file;
  file.status = StatusFileOpenError;
  file.fileFinding.issue = FileIssue::NotFound;
  file.fileFinding.file = "eeprom.bin";
  JobResult timeout;
  timeout.status = StatusTimeout;
  timeout.osFailure = OsFailure{EIO, "/dev/ttyUSB0", "Input/output error"};
  JobResult echo;
  echo.status = StatusEchoError;
  JobResult flashFailed;
  flashFailed.status = StatusFlashFailure;
  flashFailed.flashState = FlashState::PartlyProgrammed;
  JobResult eraseFailed;
  eraseFailed.status = StatusEraseFailed;
  eraseFailed.flashState = FlashState::Erased;
  JobResult stopped;
  stopped.status = StatusAborted;
  struct Case {
    const char* name;
    const JobResult& result;
    JobKind kind;
    FailureKind failure;
    std::vector<std::string> russian;  // paragraphs, in order, each begins so
  };
  const char* cable = kRussian.Text(Msg::CommunicationError);
  const Case cases[] = {
      {"port", port, JobKind::ReadFlash, FailureKind::Port,
       {"Последовательный порт недоступен: /dev/ttyS9: устройство не найдено — проверьте имя "
        "устройства",
        "Проверьте имя порта"}},
      {"no port", noPort, JobKind::ReadFlash, FailureKind::Port,
       {"Последовательный порт не выбран.", "Проверьте имя порта"}},
      {"file", file, JobKind::WriteEeprom, FailureKind::File,
       {"eeprom.bin: файл не существует", "Проверьте имя файла"}},
      {"time-out", timeout, JobKind::ReadFlash, FailureKind::Line,
       {cable, "/dev/ttyUSB0: Input/output error"}},
      {"echo", echo, JobKind::WriteEeprom, FailureKind::Line,
       {cable, "Убедитесь, что адаптер подключён", "EEPROM могла быть записана не полностью."}},
      {"flash", flashFailed, JobKind::WriteFlash, FailureKind::Ecu,
       {"Микросхема flash не приняла байт", "Убедитесь, что flash была стёрта",
        "Flash запрограммирована не полностью"}},
      {"erase", eraseFailed, JobKind::WriteFlash, FailureKind::Ecu,
       {"Стирание flash не завершилось.", "Микросхема flash может быть неисправна",
        "Flash стёрта"}},
      {"stopped", stopped, JobKind::Identify, FailureKind::Stopped, {"Операция прервана пользователем."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyFailure(c.result), c.failure);
    const std::vector<std::string> ru = kRussian.FailureParagraphs(c.result, c.kind);
    ASSERT_EQ(ru.size(), c.russian.size()) << Joined(ru);
    for (size_t i = 0; i < ru.size(); ++i) EXPECT_EQ(ru[i].rfind(c.russian[i], 0), 0u) << ru[i];
    const std::string en = Joined(kEnglish.FailureParagraphs(c.result, c.kind));
    EXPECT_EQ(Has(en, kEnglish.Text(Msg::CommunicationError)), c.failure == FailureKind::Line)
        << en;
    EXPECT_EQ(kRussian.Result(c.result, c.kind).title, StatusTitle(c.result.status));
  }
}

// The command line's failure: at most three lines, "Error 0xNN: what failed", the system's
// reason or the job's detail, and the one thing to check; no internal name, one language.
TEST(ResultText, AFailureReadsInThreeLines) {
  const auto make = [](Status status, FlashState state = FlashState::Untouched) {
    JobResult r;
    r.status = status;
    r.flashState = state;
    return r;
  };
  JobResult port = make(StatusPortError);
  port.osFailure = OsFailure{EACCES, "/dev/ttyUSB0", "Permission denied"};
  JobResult file = make(StatusFileOpenError);
  file.fileFinding.issue = FileIssue::NotFound;
  file.fileFinding.file = "fw.bin";
  JobResult read = make(StatusTimeout);
  read.partialFile = "d.hex.partial";
  JobResult written = make(StatusFlashFailure, FlashState::PartlyProgrammed);
  written.writeFailure = WriteFailure{0x1234, 0x5A, 0x1A};
  struct Case {
    const char* name;
    JobResult result;
    JobKind kind;
    std::vector<std::string> english;
    std::vector<std::string> russian;
  } cases[] = {
      {"port", port, JobKind::ReadFlash,
       {"Error 0x06: No usable serial port: it cannot be opened or configured.",
        "/dev/ttyUSB0: Permission denied — on Linux add your user to the dialout group",
        "Check the port's name and the adapter, and close any other program that holds the port."},
       {"Ошибка 0x06: Последовательный порт недоступен: его не удаётся открыть или настроить.",
        "/dev/ttyUSB0: нет прав доступа к устройству — в Linux добавьте пользователя в группу "
        "dialout",
        "Проверьте имя порта и адаптер; закройте другие программы, которые могут занимать порт."}},
      {"file", file, JobKind::WriteFlash,
       {"Error 0x100: fw.bin: the file does not exist",
        "Check the file's name, that the file exists and that the folder can be written."},
       {"Ошибка 0x100: fw.bin: файл не существует",
        "Проверьте имя файла, наличие файла и права на запись в папку."}},
      {"time-out of a read", read, JobKind::ReadFlash,
       {"Error 0x28: No answer came in time.", "The data read so far are in d.hex.partial.",
        "Check that the ECU is powered and connected, and press the red reset button on the DM-4 "
        "connector."},
       {"Ошибка 0x28: Ответ не пришёл вовремя.", "Прочитанные данные сохранены в d.hex.partial.",
        "Убедитесь, что ЭБУ включён и подключён, и нажмите красную кнопку сброса на разъёме ДМ-4."}},
      {"byte not taken", written, JobKind::WriteFlash,
       {"Error 0xC0: The flash chip did not take a byte (write, test or checksum write failed).",
        "The byte at 0x1234 did not take its value: programmed 0x5A, read back 0x1A.",
        "The flash is partly programmed: program it again before driving."},
       {"Ошибка 0xC0: Микросхема flash не приняла байт (при записи, тесте или записи контрольной "
        "суммы).",
        "Байт по адресу 0x1234 не записался: программировалось 0x5A, прочитано 0x1A.",
        "Flash запрограммирована не полностью: ЭБУ не запустится, пока её не запрограммировать "
        "заново."}},
      {"erase stopped", make(StatusAborted, FlashState::Erased), JobKind::WriteFlash,
       {"Error 0x2A: The operation was stopped by the user.",
        "The flash is erased: the ECU will not start; program it again before driving."},
       {"Ошибка 0x2A: Операция прервана пользователем.",
        "Flash стёрта (возможно, частично): ЭБУ не запустится, пока её не запрограммировать "
        "заново."}},
      {"EEPROM write on a bad line", make(StatusEchoError), JobKind::WriteEeprom,
       {"Error 0x21: The echo of a byte sent did not come back, or came back different.",
        "The EEPROM may be partly written."},
       {"Ошибка 0x21: Эхо отправленного байта не вернулось или вернулось искажённым.",
        "EEPROM могла быть записана не полностью."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kEnglish.FailureLines(c.result, c.kind), c.english);
    EXPECT_EQ(kRussian.FailureLines(c.result, c.kind), c.russian);
  }
  // Every status: at most three lines, its code first, no internal name.
  for (int32_t value = 1; value < 512; ++value) {
    if (!FindStatus(value)) continue;
    const JobResult r = make(static_cast<Status>(value), FlashState::Erased);
    for (const Catalogue* catalogue : {&kEnglish, &kRussian}) {
      const std::vector<std::string> lines = catalogue->FailureLines(r, JobKind::WriteFlash);
      ASSERT_FALSE(lines.empty());
      EXPECT_LE(lines.size(), 3u);
      EXPECT_EQ(lines[0].find(catalogue->Russian() ? "Ошибка 0x" : "Error 0x"), 0u) << lines[0];
      for (const std::string& line : lines) EXPECT_FALSE(Has(line, "Status")) << line;
    }
  }
}

// The system's well-known errors are worded in Russian; others keep the system's words.
TEST(ResultText, TheSystemsErrorsInTheUsersLanguage) {
  struct Case {
    OsFailure failure;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {{ENOENT, "/dev/ttyS0", "No such file or directory"},
       "/dev/ttyS0: No such file or directory — check the device name and that the adapter is "
       "plugged in",
       "/dev/ttyS0: устройство не найдено — проверьте имя устройства и подключение адаптера"},
      {{ENOTTY, "/dev/null", "Inappropriate ioctl for device"},
       "/dev/null: Inappropriate ioctl for device — the path is not a serial device",
       "/dev/null: путь не является последовательным портом"},
      {{EACCES, "/dev/ttyUSB0", "Permission denied"},
       "/dev/ttyUSB0: Permission denied — on Linux add your user to the dialout group",
       "/dev/ttyUSB0: нет прав доступа к устройству — в Linux добавьте пользователя в группу "
       "dialout"},
      {{EIO, "/dev/ttyUSB0", "Input/output error"}, "/dev/ttyUSB0: Input/output error",
       "/dev/ttyUSB0: Input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kEnglish.OsFailureText(c.failure), c.english);
    EXPECT_EQ(kRussian.OsFailureText(c.failure), c.russian);
  }
}

// Every finding of the file check can be worded in both languages: the Russian in Russian, the
// English without a Cyrillic letter.
TEST(ResultText, EveryFileFindingIsWordedInBothLanguages) {
  for (int i = 1; i <= static_cast<int>(FileIssue::CannotReplace); ++i) {
    FileFinding f;
    f.issue = static_cast<FileIssue>(i);
    f.file = "fw.hex";
    f.line = i % 2 ? 7 : 0;
    f.values = {0x12, 0x34, 0x56, 3, 0x011234, 0x021234};
    f.lines = {1, 2};
    f.text = "S4";
    f.other = "fw.hex.partial";
    SCOPED_TRACE(i);
    std::string en;
    std::string ru;
    ASSERT_NO_THROW(en = kEnglish.FileFindingText(f));
    ASSERT_NO_THROW(ru = kRussian.FileFindingText(f));
    EXPECT_EQ(en.rfind(f.line ? "fw.hex, line 7: " : "fw.hex: ", 0), 0u) << en;
    EXPECT_EQ(ru.rfind(f.line ? "fw.hex, строка 7: " : "fw.hex: ", 0), 0u) << ru;
    EXPECT_NE(en, ru);
    EXPECT_EQ(en.find("\xD0"), std::string::npos) << en;
    EXPECT_NE(ru.find("\xD0"), std::string::npos) << ru;
  }
  EXPECT_EQ(kRussian.FileFindingText(FileFinding{}), "");
}

// What the loader finds reaches the user as facts, worded in the user's language.
TEST(ResultText, TheLoadersFindingsInRussian) {
  struct Case {
    const char* contents;
    const char* russian;
  };
  const Case cases[] = {
      {":0100000001FE\nhello\n", "x.hex, строка 2: строка не является записью"},
      {":0100000001FE\n:0100000006F9\n:00000001FF\n",
       "x.hex, строка 2: адрес 0x0000 получает здесь 0x06, а в строке 1 — 0x01"},
      {":0100000001FE\n:00000001FF\n:0100010002FC\n",
       "x.hex, строка 3: запись после завершающей записи в строке 2"},
      {"S4030000FC\n", "x.hex, строка 1: неизвестный тип S-записи \"S4\""},
      {":00000001FF\n", "x.hex: в файле нет записей с данными"},
  };
  for (const Case& c : cases) {
    const ImageLoad load = ParseImage("x.hex", c.contents, kImageFormatHex);
    ASSERT_NE(load.status, StatusOk) << c.contents;
    EXPECT_EQ(kRussian.FileFindingText(load.finding).rfind(c.russian, 0), 0u)
        << kRussian.FileFindingText(load.finding);
  }
}

// "EEPROM: answers" only for a byte that shows an EEPROM; the chip table's English names never
// reach the text.
TEST(ResultText, IdentityLinesSayOnlyWhatIsKnown) {
  const EcuIdentity blank{3, 0x01, 0x20, "polled flash 0x20", 524288, true, true, 0xFF};
  for (const Catalogue* c : {&kEnglish, &kRussian}) {
    const std::string text = Joined(c->IdentityLines(blank));
    EXPECT_FALSE(Has(text, "polled flash")) << text;
    EXPECT_FALSE(Has(text, "answers") || Has(text, "отвечает")) << text;
    EXPECT_TRUE(Has(text, "0xFF")) << text;
  }
  EXPECT_TRUE(Has(Joined(kRussian.IdentityLines(blank)), "EEPROM пуста или не установлена"));
  const EcuIdentity fitted{3, 0x01, 0x20, "polled flash 0x20", 524288, true, true, 0x5A};
  EXPECT_TRUE(Has(Joined(kRussian.IdentityLines(fitted)), "EEPROM: отвечает, первый байт 0x5A"));
}

// The probe's report in the run's language, from the replies alone.
TEST(ResultText, ProbeReportInBothLanguages) {
  ProbeResult probed;
  probed.model = EcuModel::Mikas;
  probed.device = "/dev/ttyUSB0";
  probed.replies.hostBaud = 38400;
  probed.replies.eeprom = std::vector<uint8_t>{probe::kEeprom, 1, 0};
  const std::vector<std::string> en = kEnglish.ProbeReportLines(probed);
  const std::vector<std::string> ru = kRussian.ProbeReportLines(probed);
  ASSERT_EQ(en.size(), ru.size());
  EXPECT_EQ(en[0], "ecuprog probe: ECU model Микас-7 (mikas), line /dev/ttyUSB0 at 38400 baud, 8N2");
  EXPECT_EQ(ru[0], "ecuprog probe: модель ЭБУ Микас-7 (mikas), линия /dev/ttyUSB0, 38400 бод, 8N2");
  EXPECT_TRUE(Has(Joined(en), "EEPROM: acknowledges with data on P1.5 and clock on P3.3 (Январь-5), "
                              "no acknowledge with data on P3.3"));
  EXPECT_TRUE(Has(Joined(ru), "EEPROM: подтверждает при данных на P1.5 и тактах на P3.3 (Январь-5), "
                              "нет подтверждения при данных на P3.3"));
  for (const std::string& line : ru) {
    EXPECT_NE(line.find_first_of("\xD0\xD1"), std::string::npos) << line;
    EXPECT_FALSE(Has(line, "no valid reply") || Has(line, "After")) << line;
  }
}

class JobFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ecuprog-text-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  JobResult Run(JobKind kind, const std::string& file) {
    JobRequest request;
    request.kind = kind;
    request.file = file;
    request.device = (dir_ / "no-such-port").string();
    Link link;
    JobReporter reporter;
    AbortToken abort;
    return RunJob(link, request, reporter, abort);
  }

  std::filesystem::path dir_;
};

// The EEPROM's file is checked before the port is opened: a missing or too large file is a
// file's failure with its facts, never the line's.
TEST_F(JobFacts, EepromFileIsCheckedBeforeTheLine) {
  const std::string big = (dir_ / "big.bin").string();
  std::ofstream(big, std::ios::binary) << std::string(65536, '\0');
  JobResult r = Run(JobKind::WriteEeprom, (dir_ / "missing.bin").string());
  EXPECT_EQ(r.status, StatusFileOpenError);
  EXPECT_EQ(r.fileFinding.issue, FileIssue::NotFound);
  EXPECT_EQ(r.fileFinding.file, (dir_ / "missing.bin").string());
  r = Run(JobKind::WriteEeprom, big);
  EXPECT_EQ(r.status, StatusImageTooLarge);
  EXPECT_EQ(r.fileFinding.issue, FileIssue::EepromFileTooLarge);
  EXPECT_EQ(r.fileFinding.values, (std::vector<uint64_t>{65536, 2048}));
  EXPECT_TRUE(r.osFailure.Empty());
  // A file that fits goes on to the port, which fails as a port.
  const std::string fits = (dir_ / "fits.bin").string();
  std::ofstream(fits, std::ios::binary) << std::string(16, '\0');
  r = Run(JobKind::WriteEeprom, fits);
  EXPECT_EQ(r.status, StatusPortError);
  EXPECT_EQ(ClassifyFailure(r), FailureKind::Port);
  EXPECT_EQ(r.osFailure.code, static_cast<uint32_t>(ENOENT));
}

// A read says whether its target existed before, so that the text claims an unchanged earlier
// file only where there was one.
TEST_F(JobFacts, ReadSaysWhetherItsTargetExisted) {
  const std::string old = (dir_ / "old.bin").string();
  std::ofstream(old) << "mine";
  EXPECT_TRUE(Run(JobKind::ReadFlash, old).targetExisted);
  EXPECT_FALSE(Run(JobKind::ReadFlash, (dir_ / "new.bin").string()).targetExisted);
  EXPECT_TRUE(Run(JobKind::ReadEeprom, old).targetExisted);
}

}  // namespace
}  // namespace ecu
