// "ecuprog probe" as a user runs it, against the ecusim program: each board setting of the virtual
// ECU shows in the report, the report is saved without replacing any file, and the ECU's flash
// and EEPROM stay as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using ecu::test::LanguageEnv;
using ecu::test::RunShell;
using ecu::test::ShellResult;
using ecu::test::SimProcess;

namespace fs = std::filesystem;

struct Result {
  int exitCode = -1;
  std::string stdoutText;
};

// Runs the tool in `dir`; its error output goes to `dir`/stderr.txt.
Result RunTool(const fs::path& dir, const std::string& args, const std::string& lang = "C") {
  const ShellResult s = RunShell("cd '" + dir.string() + "' && " + LanguageEnv(lang) + ECUPROG_CLI + " " +
                                 args + " 2>'" + (dir / "stderr.txt").string() + "'");
  return {s.exitCode, s.output};
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ProbeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ecuprog-probe-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number that follows `label` in `text` (NaN when the label is missing).
double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The oscillator and the tick are measured by timing 16 received bytes with timer 0, whose
// count the probe reads when its polling loop sees each byte: a few counts either way of about
// 6000, so the last printed digit may differ by one from the board's exact figures.
void ExpectMeasuredClock(const std::string& report, double oscillatorMHz) {
  const double tickMs = 4607.0 * 12.0 / (oscillatorMHz * 1000.0);
  EXPECT_NEAR(NumberAfter(report, "Oscillator: "), oscillatorMHz, oscillatorMHz * 0.002) << report;
  EXPECT_NEAR(NumberAfter(report, "counts lasts "), tickMs, tickMs * 0.002) << report;
  EXPECT_TRUE(Contains(report, "MHz (timer 0 at oscillator/12)")) << report;
}

// The default board: the report is printed and saved under the first free default name beside
// an earlier report, which is kept; flash and EEPROM come out of the ECU as they went in.
TEST_F(ProbeCli, DefaultBoardReportIsSavedBesideAnEarlierOneAndTheEcuKeepsItsMemory) {
  std::string flash(0x80000, '\0'), eeprom(2048, '\0');
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<char>(i * 13 + 5);
  for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<char>(i * 3 + 1);
  WriteText(dir_ / "flash-in.bin", flash);
  WriteText(dir_ / "eeprom-in.bin", eeprom);
  WriteText(dir_ / "probe-report.txt", "an earlier report\n");
  SimProcess sim("--ecu january --pace --flash-in '" + (dir_ / "flash-in.bin").string() + "' --flash-out '" +
                 (dir_ / "flash-out.bin").string() + "' --eeprom-in '" + (dir_ / "eeprom-in.bin").string() +
                 "' --eeprom-out '" + (dir_ / "eeprom-out.bin").string() + "'");
  ASSERT_FALSE(sim.Link().empty());
  const Result r = RunTool(dir_, "probe --port " + sim.Link() + " --ecu january");
  ASSERT_EQ(r.exitCode, 0) << r.stdoutText << ReadText(dir_ / "stderr.txt");
  EXPECT_EQ(sim.Stop(), 0);

  const std::string& report = r.stdoutText;
  RecordProperty("report", report);
  EXPECT_TRUE(Contains(report, "ECU model Январь-5")) << report;
  ExpectMeasuredClock(report, 12.0);
  EXPECT_TRUE(Contains(report, "a boot-program tick of 4607 counts lasts ")) << report;
  EXPECT_TRUE(Contains(report, "(SMOD 1)")) << report;
  EXPECT_TRUE(Contains(report, "not the code RAM")) << report;
  EXPECT_TRUE(Contains(report, "manufacturer 0x01, device 0x20")) << report;
  EXPECT_TRUE(Contains(report, "EEPROM: acknowledges with data on P1.5")) << report;
  EXPECT_TRUE(Contains(report, "After 5 s idle: still running")) << report;
  EXPECT_TRUE(Contains(report, "and 5 s: no answer (watchdog reset)")) << report;

  EXPECT_EQ(ReadText(dir_ / "probe-report.txt"), "an earlier report\n");
  EXPECT_EQ(ReadText(dir_ / "probe-report-2.txt"), report);
  EXPECT_TRUE(ReadText(dir_ / "flash-out.bin") == flash) << "the probe wrote to the flash";
  EXPECT_TRUE(ReadText(dir_ / "eeprom-out.bin") == eeprom) << "the probe wrote to the EEPROM";
}

// Each setting of the board changes the report as the real board would.
struct SettingCase {
  const char* name;
  const char* simArgs;
  const char* ecu;
  std::vector<const char*> expected;
  double oscillatorMHz = 0;  // the clock the report should measure, when the case sets one
};

class ProbeCliSetting : public ProbeCli, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(ProbeCliSetting, ShowsInTheSavedReport) {
  const SettingCase& c = GetParam();
  SimProcess sim(std::string("--pace --ecu ") + c.ecu + " " + c.simArgs);
  ASSERT_FALSE(sim.Link().empty());
  const Result r = RunTool(dir_, std::string("probe --port ") + sim.Link() + " --ecu " + c.ecu + " --output mine.txt");
  ASSERT_EQ(r.exitCode, 0) << r.stdoutText << ReadText(dir_ / "stderr.txt");
  const std::string saved = ReadText(dir_ / "mine.txt");
  EXPECT_EQ(saved, r.stdoutText);
  for (const char* part : c.expected) EXPECT_TRUE(Contains(saved, part)) << "missing \"" << part << "\" in\n" << saved;
  if (c.oscillatorMHz > 0) ExpectMeasuredClock(saved, c.oscillatorMHz);
}

INSTANTIATE_TEST_SUITE_P(
    Board, ProbeCliSetting,
    ::testing::Values(
        SettingCase{"oscillator16MHz", "--oscillator-hz 16000000", "january", {}, 16.0},
        SettingCase{"loaderSmod0", "--loader-smod 0", "january", {"(SMOD 0)"}, 12.0},
        SettingCase{"xdataCodeRam", "--xdata-code-ram", "january", {"the code RAM is visible in data space"}},
        SettingCase{"noWatchdog", "--no-watchdog", "january",
                    {"0xB8 (as the boot programs start) and 5 s: still running"}},
        SettingCase{"mikasChip13", "--chip 0x13", "mikas",
                    {"ECU model Микас-7", "device 0x13", "no acknowledge with data on P1.5",
                     "acknowledges with data on P3.3"}},
        SettingCase{"noEeprom", "--no-eeprom", "january",
                    {"EEPROM: no acknowledge with data on P1.5 and clock on P3.3 (Январь-5), no acknowledge"}}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// "probe --rates": every candidate rate is tried on the board and adapter, and the report says
// which held, which the ECU's clock does not give and which the adapter cannot follow; the
// flash stays as it was.
struct RatesCase {
  const char* name;
  const char* simArgs;
  const char* ecu;
  std::vector<const char*> expected;
  int held;     // rates that carried every read
  int notHeld;  // rates switched to that the adapter did not follow
};

// How often `part` occurs in `text`.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ProbeCliRates : public ProbeCli, public ::testing::WithParamInterface<RatesCase> {};

TEST_P(ProbeCliRates, SayWhichRatesHold) {
  const RatesCase& c = GetParam();
  std::string flash(0x80000, '\0');
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<char>(i * 7 + 3);
  WriteText(dir_ / "flash-in.bin", flash);
  SimProcess sim(std::string("--pace --ecu ") + c.ecu + " " + c.simArgs + " --flash-in '" +
                 (dir_ / "flash-in.bin").string() + "' --flash-out '" + (dir_ / "flash-out.bin").string() + "'");
  ASSERT_FALSE(sim.Link().empty());
  const Result r = RunTool(dir_, std::string("probe --rates --port ") + sim.Link() + " --ecu " + c.ecu +
                                     " --output rates.txt");
  ASSERT_EQ(r.exitCode, 0) << r.stdoutText << ReadText(dir_ / "stderr.txt");
  EXPECT_EQ(sim.Stop(), 0);
  const std::string saved = ReadText(dir_ / "rates.txt");
  EXPECT_EQ(saved, r.stdoutText);
  for (const char* part : c.expected) EXPECT_TRUE(Contains(saved, part)) << "missing \"" << part << "\" in\n" << saved;
  EXPECT_EQ(Count(saved, "): holds; 32 reads equal, 256 bytes sent, 384 received\n"), c.held) << saved;
  EXPECT_EQ(Count(saved, "): does not hold (both sides went back)\n"), c.notHeld) << saved;
  EXPECT_FALSE(Contains(saved, "stopped answering")) << saved;
  EXPECT_TRUE(ReadText(dir_ / "flash-out.bin") == flash) << "the rate section wrote to the flash";
}

INSTANTIATE_TEST_SUITE_P(
    Board, ProbeCliRates,
    ::testing::Values(
        RatesCase{"january12MHz", "", "january",
                  {"Line rates: timer 0 runs at ", " MHz); each rate was switched to",
                   "  250000 baud: the ECU's clock does not give it within 1 %\n", "  187500 baud (ECU at ",
                   "  166667 baud: the ECU's clock does not give it within 1 %\n", "  125000 baud (ECU at ",
                   "  93750 baud (ECU at ", "  62500 baud (ECU at "},
                  4, 0},
        RatesCase{"mikas16MHzAdapterUpTo150000", "--oscillator-hz 16000000 --adapter-max-baud 150000", "mikas",
                  {"ECU model Микас-7", "  250000 baud (ECU at ", "  187500 baud: the ECU's clock does not give it",
                   "  166667 baud (ECU at ", "  125000 baud (ECU at ", "  93750 baud: the ECU's clock does not give it",
                   "  62500 baud (ECU at "},
                  2, 2}),
    [](const ::testing::TestParamInfo<RatesCase>& info) { return std::string(info.param.name); });

// An output file that exists is refused before the line is opened, and keeps its content.
TEST_F(ProbeCli, ExistingOutputFileIsRefusedAndKept) {
  WriteText(dir_ / "mine.txt", "keep me\n");
  const Result r = RunTool(dir_, "probe --port /nonexistent/tty --ecu january --output mine.txt");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(ReadText(dir_ / "stderr.txt"), "exists already")) << ReadText(dir_ / "stderr.txt");
  EXPECT_EQ(ReadText(dir_ / "mine.txt"), "keep me\n");
}

// Under a Russian locale the probe's own messages are Russian.
TEST_F(ProbeCli, SpeaksRussianWhenTheLocaleAsks) {
  WriteText(dir_ / "mine.txt", "keep me\n");
  Result r = RunTool(dir_, "probe --port /nonexistent/tty --ecu january --output mine.txt", "ru_RU.UTF-8");
  EXPECT_EQ(r.exitCode, 2);
  std::string err = ReadText(dir_ / "stderr.txt");
  EXPECT_TRUE(Contains(err, "\"mine.txt\" уже существует")) << err;
  EXPECT_FALSE(Contains(err, "exists")) << err;
  r = RunTool(dir_, "probe --port /nonexistent/tty --ecu january", "ru_RU.UTF-8");
  EXPECT_EQ(r.exitCode, 1);
  err = ReadText(dir_ / "stderr.txt");
  EXPECT_TRUE(Contains(err, "Измерения займут около")) << err;
  EXPECT_TRUE(Contains(err, "Ошибка 0x06: Последовательный порт недоступен")) << err;
  EXPECT_TRUE(Contains(err, "\n/nonexistent/tty: устройство не найдено")) << err;
  EXPECT_FALSE(Contains(err, "probe takes") || Contains(err, "No such file")) << err;
}

// A port that cannot be opened fails with the system's reason, and no report file appears.
TEST_F(ProbeCli, PortThatCannotBeOpenedFailsWithoutAReportFile) {
  const Result r = RunTool(dir_, "probe --port /nonexistent/tty --ecu january");
  EXPECT_EQ(r.exitCode, 1);
  const std::string err = ReadText(dir_ / "stderr.txt");
  EXPECT_TRUE(Contains(err, "Error 0x")) << err;
  EXPECT_TRUE(Contains(err, "/nonexistent/tty")) << err;
  EXPECT_FALSE(fs::exists(dir_ / "probe-report.txt"));
}

}  // namespace
