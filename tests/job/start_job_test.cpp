// The start of the boot program when the loader's answer to the start header does not come:
// the job finds out whether the boot program runs, on the virtual ECU on emulated time.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "link/status.h"

namespace ecu::test {
namespace {

// The loader's header that starts the program at 0xF420, as the host sends it (a byte a write).
const Bytes kStartHeader{0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF};
// The boot program's identification request.
const Bytes kIdentifyRequest{0x46, 0x56, 0xB0};

enum class Loss {
  AnswerAndFirstIdentification,  // the start's answer and the first identification's reply
  Header,                        // the start header never reaches the loader
};

struct StartCase {
  const char* name;
  Loss loss;
};

class BootStart : public EcuTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(BootStart, TheJobFindsTheBootProgramRunning) {
  const StartCase& c = GetParam();
  sim::EcuOptions options;
  options.model = sim::EcuModel::January;
  sim::VirtualEcu& ecu = StartEcu(options);
  WaitForLoader();
  // The load ends with its end block (kind 0x02); the start header comes after it, a byte a write.
  bool loaded = false;
  bool lossOver = false;
  size_t headerBytes = 0;
  int identifications = 0;
  EmulatedPortOptions port;
  port.beforeWrite = [&](const uint8_t* data, uint32_t count) {
    bool toEcu = false;
    bool fromEcu = false;
    if (count > 1 && data[0] == 0x02) loaded = true;
    if (loaded && !lossOver) {
      if (count == 1 && headerBytes < kStartHeader.size() + 1) ++headerBytes;
      if (count >= kIdentifyRequest.size() &&
          Bytes(data, data + kIdentifyRequest.size()) == kIdentifyRequest) {
        ++identifications;
      }
      if (c.loss == Loss::AnswerAndFirstIdentification) {
        fromEcu = headerBytes > 0 && identifications < 2;
      } else {
        toEcu = headerBytes > 0 && headerBytes <= kStartHeader.size() + 1 && identifications == 0;
      }
      lossOver = identifications >= 2 || (c.loss == Loss::Header && identifications > 0);
    }
    ecu.HostLose(toEcu, fromEcu);
  };
  Link link(EmulatedEcuDevices(ecu, port));
  const JobRequest request = Request(EcuModel::January, JobKind::Identify, "");
  JobReporter quiet;
  AbortToken abort;
  const JobResult result = RunJob(link, request, quiet, abort);
  EXPECT_TRUE(loaded);
  EXPECT_GE(identifications, 1);
  EXPECT_EQ(result.status, StatusOk);
  ASSERT_TRUE(result.identity);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, BootStart,
    ::testing::Values(StartCase{"AnswerAndFirstIdentificationLost",
                                Loss::AnswerAndFirstIdentification},
                      StartCase{"HeaderLost", Loss::Header}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ecu::test
