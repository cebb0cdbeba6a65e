// The Identify and VerifyFlash jobs against the virtual ECU: what they find, and that they
// leave the flash and the EEPROM as they were.
#include <gtest/gtest.h>

#include <string>

#include "e2e_fixture.h"
#include "link/status.h"

namespace ecu::test {
namespace {

struct IdentifyCase {
  sim::EcuModel model;
  uint8_t chip;
  uint32_t flashBytes;  // what the job reports
  bool polled;
  bool known;
};

class IdentifyChip : public EcuTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyChip, ReportsTheChipAndChangesNothing) {
  const IdentifyCase c = GetParam();
  sim::EcuOptions o;
  o.model = c.model;
  o.chipCode = c.chip;
  sim::VirtualEcu& ecu = StartEcu(o, RandomBytes(0x10000, 3));
  Bytes eeprom = RandomBytes(2048, 4);
  eeprom[0] = 0x5A;
  ecu.LoadEeprom(eeprom);
  const Bytes chipBefore = ecu.Flash();

  const EcuModel model = c.model == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas;
  const JobResult r = Run(Request(model, JobKind::Identify, ""));
  ASSERT_EQ(r.status, StatusOk) << StatusName(r.status) << " " << r.osReason;
  ASSERT_TRUE(r.identity.has_value());
  const EcuIdentity& id = *r.identity;
  EXPECT_NE(id.bootVersion, 0);
  EXPECT_EQ(id.device, c.chip);
  EXPECT_EQ(id.manufacturer, 0x01);
  EXPECT_EQ(id.flashBytes, c.flashBytes);
  EXPECT_EQ(id.polled, c.polled);
  EXPECT_EQ(id.chipName.empty(), !c.known);
  EXPECT_TRUE(id.eepromAnswers);
  EXPECT_EQ(id.eepromFirstByte, 0x5A);
  EXPECT_EQ(r.flashState, FlashState::Untouched);
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(ecu.Flash(), chipBefore);
  EXPECT_EQ(ecu.Eeprom(), eeprom);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, IdentifyChip,
    ::testing::Values(IdentifyCase{sim::EcuModel::January, 0x20, 512 * 1024, true, true},
                      IdentifyCase{sim::EcuModel::Mikas, 0x0B, 256 * 1024, false, true},
                      IdentifyCase{sim::EcuModel::January, 0x13, 512 * 1024, false, true},
                      // Unknown codes: January takes a polled 512 KiB chip, Mikas none.
                      IdentifyCase{sim::EcuModel::January, 0x77, 512 * 1024, true, false},
                      IdentifyCase{sim::EcuModel::Mikas, 0x77, 0, false, false}),
    [](const auto& info) {
      return std::string(info.param.model == sim::EcuModel::January ? "January" : "Mikas") +
             "_chip" + std::to_string(info.param.chip);
    });

TEST_F(EcuTest, IdentifyWithoutEepromReadsItsBusAsEmpty) {
  sim::EcuOptions o;
  o.eepromPresent = false;
  StartEcu(o);
  const JobResult r = Run(Request(EcuModel::January, JobKind::Identify, ""));
  ASSERT_EQ(r.status, StatusOk);
  ASSERT_TRUE(r.identity.has_value());
  EXPECT_EQ(r.identity->eepromFirstByte, 0xFF);
}

TEST_F(EcuTest, VerifyFindsEqualFlashAndTheFirstDifferenceWithoutWriting) {
  const Bytes flash = RandomBytes(0x10000, 11);
  sim::VirtualEcu& ecu = StartEcu(sim::EcuOptions{}, flash);
  const Bytes chipBefore = ecu.Flash();
  // The first 4 KiB: a file covers part of the flash, and only its bytes are compared.
  const Bytes image(flash.begin(), flash.begin() + 0x1000);
  WriteFileBytes(Path("same.bin"), image);
  Bytes other = image;
  other[0x0234] ^= 0x81;
  other[0x0800] ^= 0x01;
  WriteFileBytes(Path("other.bin"), other);

  const JobResult same = Run(Request(EcuModel::January, JobKind::VerifyFlash, Path("same.bin")));
  ASSERT_EQ(same.status, StatusOk);
  ASSERT_TRUE(same.verification.has_value());
  EXPECT_EQ(same.verification->bytesCompared, 0x1000u);
  EXPECT_EQ(same.verification->bytesDiffering, 0u);

  const JobResult diff = Run(Request(EcuModel::January, JobKind::VerifyFlash, Path("other.bin")));
  ASSERT_EQ(diff.status, StatusFlashFailure);
  ASSERT_TRUE(diff.verification.has_value());
  EXPECT_EQ(diff.verification->bytesDiffering, 2u);
  EXPECT_EQ(diff.verification->bitsDiffering, 3u);
  EXPECT_EQ(diff.verification->firstAddress, 0x0234);
  EXPECT_EQ(diff.verification->expected, other[0x0234]);
  EXPECT_EQ(diff.verification->actual, image[0x0234]);
  EXPECT_EQ(diff.flashState, FlashState::Untouched);

  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(ecu.Flash(), chipBefore);
}

TEST_F(EcuTest, VerifyRefusesABadFileBeforeTheLine) {
  StartEcu(sim::EcuOptions{});
  WriteFileBytes(Path("bad.hex"), Bytes{'S', '1', 'x', 'x', '\n'});
  const JobResult r = Run(Request(EcuModel::January, JobKind::VerifyFlash, Path("bad.hex")));
  EXPECT_EQ(r.status, StatusBadHexRecord);
  EXPECT_NE(r.fileProblem.find("bad.hex"), std::string::npos);
  EXPECT_FALSE(r.verification.has_value());
  EXPECT_EQ(ecu_->ChipIdentifications(), 0u);
  EXPECT_TRUE(ecu_->InLoader());
}

}  // namespace
}  // namespace ecu::test
