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

struct BootCheckCase {
  const char* name;
  sim::EcuModel model;
  uint32_t changedUploads;  // uploads taken with the change (0: every one)
  bool resetOnClose;        // closing the line resets the ECU into its loader (else only a button)
  Status want;
};

class BootCheck : public EcuTest, public ::testing::WithParamInterface<BootCheckCase> {};

TEST_P(BootCheck, AChangedBootProgramIsLoadedAgainOrNothingIsTouched) {
  const BootCheckCase c = GetParam();
  sim::EcuOptions o;
  o.model = c.model;
  // A byte of the interrupt entry's filler, with its neighbour: the changed program still runs
  // and answers every request as the one sent would.
  o.uploadChangeAt = 0xF40A;
  o.uploadChangeMask = 0x10;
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
    return line.find("loader: synchronised") != std::string::npos;
  });

  if (c.want == StatusOk) {
    // The first upload's program failed its check and was given nothing more; the second one
    // programmed the image.
    EXPECT_EQ(uploads, 2);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(requests.begin(), requests.begin() + 3),
              (std::vector<uint8_t>{0xB0, 0xB7, 0xB0}));
    EXPECT_EQ(result.flashState, FlashState::Programmed);
    EXPECT_EQ(ecu.ChipErases(), 1u);
    const Bytes flash = VisibleMemory(ecu.Flash());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    return;
  }
  // Every upload changed: three uploads (one where closing the line does not bring the loader
  // back), each program asked who it is and for its CRC, and nothing else; the flash and the
  // EEPROM as they were.
  const int tries = c.resetOnClose ? 3 : 1;
  EXPECT_EQ(uploads, tries);
  std::vector<uint8_t> asked;
  for (int i = 0; i < tries; ++i) asked.insert(asked.end(), {0xB0, 0xB7});
  EXPECT_EQ(requests, asked);
  EXPECT_EQ(result.flashState, FlashState::Untouched);
  EXPECT_EQ(ecu.ChipErases(), 0u);
  EXPECT_EQ(VisibleMemory(ecu.Flash()), before);
  EXPECT_EQ(ecu.Eeprom(), eeprom);
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, BootCheck,
    ::testing::Values(
        BootCheckCase{"JanuaryChangedOnce", sim::EcuModel::January, 1, true, StatusOk},
        BootCheckCase{"MikasChangedOnce", sim::EcuModel::Mikas, 1, true, StatusOk},
        BootCheckCase{"JanuaryChangedEveryTime", sim::EcuModel::January, 0, true,
                      StatusBootProgramChanged},
        BootCheckCase{"MikasChangedEveryTime", sim::EcuModel::Mikas, 0, true,
                      StatusBootProgramChanged},
        BootCheckCase{"JanuaryChangedNoResetOnClose", sim::EcuModel::January, 1, false,
                      StatusBootProgramChanged}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ecu::test
