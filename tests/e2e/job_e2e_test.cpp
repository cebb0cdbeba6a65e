#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "e2e_fixture.h"
#include "link/status.h"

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
  const Bytes image = RandomImage(0x10000, 7 + c.chip);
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
TEST_F(EcuTest, HexFilesFromIndependentToolsProgramTheImage) {
  const Bytes image = RandomImage(0x10000, 99);
  WriteFileBytes(Path("image.bin"), image);
  const std::string bin = Path("image.bin");
  ASSERT_TRUE(Shell("objcopy -I binary -O ihex " + bin + " " + Path("objcopy.hex")));
  ASSERT_TRUE(Shell("objcopy -I binary -O srec --srec-len=32 " + bin + " " + Path("objcopy-s.hex")));
  ASSERT_TRUE(Shell("srec_cat " + bin + " -binary -o " + Path("srec-s2.hex") +
                    " -motorola -address-length=3 -obs=32"));
  ASSERT_TRUE(Shell("srec_cat " + bin + " -binary -o " + Path("srec-ihex.hex") +
                    " -intel -obs=32"));
  for (const char* name : {"objcopy.hex", "objcopy-s.hex", "srec-s2.hex", "srec-ihex.hex"}) {
    SCOPED_TRACE(name);
    sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January));
    ASSERT_EQ(RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path(name)), StatusOk);
    EXPECT_EQ(VisibleMemory(ecu.Flash()), image);
    ecu.Stop();
  }
}

TEST_F(EcuTest, VerificationReadsBackWhatTheFileProgrammed) {
  StartEcu(Options(sim::EcuModel::Mikas));
  WriteFileBytes(Path("small.bin"), RandomImage(1000, 3));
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
  WriteFileBytes(Path("image.bin"), RandomImage(256, 1));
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
  const Bytes image = RandomImage(0x800, 5);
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
  const Bytes image = RandomImage(0x4000, 8);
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
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January));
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
};

class BadFile : public EcuTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, IsRefusedBeforeAnyByteIsSentAndTheFlashKeepsItsContents) {
  const BadFileCase c = GetParam();
  const Bytes before = RandomImage(0x80000, 42);
  sim::VirtualEcu& ecu = StartEcu(Options(sim::EcuModel::January), before);
  if (c.content) {
    FILE* f = std::fopen(Path(c.file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(c.content, f);
    std::fclose(f);
  }
  EXPECT_EQ(RunWindowJob(EcuModel::January, JobKind::WriteFlash, Path(c.file)), c.want);
  EXPECT_TRUE(ecu.InLoader());
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(ecu.Flash(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(
        BadFileCase{"Missing", "missing.bin", nullptr, StatusFileOpenError},
        BadFileCase{"BadHexLine", "bad.hex", "S1130000000102030405060708090A0B0C0D0E0F64\nxyz\n",
                    StatusBadHexRecord},
        BadFileCase{"UnknownExtension", "image.txt", "data", StatusUnknownImageFormat}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcuTest, EepromRoundTripOnBothModels) {
  for (sim::EcuModel model : {sim::EcuModel::January, sim::EcuModel::Mikas}) {
    SCOPED_TRACE(model == sim::EcuModel::January ? "January" : "Mikas");
    sim::VirtualEcu& ecu = StartEcu(Options(model));
    const Bytes data = RandomImage(ModelInfo(ModelOf(model)).eepromBytes, 17);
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
  Bytes chip = RandomImage(0x80000, 23);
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
