#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <thread>

#include "e2e_fixture.h"
#include "link/status.h"
#include "text/catalogue.h"

namespace ecu::test {
namespace {

sim::EcuOptions Options(sim::EcuModel model, uint8_t chip = 0x20) {
  sim::EcuOptions o;
  o.model = model;
  o.chipCode = chip;
  return o;
}

EcuModel ModelOf(sim::EcuModel m) {
  return m == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas;
}

// Runs a shell command line; true when it exits 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct RoundTripCase {
  sim::EcuModel model;
  uint32_t baud;
  uint8_t chip;
};

class RoundTrip : public EcuTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, BinaryImageIsProgrammedAndReadBackEqual) {
  const RoundTripCase c = GetParam();
  sim::VirtualEcu& ecu = StartEcu(Options(c.model, c.chip));
  const Bytes image = RandomBytes(0x10000, 7 + c.chip);
  WriteFileBytes(Path("image.bin"), image);
  ASSERT_EQ(RunWindowJob(ModelOf(c.model), JobKind::WriteFlash, Path("image.bin"), c.baud), StatusOk);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), image);
  ASSERT_EQ(RunWindowJob(ModelOf(c.model), JobKind::ReadFlash, Path("read.bin"), c.baud), StatusOk);
  EXPECT_EQ(ReadFileBytes(Path("read.bin")), image);
}

INSTANTIATE_TEST_SUITE_P(
    ModelsBaudsChips, RoundTrip,
    ::testing::Values(RoundTripCase{sim::EcuModel::January, 38400, 0x20},
                      RoundTripCase{sim::EcuModel::January, 19200, 0x13},
                      RoundTripCase{sim::EcuModel::Mikas, 38400, 0x13},
                      RoundTripCase{sim::EcuModel::Mikas, 19200, 0x20}),
    [](const auto& info) {
      return std::string(info.param.model == sim::EcuModel::January ? "January" : "Mikas") +
             std::to_string(info.param.baud) + "_chip" + std::to_string(info.param.chip);
    });

// Hex files written by tools nobody here wrote, including the extended-address record that
// objcopy and srec_cat put first.
struct ToolFileCase {
  const char* name;
  const char* command;  // makes the file from "image.bin", both in the test's directory
};

class ToolFile : public EcuTest, public ::testing::WithParamInterface<ToolFileCase> {};

TEST_P(ToolFile, ProgramsTheImage) {
  const ToolFileCase c = GetParam();
  const Bytes image = RandomBytes(0x10000, 99);
  WriteFileBytes(Path("image.bin"), image);
  ASSERT_TRUE(Shell("cd '" + dir_.string() + "' && " + c.command));
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January));
  ASSERT_EQ(RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path("image.hex")), StatusOk);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), image);
}

INSTANTIATE_TEST_SUITE_P(
    HexFilesFromIndependentTools, ToolFile,
    ::testing::Values(
        ToolFileCase{"objcopy_ihex", "objcopy -I binary -O ihex image.bin image.hex"},
        ToolFileCase{"objcopy_srec", "objcopy -I binary -O srec --srec-len=32 image.bin image.hex"},
        ToolFileCase{"srec_cat_s2", "srec_cat image.bin -binary -o image.hex -motorola -address-length=3 -obs=32"},
        ToolFileCase{"srec_cat_ihex", "srec_cat image.bin -binary -o image.hex -intel -obs=32"},
        ToolFileCase{"srec_cat_s3", "srec_cat image.bin -binary -o image.hex -motorola -address-length=4 -obs=32"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcuTest, VerificationReadsBackWhatTheFileProgrammed) {
  StartEcu(Options(sim::EcuModel::Mikas));
  WriteFileBytes(Path("small.bin"), RandomBytes(1000, 3));
  JobRequest request = Request(EcuModel::Mikas, JobKind::WriteFlash, Path("small.bin"));
  request.verify = true;
  const JobResult result = Run(request);
  EXPECT_EQ(result.status, StatusOk);
  ASSERT_TRUE(result.verification.has_value());
  EXPECT_EQ(result.verification->bytesCompared, 1000u);
  EXPECT_EQ(result.verification->bytesDiffering, 0u);
}

struct FailureCase {
  const char* name;
  sim::EcuModel model;
  uint8_t chip;
  bool failErase;
  bool echo;
  Status want;
};

class JobFailure : public EcuTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, EndsWithTheStatusTheOperatorSees) {
  const FailureCase c = GetParam();
  sim::EcuOptions o = Options(c.model, c.chip);
  o.failErase = c.failErase;
  o.echo = c.echo;
  StartEcu(o);
  WriteFileBytes(Path("image.bin"), RandomBytes(256, 1));
  const Status status = RunWindowJob(ModelOf(c.model), JobKind::WriteFlash, Path("image.bin"));
  EXPECT_EQ(status, c.want) << StatusTitle(status);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JobFailure,
    ::testing::Values(
        FailureCase{"EraseFailsPolled", sim::EcuModel::January, 0x20, true, true, StatusEraseFailed},
        FailureCase{"EraseFailsMikas", sim::EcuModel::Mikas, 0xB0, true, true, StatusEraseFailed},
        FailureCase{"UnrecognisedChipMikas", sim::EcuModel::Mikas, 0x77, false, true,
                    StatusEraseFailed},
        FailureCase{"NoEcho", sim::EcuModel::January, 0x20, false, false, StatusEchoError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcuTest, StuckBitEndsWithFlashFailureAfterTheRetries) {
  sim::EcuOptions o = Options(sim::EcuModel::January);
  o.failProgramAt = 0x0123;
  StartEcu(o);
  WriteFileBytes(Path("zeros.bin"), Bytes(0x400, 0x00));
  EXPECT_EQ(RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path("zeros.bin")), StatusFlashFailure);
}

TEST_F(EcuTest, UnrecognisedChipOnJanuaryIsTreatedAsPolled) {
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January, 0x77));
  const Bytes image = RandomBytes(0x800, 5);
  WriteFileBytes(Path("image.bin"), image);
  ASSERT_EQ(RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path("image.bin")), StatusOk);
  const Bytes chip = ecu.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
}

TEST_F(EcuTest, NoEcuBehindTheAdapterEndsWithATimeout) {
  // Only the adapter answers: every byte comes back, nothing else.
  PtyPeer adapter;
  device_ = adapter.SlavePath();
  EXPECT_EQ(RunWindowJob(EcuModel::January, JobKind::ReadFlash, Path("read.bin")), StatusTimeout);
}

TEST_F(EcuTest, NoiseThatTheRetriesAbsorbEndsInSuccessWithIdenticalContents) {
  sim::EcuOptions o = Options(sim::EcuModel::January);
  o.noiseRate = 0.0005;
  o.noiseSeed = 11;
  sim::VirtualEcu& ecu = StartEcu(o);
  const Bytes image = RandomBytes(0x4000, 8);
  WriteFileBytes(Path("image.bin"), image);
  // The loader stage has no retries: a corrupted upload is repeated as an operator would.
  Status status = StatusTimeout;
  for (int attempt = 0; attempt < 3 && status != StatusOk; ++attempt) {
    status = RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path("image.bin"));
  }
  ASSERT_EQ(status, StatusOk) << StatusTitle(status);
  const Bytes chip = ecu.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
}

TEST_F(EcuTest, LineClosedUnderARunningJobEndsWithAnErrorAndNoHang) {
  sim::VirtualEcu& ecu = StartEcuOnPty(Options(sim::EcuModel::January));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // inside the bootstrap stage
    ecu.Stop();
  });
  const Status status = RunWindowJob(EcuModel::January, JobKind::ReadFlash, Path("read.bin"));
  closer.join();
  EXPECT_NE(status, StatusOk);
}

struct BadFileCase {
  const char* name;
  const char* file;
  const char* content;  // nullptr: the file is not created
  Status want;
  const char* where;  // what the message must name besides the file ("line 3"); may be empty
};

class BadFile : public EcuTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, IsRefusedBeforeAnyByteIsSentAndTheFlashKeepsItsContents) {
  const BadFileCase c = GetParam();
  const Bytes before = RandomBytes(0x80000, 42);
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January), before);
  if (c.content) {
    FILE* f = std::fopen(Path(c.file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(c.content, f);
    std::fclose(f);
  }
  const JobResult result = Run(Request(EcuModel::January, JobKind::WriteFlash, Path(c.file)));
  EXPECT_EQ(result.status, c.want) << result.fileProblem;
  EXPECT_NE(result.fileProblem.find(Path(c.file)), std::string::npos) << result.fileProblem;
  EXPECT_NE(result.fileProblem.find(c.where), std::string::npos) << result.fileProblem;
  EXPECT_EQ(result.flashState, FlashState::Untouched);
  EXPECT_TRUE(ecu.InLoader());
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(ecu.Flash(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(
        BadFileCase{"Missing", "missing.bin", nullptr, StatusFileOpenError, "does not exist"},
        BadFileCase{"BadHexLine", "bad.hex", "S1130000000102030405060708090A0B0C0D0E0F64\nxyz\n",
                    StatusBadHexRecord, "line 2"},
        BadFileCase{"UnknownExtension", "image.txt", "data", StatusUnknownImageFormat, ""},
        BadFileCase{"S3Beyond24Bits", "far.hex", "S30901000000AABBCCDDE7\nS70500000000FA\n",
                    StatusImageTooLarge, "line 1"},
        BadFileCase{"EmptyBinary", "empty.bin", "", StatusImageEmpty, "nothing to program"},
        BadFileCase{"HexWithoutData", "nodata.hex", ":00000001FF\n", StatusImageEmpty,
                    "nothing to program"},
        BadFileCase{"IntelUnknownFirstType", "odd.hex",
                    ":0200000900F005\n:0400000001020304F2\n:00000001FF\n", StatusBadHexRecord,
                    "line 1"},
        BadFileCase{"RecordAfterTheEnd", "late.hex",
                    ":00000001FF\n:0400000001020304F2\n", StatusBadHexRecord, "line 2"},
        BadFileCase{"ConflictOnOnePage", "clash.hex",
                    "S1070010AABBCCDDDA\nS10500110102E6\n", StatusImageConflict, "line 2"},
        BadFileCase{"ConflictAcrossPages", "pages.hex",
                    "S2090000100102030400DC\nS2090100100102030500DA\n", StatusImageConflict,
                    "line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Records that repeat a value at one place, or that land on one 16-bit address from two
// pages with the same value, are programmed once.
TEST_F(EcuTest, RepeatedEqualValuesAreProgrammedOnce) {
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January));
  WriteFileBytes(Path("twice.hex"),
                 [] {
                   const std::string text =
                       "S107001001020304DE\nS107001001020304DE\nS20801001001020304DC\n";
                   return Bytes(text.begin(), text.end());
                 }());
  JobRequest request = Request(EcuModel::January, JobKind::WriteFlash, Path("twice.hex"));
  request.verify = true;
  const JobResult result = Run(request);
  ASSERT_EQ(result.status, StatusOk) << result.fileProblem;
  EXPECT_EQ(result.flashState, FlashState::Programmed);
  const Bytes chip = ecu.Flash();
  EXPECT_EQ(Bytes(chip.begin() + 0x10, chip.begin() + 0x14), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// Reports what the job says, and answers the warning box as told.
class ScriptedReporter : public JobReporter {
 public:
  explicit ScriptedReporter(bool goOn) : goOn_(goOn) {}
  void Warning(const ImageWarning& warning) override { warnings.push_back(warning.message); }
  bool ConfirmWarnings(const std::vector<ImageWarning>& shown) override {
    confirmed.clear();
    for (const ImageWarning& w : shown) confirmed.push_back(w.message);
    asked = true;
    return goOn_;
  }
  std::vector<std::string> warnings;
  std::vector<std::string> confirmed;
  bool asked = false;

 private:
  bool goOn_;
};

TEST_F(EcuTest, WarningsAreConfirmedBeforeAnythingIsSent) {
  // The second record's checksum is wrong: a warning, not a refusal.
  const std::string text = "S1070000AABBCCDDEA\nS1070004AABBCCDD00\n";
  WriteFileBytes(Path("sum.hex"), Bytes(text.begin(), text.end()));
  for (const bool goOn : {false, true}) {
    SCOPED_TRACE(goOn ? "go on" : "stop");
    const Bytes before = RandomBytes(0x80000, 5);
    sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January), before);
    WaitForLoader();
    Link link(Devices());
    ScriptedReporter reporter(goOn);
    AbortToken abort;
    const JobResult result = RunJob(
        link, Request(EcuModel::January, JobKind::WriteFlash, Path("sum.hex")), reporter, abort);
    ASSERT_TRUE(reporter.asked);
    EXPECT_EQ(reporter.confirmed, reporter.warnings);
    ASSERT_FALSE(reporter.confirmed.empty());
    EXPECT_NE(reporter.confirmed[0].find("checksum"), std::string::npos);
    if (goOn) {
      EXPECT_EQ(result.status, StatusOk);
      EXPECT_EQ(result.flashState, FlashState::Programmed);
      const Bytes chip = ecu.Flash();
      EXPECT_EQ(Bytes(chip.begin(), chip.begin() + 8),
                (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC, 0xDD}));
    } else {
      EXPECT_EQ(result.status, StatusAborted);
      EXPECT_EQ(result.flashState, FlashState::Untouched);
      EXPECT_EQ(ecu.ChipErases(), 0u);
      EXPECT_EQ(ecu.Flash(), before);
    }
    ecu.Stop();
  }
}

// Posts the abort when the job reaches a stage: after a delay, or once the stage's progress has
// passed a mark.
class AbortingReporter : public JobReporter {
 public:
  AbortingReporter(AbortToken& abort, std::string stage, int mark, int delayMs)
      : abort_(abort), stage_(std::move(stage)), mark_(mark), delayMs_(delayMs) {}
  ~AbortingReporter() override {
    if (timer_.joinable()) timer_.join();
  }
  void Stage(ecu::JobStage stage, uint32_t) override {
    const std::string text = ecu::Catalogue(ecu::Language::Russian).StageName(stage);
    inStage_ = text == stage_;
    if (inStage_ && mark_ < 0 && !timer_.joinable()) {
      timer_ = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        abort_.Post();
      });
    }
  }
  void Progress(int percent) override {
    if (inStage_ && mark_ >= 0 && percent >= mark_ && !posted_) {
      posted_ = true;
      abort_.Post();
    }
  }

 private:
  AbortToken& abort_;
  std::string stage_;
  int mark_;
  int delayMs_;
  bool inStage_ = false;
  bool posted_ = false;
  std::thread timer_;
};

struct AbortCase {
  const char* name;
  const char* stage;
  int mark;     // -1: a delay after the start of the stage
  int delayMs;  // the erase takes 11 s on the virtual ECU: 2 s are well inside it
  FlashState want;
};

class AbortAt : public EcuTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortAt, EndsWith42AndSaysWhatTheFlashHolds) {
  const AbortCase c = GetParam();
  const Bytes before = RandomBytes(0x80000, 77);
  sim::EcuOptions o = Options(sim::EcuModel::January);
  // A stop after a delay comes from another thread on the wall clock: those cases need the ECU
  // in real time.
  sim::VirtualEcu& ecu = c.mark < 0 ? StartEcuOnPty(o, before) : StartEcu(o, before);
  WriteFileBytes(Path("image.bin"), RandomBytes(0x4000, 78));
  JobRequest request = Request(EcuModel::January, JobKind::WriteFlash, Path("image.bin"));
  request.verify = true;
  WaitForLoader();
  Link link(Devices());
  AbortToken abort;
  AbortingReporter reporter(abort, c.stage, c.mark, c.delayMs);
  const JobResult result = RunJob(link, request, reporter, abort);
  EXPECT_EQ(result.status, StatusAborted) << StatusTitle(result.status);
  EXPECT_EQ(result.flashState, c.want);
  if (c.want == FlashState::Untouched) {
    EXPECT_EQ(ecu.ChipErases(), 0u);
    EXPECT_EQ(ecu.Flash(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AbortAt,
    ::testing::Values(
        AbortCase{"BootstrapUpload", "Загрузка bootstrap", 30, 0, FlashState::Untouched},
        AbortCase{"BootstrapStart", "Запуск bootstrap", -1, 0, FlashState::Untouched},
        AbortCase{"Erase", "Стирание flash", -1, 2000, FlashState::Erased},
        AbortCase{"Programming", "Загрузка...", 20, 0, FlashState::PartlyProgrammed},
        AbortCase{"Verification", "Проверка...", 20, 0, FlashState::ProgrammedNotVerified}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `then` once the job has reached a stage and reported progress in it: data has come in,
// however slowly the machine runs.
class StageWatcher : public JobReporter {
 public:
  StageWatcher(std::string stage, std::function<void()> then)
      : stage_(std::move(stage)), then_(std::move(then)) {}
  void Stage(ecu::JobStage stage, uint32_t) override {
    inStage_ = ecu::Catalogue(ecu::Language::Russian).StageName(stage) == stage_;
  }
  void Progress(int percent) override {
    if (inStage_ && percent > 0 && then_) std::exchange(then_, nullptr)();
  }

 private:
  std::string stage_;
  bool inStage_ = false;
  std::function<void()> then_;
};

TEST_F(EcuTest, FailedReadLeavesTheExistingFileAndKeepsThePartialData) {
  for (const JobKind kind : {JobKind::ReadFlash, JobKind::ReadEeprom}) {
    const bool flash = kind == JobKind::ReadFlash;
    SCOPED_TRACE(flash ? "flash" : "EEPROM");
    const Bytes chip = RandomBytes(0x80000, 31);
    // The line is cut from another thread: the ECU on its pseudo-terminal, in real time.
    sim::VirtualEcu& ecu = StartEcuOnPty(Options(sim::EcuModel::January), chip);
    const std::string target = Path(flash ? "backup.bin" : "eeprom.bin");
    const Bytes old = RandomBytes(0x10000, 32);
    WriteFileBytes(target, old);
    WaitForLoader();
    std::thread cut;
    StageWatcher reporter(flash ? "Чтение..." : "Чтение EEPROM...", [&] {
      cut = std::thread([&ecu] { ecu.Stop(); });  // the line is lost half-way
    });
    Link link;
    AbortToken abort;
    const JobResult result = RunJob(link, Request(EcuModel::January, kind, target), reporter, abort);
    if (cut.joinable()) cut.join();
    EXPECT_NE(result.status, StatusOk);
    EXPECT_EQ(ReadFileBytes(target), old);
    ASSERT_FALSE(result.partialFile.empty());
    EXPECT_EQ(result.partialFile, target + ".partial");
    const Bytes partial = ReadFileBytes(result.partialFile);
    ASSERT_FALSE(partial.empty());
    const Bytes source = flash ? VisibleMemory(chip) : ecu.Eeprom();
    ASSERT_LT(partial.size(), source.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), source.begin()));
    std::filesystem::remove(result.partialFile);
  }
}

TEST_F(EcuTest, EepromRoundTripOnBothModels) {
  for (sim::EcuModel model : {sim::EcuModel::January, sim::EcuModel::Mikas}) {
    SCOPED_TRACE(model == sim::EcuModel::January ? "January" : "Mikas");
    sim::VirtualEcu& ecu = StartEcu(Options(model));
    const Bytes data = RandomBytes(ModelInfo(ModelOf(model)).eepromBytes, 17);
    WriteFileBytes(Path("eeprom.bin"), data);
    ASSERT_EQ(RunWindowJob(ModelOf(model), JobKind::WriteEeprom, Path("eeprom.bin")), StatusOk);
    EXPECT_EQ(ecu.Eeprom(), data);
    ASSERT_EQ(RunWindowJob(ModelOf(model), JobKind::ReadEeprom, Path("eeprom-read.bin")),
              StatusOk);
    EXPECT_EQ(ReadFileBytes(Path("eeprom-read.bin")), data);
    ecu.Stop();
  }
}

TEST_F(EcuTest, ChecksumByteMakesTheChipSumZeroOnJanuary) {
  Bytes chip = RandomBytes(0x80000, 23);
  chip[0x7FFF] = 0xFF;  // the balancing byte must still be erased
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January), chip);
  JobRequest request = Request(EcuModel::January, JobKind::WriteChecksum, "");
  request.checksumAddress = 0x7FFF;
  ASSERT_EQ(Run(request).status, StatusOk);
  uint8_t sum = 0;
  for (uint8_t b : ecu.Flash()) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
}

TEST_F(EcuTest, FlashTestPassesOnAGoodChipAndFailsOnAStuckBit) {
  {
    sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January, 0x0B));  // 256 KiB: quicker
    EXPECT_EQ(RunWindowJob(EcuModel::January, JobKind::FlashTest, ""), StatusOk);
    EXPECT_EQ(ecu.ChipErases(), 1u);
    ecu.Stop();
  }
  sim::EcuOptions o = Options(sim::EcuModel::January, 0x0B);
  o.failProgramAt = 0x100;
  StartEcu(o);
  EXPECT_EQ(RunWindowJob(EcuModel::January, JobKind::FlashTest, ""), StatusFlashFailure);
}

}  // namespace
}  // namespace ecu::test
