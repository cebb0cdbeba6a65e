// Write jobs over a noisy line, both ways (flipped bits and lost bytes to and from the ECU):
// a job either fails or leaves the chip equal to the image, and the retries of both stages
// carry it through at these rates.
#include <algorithm>
#include <cstdio>

#include "e2e/e2e_fixture.h"
#include "link/status.h"

namespace ecu {
namespace {

using test::Bytes;
using test::EcuTest;
using test::RandomBytes;
using test::WriteFileBytes;

struct NoiseCase {
  const char* name;
  sim::EcuModel model;
  double rate;
  uint32_t seed;
};

class NoisyLine : public EcuTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoisyLine, WriteEndsWithTheChipEqualToTheImage) {
  const NoiseCase c = GetParam();
  sim::EcuOptions o;
  o.model = c.model;
  o.noiseRate = c.rate;
  o.noiseSeed = c.seed;
  sim::VirtualEcu& ecu = StartEcu(o);
  const Bytes image = RandomBytes(0x2000, c.seed);
  WriteFileBytes(Path("image.bin"), image);
  const EcuModel model = c.model == sim::EcuModel::January ? EcuModel::January : EcuModel::Mikas;
  const Status status = RunWindowJob(model, JobKind::WriteFlash, Path("image.bin"));
  EXPECT_EQ(status, StatusOk) << StatusTitle(status);
  if (status != StatusOk) {
    // What the virtual ECU saw, for the failure's cause.
    for (const std::string& event : ecu.EventLog()) std::fprintf(stderr, "%s\n", event.c_str());
  }
  if (status == StatusOk) {
    const Bytes chip = ecu.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()))
        << "success reported with a chip that differs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, NoisyLine,
    ::testing::Values(NoiseCase{"January_0_001", sim::EcuModel::January, 0.001, 3},
                      NoiseCase{"Mikas_0_001", sim::EcuModel::Mikas, 0.001, 5}),
    [](const ::testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HighRates, NoisyLine,
    ::testing::Values(NoiseCase{"January_0_002", sim::EcuModel::January, 0.002, 7},
                      NoiseCase{"Mikas_0_003", sim::EcuModel::Mikas, 0.003, 11}),
    [](const ::testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ecu
