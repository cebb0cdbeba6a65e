// A boot program that the loader took with a block changed on the line (its XOR unchanged):
// the job must not let it touch the flash or the EEPROM. On emulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "c509/bootstrap_images.h"
#include "e2e_fixture.h"
#include "link/status.h"

namespace ecu::test {
namespace {

// Where the loader takes the boot program changed (that byte and the next one).
enum class Change {
  EntryFiller,  // a byte of the interrupt entry's filler: the program runs as the one sent
  CrcCode,      // an instruction of the CRC-16 routine: every CRC it sends comes out wrong
};

struct BootCheckCase {
  const char* name;
  sim::EcuModel model;
  Change change;
  uint32_t changedUploads;  // uploads taken with the change (0: every one)
  bool resetOnClose;        // closing the line resets the ECU into its loader (else only a button)
  Status want;
};

// The RAM address of the change.
uint16_t ChangeAt(const BootCheckCase& c) {
  if (c.change == Change::EntryFiller) return 0xF40A;
  const bool january = c.model == sim::EcuModel::January;
  const uint8_t* image = january ? JanuaryBootstrap : MikasBootstrap;
  const size_t length = january ? JanuaryBootstrapLength : MikasBootstrapLength;
  // crc_update: xrl a,crc_hi; mov crc_x,a; swap a; anl a,#0x0F. The change turns the last one
  // into anl a,0x0E: another mask, the same length.
  const uint8_t code[] = {0x65, 0x34, 0xF5, 0x36, 0xC4, 0x54, 0x0F};
  const uint8_t* at = std::search(image, image + length, std::begin(code), std::end(code));
  EXPECT_NE(at, image + length);
  const auto offset = static_cast<uint16_t>(at - image + 5);
  EXPECT_NE(offset % 16, 15) << "both bytes must lie in one block";
  return static_cast<uint16_t>(0xF400 + offset);
}

class BootCheck : public EcuTest, public ::testing::WithParamInterface<BootCheckCase> {};

TEST_P(BootCheck, AChangedBootProgramIsLoadedAgainOrNothingIsTouched) {
  const BootCheckCase c = GetParam();
  sim::EcuOptions o;
  o.model = c.model;
  o.uploadChangeAt = ChangeAt(c);
  o.uploadChangeMask = 0x01;
  o.uploadChangeTimes = c.changedUploads;
  o.resetOnClose = c.resetOnClose;
  const Bytes before = RandomBytes(0x10000, 5);
  sim::VirtualEcu& ecu = StartEcu(o, before);
  const Bytes eeprom = ecu.Eeprom();
  const Bytes image = RandomBytes(3000, 6);
  WriteFileBytes(Path("image.bin"), image);

  // The command codes of the requests the job sends (each goes out in one write).
  std::vector<uint8_t> requests;
  EmulatedPortOptions port;
  port.beforeWrite = [&](const uint8_t* data, uint32_t count) {
    if (count >= 3 && data[0] == 0x46) requests.push_back(data[2]);
  };
  WaitForLoader();
  Link link(EmulatedEcuDevices(ecu, port));
  JobReporter quiet;
  AbortToken abort;
  const JobRequest request =
      Request(c.model == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas,
              JobKind::WriteFlash, Path("image.bin"));
  const JobResult result = RunJob(link, request, quiet, abort);
  EXPECT_EQ(result.status, c.want) << StatusName(result.status);
  const std::vector<std::string> log = ecu.EventLog();
  const auto uploads = std::count_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find("loader: load header") != std::string::npos;
  });

  // What the job asks each changed program: who it is, three times, and nothing else. The
  // program finds its own image changed at its start and answers nothing; its watchdog puts
  // the C509 back into its loader.
  const std::vector<uint8_t> changedAsked = {0xB0, 0xB0, 0xB0};
  if (c.want == StatusOk) {
    // The first upload's program failed its check and was given nothing more; the second one
    // passed it, proved itself the one sent (0xB7) and programmed the image.
    EXPECT_EQ(uploads, 2);
    std::vector<uint8_t> asked = changedAsked;
    asked.insert(asked.end(), {0xB0, 0xB7, 0xB0});
    ASSERT_GE(requests.size(), asked.size());
    EXPECT_EQ(std::vector<uint8_t>(requests.begin(), requests.begin() + asked.size()), asked);
    EXPECT_EQ(result.flashState, FlashState::Programmed);
    EXPECT_EQ(ecu.ChipErases(), 1u);
    const Bytes flash = VisibleMemory(ecu.Flash());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    return;
  }
  // Every upload changed: three uploads, and the flash and the EEPROM as they were. Where
  // closing the line does not reset the ECU, one: the watchdog has put the C509 back into its
  // loader, but the first identification's bytes reached the loader as its synchronisation,
  // and only the reset button brings it back (the job's message says so).
  const int tries = c.resetOnClose ? 3 : 1;
  EXPECT_EQ(uploads, tries);
  std::vector<uint8_t> asked;
  for (int i = 0; i < tries; ++i) asked.insert(asked.end(), changedAsked.begin(), changedAsked.end());
  EXPECT_EQ(requests, asked);
  EXPECT_EQ(result.flashState, FlashState::Untouched);
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), before);
  EXPECT_EQ(ecu.Eeprom(), eeprom);
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, BootCheck,
    ::testing::Values(
        BootCheckCase{"JanuaryChangedOnce", sim::EcuModel::January, Change::EntryFiller, 1,
                      true, StatusOk},
        BootCheckCase{"MikasChangedOnce", sim::EcuModel::Mikas, Change::EntryFiller, 1, true,
                      StatusOk},
        BootCheckCase{"JanuaryChangedEveryTime", sim::EcuModel::January, Change::EntryFiller, 0,
                      true, StatusBootProgramChanged},
        BootCheckCase{"MikasChangedEveryTime", sim::EcuModel::Mikas, Change::EntryFiller, 0,
                      true, StatusBootProgramChanged},
        BootCheckCase{"JanuaryChangedNoResetOnClose", sim::EcuModel::January,
                      Change::EntryFiller, 1, false, StatusBootProgramChanged},
        BootCheckCase{"MikasCrcCodeChangedOnce", sim::EcuModel::Mikas, Change::CrcCode, 1, true,
                      StatusOk},
        BootCheckCase{"JanuaryCrcCodeChangedEveryTime", sim::EcuModel::January,
                      Change::CrcCode, 0, true, StatusBootProgramChanged}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ecu::test
